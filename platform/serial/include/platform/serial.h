// Serial ports of the handheld: "COM<N>" is the path dev/COM<N> under the device root, a link to a
// real tty or to a simulator's pseudo-terminal.
//
// Every operation returns 0 or a platform error number (platform/errors.h, plus the few below).
// Reads and writes never block without a bound: a read waits at most its time-out, a write at
// most its budget, and either returns early when another thread calls Interrupt. A hang-up (the
// other end of the line went away) is a failure of the read or write that meets it, never an
// endless stream of empty reads.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace platform {

// Results of this layer beyond those of platform/errors.h.
inline constexpr uint32_t kErrOperationAborted = 995;     // Interrupt() ended the read or write
inline constexpr uint32_t kErrDeviceNotConnected = 1167;  // hang-up: the other side closed the line
inline constexpr uint32_t kErrTimeout = 1460;             // a write did not complete within its budget

inline constexpr uint32_t kDefaultBaudRate = 38400;

// What the configuration did when it failed, so that callers can report each step their own way.
enum class SerialConfigStep {
  None,         // no failure
  GetSettings,  // the line settings could not be read (not a terminal, or gone)
  SetSettings,  // the settings were refused
  SetRts,       // RTS could not be raised (a pseudo-terminal has no RTS: that is not a failure)
};

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // closes
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // dev/COM<port> under `root` (default: platform::DeviceRoot()).
  static std::filesystem::path PortPath(uint32_t port);
  static std::filesystem::path PortPath(const std::filesystem::path& root, uint32_t port);

  // Opens the port for reading and writing, exclusively: while it is open, a second open of the
  // same device (by this or any other process) fails with kErrSharingViolation (32).
  // Other results: kErrFileNotFound (2) for a missing port or a link to nothing, kErrAccessDenied
  // (5), kErrGenFailure (31) when the path is not a terminal, kErrAlreadyExists (183) when this
  // object already holds a port. The line settings are left as they are until Configure.
  uint32_t Open(uint32_t port);
  uint32_t Open(const std::filesystem::path& path);

  // 8 data bits, no parity, one stop bit, raw bytes (no echo, no translation of CR or NL, no
  // XON/XOFF in either direction: 0x11 and 0x13 are data), no hardware flow control, modem lines
  // ignored, RTS raised. On a pseudo-terminal, which has no RTS, raising it counts as done.
  // Then the read time-out is set to 0. `failed` (may be null) tells which step failed.
  // kErrInvalidHandle (6) when the port is not open.
  uint32_t Configure(uint32_t baudRate = kDefaultBaudRate, SerialConfigStep* failed = nullptr);

  // Time-out of Read without one of its own: 0 returns at once with whatever is buffered; n > 0
  // waits up to n ms in total for the count asked for.
  uint32_t SetReadTimeout(uint32_t ms);
  uint32_t ReadTimeout() const { return readTimeoutMs_.load(); }

  // Reads up to `count` bytes. A time-out is a short read and succeeds (`done` says how many
  // came, possibly 0). Failures: kErrInvalidHandle when not open; kErrDeviceNotConnected on a
  // hang-up (bytes this call took in before it are returned with success, the next read fails);
  // kErrOperationAborted after Interrupt (`done` keeps what came before); kErrReadFault for
  // other errors.
  uint32_t Read(void* buffer, size_t count, size_t* done);
  uint32_t Read(void* buffer, size_t count, size_t* done, uint32_t timeoutMs);

  // Writes all `count` bytes within a budget of 1 ms per byte plus 10 ms. Failures:
  // kErrTimeout when the budget ran out first (`done`, may be null, says how many went out),
  // kErrDeviceNotConnected on a hang-up, kErrOperationAborted after Interrupt, kErrWriteFault
  // for other errors, kErrInvalidHandle when not open.
  uint32_t Write(const void* data, size_t count, size_t* done = nullptr);
  static uint32_t WriteBudgetMs(size_t count) { return uint32_t(count) + 10u; }

  // Drops whatever has arrived and not been read.
  uint32_t FlushInput();

  // Makes a read or write that is waiting in another thread return at once with
  // kErrOperationAborted, and every later one too, until ClearInterrupt (or Close). Safe from any
  // thread at any time, also while the port is closed.
  void Interrupt();
  void ClearInterrupt();
  bool Interrupted() const;

  // Closes the port and releases it for other openers. Closing a closed port succeeds. The
  // caller makes sure no other thread is inside Read or Write (Interrupt it and wait for it).
  uint32_t Close();
  bool IsOpen() const { return fd_.load() >= 0; }

  // True when the open device is a pseudo-terminal.
  bool IsPseudoTerminal() const;
  const std::filesystem::path& path() const { return path_; }
  uint32_t BaudRate() const { return baud_; }
  int fd() const { return fd_.load(); }

 private:
  enum class Wait { Ready, Timeout, Interrupted, HangUp, Error };
  Wait WaitFor(short events, int timeoutMs);

  std::atomic<int> fd_{-1};
  int wakeFd_ = -1;  // eventfd: readable while an interrupt is pending
  std::atomic<uint32_t> readTimeoutMs_{0};
  uint32_t baud_ = kDefaultBaudRate;
  std::filesystem::path path_;
};

}  // namespace platform
