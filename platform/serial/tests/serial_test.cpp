// The serial layer over real pseudo-terminal pairs: this test holds the master side and plays the
// module; the port under test opens the slave through dev/COM<N> under a temporary device root.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "environment_guard.h"
#include "platform/errors.h"
#include "platform/serial.h"
#include "wait_until.h"

namespace serial_test {

namespace {

using platform::SerialPort;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Truncates to whole milliseconds, so a wait of 149.9 ms reads as 149; lower bounds built on it
// need a little slack.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A pseudo-terminal pair whose slave is published as dev/COM<port> under a fresh device root.
class PtyLine {
 public:
  // A constructor cannot return an error, so each failed step simply leaves early, before the link
  // exists. Tests must check ok() before they use the line.
  explicit PtyLine(uint32_t port = 7) : port_(port) {
    // Non-blocking, because Drain reads until the line is empty and would otherwise hang on its
    // last read. Send and Receive do their waiting in poll for the same reason.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    slave_ = name;
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a writable
    // array, not a pointer to a literal.
    char tmpl[] = "/tmp/serial_test_XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "dev");
    fs::create_symlink(slave_, SerialPort::PortPath(root_, port_));
  }
  ~PtyLine() {
    CloseMaster();
    std::error_code ec;
    // Removing the tree deletes the link itself and not the terminal it points to. The error_code
    // overload reports a failure through ec instead of throwing out of a destructor.
    fs::remove_all(root_, ec);
  }
  // The descriptor alone is not enough: when grantpt, unlockpt or ptsname_r fails, master_ stays
  // open but slave_ is still empty.
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  fs::path portPath() const { return SerialPort::PortPath(root_, port_); }
  const fs::path& root() const { return root_; }
  uint32_t port() const { return port_; }
  int master() const { return master_; }

  // Repeats partial writes until every byte is accepted. There is no overall deadline, so the
  // caller must send no more than the line can take or have someone reading the other end.
  void Send(const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
      if (n > 0) {
        off += size_t(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // Reads until `count` bytes came or `ms` passed.
  std::vector<uint8_t> Receive(size_t count, int ms = 5000) {
    std::vector<uint8_t> out;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count && Clock::now() < deadline) {
      uint8_t buf[4096];
      // Never asks for more than is still missing, so bytes beyond `count` stay on the line for
      // the next call.
      ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
      } else {
        pollfd p{master_, POLLIN, 0};
        // Waits in slices of 20 ms so that the loop keeps checking its deadline. A short result is
        // returned as it is, and the caller's comparison shows what is missing.
        poll(&p, 1, 20);
      }
    }
    return out;
  }
  // Drains whatever the port has written so far.
  size_t Drain() {
    size_t total = 0;
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      total += size_t(n);
    }
    return total;
  }
  // Closing the master is how a test hangs up the line. Resetting the descriptor keeps the
  // destructor from closing the same number again, which by then could belong to another open
  // file.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  uint32_t port_;
  int master_ = -1;
  std::string slave_;
  fs::path root_;
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(port.Open(line.portPath()), 0u);
    ASSERT_EQ(port.Configure(), 0u);
  }
  // Declared before the port, so it is destroyed after it: the port closes its end while the
  // master and the link still exist.
  PtyLine line;
  SerialPort port;
};

TEST(SerialOpen, PortNumberNamesTheLinkUnderTheDeviceRoot) {
  PtyLine line(12);
  ASSERT_TRUE(line.ok());
  const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", line.root().string());
  EXPECT_EQ(SerialPort::PortPath(12), line.root() / "dev" / "COM12");
  SerialPort port;
  // Only COM12 was linked. The failed open must leave the object empty, because the same object
  // opens port 12 next.
  EXPECT_EQ(port.Open(13u), platform::kErrFileNotFound);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Open(12u), 0u);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(port.IsPseudoTerminal());
  // Open looks at its own descriptor before it touches the device, so this gives kErrAlreadyExists
  // and not the sharing violation a second object would get.
  EXPECT_EQ(port.Open(12u), platform::kErrAlreadyExists) << "a second open on the same object";
  EXPECT_EQ(port.Close(), 0u);
  EXPECT_EQ(port.Close(), 0u) << "closing a closed port succeeds";
}

