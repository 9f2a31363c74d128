// Feeds arbitrary bytes to the desktop's wafer-configuration parser and payload decoder.
#include <cstdint>
#include <cstdlib>

#include "editors/wafer_reader.h"

using namespace desktop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WaferRecord r{};
  ParseWaferRecord(&r, data, size);
  FreeWaferRecord(&r);
  size_t length = 0;
  uint8_t* payload = DecodeWaferConfigPayload(data, size, &length);
  if (payload != nullptr) {
    WaferRecord p{};
    ParseWaferRecord(&p, payload, length);
    FreeWaferRecord(&p);
    std::free(payload);
  }
  return 0;
}
