// Test helpers of our own for talking to the simulator over its pseudo-terminal: a frame builder
// written independently of the simulator, and a host end on the real serial layer.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "wait_until.h"

namespace wire {

using Bytes = std::vector<uint8_t>;

// A5, 00, command or type, n, data, 16-bit sum of everything before it, high byte first.
Bytes Frame(uint8_t type, const Bytes& data = {});
Bytes Status(uint8_t status);  // the module's status reply
Bytes Be16(uint32_t v);
Bytes Be32(uint32_t v);
Bytes Cat(std::initializer_list<Bytes> parts);
std::string Hex(const Bytes& b);

class Host {
 public:
  bool Open(const std::filesystem::path& path);
  void Close() { port.Close(); }
  bool Send(const Bytes& raw);
  bool Command(uint8_t cmd, const Bytes& data = {}) { return Send(Frame(cmd, data)); }
  // Reads one frame: skips bytes up to a start byte, then the header and n + 2 more bytes.
  // Empty when nothing complete came within `ms`.
  Bytes ReadFrame(uint32_t ms = 3000);
  // Every byte that arrives within `ms` (reading stops early once `stopAfter` bytes came).
  Bytes ReadFor(uint32_t ms, size_t stopAfter = SIZE_MAX);
  Bytes Transact(uint8_t cmd, const Bytes& data = {}, uint32_t ms = 3000) {
    Command(cmd, data);
    return ReadFrame(ms);
  }
  platform::SerialPort port;
};

}  // namespace wire

#include <gtest/gtest.h>

#include "kora_sim/simulator.h"

// A simulator on a fresh pseudo-terminal with a host end opened on it.
class SimTest : public ::testing::Test {
 protected:
  void StartWith(kora_sim::Options options) {
    sim = std::make_unique<kora_sim::Simulator>(options);
    std::string slave = sim->Start();
    ASSERT_FALSE(slave.empty()) << sim->LastError();
    ASSERT_TRUE(host.Open(slave));
  }
  void SetUp() override { StartWith(Options()); }
  virtual kora_sim::Options Options() {
    kora_sim::Options o;
    o.calibrationBusyMs = 200;
    return o;
  }
  std::unique_ptr<kora_sim::Simulator> sim;
  wire::Host host;
};
