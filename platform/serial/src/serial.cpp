#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/device_root.h"
#include "platform/errors.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  if (left > 0x7FFFFFFF) return 0x7FFFFFFF;
  return int(left);
}

bool SpeedFor(uint32_t baud, speed_t& out) {
  switch (baud) {
    case 1200: out = B1200; return true;
    case 2400: out = B2400; return true;
    case 4800: out = B4800; return true;
    case 9600: out = B9600; return true;
    case 19200: out = B19200; return true;
    case 38400: out = B38400; return true;
    case 57600: out = B57600; return true;
    case 115200: out = B115200; return true;
    case 230400: out = B230400; return true;
    default: return false;
  }
}

// Unix 98 pseudo-terminal slaves live on majors 136 to 143.
bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned maj = major(st.st_rdev);
  return maj >= 136 && maj <= 143;
}

bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

SerialPort::SerialPort() { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SerialPort::~SerialPort() {
  Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::filesystem::path SerialPort::PortPath(uint32_t port) { return PortPath(DeviceRoot(), port); }

std::filesystem::path SerialPort::PortPath(const std::filesystem::path& root, uint32_t port) {
  return root / "dev" / ("COM" + std::to_string(port));
}

uint32_t SerialPort::Open(uint32_t port) { return Open(PortPath(port)); }

uint32_t SerialPort::Open(const std::filesystem::path& path) {
  if (fd_.load() >= 0) return kErrAlreadyExists;
  if (wakeFd_ < 0) return kErrNotEnoughMemory;
  // Non-blocking, so that neither the open nor any later read waits on modem lines; all waiting
  // is done in poll with a bound.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, path.c_str());
  if (!isatty(fd)) {
    ::close(fd);
    return kErrGenFailure;
  }
  // The lock keeps out every other opener, also one running as root, for which the terminal's
  // own exclusive mode does not hold; the exclusive mode keeps out programs that do not lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    return (e == EWOULDBLOCK) ? kErrSharingViolation : ErrorFromErrno(e, path.c_str());
  }
  ioctl(fd, TIOCEXCL);
  path_ = path;
  fd_.store(fd);
  return kErrSuccess;
}

uint32_t SerialPort::Configure(uint32_t baudRate, SerialConfigStep* failed) {
  auto fail = [&](SerialConfigStep step, uint32_t code) {
    if (failed != nullptr) *failed = step;
    return code;
  };
  if (failed != nullptr) *failed = SerialConfigStep::None;
  int fd = fd_.load();
  if (fd < 0) return kErrInvalidHandle;
  termios t{};
  if (tcgetattr(fd, &t) != 0) return fail(SerialConfigStep::GetSettings, ErrorFromErrno(errno));
  speed_t speed{};
  if (!SpeedFor(baudRate, speed)) return fail(SerialConfigStep::SetSettings, kErrInvalidParameter);
  cfmakeraw(&t);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
  t.c_iflag |= IGNBRK;
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
  // At least one byte per read: an empty non-blocking read is then EAGAIN, and a read of 0
  // bytes means the line was hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(SerialConfigStep::SetSettings, ErrorFromErrno(errno));
  baud_ = baudRate;
  int bits = TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &bits) != 0) {
    int e = errno;
    if (!IsPtySlave(fd)) return fail(SerialConfigStep::SetRts, ErrorFromErrno(e));
  }
  SetReadTimeout(0);
  return kErrSuccess;
}

uint32_t SerialPort::SetReadTimeout(uint32_t ms) {
  if (fd_.load() < 0) return kErrInvalidHandle;
  readTimeoutMs_.store(ms);
  return kErrSuccess;
}

