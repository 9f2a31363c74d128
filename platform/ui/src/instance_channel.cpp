/*
 * Lets a starting program find an instance already running for the same name and folder, and hand
 * it a small fixed-size message over a local socket. InstanceChannel derives the socket path,
 * serialises start-up with a file lock and acts as the client; InstanceServer listens on such a
 * path and confirms each message it managed to deliver with one byte. The lock must be held from
 * the search for a running instance until Listen returns, or two starters could both decide to
 * become the server.
 */
#include "ui/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/text.h"

namespace ui {
namespace {

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Uses lstat, so a symbolic link is refused even when it leads to a suitable folder. Mode 0700
// passes; 0750 fails because 0750 & 077 leaves 050.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool EnsurePrivateFolder(const std::string& path) {
  // EEXIST is also reported for a file, a link or another user's folder, so the check below runs
  // whether or not mkdir created anything.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateFolder(path);
}

// The user of the process at the other end of a connected local socket.
bool PeerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == getuid();
}

// Fixes the byte order on the wire: 0x0201 is stored as 01 02 00 00, and GetLe32 reverses it.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Never returns a negative number, which poll would take as a wait without end. Less than a whole
// millisecond left counts as 0.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// True when no socket file is there, or nobody listens on it.
bool StaleOrAbsent(const std::string& path) {
  // The path needs room for its terminating zero, since size() + 1 bytes are copied into sun_path
  // below.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // Only a refused connection proves that the file has no listener. Other failures, such as EAGAIN
  // from a full backlog, count as live so that the socket is not removed.
  const bool stale = rc != 0 && errno == ECONNREFUSED;
  close(fd);
  return stale;
}

}  // namespace

// Returns an empty string when no folder with the required owner and mode can be had; callers must
// check for that.
std::string PrivateRuntimeFolder(const std::string& name) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (xdg != nullptr && *xdg == '/' && IsPrivateFolder(xdg)) {
    base = std::string(xdg) + "/" + name;
  } else {
    // The user id keeps the folders of different users apart in the shared /tmp.
    base = "/tmp/" + name + "-" + std::to_string(getuid());
  }
  return EnsurePrivateFolder(base) ? base : std::string();
}

InstanceChannel::InstanceChannel(const std::u16string& name, const std::string& scope, const std::string& folder) {
  if (folder.empty()) return;
  // One running instance per scope: the name with the folder it serves.
  std::error_code ec;
  // Resolves links and dots so that different spellings of one folder hash alike: without links,
  // /srv/a/../b and /srv/b give the same socket. The raw scope is used if that fails.
  auto root = std::filesystem::weakly_canonical(scope, ec);
  if (ec) root = scope;
  std::string slug;
  for (char c : platform::ToUtf8(name)) slug.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  if (slug.size() > 32) slug.resize(32);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(root.string())));
  std::string path = folder + "/" + slug + "-" + hash + ".sock";
  // sun_path holds 108 bytes on Linux. A full 32-character slug makes the file name, with its
  // slash, 55 characters, so folders up to 52 characters fit; beyond that the slug is dropped and
  // the hash alone names the socket.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) path = folder + "/" + hash + ".sock";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return;
  socketPath_ = path;
}

InstanceChannel::~InstanceChannel() { Unlock(); }

