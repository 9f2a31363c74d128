// Two processes of one program meet on the instance channel: the second finds the first, hands over
// the messages the first accepts (and only those, confirmed), separated by name and scope, through a
// folder only the user can enter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "environment_guard.h"
#include "ui/instance_channel.h"
#include "ui_fixture.h"

namespace instance_test {

namespace {

// A runtime folder and two scopes of the test's own.
class InstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    std::string pattern = (std::filesystem::temp_directory_path() / "platform_ui_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    base_ = mkdtemp(buffer.data());
    runtime_ = base_ / "run";
    std::filesystem::create_directories(runtime_);
    chmod(runtime_.c_str(), 0700);
    scopeA_ = (base_ / "a").string();
    scopeB_ = (base_ / "b").string();
    std::filesystem::create_directories(scopeA_);
    std::filesystem::create_directories(scopeB_);
    runtimeFolder_.emplace("XDG_RUNTIME_DIR", runtime_.string());
  }
  void TearDown() override {
    runtimeFolder_.reset();
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  // Runs the peer program to its end while this process answers; its exit code.
  int Peer(const std::vector<std::string>& args) {
    ChildProcess p;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    if (!p.Start((self.parent_path() / "platform_ui_instance_peer").string(), args)) {
      ADD_FAILURE() << "the peer could not be started: " << std::strerror(p.StartError());
      return -1;
    }
    if (!WaitUntil([&] { return !p.Running(); }, 10000)) return -2;
    return p.NormalExit() ? p.ExitCode() : -3;
  }
  int PostFromPeer(const char* name, const std::string& scope, uint32_t m, uint32_t w, uint32_t l) {
    return Peer({"post", name, scope, std::to_string(m), std::to_string(w), std::to_string(l)});
  }

  std::filesystem::path base_, runtime_;
  std::string scopeA_, scopeB_;
  std::optional<EnvironmentGuard> runtimeFolder_;
};

const std::vector<ui::InstanceMessage> kAccepted = {{0x40E, 0, 0}, {0x40F, 0, 0}, {0x500, 7, 9}};

}  // namespace

TEST_F(InstanceChannelTest, ASecondProcessHandsOverOnlyTheAcceptedMessages) {
  ui::InstanceChannel channel(u"Test Window Class", scopeA_);
  ASSERT_TRUE(channel.valid());
  ASSERT_TRUE(channel.LockStartup(1000));
  std::vector<ui::InstanceMessage> delivered;
  ui::InstanceServer server(channel.socketPath(), kAccepted, [&](const ui::InstanceMessage& m) {
    delivered.push_back(m);
    return true;
  });
  ASSERT_TRUE(server.Listen());
  channel.Unlock();

  EXPECT_EQ(Peer({"find", "Test Window Class", scopeA_}), 0);
  struct Case {
    uint32_t m, w, l;
    bool accepted;
  } cases[] = {
      {0x40E, 0, 0, true},  {0x40F, 0, 0, true},   {0x500, 7, 9, true},
      {0x40E, 1, 0, false}, {0x40F, 0, 1, false},  {0x500, 7, 0, false},
      {0x410, 0, 0, false}, {0x0010, 0, 0, false}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  std::vector<ui::InstanceMessage> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    EXPECT_EQ(PostFromPeer("Test Window Class", scopeA_, c.m, c.w, c.l), c.accepted ? 0 : 1);
    if (c.accepted) expected.push_back({c.m, c.w, c.l});
  }
  EXPECT_EQ(delivered, expected);
}

TEST_F(InstanceChannelTest, AMessageTheProgramCouldNotQueueIsNotConfirmed) {
  ui::InstanceChannel channel(u"Busy", scopeA_);
  ui::InstanceServer server(channel.socketPath(), kAccepted, [](const ui::InstanceMessage&) { return false; });
  ASSERT_TRUE(server.Listen());
  EXPECT_EQ(PostFromPeer("Busy", scopeA_, 0x40E, 0, 0), 1);
}

TEST_F(InstanceChannelTest, NameAndScopeEachMakeAChannelOfTheirOwn) {
  ui::InstanceChannel a(u"Program One", scopeA_);
  auto server = std::make_unique<ui::InstanceServer>(a.socketPath(), kAccepted,
                                                    [](const ui::InstanceMessage&) { return true; });
  ASSERT_TRUE(server->Listen());
  EXPECT_EQ(Peer({"find", "Program One", scopeA_}), 0);
  EXPECT_EQ(Peer({"find", "Program Two", scopeA_}), 1);
  EXPECT_EQ(Peer({"find", "Program One", scopeB_}), 1);
  // The same folder reached through a link is the same scope.
  const auto link = base_ / "link-to-a";
  std::filesystem::create_directory_symlink(scopeA_, link);
  EXPECT_EQ(Peer({"find", "Program One", link.string()}), 0);
  // Once the instance is gone, nothing answers and its socket is removed.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(a.socketPath()));
  EXPECT_EQ(Peer({"find", "Program One", scopeA_}), 1);
}

TEST_F(InstanceChannelTest, TheSocketFolderIsTheUsersAloneOrNothing) {
  EXPECT_EQ(ui::PrivateRuntimeFolder("someprogram"), (runtime_ / "someprogram").string());
  struct stat st {};
  ASSERT_EQ(stat((runtime_ / "someprogram").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that others can enter is refused: no channel, nothing found, nothing posted.
  chmod((runtime_ / "someprogram").c_str(), 0755);
  EXPECT_EQ(ui::PrivateRuntimeFolder("someprogram"), "");
  ui::InstanceChannel channel(u"X", scopeA_, ui::PrivateRuntimeFolder("someprogram"));
  EXPECT_FALSE(channel.valid());
  EXPECT_FALSE(channel.FindRunningInstance());
  EXPECT_FALSE(channel.Post(0x40E, 0, 0));
  ui::InstanceServer server(channel.socketPath(), kAccepted, nullptr);
  EXPECT_FALSE(server.Listen());
  // An open runtime directory is not used; the fallback in /tmp is the user's own.
  chmod(runtime_.c_str(), 0755);
  EXPECT_EQ(ui::PrivateRuntimeFolder("someprogram"), "/tmp/someprogram-" + std::to_string(getuid()));
  chmod(runtime_.c_str(), 0700);
}

}  // namespace instance_test