SerialPort::Wait SerialPort::WaitFor(short events, int timeoutMs) {
  pollfd p[2] = {{fd_.load(), events, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    int r = poll(p, 2, timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Error;
    }
    if (p[1].revents & POLLIN) return Wait::Interrupted;
    if (r == 0) return Wait::Timeout;
    if (p[0].revents & events) return Wait::Ready;
    if (p[0].revents & (POLLHUP | POLLERR)) return Wait::HangUp;
    if (p[0].revents & POLLNVAL) return Wait::Error;
    return Wait::Ready;
  }
}

uint32_t SerialPort::Read(void* buffer, size_t count, size_t* done) {
  return Read(buffer, count, done, readTimeoutMs_.load());
}

uint32_t SerialPort::Read(void* buffer, size_t count, size_t* done, uint32_t timeoutMs) {
  size_t got = 0;
  if (done != nullptr) *done = 0;
  int fd = fd_.load();
  if (fd < 0) return kErrInvalidHandle;
  if (count > 0 && buffer == nullptr) return kErrInvalidParameter;
  if (Interrupted()) return kErrOperationAborted;
  auto* out = static_cast<uint8_t*>(buffer);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint32_t result = kErrSuccess;
  while (got < count) {
    ssize_t n = ::read(fd, out + got, count - got);
    if (n > 0) {
      got += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // EIO is the other side hanging up. What came before it is handed over first.
      if (got == 0) result = (errno == EIO) ? kErrDeviceNotConnected : kErrReadFault;
      break;
    }
    if (n == 0 && HungUp(fd)) {
      // End of file on a terminal: the line was hung up.
      if (got == 0) result = kErrDeviceNotConnected;
      break;
    }
    // A terminal left in a mode that reads nothing without waiting: hand over what came rather
    // than spin on empty reads.
    if (n == 0) break;
    // Nothing buffered. With no time-out, look once more for a hang-up so that a caller polling
    // with time-out 0 learns of it instead of spinning on empty reads.
    int left = MsLeft(deadline);
    Wait w = WaitFor(POLLIN, timeoutMs == 0 ? 0 : left);
    if (w == Wait::Ready) continue;
    if (w == Wait::Timeout) break;
    if (w == Wait::Interrupted) {
      result = kErrOperationAborted;
      break;
    }
    if (w == Wait::HangUp) {
      if (got == 0) result = kErrDeviceNotConnected;
      break;
    }
    if (got == 0) result = kErrReadFault;
    break;
  }
  if (done != nullptr) *done = got;
  return result;
}

uint32_t SerialPort::Write(const void* data, size_t count, size_t* done) {
  size_t sent = 0;
  if (done != nullptr) *done = 0;
  int fd = fd_.load();
  if (fd < 0) return kErrInvalidHandle;
  if (count > 0 && data == nullptr) return kErrInvalidParameter;
  if (Interrupted()) return kErrOperationAborted;
  const auto* in = static_cast<const uint8_t*>(data);
  const auto deadline = Clock::now() + std::chrono::milliseconds(WriteBudgetMs(count));
  uint32_t result = kErrSuccess;
  while (sent < count) {
    ssize_t n = ::write(fd, in + sent, count - sent);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      result = (errno == EIO) ? kErrDeviceNotConnected : kErrWriteFault;
      break;
    }
    int left = MsLeft(deadline);
    if (left == 0) {
      result = kErrTimeout;
      break;
    }
    Wait w = WaitFor(POLLOUT, left);
    if (w == Wait::Ready) continue;
    if (w == Wait::Timeout) {
      result = kErrTimeout;
      break;
    }
    if (w == Wait::Interrupted) {
      result = kErrOperationAborted;
      break;
    }
    result = (w == Wait::HangUp) ? kErrDeviceNotConnected : kErrWriteFault;
    break;
  }
  if (done != nullptr) *done = sent;
  return result;
}

uint32_t SerialPort::FlushInput() {
  int fd = fd_.load();
  if (fd < 0) return kErrInvalidHandle;
  if (tcflush(fd, TCIFLUSH) != 0) return ErrorFromErrno(errno);
  return kErrSuccess;
}

void SerialPort::Interrupt() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  // The counter only grows; a full counter still reads as pending, which is all we need.
  ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

void SerialPort::ClearInterrupt() {
  if (wakeFd_ < 0) return;
  uint64_t value = 0;
  ssize_t ignored = ::read(wakeFd_, &value, sizeof value);
  (void)ignored;
}

bool SerialPort::Interrupted() const {
  if (wakeFd_ < 0) return false;
  pollfd p{wakeFd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

uint32_t SerialPort::Close() {
  int fd = fd_.exchange(-1);
  ClearInterrupt();
  if (fd < 0) return kErrSuccess;
  // The terminal's exclusive mode outlives this descriptor when another one stays open (a
  // simulator keeps its side open), so it is lifted before closing.
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  path_.clear();
  if (::close(fd) != 0 && errno != EINTR) return ErrorFromErrno(errno);
  return kErrSuccess;
}

bool SerialPort::IsPseudoTerminal() const {
  int fd = fd_.load();
  return fd >= 0 && IsPtySlave(fd);
}

}  // namespace platform
