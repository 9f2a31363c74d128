/*
 * Gives the application's tests a throwaway device on disk and helpers to judge what the program
 * drew and wrote. A TestDevice makes a fresh folder, hands the device root and runtime folder
 * inside it to the environment settings it holds, and on destruction ends the started programs
 * before deleting the folder. The remaining functions are independent helpers that find the
 * program, count pixels of a colour, read or compare files and build a time.
 */
#include "app_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QColor>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/strings.h"
#include "platform/device_programs.h"

namespace {
// A text the program asks for by an id that no table has is a mistake in the code: every test of
// the program fails on it.
class UnknownStringsFail : public ::testing::Environment {
 public:
  void SetUp() override {
    SetUnknownStringHandler(
        [](uint32_t id) { ADD_FAILURE() << "the program asked for string id " << id << ", which no table has"; });
  }
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object, which must not be deleted here.
[[maybe_unused]] ::testing::Environment* const unknownStringsFail =
    ::testing::AddGlobalTestEnvironment(new UnknownStringsFail);

// A new folder of the test's own with the device root ("device") and a private runtime folder
// ("run") in it.
std::filesystem::path FreshBase() {
  // mkdtemp writes the unique name over the six X characters, so it needs a writable buffer with a
  // closing zero and not the string itself.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvalisce_app_XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  const std::filesystem::path base = mkdtemp(buffer.data());
  std::filesystem::create_directories(base / "device");
  std::filesystem::create_directories(base / "run");
  // A runtime folder is expected to be open to its owner only, whatever the umask made of it.
  chmod((base / "run").c_str(), 0700);
  return base;
}
}  // namespace

// Members are initialised in the order of their declaration, so base_ has to stay declared before
// the paths made from it, and those before the settings that use them.
TestDevice::TestDevice()
    : base_(FreshBase()),
      root_(base_ / "device"),
      runtime_(base_ / "run"),
      deviceRoot_("ORVALIS_DEVICE_ROOT", root_.string()),
      runtimeFolder_("XDG_RUNTIME_DIR", runtime_.string()),
      screen_("ORVALIS_SCREEN", std::nullopt) {}

TestDevice::~TestDevice() {
  // Programs are ended first, as they could still use or create files under the folders. The error
  // code keeps a failed removal from throwing out of the destructor.
  platform::EndStartedPrograms(root_, nullptr);
  for (const auto& other : otherRoots_) platform::EndStartedPrograms(other, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(base_, ec);
}

std::filesystem::path TestDevice::MakeOtherRoot(const std::string& name) {
  auto p = base_ / name;
  std::filesystem::create_directories(p);
  // Remembered so that the destructor also ends programs started under this root.
  otherRoots_.push_back(p);
  return p;
}

std::string ProgramPath() {
  std::error_code ec;
  // The link leads to the running test binary; the program is looked for in the same folder.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
#ifndef ORVALIS_OLDER_BUILD
  return (self.parent_path() / "orvalisce").string();
#else
  return (self.parent_path() / "orvalisce-v4").string();
#endif
}

namespace {
bool Near(QRgb a, QRgb b, int tolerance) {
  // Each channel is judged by itself and the limit counts as near: with tolerance 8, red 100
  // matches 108 but not 109. Alpha is ignored.
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
}  // namespace

int CountColour(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
  int n = 0;
  // Clipping keeps pixel() inside the image; an area wholly outside it gives an empty rectangle
  // and a count of 0.
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      if (Near(image.pixel(x, y), colour, tolerance)) ++n;
  return n;
}

bool HasColour(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
  return CountColour(image, area, colour, tolerance) > 0;
}

std::string FileText(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

::testing::AssertionResult SameFileBytes(const std::filesystem::path& actual, const std::filesystem::path& expected) {
  std::ifstream a(actual, std::ios::binary), e(expected, std::ios::binary);
  if (!a) return ::testing::AssertionFailure() << actual << " cannot be read";
  if (!e) return ::testing::AssertionFailure() << expected << " cannot be read";
  std::vector<char> bufferA(1 << 16), bufferE(1 << 16);
  uint64_t offset = 0;
  for (;;) {
    a.read(bufferA.data(), std::streamsize(bufferA.size()));
    e.read(bufferE.data(), std::streamsize(bufferE.size()));
    const size_t gotA = size_t(a.gcount()), gotE = size_t(e.gcount());
    const size_t common = std::min(gotA, gotE);
    // Compares only what both blocks hold; if one file ends early, the difference is reported at
    // its end. A mismatch at index 10 of the second 65536-byte block is reported as byte 65546.
    const auto [atA, atE] = std::mismatch(bufferA.begin(), bufferA.begin() + std::ptrdiff_t(common), bufferE.begin());
    if (atA != bufferA.begin() + std::ptrdiff_t(common) || gotA != gotE) {
      std::error_code ec;
      return ::testing::AssertionFailure()
             << actual << " (" << std::filesystem::file_size(actual, ec) << " bytes) and " << expected << " ("
             << std::filesystem::file_size(expected, ec) << " bytes) differ from byte "
             << offset + uint64_t(atA - bufferA.begin());
    }
    // Reached only with equal counts, so zero means that both files ended together.
    if (gotA == 0) return ::testing::AssertionSuccess();
    offset += gotA;
  }
}

platform::SystemTime LocalTime(int year, int month, int day, int hour, int minute, int second) {
  platform::SystemTime t;
  t.wYear = uint16_t(year);
  t.wMonth = uint16_t(month);
  t.wDay = uint16_t(day);
  t.wHour = uint16_t(hour);
  t.wMinute = uint16_t(minute);
  t.wSecond = uint16_t(second);
  return t;
}
