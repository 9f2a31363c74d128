// The life cycle the test peers share, driven through a small echoing peer over a real
// pseudo-terminal, with the program's end on the real serial layer.
#include "sim_line/peer_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/serial.h"

namespace peer_line_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Echoes every byte back and keeps what it heard; counts its waits and the closes of its line.
class EchoPeer final : public simline::PeerLine {
 public:
  EchoPeer() : PeerLine(B38400) {}
  // Stop has to come in this destructor and not be left to the base's: once this body ends,
  // changed_ and heard are destroyed and virtual calls no longer reach the overrides below, so no
  // hook may still be running.
  ~EchoPeer() override { Stop(); }

  // Holds until `done` is true of the peer's state (with the lock held), or three seconds passed.
  template <typename Condition>
  bool WaitFor(Condition done) {
    std::unique_lock<std::mutex> lk(m);
    // The condition is tested before the first block, so a change made before the call is not
    // missed. The result is its last value: false means it still did not hold after the three
    // seconds.
    return changed_.wait_for(lk, std::chrono::seconds(3), [&] { return done(*this); });
  }

  Bytes heard;
  int waits = 0;
  int closes = 0;

 protected:
  // The hooks change the counters and heard without locking, while WaitFor reads them under m.
  // They count on being called with m held, and locking it again here would deadlock, as a
  // std::mutex is not recursive.
  int BeforeWait(bool&) override {
    ++waits;
    changed_.notify_all();
    return -1;  // nothing of its own to do: it waits for the program or a wake-up
  }
  void Received(const uint8_t* bytes, size_t count) override {
    heard.insert(heard.end(), bytes, bytes + count);
    ssize_t written = ::write(Master(), bytes, count);
    (void)written;
    changed_.notify_all();
  }
  void LineClosed() override {
    ++closes;
    changed_.notify_all();
  }

 private:
  std::condition_variable changed_;
};

class PeerLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/peer_line_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  // remove_all deletes a symbolic link itself and does not follow it, so a link left by a failed
  // test does not lead to its pseudo-terminal.
  void TearDown() override { fs::remove_all(root_); }

  // Sends `text` from the program's end and reads the echo.
  static Bytes RoundTrip(platform::SerialPort& port, const std::string& text) {
    size_t done = 0;
    EXPECT_EQ(port.Write(text.data(), text.size(), &done), 0u);
    Bytes echo(text.size());
    size_t got = 0;
    while (got < echo.size()) {
      // The echo may come in pieces: if "first" arrives as "fi" and "rst", got goes 0, 2, 5 and
      // the second read asks for 3 bytes at offset 2. An error or an empty read ends the loop.
      if (port.Read(echo.data() + got, echo.size() - got, &done, 3000) != 0 || done == 0) break;
      got += done;
    }
    // Cut to what arrived, so that a short echo fails the caller's comparison without zero bytes
    // as padding.
    echo.resize(got);
    return echo;
  }
  static Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

  fs::path root_;
};

TEST_F(PeerLineTest, APublishedLineCarriesBothWaysUntilTheStopRemovesItsLink) {
  EchoPeer peer;
  EXPECT_FALSE(peer.Running());
  ASSERT_TRUE(peer.Publish(root_, 4)) << peer.LastError();
  const fs::path link = root_ / "dev" / "COM4";
  EXPECT_TRUE(peer.Running());
  EXPECT_EQ(peer.PublishedPath(), link);
  EXPECT_EQ(fs::read_symlink(link), fs::path(peer.SlavePath()));
  EXPECT_EQ(peer.Start(), peer.SlavePath()) << "a running line keeps its pseudo-terminal";

  platform::SerialPort port;
  ASSERT_EQ(port.Open(link), 0u);
  EXPECT_EQ(RoundTrip(port, "first"), Of("first"));
  EXPECT_EQ(RoundTrip(port, "second"), Of("second"));
  // Both echoes are back by now, but heard may only be read under m, which WaitFor takes.
  EXPECT_TRUE(peer.WaitFor([](const EchoPeer& p) { return p.heard == Of("firstsecond"); }));
  port.Close();

  const std::string slave = peer.SlavePath();
  peer.Stop();
  EXPECT_FALSE(peer.Running());
  // symlink_status looks at the link itself. A plain exists(link) would follow it, and would also
  // be false for a link left behind whose pseudo-terminal is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(peer.PublishedPath().empty());
  EXPECT_EQ(peer.closes, 1);
  EXPECT_EQ(peer.SlavePath(), slave) << "the last line's path stays known";
  peer.Stop();  // a second stop does nothing
  EXPECT_EQ(peer.closes, 1);
}

