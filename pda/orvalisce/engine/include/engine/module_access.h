// What the engine's ID-chip, user-memory and onboard-calibration readers need from a module: its
// ID-chip memories, its main memory, its user flash memory, the address of its calibration image
// and the hand-over of a temperature-curve set. The readers reach the module only through this
// interface, so that they can be tested against memory images without a module, and so that the
// executive passes one object that stands for its session.
#pragma once
#include <cstdint>

class CTempCurveSet;

class IModuleMemory {
 public:
  virtual ~IModuleMemory() = default;

  // `length` bytes of the ID chip at bus position `chip`, from chip address `address`.
  virtual uint32_t ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) = 0;
  // `count` bytes of the module's main memory from `address`.
  virtual uint32_t ReadMainMemory(uint32_t address, uint32_t count, uint8_t* buffer) = 0;
  // The user flash memory: reads, writes (which can only clear bits) and erases of one sector of
  // one bank.
  virtual uint32_t UserMemRead(uint32_t address, uint32_t count, uint8_t* buffer) = 0;
  virtual uint32_t UserMemWrite(uint32_t address, uint32_t count, const uint8_t* data) = 0;
  virtual uint32_t UserMemErase(uint32_t bank, uint32_t sector) = 0;
  // Where the onboard calibration image lies; 0xFFFFFFFF when the module names no address.
  virtual uint32_t GetOnboardCalAddress(uint32_t* address) = 0;
  // Gives the session a copy of `curves` (null clears it); the caller keeps its set.
  virtual uint32_t SetTempCurveCal(const CTempCurveSet* curves) = 0;
};

// The module of a KORAcomm session: each operation is the library export of the same name
// (KoraReadDallasMemory, KoraReadMemory, KoraUserMemRead, KoraUserMemWrite, KoraUserMemErase,
// KoraGetOnboardCalAddress, KoraSetTempCurveCal) on the session. The session stays the caller's.
class KoraModuleMemory : public IModuleMemory {
 public:
  explicit KoraModuleMemory(uint32_t session) : session_(session) {}

  uint32_t ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) override;
  uint32_t ReadMainMemory(uint32_t address, uint32_t count, uint8_t* buffer) override;
  uint32_t UserMemRead(uint32_t address, uint32_t count, uint8_t* buffer) override;
  uint32_t UserMemWrite(uint32_t address, uint32_t count, const uint8_t* data) override;
  uint32_t UserMemErase(uint32_t bank, uint32_t sector) override;
  uint32_t GetOnboardCalAddress(uint32_t* address) override;
  uint32_t SetTempCurveCal(const CTempCurveSet* curves) override;

  uint32_t Session() const { return session_; }

 private:
  uint32_t session_;
};
