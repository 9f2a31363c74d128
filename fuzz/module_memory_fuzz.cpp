// User memories of arbitrary contents: the input lies at address 0 (the directory) and, from its
// byte 64 on, at the start of every record sector. Every record type is read; a calibration record that parses is written out and
// must read back the same; a record written into the memory must read back as written.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cal_record.h"
#include "engine/module_access.h"
#include "engine/module_memory.h"

namespace {

constexpr uint32_t kSector = 32768;

// A user flash memory of 12 sectors (erased to 0xFF, writes clear bits only).
class FlashModule : public IModuleMemory {
 public:
  std::vector<uint8_t> user = std::vector<uint8_t>(12 * kSector, 0xFF);

  uint32_t UserMemRead(uint32_t address, uint32_t count, uint8_t* buffer) override {
    if (uint64_t(address) + count > user.size()) return 0x30000043;
    std::memcpy(buffer, user.data() + address, count);
    return 0;
  }
  uint32_t UserMemWrite(uint32_t address, uint32_t count, const uint8_t* data) override {
    if (uint64_t(address) + count > user.size()) return 0x31000003;
    for (uint32_t i = 0; i < count; ++i) user[address + i] &= data[i];
    return 0;
  }
  uint32_t UserMemErase(uint32_t bank, uint32_t sector) override {
    if (bank >= 3) return 0x30000052;
    if (uint64_t(sector + 1) * kSector > user.size()) return 0x31000003;
    std::fill(user.begin() + long(sector * kSector), user.begin() + long((sector + 1) * kSector), 0xFF);
    return 0;
  }
  uint32_t ReadIdChipMemory(uint32_t, uint32_t, uint32_t, uint8_t*) override { return 1; }
  uint32_t ReadMainMemory(uint32_t, uint32_t, uint8_t*) override { return 1; }
  uint32_t GetOnboardCalAddress(uint32_t*) override { return 1; }
  uint32_t SetTempCurveCal(const CTempCurveSet*) override { return 1; }
};

void CheckRecordRoundTrip(const uint8_t* payload, size_t length) {
  CCalDataRecord record;
  if (record.Parse(payload, length) != 0) return;
  std::vector<uint8_t> bytes;
  if (record.Serialize(bytes) != 0) return;
  CCalDataRecord again;
  if (again.Parse(bytes.data(), bytes.size()) != 0) __builtin_trap();
  std::vector<uint8_t> twice;
  if (again.Serialize(twice) != 0 || twice != bytes) __builtin_trap();
  // The tables are compared through their bytes above (they may hold NaNs).
  if (again.GetCalTime() != record.GetCalTime() || again.GetBaseID() != record.GetBaseID()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exactly the input's size
  CheckRecordRoundTrip(copy.data(), copy.size());

  FlashModule module;
  constexpr size_t kRecordsFrom = 64;
  std::memcpy(module.user.data(), data, std::min<size_t>(size, kSector));
  if (size > kRecordsFrom) {
    size_t n = std::min<size_t>(size - kRecordsFrom, kSector);
    for (uint32_t sector = 1; sector < 12; ++sector)
      std::memcpy(module.user.data() + sector * kSector, data + kRecordsFrom, n);
  }

  CModuleMemStore store(&module);
  for (uint32_t type = 0; type <= 6; ++type) {
    std::vector<uint8_t> payload;
    if (store.ReadRecord(type, payload) == 0) CheckRecordRoundTrip(payload.data(), payload.size());
  }
  CCalDataRecord record;
  store.ReadCalRecord(1, record);

  const uint8_t written[] = {'O', 'M', 'A', 'P', 1, 2, 3};
  if (store.WriteRecord(1, written, sizeof written) == 0) {
    CModuleMemStore reader(&module);
    std::vector<uint8_t> back;
    if (reader.ReadRecord(1, back) != 0 || back != std::vector<uint8_t>(written, written + sizeof written))
      __builtin_trap();
  }
  return 0;
}
