// How two starts of one program find each other, and what the second may tell the first.
//
// The running instance listens on a local socket named after what a second start looks it up by (a
// window class or mutex name) and what one instance serves (the handheld's device root, the
// desktop's own folder), in a per-user folder that only the user can enter. A later start connects
// and hands over one message (number, wParam, lParam as three little-endian 32-bit words); the
// running instance takes only the messages its program lists, only from the same user, and confirms
// each with one byte.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace ui {

inline constexpr size_t kInstanceFrameBytes = 12;
inline constexpr uint8_t kInstanceAck = 1;

struct InstanceMessage {
  uint32_t message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  bool operator==(const InstanceMessage&) const = default;
};

// The private folder for a program's sockets: $XDG_RUNTIME_DIR/<name>, else /tmp/<name>-<uid>;
// created with mode 0700 and refused (empty path) when it is not a folder owned by this user and
// closed to everyone else.
std::string PrivateRuntimeFolder(const std::string& name = "orvalis");

// One program's socket for one scope, and the start-up lock beside it.
class InstanceChannel {
 public:
  // `name`: the window class or mutex name; `scope`: what one running instance serves (a folder,
  // compared after resolving links); `folder`: the per-user socket folder (empty: no channel).
  InstanceChannel(const std::u16string& name, const std::string& scope, const std::string& folder = PrivateRuntimeFolder());
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // False when no private folder could be had; then nothing is found and nobody listens.
  bool valid() const { return !socketPath_.empty(); }
  const std::string& socketPath() const { return socketPath_; }

  // Serialises the starts from the look-up until the new instance listens, so two simultaneous
  // starts never both become the running instance. Gives up waiting after timeoutMs (a start that
  // hangs must not block every later one). Unlock also happens in the destructor.
  bool LockStartup(int timeoutMs);
  void Unlock();

  // True when an instance of the same user answers on the socket.
  bool FindRunningInstance() const;

  // Hands a message to the running instance; true once it confirmed having queued it.
  bool Post(const InstanceMessage& message, int timeoutMs = 3000) const;
  bool Post(uint32_t message, uint32_t wParam, uint32_t lParam, int timeoutMs = 3000) const {
    return Post(InstanceMessage{message, wParam, lParam}, timeoutMs);
  }

 private:
  int Connect() const;
  std::string socketPath_;
  int lockFd_ = -1;
};

// The running instance's end. `deliver` receives each accepted message on the GUI thread and
// returns whether it was queued (only then is it confirmed).
class InstanceServer : public QObject {
 public:
  using Deliver = std::function<bool(const InstanceMessage&)>;
  InstanceServer(std::string socketPath, std::vector<InstanceMessage> accepted, Deliver deliver);
  ~InstanceServer() override;

  // Replaces a socket that nobody answers on (a crashed instance's) and listens. Call while holding
  // the start-up lock.
  bool Listen();
  bool listening() const;
  const std::string& socketPath() const { return path_; }

  // Whether a message is one of those a second start may send (exactly, parameters included).
  bool IsAccepted(const InstanceMessage& message) const;

 private:
  void OnNewConnection();
  void OnReadable(QLocalSocket* socket);
  std::string path_;
  std::vector<InstanceMessage> accepted_;
  Deliver deliver_;
  QLocalServer* server_ = nullptr;
};

}  // namespace ui
