// ID-chip memories of arbitrary contents: the chain walk, every configuration format, the overlay
// on a configuration read from the same bytes, and the resistance-standard block. Besides the
// sanitizers' findings, a parse that fails must leave the configuration as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/id_chip.h"
#include "engine/module_access.h"
#include "korafile/config_exports.h"

namespace {

// A module whose ID chip at every position holds the input; bytes beyond it read as 0xFF.
class ChipModule : public IModuleMemory {
 public:
  ChipModule(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t ReadIdChipMemory(uint32_t, uint32_t address, uint32_t length, uint8_t* buffer) override {
    for (uint32_t i = 0; i < length; ++i) buffer[i] = address + i < size_ ? data_[address + i] : 0xFF;
    return 0;
  }
  uint32_t ReadMainMemory(uint32_t, uint32_t, uint8_t*) override { return 1; }
  uint32_t UserMemRead(uint32_t, uint32_t, uint8_t*) override { return 1; }
  uint32_t UserMemWrite(uint32_t, uint32_t, const uint8_t*) override { return 1; }
  uint32_t UserMemErase(uint32_t, uint32_t) override { return 1; }
  uint32_t GetOnboardCalAddress(uint32_t*) override { return 1; }
  uint32_t SetTempCurveCal(const CTempCurveSet*) override { return 1; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ChipModule module(data, size);
  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  int isStandard = 0;
  if (LoadIdChipContents(module, 1, &config, &standard, &isStandard) == 0) {
    if (config != nullptr && config->GetNSensors() > 80) __builtin_trap();
  } else if (config != nullptr || standard != nullptr) {
    __builtin_trap();  // a failure hands nothing out
  }
  DisposeWaferConfig(config);
  DisposeOhmCal(standard);

  // The block parsers on the input itself, whatever its header says.
  IdChipHeader header;
  if (ParseIdChipHeader(&header, data, size) != 0) return 0;
  std::vector<uint8_t> block(data, data + size);  // a buffer of exactly the input's size
  CWaferConfig* blank = nullptr;
  if (AllocateBlankWaferConfig(&blank, 0) != 0 || blank == nullptr) return 0;
  for (int format = 0; format <= 4; ++format) {
    blank->SetPartNumber(u"untouched");
    uint32_t r = ParseIdChipConfigBlock(&header, blank, block.data(), block.size(), format);
    if (r != 0 && std::u16string(blank->GetPartNumber()) != u"untouched") __builtin_trap();
  }
  DisposeWaferConfig(blank);
  COhmCal* cal = nullptr;
  if (AllocateBlankOhmCal(&cal) == 0 && cal != nullptr) {
    ParseIdChipOhmBlock(&header, cal, block.data(), block.size());
    DisposeOhmCal(cal);
  }
  return 0;
}
