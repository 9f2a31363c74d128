/*
 * Builds the surroundings of one module test and reads back what crossed the line. SetUp makes a
 * device root, then publishes a simulator in it as a COM port; TearDown takes them away in the
 * opposite order. In between, the frame queries filter the simulator's log by direction, and Frame
 * gives tests the exact bytes to compare with them.
 */
#include "kora_fixture.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace koratest {

Bytes Frame(uint8_t type, const Bytes& data) {
  Bytes f;
  f.reserve(data.size() + 6);
  // The length goes out as one byte, so data must not pass 255 bytes. Frame(0, {2}) gives A5 00 00
  // 01 02 and the sum 00 A8.
  for (uint8_t b : {uint8_t(0xA5), uint8_t(0x00), type, uint8_t(data.size())}) f.push_back(b);
  for (uint8_t b : data) f.push_back(b);
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(uint8_t((sum >> 8) & 0xFF));
  f.push_back(uint8_t(sum & 0xFF));
  return f;
}

std::string Hex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
    s += buf;
  }
  return s;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

namespace {
// A new folder of a random name, with the serial ports' folder in it.
std::filesystem::path FreshDeviceRoot() {
  std::random_device rd;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("koracomm-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path / "dev");
  return path;
}
}  // namespace

// The folder is made first, as path_ is declared before deviceRoot_, which needs its name.
TempDeviceRoot::TempDeviceRoot() : path_(FreshDeviceRoot()), deviceRoot_("ORVALIS_DEVICE_ROOT", path_.string()) {}

TempDeviceRoot::~TempDeviceRoot() {
  // With an error code, remove_all reports a failure instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

kora_sim::Options SimFixture::Options() {
  kora_sim::Options o;
  o.modelRow = 25;
  return o;
}

void SimFixture::SetUp() {
  root = std::make_unique<TempDeviceRoot>();
  sim = std::make_unique<kora_sim::Simulator>(Options());
  ASSERT_TRUE(sim->Publish(root->path(), kPort)) << sim->LastError();
}

void SimFixture::TearDown() {
  // The simulator goes first, as its port lives in the folder.
  sim.reset();
  root.reset();
}

std::vector<Bytes> SimFixture::FramesToModule() const {
  std::vector<Bytes> out;
  for (const auto& e : sim->Log())
    if (e.direction == kora_sim::Direction::ToModule) out.push_back(e.bytes);
  return out;
}

std::vector<Bytes> SimFixture::FramesFromModule() const {
  std::vector<Bytes> out;
  for (const auto& e : sim->Log())
    if (e.direction == kora_sim::Direction::FromModule && e.sent) out.push_back(e.bytes);
  return out;
}

bool SimFixture::WaitForFramesToModule(size_t count, uint32_t ms) const {
  return sim->WaitUntil([&] { return FramesToModule().size() >= count; }, ms);
}

}  // namespace koratest
