/*
 * Wraps the platform's serial port and turns its failures into the library's DAQ_ERR codes,
 * keeping the system's own code only for reads. A port is opened, then configured, before reads
 * and writes; these and Configure refuse a closed port themselves.
 */
#include "serial_port.h"

#include "koracomm/koracomm.h"
#include "platform/errors.h"
#include "platform/sync.h"

namespace kora {

CSerialPort::~CSerialPort() { Close(); }

uint32_t CSerialPort::Open(uint32_t port) {
  if (serial_.IsOpen()) return DAQ_ERR_PORT_IN_USE;
  if (serial_.Open(port) != platform::kErrSuccess) return DAQ_ERR_PORT_OPEN;
  port_ = port;
  return 0;
}

uint32_t CSerialPort::Configure() {
  if (!serial_.IsOpen()) return DAQ_ERR_PORT_NOT_OPEN;
  platform::SerialConfigStep step = platform::SerialConfigStep::None;
  if (serial_.Configure(baudRate_, &step) != platform::kErrSuccess) {
    switch (step) {
      case platform::SerialConfigStep::GetSettings: return DAQ_ERR_GET_COMM_STATE;
      case platform::SerialConfigStep::SetRts: return DAQ_ERR_ESCAPE_FUNCTION;
      default: return DAQ_ERR_SET_COMM_STATE;
    }
  }
  // Configuring resets the read timeout to 0, so a caller's own timeout has to be set afterwards.
  return SetReadTimeout(0);
}

uint32_t CSerialPort::SetReadTimeout(uint32_t ms) {
  if (serial_.SetReadTimeout(ms) != platform::kErrSuccess) return DAQ_ERR_GET_TIMEOUTS;
  return 0;
}

uint32_t CSerialPort::Write(const uint8_t* data, size_t count) {
  if (!serial_.IsOpen()) return DAQ_ERR_PORT_NOT_OPEN;
  if (serial_.Write(data, count) != platform::kErrSuccess) return DAQ_ERR_PORT_WRITE;
  return 0;
}

uint32_t CSerialPort::Read(uint8_t* buffer, size_t count, size_t* read, uint32_t* osError) {
  *read = 0;
  // Preset so that a closed port reports no system error; the return value alone tells of that
  // failure.
  if (osError != nullptr) *osError = platform::kErrSuccess;
  if (!serial_.IsOpen()) return DAQ_ERR_PORT_NOT_OPEN;
  const uint32_t r = serial_.Read(buffer, count, read);
  if (osError != nullptr) *osError = r;
  return r == platform::kErrSuccess ? 0 : DAQ_ERR_PORT_READ;
}

uint32_t CSerialPort::Close() {
  if (serial_.Close() != platform::kErrSuccess) return DAQ_ERR_PORT_CLOSE;
  return 0;
}

uint32_t CSerialPort::OpenAndConfigure(uint32_t port) {
  uint32_t r = Open(port);
  if (r == 0) {
    platform::Sleep(500);
    r = Configure();
  }
  // A port left open after a failed Configure would make the next Open return DAQ_ERR_PORT_IN_USE.
  // The first error is returned, whatever Close gives.
  if (r != 0 && serial_.IsOpen()) Close();
  return r;
}

}  // namespace kora
