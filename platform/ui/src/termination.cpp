/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls of one callback, made from the Qt event loop instead
 * of signal context. A blocked signal stays pending until the signalfd notifier reads it; an
 * unblocked one runs OnSignal, which wakes the second notifier through a pipe. Both paths end in
 * Request(), and the state is global, so a new install replaces the previous one.
 */
#include "ui/termination.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace ui {

namespace {
const int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

int g_requestPipe[2] = {-1, -1};
int g_signalFd = -1;
QSocketNotifier* g_requestNotifier = nullptr;
QSocketNotifier* g_signalNotifier = nullptr;
std::function<void()> g_onRequest;
struct sigaction g_previous[3];

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// Only write() is called, which POSIX permits in a handler, and errno is restored for the
// interrupted code. If the pipe is full the byte is dropped, but those already queued still wake
// the reader.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_requestPipe[1], &byte, 1);
  errno = saved;
}

void Request() {
  if (g_onRequest) g_onRequest();
}
}  // namespace

// New threads inherit the mask, so call this before starting them.
void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool InstallTerminationRequestHandler(std::function<void()> onRequest) {
  RemoveTerminationRequestHandler();
  const sigset_t set = TerminationSignals();
  g_signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (g_signalFd < 0) return false;
  if (pipe2(g_requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_requestPipe[0] = g_requestPipe[1] = -1;
    close(g_signalFd);
    g_signalFd = -1;
    return false;
  }
  g_onRequest = std::move(onRequest);
  g_signalNotifier = new QSocketNotifier(g_signalFd, QSocketNotifier::Read);
  QObject::connect(g_signalNotifier, &QSocketNotifier::activated, [] {
    signalfd_siginfo info;
    // Signals drained in one pass collapse into a single request.
    bool any = false;
    while (read(g_signalFd, &info, sizeof info) == ssize_t(sizeof info)) any = true;
    if (any) Request();
  });
  g_requestNotifier = new QSocketNotifier(g_requestPipe[0], QSocketNotifier::Read);
  QObject::connect(g_requestNotifier, &QSocketNotifier::activated, [] {
    char drain[64];
    while (read(g_requestPipe[0], drain, sizeof drain) > 0) {
    }
    Request();
  });
  // Handlers go in last, when the pipe they write to exists.
  for (int i = 0; i < 3; ++i) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &sa, &g_previous[i]);
  }
  return true;
}

void RemoveTerminationRequestHandler() {
  // g_signalFd doubles as the installed flag, making repeated removal harmless.
  if (g_signalFd < 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  delete g_signalNotifier;
  g_signalNotifier = nullptr;
  delete g_requestNotifier;
  g_requestNotifier = nullptr;
  g_onRequest = nullptr;
  close(g_signalFd);
  g_signalFd = -1;
  close(g_requestPipe[0]);
  close(g_requestPipe[1]);
  g_requestPipe[0] = g_requestPipe[1] = -1;
}

}  // namespace ui
