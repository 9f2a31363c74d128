// What the main window's housekeeping timer reads from the device (memory division, free store,
// backup battery, free storage of the data card) and the rules by which it moves memory between
// programs and storage. The facts come through HandheldSystem so that tests can feed any of them.
#pragma once
#include <cstdint>
#include <string>

// How the device's memory is divided between the storage (file store) and the running programs.
struct MemoryDivision {
  uint32_t storagePages = 0;
  uint32_t programPages = 0;
  uint32_t pageSize = 0;
};

// Backup battery flags of the power status.
inline constexpr uint8_t kBackupBatteryHigh = 1;
inline constexpr uint8_t kBackupBatteryLow = 2;
inline constexpr uint8_t kBackupBatteryCritical = 4;
inline constexpr uint8_t kBackupBatteryUnknown = 255;
// AC line and main battery flags of the power status.
inline constexpr uint8_t kACLineOffline = 0;
inline constexpr uint8_t kACLineOnline = 1;
inline constexpr uint8_t kBatteryFlagHigh = 1;
inline constexpr uint8_t kBatteryFlagLow = 2;
inline constexpr uint8_t kBatteryFlagCritical = 4;
inline constexpr uint8_t kBatteryFlagCharging = 8;
inline constexpr uint8_t kBatteryFlagUnknown = 255;

class HandheldSystem {
 public:
  virtual ~HandheldSystem() = default;
  virtual bool GetMemoryDivision(MemoryDivision& out) = 0;
  // Gives `storagePages` pages to storage and the rest of all pages to programs.
  virtual bool SetMemoryDivision(uint32_t storagePages) = 0;
  // Free bytes of the device's own file store.
  virtual bool GetStoreFreeBytes(uint64_t& out) = 0;
  virtual uint8_t BackupBatteryFlag() = 0;
  // The power status's AC line flag (1: on external power) and main battery flag (1 high, 2 low,
  // 4 critical, 8 charging, 255 no reading). A desktop is always on line power with no battery
  // reading; tests feed other values.
  virtual uint8_t ACLineStatus() { return kACLineOnline; }
  virtual uint8_t MainBatteryFlag() { return kBatteryFlagUnknown; }
  // Free space of the volume of a storage root (a handheld path); 0 for an empty root.
  virtual double StorageFreePercent(const std::u16string& root) = 0;
  virtual double StorageFreeMB(const std::u16string& root) = 0;
};

// This machine as the handheld: the file store is the device root's volume; the memory division is
// kept by the program (a desktop has no such division to move), starting with the program share
// that the rules aim for; there is no backup battery to read (no reading, which counts as good);
// storage space comes from the volume under the device root.
class DeviceRootSystem : public HandheldSystem {
 public:
  DeviceRootSystem();
  bool GetMemoryDivision(MemoryDivision& out) override;
  bool SetMemoryDivision(uint32_t storagePages) override;
  bool GetStoreFreeBytes(uint64_t& out) override;
  uint8_t BackupBatteryFlag() override;
  double StorageFreePercent(const std::u16string& root) override;
  double StorageFreeMB(const std::u16string& root) override;

 private:
  MemoryDivision division_;
};

// Thresholds of the memory split, in bytes.
namespace memsplit {
inline constexpr uint64_t kProgramTarget = 2'621'440;     // the program share aimed for
inline constexpr uint64_t kProgramTooLarge = 2'631'680;   // above: cut back to the target
inline constexpr uint64_t kProgramLowest = 2'611'200;     // below: storage was made larger before
inline constexpr uint64_t kProgramSqueezed = 2'519'040;   // program share while storage is short
inline constexpr uint64_t kProgramRestore = 2'508'800;    // below this with storage fine: back to target
inline constexpr uint64_t kStoreLow = 25'600;             // free store below this is short
inline constexpr uint64_t kStoreRelieved = 138'240;       // free store above this is ample again
inline constexpr uint64_t kStoreGrant = 30'720;           // moved to storage at once when short
}  // namespace memsplit

struct MemorySplitState {
  bool storageLow = false;    // blocks tests and calibrations
  bool warningArmed = true;   // the low-storage warning may be shown
};

// One check of the memory split. Returns true when the low-storage warning (string 254) is due now;
// the caller closes the menu and shows it. Nothing changes when the division or the store cannot be
// read.
bool CheckMemorySplit(HandheldSystem& system, MemorySplitState& state);
