// Starting the program while it runs: the keywords reach the running instance, a plain second start
// brings it to the front, "TERMINATEOV3" ends this program's own instances on this device and
// nothing else, and the channel between instances takes only what a second start may send, only
// from the same user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/second_start.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/process_control.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "child_process.h"
#include "process_signals.h"
#include "ui/instance_channel.h"
#include "wait_until.h"

namespace instance_test {

namespace {

const std::u16string kClass = u"Orvalis CE Version 5";

// The channel of the program on the current device root, as a second start makes it.
ui::InstanceChannel HandheldChannel() { return ui::InstanceChannel(kClass, InstanceScope()); }

struct Outcome {
  bool finished = false;
  int exitCode = -1;
  bool normalExit = false;
  std::string errors;
  std::string output;
};

ChildProcess::Environment EnvFor(const std::filesystem::path& root, bool display) {
  ChildProcess::Environment env;
  env.Set("ORVALIS_DEVICE_ROOT", root.string());
  if (display) {
    env.Set("QT_QPA_PLATFORM", "offscreen");
  } else {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.Unset(name);
  }
  return env;
}

// Runs the program to its end while this process keeps handling its own events.
Outcome RunProgram(const std::vector<std::string>& args, const ChildProcess::Environment& env, int timeoutMs = 15000) {
  ChildProcess p;
  Outcome o;
  if (!p.Start(ProgramPath(), args, env)) return o;
  o.finished = WaitUntil([&] { return !p.Running(); }, timeoutMs);
  if (!o.finished) return o;
  o.exitCode = p.ExitCode();
  o.normalExit = p.NormalExit();
  o.errors = p.Errors();
  o.output = p.Output();
  return o;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Whether an instance answers for a device root (the channel's name depends on it).
bool InstanceAnswers(const std::filesystem::path& root) {
  const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", root.string());
  ui::InstanceChannel channel(kClass, InstanceScope());
  return channel.FindRunningInstance();
}

// A running instance of the program as its own process.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& root, const std::vector<std::string>& args = {}) : root_(root) {
    process_.Start(ProgramPath(), args, EnvFor(root, true));
  }
  bool WaitAnswering() { return WaitUntil([&] { return InstanceAnswers(root_); }, 10000); }
  // Holds the instance stopped, as a calibration store being finished holds it: only once it has
  // given its start-up lock back (a later start waits on that lock, not on the instance), and
  // waiting until every thread of it has stopped, so that none takes a request to end meanwhile.
  bool StopOnceStartedUp() {
    return WaitUntil([&] { return StartupLockIsFree(); }, 10000) && process_.Stop();
  }
  bool WaitEnded(int ms = 10000) { return WaitUntil([&] { return !process_.Running(); }, ms); }
  bool running() { return process_.Running(); }
  ChildProcess& process() { return process_; }

 private:
  bool StartupLockIsFree() {
    const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", root_.string());
    ui::InstanceChannel channel(kClass, InstanceScope());
    return channel.LockStartup(0);  // given back as the channel goes
  }

  std::filesystem::path root_;
  ChildProcess process_;
};

// The first instance inside the test process, with a record of the messages its window gets.
class InstanceTest : public ::testing::Test {
 protected:
  // Started programs are watched through the event loop.
  void SetUp() override { EnsureQtApp(); }
  void StartFirst() {
    first = std::make_unique<COrvalisCeApp>();
    first->postQuit = [](int) {};
    first->messageObserver = [this](uint32_t m, uint64_t w, int64_t l) {
      if (m >= winmsg::kUser) received.push_back({m, w, l});
    };
    self.executable = ProgramPath();
    ASSERT_NE(first->ListenForSecondStarts(&self), 0);
    ASSERT_EQ(first->InitInstance(&self), 1);
    ASSERT_TRUE(WaitUntil([&] { return Has(WM_ORVALIS_BRING_TO_FRONT); }));
    received.clear();
  }
  void TearDown() override { first.reset(); }
  bool Has(uint32_t message) const {
    for (const auto& r : received)
      if (std::get<0>(r) == message) return true;
    return false;
  }
  // Posts from another thread, as another process would, while this one keeps answering.
  bool PostFromOutside(uint32_t message, uint32_t w, uint32_t l) {
    auto result = std::async(std::launch::async, [=] { return HandheldChannel().Post(message, w, l, 1500); });
    WaitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000);
    return result.get();
  }

