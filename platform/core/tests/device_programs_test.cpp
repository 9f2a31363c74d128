#include "platform/device_programs.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/device_description.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"
#include "support/scratch_folder.h"
#include "process_signals.h"
#include "wait_until.h"

extern char** environ;

namespace device_programs_test {


using namespace platform;
namespace fs = std::filesystem;

namespace {

class DeviceProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = FreshScratchFolder("programs");
  }
  void TearDown() override {
    // Whatever the test left running on its device ends with it.
    EndStartedPrograms(root_, nullptr);
    fs::remove_all(root_);
  }
  fs::path root_;
};

// A program of this machine that the device did not start: the test's own child.
pid_t SpawnOutsideTheDevice() {
  char sleep[] = "/bin/sleep", seconds[] = "60";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, sleep, nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

void EndOutsideProgram(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The process that began at `start` is gone (ended, or its id given to another one).
bool EndsWithin(pid_t pid, uint64_t start, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        const auto now = ProcessStartTime(pid);
        return !now || *now != start;
      },
      int(limit.count()));
}

const StartedProgram* Find(const std::vector<StartedProgram>& programs, const std::string& name) {
  for (const auto& p : programs)
    if (p.name == name) return &p;
  return nullptr;
}

bool Whitelisted(std::string_view name) { return EqualsNoCase(name, std::string_view("orvalisce.exe")); }

TEST_F(DeviceProgramsTest, ADeviceFileThatIsNoMappedProgramIsRefusedWithItsReason) {
  std::ofstream(root_ / ".device.ini") << "[programs]\nmapped.exe=/nonexistent/program\n";
  fs::create_directories(root_ / "Orvalis/folder.exe");
  std::ofstream(root_ / "Orvalis/other.exe") << "x";
  std::ofstream(root_ / "Orvalis/mapped.exe") << "x";
  const struct {
    const char* path;
    uint32_t result;
  } cases[] = {
      {"\\Orvalis\\missing.exe", kErrFileNotFound},
      {"\\Nowhere\\mapped.exe", kErrPathNotFound},
      {"\\Orvalis\\folder.exe", kErrAccessDenied},
      {"\\Orvalis\\..\\..\\mapped.exe", kErrInvalidName},
      {"\\Orvalis\\other.exe", kErrBadProgram},
      {"\\Orvalis\\mapped.exe", kErrFileNotFound},  // the built program it maps to is missing
  };
  for (const auto& c : cases) EXPECT_EQ(StartDeviceProgram(root_, c.path, ""), c.result) << c.path;
}

TEST_F(DeviceProgramsTest, CreateFolderPathMakesEveryFolderFromTheTopAndReusesExistingSpellings) {
  fs::create_directories(root_ / "ORVALIS");
  EXPECT_TRUE(CreateFolderPath(root_, "\\Orvalis\\Data\\Logs"));
  EXPECT_TRUE(fs::is_directory(root_ / "ORVALIS/Data/Logs"));
  EXPECT_FALSE(fs::exists(root_ / "Orvalis"));
  EXPECT_TRUE(CreateFolderPath(root_, "\\Orvalis\\Data\\Logs"));  // all there already
  EXPECT_FALSE(CreateFolderPath(root_, "\\Orvalis\\..\\..\\escape"));
  std::ofstream(root_ / "ORVALIS/file") << "x";
  EXPECT_FALSE(CreateFolderPath(root_, "\\Orvalis\\file\\below"));
}

