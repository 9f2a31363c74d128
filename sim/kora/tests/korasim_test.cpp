// The korasim program: its help, a run published under a device root that a host talks to, and
// the connector swapped at SIGUSR1.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "wire_fixture.h"

extern char** environ;

namespace korasim_test {

using namespace wire;


namespace {

struct Child {
  pid_t pid = -1;
  std::string out;  // file holding standard output
  std::string err;  // file holding standard error
};

Child Spawn(std::vector<std::string> args, const std::string& outFile, const std::string& errFile = "/dev/null") {
  std::vector<char*> argv;
  args.insert(args.begin(), KORASIM_PATH);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Child r;
  r.out = outFile;
  r.err = errFile;
  if (posix_spawn(&r.pid, KORASIM_PATH, &fa, nullptr, argv.data(), environ) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

// The exit code, or -1 for a program that did not end by itself within 20 s (it is killed then).
int Wait(pid_t pid) {
  int status = 0;
  pid_t r = 0;
  if (WaitUntil([&] { return (r = waitpid(pid, &status, WNOHANG)) != 0; }, 20000)) {
    return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Programs a test started that it has not yet waited for: ended with it, however it ends.
struct Running {
  std::vector<pid_t> pids;
  ~Running() {
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class KorasimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korasim_run_XXXXXX";
    root = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  // Starts korasim publishing COM`port` under `deviceRoot` and waits for the link.
  Child StartPublished(const std::filesystem::path& deviceRoot, int port, const std::string& name) {
    Child r = Spawn({"--root", deviceRoot.string(), "--port", std::to_string(port)}, (root / (name + ".out")).string(),
                    (root / (name + ".err")).string());
    std::filesystem::path link = platform::SerialPort::PortPath(deviceRoot, uint32_t(port));
    if (r.pid > 0) WaitUntil([&] { return std::filesystem::exists(link); }, 10000);
    return r;
  }
  std::filesystem::path root;
};

TEST_F(KorasimTest, HelpSaysHowToChooseModelSignalAndPort) {
  Child r = Spawn({"--help"}, (root / "help.txt").string());
  ASSERT_GT(r.pid, 0);
  EXPECT_EQ(Wait(r.pid), 0);
  std::string help = Slurp(r.out);
  for (const char* word : {"--model", "--signal", "--port", "--root", "dev/COM", "const:", "ohms:", "--pace",
                           "--swap-signal", "--swap-id-chip", "SIGUSR1"})
    EXPECT_NE(help.find(word), std::string::npos) << word;

  Child bad = Spawn({"--model", "99"}, (root / "bad.txt").string());
  EXPECT_EQ(Wait(bad.pid), 2);
  Child badSignal = Spawn({"--signal", "3=sine:1"}, (root / "bad2.txt").string());
  EXPECT_EQ(Wait(badSignal.pid), 2);
  // COM ports are numbered from 1.
  for (const char* port : {"0", "256", "-1", "x"}) {
    Child badPort = Spawn({"--root", root.string(), "--port", port}, (root / "bad3.txt").string());
    EXPECT_EQ(Wait(badPort.pid), 2) << port;
    EXPECT_FALSE(std::filesystem::exists(root / "dev")) << port;
  }
}

TEST_F(KorasimTest, ASecondRunOnTheSamePortRefusesAndLeavesTheFirstAlone) {
  Child first = StartPublished(root, 2, "first");
  ASSERT_GT(first.pid, 0);
  std::filesystem::path link = platform::SerialPort::PortPath(root, 2);
  ASSERT_TRUE(std::filesystem::exists(link)) << Slurp(first.err);
  std::filesystem::path target = std::filesystem::read_symlink(link);

  Child second = Spawn({"--root", root.string(), "--port", "2"}, (root / "second.out").string(),
                       (root / "second.err").string());
  EXPECT_EQ(Wait(second.pid), 1);
  std::string refusal = Slurp(second.err);
  EXPECT_NE(refusal.find("COM2"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("korasim process " + std::to_string(first.pid)), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(target.string()), std::string::npos) << refusal;

  // The first one's link is untouched and its module still answers.
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), target);
  Host host;
  ASSERT_TRUE(host.Open(link));
  EXPECT_EQ(host.Transact(0x00), Status(0));
  host.Close();

  // Another port of the same root is free.
  Child other = StartPublished(root, 3, "other");
  EXPECT_TRUE(std::filesystem::exists(platform::SerialPort::PortPath(root, 3))) << Slurp(other.err);

  // Once the first has stopped, the port can be taken again, and nothing of the claim is left.
  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(first.pid), 0);
  ASSERT_EQ(kill(other.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(other.pid), 0);
  EXPECT_TRUE(std::filesystem::is_empty(root / "dev"));
  Child again = StartPublished(root, 2, "again");
  EXPECT_TRUE(std::filesystem::exists(link)) << Slurp(again.err);
  ASSERT_EQ(kill(again.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(again.pid), 0);
}

TEST_F(KorasimTest, AMissingDeviceRootIsCreatedAndSaidToBe) {
  std::filesystem::path typo = root / "devcie";
  Child r = StartPublished(typo, 1, "typo");
  ASSERT_GT(r.pid, 0);
  EXPECT_TRUE(std::filesystem::exists(platform::SerialPort::PortPath(typo, 1)));
  ASSERT_EQ(kill(r.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(r.pid), 0);
  std::string said = Slurp(r.err);
  EXPECT_NE(said.find(typo.string() + " did not exist; created it"), std::string::npos) << said;

  // An existing root is not remarked on.
  Child again = StartPublished(typo, 1, "again");
  ASSERT_EQ(kill(again.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(again.pid), 0);
  EXPECT_EQ(Slurp(again.err).find("created"), std::string::npos) << Slurp(again.err);
}

// A root that cannot be used gives the system's own reason, and never the name of a temporary file.
TEST_F(KorasimTest, ARootThatCannotBeUsedIsRefusedWithItsCause) {
  std::ofstream(root / "plain") << "x";
  std::filesystem::create_directories(root / "taken" / "dev" / "COM1");  // a folder where the link goes
  struct Case {
    std::filesystem::path deviceRoot;
    std::string cause;
  };
  std::vector<Case> cases = {
      {root / "plain", "is not a folder"},
      {root / "plain" / "below", "Not a directory"},
      {root / "taken", "Is a directory"},
  };
  // A read-only file system, where one can be mounted (a privileged test run).
  std::filesystem::path readOnly = root / "ro";
  std::filesystem::create_directories(readOnly);
  bool mounted = mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
  if (mounted) {
    cases.push_back({readOnly, "Read-only file system"});
    cases.push_back({readOnly / "device", "Read-only file system"});
  }
  for (const auto& c : cases) {
    Child r = Spawn({"--root", c.deviceRoot.string()}, (root / "out.txt").string(), (root / "err.txt").string());
    EXPECT_EQ(Wait(r.pid), 1) << c.deviceRoot;
    std::string error = Slurp(r.err);
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.deviceRoot << ": " << error;
    EXPECT_EQ(error.find("No such file"), std::string::npos) << c.deviceRoot << ": " << error;
    EXPECT_EQ(error.find(".new"), std::string::npos) << c.deviceRoot << ": " << error;
  }
  if (mounted) umount(readOnly.c_str());
}

TEST_F(KorasimTest, PublishedModuleAnswersUntilStopped) {
  Child r = Spawn({"--root", root.string(), "--port", "4", "--model", "KM-0217-301", "--signal", "all=const:5",
                 "--signal", "2=const:77", "--digital", "6"},
                (root / "out.txt").string());
  ASSERT_GT(r.pid, 0);
  std::filesystem::path port = platform::SerialPort::PortPath(root, 4);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(port); }, 10000)) << Slurp(r.out);
  Host host;
  ASSERT_TRUE(host.Open(port));
  EXPECT_EQ(host.Transact(0x00), Status(0));
  EXPECT_EQ(host.Transact(0x5B), Frame(0x5B, {6}));
  Bytes part = host.Transact(0x64, {7, 9, 11});
  EXPECT_EQ(part, Frame(0x64, Bytes{'K', 'M', '-', '0', '2', '1', '7', '-', '3', '0', '1'}));
  ASSERT_EQ(host.Transact(0x55, {0x05, 0, 0, 0, 0}), Status(0));
  ASSERT_EQ(host.Transact(0x54, Cat({Be16(50), {1}})), Status(0));
  ASSERT_EQ(host.Transact(0x56, {2, 0, 0, 0}), Status(0));
  EXPECT_EQ(host.ReadFrame(), Frame('X', Cat({Be32(50), {0}, Be32(5), Be32(77)})));
  host.Close();

  ASSERT_EQ(kill(r.pid, SIGTERM), 0);
  EXPECT_EQ(Wait(r.pid), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(port)));
  EXPECT_NE(Slurp(r.out).find("published as"), std::string::npos);
}

// Two connectors: what the options give, and the alternative that each SIGUSR1 swaps in, said in a
// line with the command for the next swap. A channel or chip that only one of them names reads 0,
// or is absent, while the other is on. Without an alternative, SIGUSR1 is said to swap nothing, and
// the module goes on.
TEST_F(KorasimTest, EachSigusr1SwapsTheConnectorAndSaysWhichIsOn) {
  const std::string out = (root / "swap.out").string();
  Child r = Spawn({"--root", root.string(), "--port", "5", "--model", "KM-0217-301", "--connector", "the wafer",
                   "--signal", "2=const:77", "--id-chip", "1=281122334455", "--swap-connector", "the standard",
                   "--swap-signal", "0=const:5", "--swap-id-chip", "3=2DAABBCCDDEE"},
                  out);
  ASSERT_GT(r.pid, 0);
  Running running{{r.pid}};
  const std::string kill = "kill -USR1 " + std::to_string(r.pid) + "\n";
  auto said = [](const std::string& file, const std::string& line) {
    return WaitUntil([&] { return Slurp(file).find(line) != std::string::npos; }, 15000);
  };
  ASSERT_TRUE(said(out, "korasim: the wafer is on the connector; to put the standard on it: " + kill)) << Slurp(out);
  Host host;
  ASSERT_TRUE(host.Open(platform::SerialPort::PortPath(root, 5)));
  // Channels 0 and 2, scanned every 50 ms.
  ASSERT_EQ(host.Transact(0x55, {0x05, 0, 0, 0, 0}), Status(0));
  ASSERT_EQ(host.Transact(0x54, Cat({Be16(50), {1}})), Status(0));

  // Wafer IDs: bus positions 0, 1, 2 at 0, 6, 12, the absence mask, position 3.
  const Bytes waferChips = Cat({Bytes(6, 0), {0x28, 0x11, 0x22, 0x33, 0x44, 0x55}, Bytes(6, 0), {0x0D}, Bytes(6, 0)});
  const Bytes standardChips = Cat({Bytes(18, 0), {0x07}, {0x2D, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}});
  struct Step {
    std::string line;  // what the swap to it said
    Bytes chips;
    uint32_t channel0, channel2;
  } steps[] = {
      {"", waferChips, 0, 77},
      {"korasim: the standard is on the connector now; to put the wafer on it again: " + kill, standardChips, 5, 0},
      {"korasim: the wafer is on the connector now; to put the standard on it again: " + kill, waferChips, 0, 77},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    if (!step.line.empty()) {
      ASSERT_EQ(::kill(r.pid, SIGUSR1), 0);
      ASSERT_TRUE(said(out, step.line)) << Slurp(out);
    }
    EXPECT_EQ(host.Transact(0x60), Frame(0x60, step.chips));
    ASSERT_EQ(host.Transact(0x56, {2, 0, 0, 0}), Status(0));
    EXPECT_EQ(host.ReadFrame(), Frame('X', Cat({Be32(50), {0}, Be32(step.channel0), Be32(step.channel2)})));
    // Stopped: the scans still on the line come before the stop's answer.
    ASSERT_TRUE(host.Command(0x57));
    Bytes reply = host.ReadFrame();
    for (int i = 0; i < 100 && reply.size() > 2 && reply[2] == 'X'; ++i) reply = host.ReadFrame();
    ASSERT_EQ(reply, Status(0));
  }
  host.Close();

  const std::string aloneOut = (root / "alone.out").string();
  Child alone = Spawn({"--root", root.string(), "--port", "6"}, aloneOut);
  ASSERT_GT(alone.pid, 0);
  running.pids.push_back(alone.pid);
  ASSERT_TRUE(said(aloneOut, "published as")) << Slurp(aloneOut);
  ASSERT_EQ(::kill(alone.pid, SIGUSR1), 0);
  ASSERT_TRUE(said(aloneOut, "korasim: SIGUSR1 swaps the connector for an alternative one, and none was given"))
      << Slurp(aloneOut);
  ASSERT_TRUE(host.Open(platform::SerialPort::PortPath(root, 6)));
  EXPECT_EQ(host.Transact(0x00), Status(0));
  host.Close();

  for (pid_t pid : running.pids) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(Wait(pid), 0);
  }
  running.pids.clear();
}

}  // namespace

}  // namespace korasim_test
