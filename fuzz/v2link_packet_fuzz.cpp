// Feeds an arbitrary byte stream to the older serial link's packet reader, as if it came down the
// line in pieces of varying size, then hands every packet it accepts to the class check and the
// record decoders. The stream's clock is its own, so the reader's polling costs no real time.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "interfac/serial_link.h"
#include "interfac/serial_records.h"

namespace {

class StreamSource : public v2link::SerialByteSource {
 public:
  StreamSource(const uint8_t* data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  uint32_t Read(uint8_t* buffer, size_t count, size_t* done) override {
    const size_t n = std::min({count, chunk_, size_ - pos_});
    std::copy(data_ + pos_, data_ + pos_ + n, buffer);
    pos_ += n;
    *done = n;
    now_ += 1;
    return 0;
  }
  void Sleep(uint32_t ms) override { now_ += ms; }
  uint32_t Ticks() override { return now_; }
  bool Exhausted() const { return pos_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
  uint32_t now_ = 0xFFFFF000u;  // close to the wrap of the tick count
};

void Decode(const std::vector<uint8_t>& p) {
  bool isData = false;
  if (v2link::ParsePacketClass(p.size(), p.data(), &isData) != 0 || !isData) return;
  uint32_t word = 0;
  v2link::DecodeBodyWord(p.data(), p.size(), &word);
  v2link::SerialDataSpec spec;
  v2link::DecodeDataSpec(p.data(), p.size(), &spec);
  desktop::WaferRecord wafer{};
  v2link::DecodeWaferSpec(p.data(), p.size(), &wafer);
  v2link::DecodeSensor(p.data(), p.size(), &wafer, nullptr);
  desktop::FreeWaferRecord(&wafer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = size_t(data[0] % 64) + 1;
  StreamSource source(data + 1, size - 1, chunk);
  for (int packets = 0; packets < 64; ++packets) {
    v2link::SerialPacketHeader header;
    std::vector<uint8_t> payload;
    const uint32_t result = v2link::ReceiveSerialPacket(source, 500, &header, &payload, nullptr);
    if (result == 0) {
      if (payload.size() != header.length || header.length > v2link::kMaxPayload) __builtin_trap();
      Decode(payload);
    } else if (!payload.empty()) {
      __builtin_trap();  // a refused packet hands out nothing
    }
    if (source.Exhausted() && result != 0) break;
  }
  return 0;
}
