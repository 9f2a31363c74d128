// Feeds arbitrary payloads to every record decoder of the older serial link and to the writers of
// the files made from received records (into /dev/null).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "interfac/serial_records.h"
#include "platform/file.h"

namespace {
platform::File& Sink() {
  static platform::File f = [] {
    platform::File file;
    file.Open("/dev/null", platform::kWrite, platform::kShareReadWrite, platform::Disposition::OpenExisting);
    return file;
  }();
  return f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 8;
  // A payload of its own, so a read past it is seen.
  const std::vector<uint8_t> payload(data + 1, data + size);
  const uint8_t* p = payload.data();
  const size_t n = payload.size();
  switch (which) {
    case 0: {
      v2link::SerialDataSpec d;
      v2link::DecodeDataSpec(p, n, &d);
      break;
    }
    case 1:
    case 2: {
      // A wafer specification, then the same bytes as a sensor into it and into a fixed wafer.
      desktop::WaferRecord w{};
      v2link::DecodeWaferSpec(p, n, &w);
      v2link::DecodeSensor(p, n, &w, nullptr);
      std::vector<uint8_t> out;
      v2link::EncodeWaferDetails(w, &out);
      v2link::EncodeSensor(w, 0, &out);
      const SerialDatalogWafer text = v2link::SerialDatalogWaferOf(w);
      (void)text;
      desktop::FreeWaferRecord(&w);
      desktop::WaferRecord fixed{};
      fixed.sensors = static_cast<desktop::SensorRecord*>(std::calloc(4, sizeof(desktop::SensorRecord)));
      fixed.sensorCount = 4;
      v2link::DecodeSensor(p, n, &fixed, nullptr);
      v2link::DecodeSensor(p, n, &fixed, nullptr);
      desktop::FreeWaferRecord(&fixed);
      break;
    }
    case 3: {
      v2link::SerialCalCheck c;
      if (v2link::DecodeCalCheck(p, n, &c) == 0) v2link::WriteCalCheckLine(Sink(), c);
      break;
    }
    case 4: {
      desktop::CUserItem u;
      v2link::DecodeUser(p, n, &u, nullptr);
      break;
    }
    case 5: {
      uint32_t err = 0;
      v2link::DecodeTestResult(p, n, Sink(), &err);
      break;
    }
    case 6: {
      v2link::WriteSerialRows(Sink(), p, n);
      break;
    }
    default: {
      uint32_t v = 0;
      v2link::DecodeBodyWord(p, n, &v);
      break;
    }
  }
  return 0;
}
