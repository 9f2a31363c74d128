/*
 * Opens and closes the pseudo-terminal pair and manages the symbolic link that gives it a stable
 * name. The caller keeps the descriptors in a PtyLine and passes its slavePath as the link's
 * target, both to publish the link and to recognise it again on removal.
 */
#include "sim_line/pty_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace simline {

bool OpenRawPty(speed_t speed, PtyLine& line, std::string& error) {
  int mfd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (mfd < 0) {
    error = std::string("posix_openpt: ") + strerror(errno);
    return false;
  }
  char name[128] = {};
  if (grantpt(mfd) != 0 || unlockpt(mfd) != 0 || ptsname_r(mfd, name, sizeof name) != 0) {
    error = std::string("pseudo-terminal set-up: ") + strerror(errno);
    ::close(mfd);
    return false;
  }
  int sfd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (sfd < 0) {
    error = std::string("open ") + name + ": " + strerror(errno);
    ::close(mfd);
    return false;
  }
  termios t{};
  if (tcgetattr(sfd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(sfd, TCSANOW, &t);
  }
  // Filled in only after the pair is open, so a failure leaves the caller's line as it was.
  line.master = mfd;
  line.slaveHold = sfd;
  line.slavePath = name;
  return true;
}

void ClosePty(PtyLine& line) {
  if (line.master >= 0) ::close(line.master);
  if (line.slaveHold >= 0) ::close(line.slaveHold);
  // The -1 values make a second close harmless; slavePath stays, since Stop still compares the
  // link with it.
  line.master = line.slaveHold = -1;
}

bool PublishLink(const fs::path& link, const std::string& target, std::string& error) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) {
    error = "link " + link.string() + ": " + ec.message();
    return false;
  }
  // Errors name the link, never this temporary one beside it.
  fs::path tmp = link;
  tmp += ".new" + std::to_string(getpid());
  // A leftover of the same name would make create_symlink fail.
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  // The rename replaces an existing link atomically, so a program opening it finds the old target
  // or the new one.
  if (!ec) fs::rename(tmp, link, ec);
  if (ec) {
    error = "link " + link.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

void UnpublishLink(const fs::path& link, const std::string& target) {
  std::error_code ec;
  // symlink_status looks at the link itself, so one whose terminal is already gone is still
  // recognised.
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == fs::path(target))
    fs::remove(link, ec);
}

}  // namespace simline
