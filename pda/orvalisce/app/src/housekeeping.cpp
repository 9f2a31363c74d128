/*
 * Moves memory pages between storage and programs so that neither side runs short.
 * CheckMemorySplit reads the division and the free store through HandheldSystem, asks for a new
 * division where needed and returns true when a warning is due; what it remembers between calls is
 * in MemorySplitState. DeviceRootSystem keeps its division in a member, while its free store
 * figure comes from the device root's disk.
 */
#include "app/housekeeping.h"

#include "engine/helpers.h"
#include "platform/device_root.h"
#include "platform/file.h"

namespace {
// A division of 64 MB in 4 KB pages, the program share at its target.
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kTotalPages = 16384;
}  // namespace

DeviceRootSystem::DeviceRootSystem() {
  division_.pageSize = kPageSize;
  division_.programPages = uint32_t(memsplit::kProgramTarget / kPageSize);
  division_.storagePages = kTotalPages - division_.programPages;
}

bool DeviceRootSystem::GetMemoryDivision(MemoryDivision& out) {
  out = division_;
  return true;
}

bool DeviceRootSystem::SetMemoryDivision(uint32_t storagePages) {
  // The sum stays constant, so storage gets what is asked and programs the rest: of 16384 pages,
  // 10000 for storage leave 6384. A larger request than the sum is refused, as the subtraction
  // would wrap.
  const uint32_t total = division_.storagePages + division_.programPages;
  if (storagePages > total) return false;
  division_.storagePages = storagePages;
  division_.programPages = total - storagePages;
  return true;
}

bool DeviceRootSystem::GetStoreFreeBytes(uint64_t& out) {
  platform::DiskSpace space;
  if (platform::GetDiskFreeSpace(platform::DeviceRoot(), space) != 0) return false;
  out = space.totalFreeBytes;
  return true;
}

uint8_t DeviceRootSystem::BackupBatteryFlag() { return kBackupBatteryUnknown; }

double DeviceRootSystem::StorageFreePercent(const std::u16string& root) { return GetStorageFreePercent(root.c_str()); }

double DeviceRootSystem::StorageFreeMB(const std::u16string& root) { return GetStorageFreeMB(root.c_str()); }

namespace {

uint64_t ProgramBytes(const MemoryDivision& d) { return uint64_t(d.programPages) * d.pageSize; }

// Gives programs `bytes` (whole pages) and storage everything else.
void SetProgramMemory(HandheldSystem& system, const MemoryDivision& d, uint64_t bytes) {
  if (d.pageSize == 0) return;
  const uint64_t total = uint64_t(d.storagePages) + d.programPages;
  // Rounds down to whole pages: 10000 bytes in 4096-byte pages make 2.
  const uint64_t programPages = bytes / d.pageSize;
  if (programPages > total) return;
  system.SetMemoryDivision(uint32_t(total - programPages));
}

}  // namespace

bool CheckMemorySplit(HandheldSystem& system, MemorySplitState& state) {
  using namespace memsplit;
  MemoryDivision first;
  uint64_t freeStore = 0;
  if (!system.GetMemoryDivision(first) || !system.GetStoreFreeBytes(freeStore)) return false;
  const uint64_t program = ProgramBytes(first);

  if (program > kProgramTooLarge) {
    SetProgramMemory(system, first, kProgramTarget);
    state.storageLow = false;
    state.warningArmed = true;
  } else if (program >= kProgramLowest) {
    if (freeStore >= kStoreLow) {
      state.storageLow = false;
    } else {
      // A second look, in case a file was deleted meanwhile.
      MemoryDivision again;
      uint64_t freeAgain = 0;
      // storageLow keeps its earlier value when this reading fails or no longer shows the
      // shortage.
      if (system.GetMemoryDivision(again) && system.GetStoreFreeBytes(freeAgain) &&
          ProgramBytes(again) >= kProgramLowest && freeAgain < kStoreLow) {
        state.storageLow = true;
        SetProgramMemory(system, again, kProgramSqueezed);
      }
    }
    state.warningArmed = true;
  } else {
    state.storageLow = true;
    if (freeStore < kStoreLow) {
      if (first.pageSize != 0) {
        const uint32_t grant = uint32_t(kStoreGrant / first.pageSize);
        if (grant <= first.programPages) system.SetMemoryDivision(first.storagePages + grant);
      }
      // One warning per shortage: the flag is set again once a check finds programs back at
      // kProgramLowest or the free store back at kStoreLow.
      if (state.warningArmed) {
        state.warningArmed = false;
        return true;
      }
      return false;
    }
    // From kStoreLow up to kStoreRelieved storageLow stays true, which holds off the restore at
    // the end until storage has a clear margin.
    if (freeStore > kStoreRelieved) {
      SetProgramMemory(system, first, kProgramTarget);
      state.storageLow = false;
    }
    state.warningArmed = true;
  }

  if (!state.storageLow && program < kProgramRestore) SetProgramMemory(system, first, kProgramTarget);
  return false;
}