TEST_F(PeerLineTest, AStoppingPeerLeavesTheLinkThatAnotherHasTakenSince) {
  EchoPeer first, second;
  ASSERT_TRUE(first.Publish(root_, 2)) << first.LastError();
  ASSERT_TRUE(second.Publish(root_, 2)) << second.LastError();
  const fs::path link = root_ / "dev" / "COM2";
  EXPECT_EQ(fs::read_symlink(link), fs::path(second.SlavePath()));
  first.Stop();
  // An ASSERT, because read_symlink below throws when there is no link.
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), fs::path(second.SlavePath()));
  second.Stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(PeerLineTest, AClosedLineFailsTheProgramAndAReopenedOneIsPublishedInItsPlace) {
  EchoPeer peer;
  ASSERT_TRUE(peer.Publish(root_, 7)) << peer.LastError();
  const fs::path link = root_ / "dev" / "COM7";
  platform::SerialPort port;
  ASSERT_EQ(port.Open(link), 0u);
  EXPECT_EQ(RoundTrip(port, "before"), Of("before"));

  {
    // CloseLine, Wake and ReopenLine are called with m held. The block ends before the read below,
    // so the peer is not locked out while the program waits.
    std::lock_guard<std::mutex> lk(peer.m);
    peer.CloseLine();
    peer.Wake();
    EXPECT_EQ(peer.Master(), -1);
  }
  EXPECT_EQ(peer.closes, 1);
  uint8_t b = 0;
  size_t done = 0;
  EXPECT_EQ(port.Read(&b, 1, &done, 3000), platform::kErrDeviceNotConnected);
  // The open port stays tied to the old pseudo-terminal even after the link changes, so the
  // program must close it and open the link again to reach the new one.
  port.Close();

  std::string fresh;
  {
    std::lock_guard<std::mutex> lk(peer.m);
    fresh = peer.ReopenLine();
  }
  ASSERT_FALSE(fresh.empty()) << peer.LastError();
  EXPECT_EQ(peer.SlavePath(), fresh);
  EXPECT_EQ(fs::read_symlink(link), fs::path(fresh));
  ASSERT_EQ(port.Open(link), 0u);
  EXPECT_EQ(RoundTrip(port, "after"), Of("after"));
  port.Close();
  peer.Stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(PeerLineTest, AWakeUpEndsAWaitWithoutEnd) {
  EchoPeer peer;
  ASSERT_FALSE(peer.Start().empty()) << peer.LastError();
  int seen = 0;
  // The count is copied into seen inside the condition, where m is held, so the test never reads
  // waits unlocked. Waiting for the first one makes sure the peer has got as far as BeforeWait.
  ASSERT_TRUE(peer.WaitFor([&](const EchoPeer& p) { return (seen = p.waits) >= 1; }));
  for (int i = 0; i < 3; ++i) {
    {
      std::lock_guard<std::mutex> lk(peer.m);
      peer.Wake();
    }
    // seen changes only inside the conditions, so it still holds the count from before this
    // wake-up. With seen at 1, a wake-up that has already brought waits to 2 satisfies the check
    // at once.
    const int before = seen;
    EXPECT_TRUE(peer.WaitFor([&](const EchoPeer& p) { return (seen = p.waits) > before; })) << i;
  }
}

TEST_F(PeerLineTest, ALineThatCannotBePublishedSaysWhy) {
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // Publish needs a folder of that name.
  std::ofstream(root_ / "dev") << "a file where the folder of the ports should be";
  EchoPeer peer;
  EXPECT_FALSE(peer.Publish(root_, 1));
  EXPECT_NE(peer.LastError().find("dev"), std::string::npos) << peer.LastError();
  EXPECT_TRUE(peer.PublishedPath().empty());
  // A failed Publish does not take the line down again; the peer runs on without a link until it
  // is stopped.
  EXPECT_TRUE(peer.Running()) << "the line itself is up";
  // Nothing of the line is in the folder, so stopping removes nothing.
  peer.Stop();
  EXPECT_TRUE(fs::is_regular_file(root_ / "dev"));
}

}  // namespace

}  // namespace peer_line_test