TEST(SerialOpen, RefusesWhatIsNotATerminalAndDanglingLinks) {
  PtyLine line;
  ASSERT_TRUE(line.ok());
  // The line itself sits at COM7, the default, so COM3 and COM4 are free for the two bad entries.
  // A plain file can be opened and is turned away only by the isatty check.
  fs::path file = line.root() / "dev" / "COM3";
  { FILE* f = fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); fputs("x", f); fclose(f); }
  fs::create_symlink(line.root() / "dev" / "nowhere", line.root() / "dev" / "COM4");
  SerialPort port;
  EXPECT_EQ(port.Open(file), platform::kErrGenFailure);
  EXPECT_EQ(port.Open(line.root() / "dev" / "COM4"), platform::kErrFileNotFound);
  EXPECT_FALSE(port.IsOpen());
  uint8_t b = 0;
  // Starts at a value no read here could produce, which shows that Read sets the count to 0 even
  // when it fails before reading.
  size_t done = 99;
  EXPECT_EQ(port.Read(&b, 1, &done), platform::kErrInvalidHandle);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(port.Write(&b, 1), platform::kErrInvalidHandle);
  EXPECT_EQ(port.Configure(), platform::kErrInvalidHandle);
  EXPECT_EQ(port.FlushInput(), platform::kErrInvalidHandle);
}

TEST(SerialOpen, IsExclusiveWithinAndAcrossProcessesUntilClosed) {
  PtyLine line;
  ASSERT_TRUE(line.ok());
  SerialPort first;
  ASSERT_EQ(first.Open(line.portPath()), 0u);

  // The lock belongs to the open file description and not to the process, so a second object in
  // the same process is kept out as well.
  SerialPort second;
  EXPECT_EQ(second.Open(line.portPath()), platform::kErrSharingViolation);

  // Another process: it opens the same device the way the port does and reports what it met.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child needs an open of its own. The descriptor inherited through fork shares the
    // parent's open file description, and locking that one again would succeed. Leaving by _exit
    // skips the destructors, which would delete the directory the parent still uses.
    int fd = ::open(line.portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) _exit(2);
    _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other process must find the port taken";

  EXPECT_EQ(first.Close(), 0u);
  // The refused open left `second` without a descriptor, so the same object can try again.
  EXPECT_EQ(second.Open(line.portPath()), 0u) << "a closed port is free again";
}

TEST_F(SerialTest, ConfiguresRawEightNoneOneAt38400WithoutFlowControl) {
  termios t{};
  ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
  EXPECT_EQ(cfgetispeed(&t), speed_t(B38400));
  EXPECT_EQ(port.BaudRate(), 38400u);
  EXPECT_EQ(port.ReadTimeout(), 0u);
  // Preset to a failing step, so the check for None below proves that Configure resets it on
  // success.
  platform::SerialConfigStep step = platform::SerialConfigStep::SetRts;
  EXPECT_EQ(port.Configure(38400, &step), 0u) << "RTS on a pseudo-terminal counts as raised";
  EXPECT_EQ(step, platform::SerialConfigStep::None);
  // 12345 is not among the speeds SpeedFor knows. Configure refuses it before tcsetattr, so the
  // line keeps the settings of the call before.
  EXPECT_EQ(port.Configure(12345, &step), platform::kErrInvalidParameter);
  EXPECT_EQ(step, platform::SerialConfigStep::SetSettings);
}

