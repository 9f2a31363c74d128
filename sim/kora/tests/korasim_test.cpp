// The korasim program: its help, and a run published under a device root that a host talks to.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "wire_fixture.h"

using namespace wire;

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  std::string out;  // file holding standard output
};

Child Spawn(std::vector<std::string> args, const std::string& outFile) {
  std::vector<char*> argv;
  args.insert(args.begin(), KORASIM_PATH);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Child r;
  r.out = outFile;
  if (posix_spawn(&r.pid, KORASIM_PATH, &fa, nullptr, argv.data(), environ) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
  std::filesystem::path root;
};

TEST_F(KorasimTest, HelpSaysHowToChooseModelSignalAndPort) {
  Child r = Spawn({"--help"}, (root / "help.txt").string());
  ASSERT_GT(r.pid, 0);
  EXPECT_EQ(Wait(r.pid), 0);
  std::string help = Slurp(r.out);
  for (const char* word : {"--model", "--signal", "--port", "--root", "dev/COM", "const:", "ohms:", "--pace"})
    EXPECT_NE(help.find(word), std::string::npos) << word;

  Child bad = Spawn({"--model", "99"}, (root / "bad.txt").string());
  EXPECT_EQ(Wait(bad.pid), 2);
  Child badSignal = Spawn({"--signal", "3=sine:1"}, (root / "bad2.txt").string());
  EXPECT_EQ(Wait(badSignal.pid), 2);
}

TEST_F(KorasimTest, PublishedModuleAnswersUntilStopped) {
  Child r = Spawn({"--root", root.string(), "--port", "4", "--model", "KM-0217-301", "--signal", "all=const:5",
                 "--signal", "2=const:77", "--digital", "6"},
                (root / "out.txt").string());
  ASSERT_GT(r.pid, 0);
  std::filesystem::path port = platform::SerialPort::PortPath(root, 4);
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = std::filesystem::exists(port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(up) << Slurp(r.out);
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

}  // namespace
