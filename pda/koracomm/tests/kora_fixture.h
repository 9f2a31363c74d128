// Test helpers of the module library: a device root of the test's own, a simulated module
// published there as a COM port, a frame builder written apart from the library's, and clocks.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "kora_sim/simulator.h"
#include "wait_until.h"

namespace koratest {

using Bytes = std::vector<uint8_t>;

// A5, 00, type, n, data, the 16-bit sum of all bytes before it, high byte first.
Bytes Frame(uint8_t type, const Bytes& data = {});
std::string Hex(const Bytes& bytes);

// Milliseconds since `start`.
double MsSince(std::chrono::steady_clock::time_point start);

// CPU time of the whole process in ms (all threads).
double ProcessCpuMs();

// A fresh folder used as the device root (ORVALIS_DEVICE_ROOT) for as long as it lives.
class TempDeviceRoot {
 public:
  TempDeviceRoot();
  ~TempDeviceRoot();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  EnvironmentGuard deviceRoot_;
};

// A simulated module on dev/COM<kPort> of a device root of the test's own.
class SimFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kPort = 7;

  void SetUp() override;
  void TearDown() override;
  virtual kora_sim::Options Options();

  // Frames of one direction in the simulator's log (since its last ClearLog).
  std::vector<Bytes> FramesToModule() const;
  std::vector<Bytes> FramesFromModule() const;
  // Waits until the simulator has logged `count` frames from the host.
  bool WaitForFramesToModule(size_t count, uint32_t ms) const;

  std::unique_ptr<TempDeviceRoot> root;
  std::unique_ptr<kora_sim::Simulator> sim;
};

}  // namespace koratest