  TestDevice device;
  AppInstance self;
  std::unique_ptr<COrvalisCeApp> first;
  std::vector<std::tuple<uint32_t, uint64_t, int64_t>> received;
};

}  // namespace

TEST_F(InstanceTest, SecondStartsReachTheRunningInstanceAndEnd) {
  StartFirst();
  struct Case {
    std::vector<std::string> args;
    uint32_t message;
  } cases[] = {
      {{"NEWUSERS"}, WM_ORVALIS_NEW_USERS},
      {{"newusers"}, WM_ORVALIS_NEW_USERS},
      {{"NewSystems"}, WM_ORVALIS_NEW_SYSTEMS},
      {{"NEWSYSTEMS"}, WM_ORVALIS_NEW_SYSTEMS},
      {{}, WM_ORVALIS_ACTIVATE},
      {{"NEWSYSTEMS", "extra"}, WM_ORVALIS_ACTIVATE},  // a keyword with more is no keyword
      {{"NEW", "USERS"}, WM_ORVALIS_ACTIVATE},
      {{" NEWUSERS"}, WM_ORVALIS_ACTIVATE},
      {{"NEWUSERSX"}, WM_ORVALIS_ACTIVATE},
  };
  for (const Case& c : cases) {
    received.clear();
    const Outcome o = RunProgram(c.args, EnvFor(device.root(), false));
    std::string what;
    for (const std::string& a : c.args) what += (what.empty() ? "" : " ") + a;
    ASSERT_TRUE(o.finished) << what;
    EXPECT_TRUE(o.normalExit) << what;
    EXPECT_EQ(o.exitCode, 0) << what << ": " << o.errors;
    ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }, 15000)) << what;
    RunEventsFor(50);
    ASSERT_EQ(received.size(), 1u) << what;
    EXPECT_EQ(std::get<0>(received[0]), c.message) << what;
    EXPECT_EQ(std::get<1>(received[0]), 0u) << what;
    EXPECT_EQ(std::get<2>(received[0]), 0) << what;
  }
  // "TERMINATEOV3" ends only instances of the program itself: this test process is not one, and
  // gets no message either.
  received.clear();
  const Outcome o = RunProgram({"TERMINATEOV3"}, EnvFor(device.root(), false));
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(o.exitCode, 0);
  RunEventsFor(100);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(first->secondStartListener()->listening());
}

TEST_F(InstanceTest, KeywordsWithoutARunningInstanceEndAtOnceWithoutAWindow) {
  for (const char* keyword : {"NEWUSERS", "newsystems", "TERMINATEOV3", "TerminateOV3"}) {
    const Outcome o = RunProgram({keyword}, EnvFor(device.root(), false), 8000);
    ASSERT_TRUE(o.finished) << keyword;
    EXPECT_TRUE(o.normalExit) << keyword;
    EXPECT_EQ(o.exitCode, 0) << keyword << ": " << o.errors;
    EXPECT_TRUE(o.errors.empty()) << keyword << " tried to show a window: " << o.errors;
    EXPECT_FALSE(InstanceAnswers(device.root())) << keyword;
  }
  // A plain start without a display says how to get one and fails.
  const Outcome o = RunProgram({}, EnvFor(device.root(), false), 8000);
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_TRUE(Contains(o.errors, "xvfb-run")) << o.errors;
}

TEST_F(InstanceTest, AskingForUsagePrintsItAndNeitherStartsNorDisturbsTheRunningInstance) {
  StartFirst();
  for (const char* ask : {"--help", "-h"}) {
    for (bool display : {false, true}) {
      received.clear();
      const Outcome o = RunProgram({ask}, EnvFor(device.root(), display), 8000);
      ASSERT_TRUE(o.finished) << ask;
      EXPECT_EQ(o.exitCode, 0) << ask << ": " << o.errors;
      EXPECT_EQ(o.output.rfind("usage: ", 0), 0u) << o.output;
      for (const char* keyword : {"TERMINATEOV3", "NEWUSERS", "NEWSYSTEMS", "ORVALIS_DEVICE_ROOT"})
        EXPECT_TRUE(Contains(o.output, keyword)) << keyword;
      EXPECT_TRUE(o.errors.empty()) << o.errors;
      RunEventsFor(50);
      EXPECT_TRUE(received.empty()) << ask << " reached the running instance";
    }
  }
}

