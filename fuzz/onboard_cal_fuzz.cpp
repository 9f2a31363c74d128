// Onboard calibration images of arbitrary contents at the default address, and the image's block
// parsers on the input itself. A failed load must leave the session without curves.
#include <cstdint>
#include <vector>

#include "engine/cal_record.h"
#include "engine/module_access.h"
#include "engine/onboard_cal.h"
#include "koracomm/temp_curve.h"

namespace {

// A module whose main memory holds the input from 0x10000 on; everything else reads as 0xFF.
class ImageModule : public IModuleMemory {
 public:
  ImageModule(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t ReadMainMemory(uint32_t address, uint32_t count, uint8_t* buffer) override {
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t a = uint64_t(address) + i;
      buffer[i] = a >= 0x10000 && a - 0x10000 < size_ ? data_[a - 0x10000] : 0xFF;
    }
    return 0;
  }
  uint32_t SetTempCurveCal(const CTempCurveSet* set) override {
    held = set != nullptr;
    return 0;
  }
  uint32_t GetOnboardCalAddress(uint32_t* address) override {
    *address = 0xFFFFFFFF;
    return 0;
  }
  uint32_t ReadIdChipMemory(uint32_t, uint32_t, uint32_t, uint8_t*) override { return 1; }
  uint32_t UserMemRead(uint32_t, uint32_t, uint8_t*) override { return 1; }
  uint32_t UserMemWrite(uint32_t, uint32_t, const uint8_t*) override { return 1; }
  uint32_t UserMemErase(uint32_t, uint32_t) override { return 1; }

  bool held = false;

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageModule module(data, size);
  OnboardDirectory directory;
  CAuxPolyTable aux;
  uint32_t r = LoadOnboardCalibration(module, &directory, aux);
  if ((r == 0) != module.held) __builtin_trap();

  std::vector<uint8_t> copy(data, data + size);  // exactly the input's size
  ParseOnboardDirectory(copy.data(), copy.size(), &directory);
  CTempCurveSet set;
  if (ParseTempCurveSet(set, copy.data(), copy.size()) == 0) {
    for (int32_t i = 0; i < set.GetEntryCount(); ++i)
      if (set.GetEntry(i)->GetFirstCount() > 20 || set.GetEntry(i)->GetSecondCount() > 20) __builtin_trap();
  }
  if (aux.Parse(copy.data(), copy.size()) != 0 && aux.GetCount() != 0) __builtin_trap();
  CKeyValueTable table;
  table.ParseBinary(copy.data(), copy.size());
  return 0;
}
