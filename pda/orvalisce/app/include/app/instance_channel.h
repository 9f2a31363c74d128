// How two starts of the handheld program on one device find each other: the running instance
// listens on a local socket whose name comes from its window class and the device root, in a
// folder of the user's runtime directory that only the user can enter. A later start connects to
// it and hands over one window message (number, wParam, lParam as three little-endian 32-bit
// words); the running instance takes only the messages a second start may send, only from the same
// user, and confirms each with one byte.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;

inline constexpr size_t kInstanceFrameBytes = 12;
inline constexpr uint8_t kInstanceAck = 1;

// The socket of a window class on this machine's device root, and the start-up lock beside it.
class InstanceChannel {
 public:
  explicit InstanceChannel(const std::u16string& className);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // False when no private runtime folder could be had; then nothing is found and nobody listens.
  bool valid() const { return !socketPath_.empty(); }
  const std::string& socketPath() const { return socketPath_; }

  // Serialises the starts on this device from the look-up until the new instance listens, so two
  // simultaneous starts never both become the running instance. Gives up waiting after timeoutMs
  // (a start that hangs must not block every later one). Unlock also happens in the destructor.
  bool LockStartup(int timeoutMs);
  void Unlock();

  // The stand-in for finding the running instance's window: true when an instance of the same
  // user answers on the socket.
  bool FindRunningInstance() const;

  // Posts a message to the running instance; true once it confirmed having queued it.
  bool Post(uint32_t message, uint32_t wParam, uint32_t lParam, int timeoutMs = 3000) const;

 private:
  int Connect() const;
  std::string socketPath_;
  int lockFd_ = -1;
};

// The private folder for the program's sockets: $XDG_RUNTIME_DIR/orvalis, else /tmp/orvalis-<uid>;
// created with mode 0700 and refused (empty path) when it is not a folder owned by this user and
// closed to everyone else.
std::string PrivateRuntimeFolder();

// The running instance's end of the channel. `deliver` receives each accepted message on the GUI
// thread and returns whether it was queued.
class InstanceServer : public QObject {
 public:
  using Deliver = std::function<bool(uint32_t message, uint32_t wParam, uint32_t lParam)>;
  InstanceServer(std::string socketPath, Deliver deliver);
  ~InstanceServer() override;

  // Replaces a socket that nobody answers on (a crashed instance's) and listens. Call while holding
  // the start-up lock.
  bool Listen();
  bool listening() const;

  // Messages that a second start may send: the activation request and the two reload keywords.
  static bool IsAcceptedMessage(uint32_t message, uint32_t wParam, uint32_t lParam);

 private:
  void OnNewConnection();
  void OnReadable(QLocalSocket* socket);
  std::string path_;
  Deliver deliver_;
  QLocalServer* server_ = nullptr;
};