TEST_F(InstanceTest, ChannelTakesOnlyWhatASecondStartMaySend) {
  StartFirst();
  // Refused: messages of the program's own making, and parameters other than 0.
  EXPECT_FALSE(PostFromOutside(WM_ORVALIS_STORAGE_CHANGED, 0, 1));
  EXPECT_FALSE(PostFromOutside(WM_ORVALIS_BRING_TO_FRONT, 0, 0));
  EXPECT_FALSE(PostFromOutside(winmsg::kClose, 0, 0));
  EXPECT_FALSE(PostFromOutside(WM_ORVALIS_ACTIVATE, 1, 0));
  EXPECT_FALSE(PostFromOutside(WM_ORVALIS_NEW_USERS, 0, 0xFFFFFFFF));
  // A client that sends half a message and leaves, or sends nothing, changes nothing.
  const std::string path = HandheldChannel().socketPath();
  auto rawClient = std::async(std::launch::async, [&] {
    for (size_t bytes : {size_t(5), size_t(0)}) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
      const char partial[5] = {0x0E, 0x04, 0, 0, 0};
      if (bytes > 0 && send(fd, partial, bytes, MSG_NOSIGNAL) != ssize_t(bytes)) return false;
      close(fd);
    }
    return true;
  });
  WaitUntil([&] { return rawClient.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(rawClient.get());
  RunEventsFor(100);
  EXPECT_TRUE(received.empty());
  // The channel still works for a proper message, which is confirmed.
  EXPECT_TRUE(PostFromOutside(WM_ORVALIS_NEW_SYSTEMS, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(std::get<0>(received[0]), WM_ORVALIS_NEW_SYSTEMS);

  // Only the user gets in: the folder and the socket are closed to everyone else.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, getuid());
  ASSERT_EQ(stat((device.runtime() / "orvalis").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The running instance's socket goes away with it.
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(InstanceTest, RuntimeFolderMustBePrivate) {
  EXPECT_EQ(ui::PrivateRuntimeFolder(), (device.runtime() / "orvalis").string());
  // An open runtime directory is not used; the fallback in /tmp is the user's own.
  chmod(device.runtime().c_str(), 0755);
  EXPECT_EQ(ui::PrivateRuntimeFolder(), "/tmp/orvalis-" + std::to_string(getuid()));
  chmod(device.runtime().c_str(), 0700);
  // A sockets folder that others can enter is refused, and then nobody listens or is found.
  chmod((device.runtime() / "orvalis").c_str(), 0755);
  EXPECT_EQ(ui::PrivateRuntimeFolder(), "");
  ui::InstanceChannel channel(kClass, InstanceScope());
  EXPECT_FALSE(channel.valid());
  EXPECT_FALSE(channel.FindRunningInstance());
  EXPECT_FALSE(channel.Post(WM_ORVALIS_ACTIVATE, 0, 0));
  chmod((device.runtime() / "orvalis").c_str(), 0700);
  EXPECT_TRUE(HandheldChannel().valid());
}

TEST_F(InstanceTest, ASocketLeftByACrashedInstanceIsReplacedButALiveOneNever) {
  const std::string path = HandheldChannel().socketPath();
  ASSERT_FALSE(path.empty());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  // Someone listens there (an instance too busy to answer): it is found, and not replaced.
  EXPECT_TRUE(HandheldChannel().FindRunningInstance());
  {
    COrvalisCeApp busy;
    EXPECT_EQ(busy.ListenForSecondStarts(&self), 0);
  }
  close(fd);  // the file stays, nobody answers
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(HandheldChannel().FindRunningInstance());
  StartFirst();
  EXPECT_TRUE(PostFromOutside(WM_ORVALIS_NEW_USERS, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return Has(WM_ORVALIS_NEW_USERS); }));
}

TEST_F(InstanceTest, TerminateEndsThisDevicesInstancesAndNothingElse) {
  const auto otherRoot = device.MakeOtherRoot("second-handheld");
  RunningProgram mine(device.root());
  RunningProgram other(otherRoot);
  ASSERT_TRUE(mine.WaitAnswering());
  ASSERT_TRUE(other.WaitAnswering());
  ChildProcess bystander;
  ASSERT_TRUE(bystander.Start("/bin/sleep", {"30"}));

  // Seen from this test program, neither is one of its own instances.
  EXPECT_FALSE(IsOtherInstance(int(mine.process().Pid())));
  EXPECT_FALSE(IsOtherInstance(int(bystander.Pid())));
  EXPECT_FALSE(IsOtherInstance(int(getpid())));
  EXPECT_EQ(DeviceRootOfProcess(int(mine.process().Pid())), std::filesystem::weakly_canonical(device.root()).string());
  EXPECT_EQ(DeviceRootOfProcess(int(other.process().Pid())), std::filesystem::weakly_canonical(otherRoot).string());

  const Outcome o = RunProgram({"TERMINATEOV3"}, EnvFor(device.root(), false));
  ASSERT_TRUE(o.finished);
  EXPECT_TRUE(o.normalExit);
  EXPECT_EQ(o.exitCode, 0);
  // Asked to end, the instance ends by itself (closing its datalog first), with code 0.
  ASSERT_TRUE(mine.WaitEnded());
  EXPECT_TRUE(mine.process().NormalExit());
  EXPECT_EQ(mine.process().ExitCode(), 0);
  EXPECT_FALSE(InstanceAnswers(device.root()));
  // The other handheld's instance and an unrelated process carry on.
  EXPECT_TRUE(other.running());
  EXPECT_TRUE(InstanceAnswers(otherRoot));
  EXPECT_TRUE(bystander.Running());

  const Outcome second = RunProgram({"TERMINATEOV3"}, EnvFor(otherRoot, false));
  EXPECT_EQ(second.exitCode, 0);
  ASSERT_TRUE(other.WaitEnded());
  EXPECT_EQ(other.process().ExitCode(), 0);
}

namespace {

// A stopped process has the signals sent to it pending until it runs again.
bool SignalPending(pid_t pid, int signal) { return SignalIn(pid, "ShdPnd", signal).value_or(false); }

}  // namespace

// Every thread of a handheld, Qt's own included, leaves a request to end to the window's thread: the
// signals are blocked in each, so that the kernel keeps them for the process until the window reads
// them, instead of giving them to a thread that may sleep on them. Asked, it ends in order.
TEST_F(InstanceTest, EveryThreadLeavesARequestToEndToTheWindow) {
  RunningProgram instance(device.root());
  ASSERT_TRUE(instance.WaitAnswering());
  const pid_t pid = instance.process().Pid();
  // Qt starts its painting threads once the window draws its logo.
  ASSERT_TRUE(WaitUntil([&] { return ThreadsOf(pid).size() > 1; }, 10000)) << "no thread beside the window's";
  const std::vector<pid_t> threads = ThreadsOf(pid);
  for (pid_t thread : threads) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // A thread that has ended meanwhile has no answer, and nothing to take a signal with.
      EXPECT_NE(SignalIn(pid, "SigBlk", signal, thread), std::optional<bool>(false))
          << "thread " << thread << " takes signal " << signal;
    }
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);  // Ctrl+C in its terminal
  ASSERT_TRUE(instance.WaitEnded(20000));
  EXPECT_TRUE(instance.process().NormalExit());
  EXPECT_EQ(instance.process().ExitCode(), 0);
}

// An instance that takes a while to end once asked (here held stopped, as a calibration store being
// finished holds it) is waited for by the "TERMINATEOV3" start: it ends by itself, with code 0, and
// is not killed.
TEST_F(InstanceTest, TerminateWaitsForAnInstanceThatTakesAWhileToEnd) {
  RunningProgram mine(device.root());
  ASSERT_TRUE(mine.WaitAnswering());
  const pid_t pid = mine.process().Pid();
  ASSERT_TRUE(mine.StopOnceStartedUp());
  ChildProcess terminate;
  ASSERT_TRUE(terminate.Start(ProgramPath(), {"TERMINATEOV3"}, EnvFor(device.root(), false)));
  // Asked, the instance stays stopped a moment longer; the start is still waiting for it meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return SignalPending(pid, SIGTERM); }, 20000))
      << "the start's request to end never reached the stopped instance";
  LetTimePass(300);
  EXPECT_TRUE(terminate.Running());
  mine.process().Continue();
  ASSERT_TRUE(mine.WaitEnded(20000));
  EXPECT_TRUE(mine.process().NormalExit());
  EXPECT_EQ(mine.process().ExitCode(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !terminate.Running(); }, 20000));
  EXPECT_TRUE(terminate.NormalExit());
  EXPECT_EQ(terminate.ExitCode(), 0);
}

// The end of a set of instances, with a grace of the test's own: one that ends within the grace
// ends by itself with code 0; one that is still stopped when the grace has run out is killed then.
TEST_F(InstanceTest, AnInstanceAskedToEndIsGivenItsGraceThenKilled) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    std::optional<milliseconds> resumedAfter;  // how long it stays stopped once asked
    milliseconds grace;
    bool endsByItself;
  } cases[] = {// Once resumed, an instance under a sanitizer on a loaded machine can take seconds to end:
               // the grace leaves it ample room, since only a grace that runs out costs the test time.
               {"resumed within the grace", milliseconds(1000), milliseconds(30000), true},
               {"never resumed", std::nullopt, milliseconds(1500), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunningProgram instance(device.root());
    ASSERT_TRUE(instance.WaitAnswering());
    const pid_t pid = instance.process().Pid();
    ASSERT_TRUE(instance.StopOnceStartedUp());
    std::thread resumer;
    if (c.resumedAfter) {
      resumer = std::thread([pid, after = *c.resumedAfter] {
        if (WaitUntil([pid] { return SignalPending(pid, SIGTERM); }, 20000)) {
          LetTimePass(int(after.count()));  // stopped a while longer once asked, on purpose
        } else {
          ADD_FAILURE() << "the request to end never reached the stopped instance";
        }
        ::kill(pid, SIGCONT);
      });
    }
    std::vector<HeldProcess> processes;
    processes.emplace_back(int(pid));
    const auto start = std::chrono::steady_clock::now();
    const EndedProcesses ended = EndProcesses(processes, c.grace);
    const auto took = std::chrono::steady_clock::now() - start;
    if (resumer.joinable()) resumer.join();
    ASSERT_TRUE(instance.WaitEnded(20000));
    if (c.endsByItself) {
      EXPECT_EQ(ended.whenAsked, 1);
      EXPECT_EQ(ended.killed, 0);
      EXPECT_TRUE(instance.process().NormalExit());
      EXPECT_EQ(instance.process().ExitCode(), 0);
    } else {
      EXPECT_EQ(ended.whenAsked, 0);
      EXPECT_EQ(ended.killed, 1);
      EXPECT_FALSE(instance.process().NormalExit());
      EXPECT_GE(took, c.grace);
    }
  }
}

TEST_F(InstanceTest, TwoSimultaneousStartsLeaveOneInstance) {
  RunningProgram a(device.root());
  RunningProgram b(device.root());
  // One of the two finds the other and ends; the other stays.
  ASSERT_TRUE(WaitUntil([&] { return !a.running() || !b.running(); }, 15000));
  RunEventsFor(300);
  RunningProgram& ended = a.running() ? b : a;
  RunningProgram& stays = a.running() ? a : b;
  EXPECT_TRUE(stays.running());
  EXPECT_EQ(ended.process().ExitCode(), 0);
  EXPECT_TRUE(stays.WaitAnswering());
  const Outcome o = RunProgram({"TERMINATEOV3"}, EnvFor(device.root(), false));
  EXPECT_EQ(o.exitCode, 0);
  ASSERT_TRUE(stays.WaitEnded());
  EXPECT_EQ(stays.process().ExitCode(), 0);
}

TEST_F(InstanceTest, AKeywordWithMoreStartsTheProgram) {
  RunningProgram program(device.root(), {"NEWSYSTEMS", "now"});
  ASSERT_TRUE(program.WaitAnswering());
  EXPECT_TRUE(program.running());
  // Ended by a signal as by the desktop: the orderly end, code 0.
  program.process().Terminate();
  ASSERT_TRUE(program.WaitEnded());
  EXPECT_TRUE(program.process().NormalExit());
  EXPECT_EQ(program.process().ExitCode(), 0);
  EXPECT_FALSE(InstanceAnswers(device.root()));
}

}  // namespace instance_test