TEST_F(DeviceProgramsTest, CreateFolderPathMakesEveryFolderOfAPathSpeltEitherWay) {
  const struct {
    const char* path;
    const char* made;
  } cases[] = {
      {"Orvalis\\Data\\Logs", "Orvalis/Data/Logs"},  // without the leading separator
      {"a\\b", "a/b"},
      {"/Storage Card/Orvalis/Logs", "Storage Card/Orvalis/Logs"},
      {"\\mixed/Data\\Logs/", "mixed/Data/Logs"},
      {"\\\\doubled\\\\Data", "doubled/Data"},
      {"\\.\\dotted\\.\\Data", "dotted/Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(CreateFolderPath(root_, c.path));
    EXPECT_TRUE(fs::is_directory(root_ / c.made));
  }
}

TEST_F(DeviceProgramsTest, EachStartIsRecordedUnderTheDeviceProgramsName) {
  std::ofstream(root_ / ".device.ini") << "[programs]\nother.exe=/bin/sleep\nORVALISCE.EXE=/bin/sleep\n";
  fs::create_directories(root_ / "Orvalis");
  std::ofstream(root_ / "Orvalis/Other.exe") << "x";
  std::ofstream(root_ / "Orvalis/orvalisce.exe") << "x";
  ASSERT_EQ(StartDeviceProgram(root_, "\\Orvalis\\Other.exe", "60"), kErrSuccess);
  ASSERT_EQ(StartDeviceProgram(root_, "\\Orvalis\\orvalisce.exe", "60"), kErrSuccess);
  pid_t direct = 0;
  ASSERT_EQ(SpawnProgram("/bin/true", "", root_, direct), kErrSuccess);
  int status = 0;
  ASSERT_EQ(::waitpid(direct, &status, 0), direct);

  const auto running = RunningStartedPrograms(root_);
  ASSERT_EQ(running.size(), 2u);  // the one that ended is not among them
  EXPECT_EQ(running[0].name, "Other.exe");
  EXPECT_EQ(running[1].name, "orvalisce.exe");
  for (const auto& p : running) EXPECT_EQ(ProcessStartTime(p.pid), p.startTime) << p.name;
  EXPECT_TRUE(IsPlatformEntry(kDeviceProgramsName));
}

// A windowed starter blocks its requests to end in every thread; what it starts must not inherit
// that, or Ctrl+C and the desktop's clean-up could not end it.
TEST_F(DeviceProgramsTest, AStartedProgramBlocksNoSignalItsStarterBlocks) {
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, s);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  pid_t pid = 0;
  const uint32_t started = SpawnProgram("/bin/sleep", "30", root_, pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_EQ(started, kErrSuccess);
  // The mask is the program's once it runs it: wait for the start to have become sleep.
  EXPECT_TRUE(WaitUntil([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep";
  }));
  for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(SignalIn(pid, "SigBlk", s), std::optional<bool>(false)) << s;
  ::kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST_F(DeviceProgramsTest, CleanUpEndsTheDevicesProgramsNotKeptAndNothingElse) {
  std::ofstream(root_ / ".device.ini") << "[programs]\nother.exe=/bin/sleep\norvalisce.exe=/bin/sleep\n";
  fs::create_directories(root_ / "Orvalis");
  std::ofstream(root_ / "Orvalis/other.exe") << "x";
  std::ofstream(root_ / "Orvalis/orvalisce.exe") << "x";
  ASSERT_EQ(StartDeviceProgram(root_, "\\Orvalis\\other.exe", "60"), kErrSuccess);
  ASSERT_EQ(StartDeviceProgram(root_, "\\Orvalis\\orvalisce.exe", "60"), kErrSuccess);
  const pid_t outside = SpawnOutsideTheDevice();
  ASSERT_GT(outside, 0);
  const auto before = RunningStartedPrograms(root_);
  const StartedProgram* other = Find(before, "other.exe");
  const StartedProgram* kept = Find(before, "orvalisce.exe");
  ASSERT_TRUE(other && kept);

  EXPECT_EQ(EndStartedPrograms(root_, Whitelisted), 1u);
  EXPECT_TRUE(EndsWithin(other->pid, other->startTime, std::chrono::seconds(5)));
  EXPECT_EQ(ProcessStartTime(kept->pid), kept->startTime);
  EXPECT_TRUE(ProcessStartTime(outside).has_value());
  const auto after = RunningStartedPrograms(root_);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, "orvalisce.exe");
  // A second pass finds nothing more to end.
  EXPECT_EQ(EndStartedPrograms(root_, Whitelisted), 0u);
  EXPECT_TRUE(ProcessStartTime(outside).has_value());
  EndOutsideProgram(outside);
}

TEST_F(DeviceProgramsTest, ARecordWhoseProcessIdWasHandedOnIsForgottenNotSignalled) {
  // The recorded program ended long ago and the system gave its id to a process of someone else:
  // the same id, another start time.
  const pid_t outside = SpawnOutsideTheDevice();
  ASSERT_GT(outside, 0);
  const auto start = ProcessStartTime(outside);
  ASSERT_TRUE(start.has_value());
  ASSERT_EQ(RecordStartedProgram(root_, StartedProgram{outside, *start + 1, "other.exe"}), kErrSuccess);
  EXPECT_TRUE(RunningStartedPrograms(root_).empty());

  EXPECT_EQ(EndStartedPrograms(root_, nullptr), 0u);
  LetTimePass(50);
  EXPECT_EQ(ProcessStartTime(outside), start);
  int status = 0;
  EXPECT_EQ(::waitpid(outside, &status, WNOHANG), 0);  // still running, never signalled
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadWholeFile(root_ / kDeviceProgramsName, bytes), kErrSuccess);
  EXPECT_TRUE(bytes.empty());  // forgotten
  EndOutsideProgram(outside);
}


// A process that ends while its /proc entry is read makes the read itself fail (not only the
// open): that is a process that no longer runs, never an error thrown at the caller.
TEST(ProcessStartTimeTest, AProcessEndingWhileItIsLookedAtIsOneThatDoesNotRun) {
  int thrown = 0;
  for (int round = 0; round < 50; ++round) {
    char truePath[] = "/bin/true";
    char* argv[] = {truePath, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, truePath, nullptr, nullptr, argv, environ), 0);
    std::atomic<bool> reaped{false};
    std::thread looker([&] {
      while (!reaped) {
        try {
          (void)ProcessStartTime(pid);
        } catch (...) {
          ++thrown;
        }
      }
    });
    int status = 0;
    ::waitpid(pid, &status, 0);
    reaped = true;
    looker.join();
    EXPECT_FALSE(ProcessStartTime(pid).has_value());
  }
  EXPECT_EQ(thrown, 0);
}

}  // namespace

}  // namespace device_programs_test