TEST_F(SerialTest, EveryByteValuePassesUnchangedBothWays) {
  // Flow-control characters, line ends and signal characters are data on this line.
  const std::vector<std::vector<uint8_t>> cases = {
      {0x11, 0x13, 0x0D},
      {0x0D, 0x0A, 0x0D, 0x0D, 0x0A},
      {0x03, 0x1A, 0x1C, 0x04, 0x7F, 0x00, 0xFF, 0x11},
      [] {
        // Counting up and then down gives 512 bytes with each value twice, after a different
        // neighbour each time, so a translation that depends on the byte before it would show too.
        std::vector<uint8_t> all;
        for (int i = 0; i < 256; ++i) all.push_back(uint8_t(i));
        for (int i = 255; i >= 0; --i) all.push_back(uint8_t(i));
        return all;
      }(),
  };
  for (const auto& bytes : cases) {
    line.Send(bytes);
    std::vector<uint8_t> got(bytes.size());
    size_t done = 0;
    EXPECT_EQ(port.Read(got.data(), got.size(), &done, 5000), 0u);
    // Cuts the buffer to what really came, so a short read fails the comparison by its length
    // instead of being hidden by trailing zeros.
    got.resize(done);
    EXPECT_EQ(got, bytes) << "host side received";

    ASSERT_EQ(port.Write(bytes.data(), bytes.size(), &done), 0u);
    EXPECT_EQ(done, bytes.size());
    EXPECT_EQ(line.Receive(bytes.size()), bytes) << "module side received";
  }
}

TEST_F(SerialTest, ZeroTimeOutReturnsAtOnceWithWhatIsBuffered) {
  uint8_t buf[16] = {};
  size_t done = 99;
  auto t0 = Clock::now();
  EXPECT_EQ(port.Read(buf, sizeof buf, &done), 0u);
  EXPECT_EQ(done, 0u);
  EXPECT_LT(MsSince(t0), 1000) << "nothing buffered is an empty read, not a wait";

  line.Send({1, 2, 3, 4, 5});
  // Let all the bytes cross the pair before the read that must not wait for them.
  const auto arrived = [&] {
    int waiting = 0;
    // FIONREAD counts the waiting bytes without taking them. Waiting for just the first byte would
    // not do, since a read with time-out 0 may rightly return with fewer than five.
    return ioctl(port.fd(), FIONREAD, &waiting) == 0 && waiting >= 5;
  };
  ASSERT_TRUE(WaitUntil(arrived, 5000));
  EXPECT_EQ(port.Read(buf, sizeof buf, &done), 0u);
  ASSERT_EQ(done, 5u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(SerialTest, TimedReadWaitsTheWholeTimeOutAndEndsShortWithoutFailing) {
  struct Case {
    uint32_t timeoutMs;
    std::vector<uint8_t> sent;  // what arrives before the read
    size_t asked;
  };
  // In the second case the read takes 2 of 4 bytes at once, then waits out the rest of its 200 ms
  // for the other two. The deadline is fixed when the read starts, and arriving bytes do not
  // extend it.
  const Case cases[] = {{150, {}, 4}, {200, {9, 8}, 4}, {300, {1, 2, 3}, 10}};
  for (const auto& c : cases) {
    if (!c.sent.empty()) line.Send(c.sent);
    std::vector<uint8_t> buf(c.asked);
    size_t done = 99;
    // Configure left the time-out at 0; the three-argument Read below picks up this value.
    ASSERT_EQ(port.SetReadTimeout(c.timeoutMs), 0u);
    auto t0 = Clock::now();
    EXPECT_EQ(port.Read(buf.data(), buf.size(), &done), 0u) << "a time-out is a short read";
    long long ms = MsSince(t0);
    EXPECT_EQ(done, c.sent.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + long(done)), c.sent);
    // The slack covers rounding: both the remaining time and the measured time are cut to whole
    // milliseconds, so a 150 ms wait may read as 149. The subtraction is unsigned, so each case
    // needs a time-out of at least 5.
    EXPECT_GE(ms, c.timeoutMs - 5) << "waited for the rest up to the time-out";
    EXPECT_LT(ms, c.timeoutMs + 5000);
  }
}

TEST_F(SerialTest, TimedReadReturnsAsSoonAsTheCountIsIn) {
  std::thread module([&] {
    line.Send({0xA5, 0x00});
    LetTimePass(100);  // the bytes come in pieces, apart
    line.Send({0x00, 0x00});
    LetTimePass(100);
    line.Send({0x00, 0xA5, 0x77});
  });
  uint8_t buf[6] = {};
  size_t done = 0;
  auto t0 = Clock::now();
  // Seven bytes come in pieces of 2, 2 and 3, and six are asked for. After four the read asks the
  // terminal for only two more, which leaves 0x77 in its buffer.
  EXPECT_EQ(port.Read(buf, sizeof buf, &done, 30000), 0u);
  long long ms = MsSince(t0);
  module.join();
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{0xA5, 0, 0, 0, 0, 0xA5}));
  EXPECT_LT(ms, 20000) << "the read ends with its count, not at its time-out";
  // The byte beyond the count stays for the next read.
  EXPECT_EQ(port.Read(buf, 1, &done, 1000), 0u);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(buf[0], 0x77);
}