// Tries the lock every 20 ms until the timeout; a timeout of 0 still makes one attempt. After a
// timeout the descriptor stays open for the next call. The kernel drops the lock if the process
// dies, so a crash cannot block later starts.
bool InstanceChannel::LockStartup(int timeoutMs) {
  if (!valid()) return false;
  if (lockFd_ < 0) {
    const std::string lockPath = socketPath_ + ".lock";
    lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (RemainingMs(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void InstanceChannel::Unlock() {
  if (lockFd_ >= 0) {
    flock(lockFd_, LOCK_UN);
    close(lockFd_);
    lockFd_ = -1;
  }
}

int InstanceChannel::Connect() const {
  if (!valid()) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // Only an instance of our own user counts; the folder's mode already keeps others out.
  if (rc != 0 || !PeerIsSameUser(fd)) {
    // close may overwrite errno, and FindRunningInstance reads it afterwards to tell a busy
    // instance from an absent one.
    const int saved = rc != 0 ? errno : EPERM;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool InstanceChannel::FindRunningInstance() const {
  int fd = Connect();
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // A full queue of connections means an instance that is there but busy.
  return errno == EAGAIN;
}

// True means the server's deliver callback accepted the message. False does not prove the
// opposite, because the confirmation may arrive after the timeout, so sending again can deliver
// twice.
bool InstanceChannel::Post(const InstanceMessage& message, int timeoutMs) const {
  int fd = Connect();
  if (fd < 0) return false;
  uint8_t frame[kInstanceFrameBytes];
  PutLe32(frame, message.message);
  PutLe32(frame + 4, message.wParam);
  PutLe32(frame + 8, message.lParam);
  size_t sent = 0;
  while (sent < sizeof frame) {
    // Without MSG_NOSIGNAL, a server that has already closed the connection would end this process
    // with SIGPIPE instead of an error.
    ssize_t n = send(fd, frame + sent, sizeof frame - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    sent += size_t(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool confirmed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, RemainingMs(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    uint8_t ack = 0;
    ssize_t n = recv(fd, &ack, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    confirmed = n == 1 && ack == kInstanceAck;
    break;
  }
  close(fd);
  return confirmed;
}

InstanceServer::InstanceServer(std::string socketPath, std::vector<InstanceMessage> accepted, Deliver deliver)
    : path_(std::move(socketPath)), accepted_(std::move(accepted)), deliver_(std::move(deliver)) {}

InstanceServer::~InstanceServer() {
  if (server_ != nullptr) server_->close();  // also removes the socket file
}

bool InstanceServer::IsAccepted(const InstanceMessage& message) const {
  for (const InstanceMessage& m : accepted_)
    if (m == message) return true;
  return false;
}

bool InstanceServer::Listen() {
  if (path_.empty()) return false;
  if (server_ == nullptr) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(16);
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] { OnNewConnection(); });
  }
  if (server_->isListening()) return true;
  const QString path = QString::fromStdString(path_);
  // The caller holds the start-up lock. A socket left here is replaced only when nobody listens on
  // it any more (an instance that crashed); a live one, however busy, is never taken over.
  if (!StaleOrAbsent(path_)) return false;
  QLocalServer::removeServer(path);
  return server_->listen(path);
}

bool InstanceServer::listening() const { return server_ != nullptr && server_->isListening(); }

void InstanceServer::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsSameUser(int(socket->socketDescriptor()))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    // A client that never completes its message is dropped rather than kept forever.
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
    // Bytes that arrived before readyRead was connected may raise no further signal, so they are
    // looked at here.
    if (socket->bytesAvailable() > 0) OnReadable(socket);
  }
}

void InstanceServer::OnReadable(QLocalSocket* socket) {
  // A partial frame stays in the socket's buffer until a later readyRead completes it. The
  // property stops extra bytes or a repeated signal from delivering a second message on the same
  // connection.
  if (socket->property("handled").toBool() || socket->bytesAvailable() < qint64(kInstanceFrameBytes)) return;
  socket->setProperty("handled", true);
  uint8_t frame[kInstanceFrameBytes];
  if (socket->read(reinterpret_cast<char*>(frame), sizeof frame) != qint64(sizeof frame)) {
    socket->abort();
    return;
  }
  const InstanceMessage message{GetLe32(frame), GetLe32(frame + 4), GetLe32(frame + 8)};
  bool queued = false;
  // Only messages equal to an entry in the accepted list reach the callback, and its result
  // decides whether the confirmation is sent.
  if (IsAccepted(message) && deliver_) queued = deliver_(message);
  if (queued) {
    const char ack = char(kInstanceAck);
    socket->write(&ack, 1);
    socket->flush();
  }
  // Pending bytes are written before the socket closes. A client whose message was refused sees
  // the end of the stream, so its Post returns false without waiting out the timeout.
  socket->disconnectFromServer();
}

}  // namespace ui
