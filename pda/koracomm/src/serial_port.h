// The serial port of one module session: COM<N> opened exclusively, 38400 baud, 8N1, raw, RTS
// raised, with the read time-outs the packet layer asks for. Results are the library's codes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

namespace kora {

class CSerialPort {
 public:
  static constexpr uint32_t kBaudRate = 38400;

  CSerialPort() = default;
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // COM<port> under the device root. DAQ_ERR_PORT_IN_USE when this session already holds a
  // port; DAQ_ERR_PORT_OPEN when the device cannot be had (missing, not a terminal, or opened
  // by someone else).
  uint32_t Open(uint32_t port);
  // 38400 8N1, no flow control, DTR off, RTS on, read time-out 0.
  uint32_t Configure();
  // 0: a read returns at once with what is buffered; ms > 0: a read waits up to ms in total.
  uint32_t SetReadTimeout(uint32_t ms);
  uint32_t Write(const uint8_t* data, size_t count);
  // Reads up to `count` bytes within the read time-out; a time-out is a short read, not a
  // failure. `osError` (may be null) receives the serial layer's own result, which tells an
  // interrupted read (platform::kErrOperationAborted) from a broken line.
  uint32_t Read(uint8_t* buffer, size_t count, size_t* read, uint32_t* osError = nullptr);
  uint32_t Close();
  // Open, a 500 ms pause for the line to settle, Configure; a failure closes the port again.
  uint32_t OpenAndConfigure(uint32_t port);

  // Makes a read blocked in another thread return at once (and every later read, until
  // ClearWakeUp): how the reader thread is woken and stopped. A wake-up of the line only: the
  // session's call in progress is cut short by CModuleDevice::InterruptCall.
  void WakeBlockedRead() { serial_.Interrupt(); }
  void ClearWakeUp() { serial_.ClearInterrupt(); }
  // Drops what has arrived and not been read.
  void FlushInput() { serial_.FlushInput(); }

  bool IsOpen() const { return serial_.IsOpen(); }
  uint32_t PortNumber() const { return port_; }
  uint32_t BaudRate() const { return baudRate_; }

 private:
  platform::SerialPort serial_;
  uint32_t port_ = 0;
  uint32_t baudRate_ = kBaudRate;
};

}  // namespace kora