TEST_F(SerialTest, FlushInputDropsWhatArrived) {
  line.Send({1, 2, 3});
  pollfd p{port.fd(), POLLIN, 0};
  // A flush before anything had crossed the pair would drop nothing, and the bytes would then turn
  // up in the read that must be empty.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(port.FlushInput(), 0u);
  uint8_t buf[4];
  size_t done = 9;
  EXPECT_EQ(port.Read(buf, sizeof buf, &done, 50), 0u);
  EXPECT_EQ(done, 0u);
  line.Send({4});
  EXPECT_EQ(port.Read(buf, 1, &done, 5000), 0u);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(buf[0], 4);
}

TEST_F(SerialTest, WriteThatCannotFinishFailsAfterItsBudget) {
  EXPECT_EQ(SerialPort::WriteBudgetMs(0), 10u);
  EXPECT_EQ(SerialPort::WriteBudgetMs(100), 110u);
  // Nobody reads the module side: the line's buffers fill up and a write must give up.
  std::vector<uint8_t> chunk(100, 0x55);
  uint32_t r = 0;
  size_t done = 0;
  long long ms = 0;
  // Each write succeeds until the buffers are full. The first failure ends the loop, so `done` and
  // `ms` describe that write; the count of rounds only stops a line that never fills.
  for (int i = 0; i < 100000 && r == 0; ++i) {
    auto t0 = Clock::now();
    r = port.Write(chunk.data(), chunk.size(), &done);
    ms = MsSince(t0);
  }
  EXPECT_EQ(r, platform::kErrTimeout);
  EXPECT_LT(done, chunk.size());
  EXPECT_GE(ms, 100) << "the write waited for its budget of 110 ms";
  EXPECT_LT(ms, 10000);
  // Once the other side reads, writes go through again.
  EXPECT_GT(line.Drain(), 0u);
  // A write keeps no state from the one before, so this one starts with a fresh budget of 110 ms
  // and all 100 bytes to send.
  EXPECT_EQ(port.Write(chunk.data(), chunk.size(), &done), 0u);
  EXPECT_EQ(done, chunk.size());
}

TEST_F(SerialTest, InterruptEndsABlockedReadAndStaysUntilCleared) {
  std::atomic<uint32_t> result{0};
  std::atomic<long long> took{0};
  std::atomic<bool> started{false};
  std::thread reader([&] {
    uint8_t buf[8];
    size_t done = 0;
    started = true;
    auto t0 = Clock::now();
    result = port.Read(buf, sizeof buf, &done, 120000);
    took = MsSince(t0);
  });
  while (!started) std::this_thread::yield();
  // Time for the read to block; a read begun after the interrupt ends on it all the same (the
  // interrupt stays until cleared).
  LetTimePass(100);
  // Makes the eventfd readable. WaitFor polls it beside the port, so the blocked read wakes
  // without any byte on the line.
  port.Interrupt();
  reader.join();
  EXPECT_EQ(result.load(), platform::kErrOperationAborted);
  EXPECT_LT(took.load(), 60000) << "the reader stopped long before its time-out";
  EXPECT_TRUE(port.Interrupted());

  // Sticky: the next read does not wait either, also one started after the call.
  uint8_t b;
  size_t done = 0;
  auto t0 = Clock::now();
  // Read checks for a pending interrupt before it touches the terminal, so it would return no byte
  // even if one were buffered.
  EXPECT_EQ(port.Read(&b, 1, &done, 60000), platform::kErrOperationAborted);
  EXPECT_LT(MsSince(t0), 30000);
  // Reading the eventfd resets its whole counter, so one clear undoes any number of interrupts.
  port.ClearInterrupt();
  EXPECT_FALSE(port.Interrupted());
  line.Send({0x42});
  EXPECT_EQ(port.Read(&b, 1, &done, 5000), 0u);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(b, 0x42);
}

TEST_F(SerialTest, InterruptEndsAWriteWaitingOnAFullLine) {
  std::vector<uint8_t> chunk(4096, 0x33);
  // Fill the line without waiting on it.
  for (int i = 0; i < 1000; ++i) {
    // Goes past the port's own Write to avoid its budget. The descriptor was opened non-blocking,
    // so a full line gives an error at once and ends the loop.
    ssize_t n = ::write(port.fd(), chunk.data(), chunk.size());
    if (n <= 0) break;
  }
  std::atomic<uint32_t> result{0};
  std::thread writer([&] {
    std::vector<uint8_t> big(60000, 0x44);  // a budget of a minute
    result = port.Write(big.data(), big.size());
  });
  // Time for the write to wait on the line; one that had not would end on the interrupt all the same.
  LetTimePass(100);
  port.Interrupt();
  writer.join();
  // The code alone tells the two endings apart: had the budget of 60010 ms run out, the result
  // would be kErrTimeout.
  EXPECT_EQ(result.load(), platform::kErrOperationAborted);
}

TEST_F(SerialTest, HangUpFailsReadsAndWritesWithoutWaiting) {
  line.CloseMaster();
  uint8_t buf[8];
  size_t done = 0;
  // Time-out 0 matters as much as the long ones: a caller that polls would otherwise take a dead
  // line for one with nothing to read.
  for (uint32_t timeout : {0u, 100u, 60000u}) {
    auto t0 = Clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf, &done, timeout), platform::kErrDeviceNotConnected) << timeout;
    EXPECT_EQ(done, 0u);
    EXPECT_LT(MsSince(t0), 30000) << "a hang-up ends the wait";
  }
  uint8_t b = 0x11;
  EXPECT_EQ(port.Write(&b, 1, &done), platform::kErrDeviceNotConnected);
  // Close ignores the results of lifting the exclusive mode and the lock, so it can succeed on a
  // line that no longer answers.
  EXPECT_EQ(port.Close(), 0u);
}

TEST_F(SerialTest, ReaderThreadStopsWithinItsBoundWhenAskedOrWhenTheLineGoes) {
  // The pattern of a session's reader: short bounded reads in a loop until told to stop.
  for (bool hangUp : {false, true}) {
    // Each round needs its own pair, since one of them hangs up. Both use port 7 without clashing
    // because every pair has its own temporary root.
    PtyLine other;
    ASSERT_TRUE(other.ok());
    SerialPort p2;
    ASSERT_EQ(p2.Open(other.portPath()), 0u);
    ASSERT_EQ(p2.Configure(), 0u);
    std::atomic<bool> run{true};
    std::atomic<int> reads{0};
    std::atomic<uint32_t> last{0};
    std::thread reader([&] {
      while (run) {
        uint8_t b;
        size_t done = 0;
        uint32_t r = p2.Read(&b, 1, &done, 1000);
        ++reads;
        last = r;
        // A time-out returns 0 and keeps the loop going; a hang-up or an interrupt ends it.
        if (r != 0) break;
      }
    });
    LetTimePass(50);  // some reads that time out first, on purpose
    if (hangUp) {
      other.CloseMaster();
    } else {
      run = false;
      p2.Interrupt();
    }
    // Must come before Close, which requires that no thread is still inside Read.
    reader.join();
    EXPECT_EQ(last.load(), hangUp ? platform::kErrDeviceNotConnected : platform::kErrOperationAborted);
    // If a hang-up came back as an empty success, the loop would run on at full speed and the
    // count would soar.
    EXPECT_LT(reads.load(), 100) << "no spinning on a dead line";
    EXPECT_EQ(p2.Close(), 0u);
  }
}

}  // namespace

}  // namespace serial_test
