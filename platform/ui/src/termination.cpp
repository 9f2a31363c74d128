#include "ui/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace ui {

namespace {
int g_requestPipe[2] = {-1, -1};
QSocketNotifier* g_requestNotifier = nullptr;
std::function<void()> g_onRequest;
struct sigaction g_previous[3];
const int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_requestPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

bool InstallTerminationRequestHandler(std::function<void()> onRequest) {
  RemoveTerminationRequestHandler();
  if (pipe2(g_requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_requestPipe[0] = g_requestPipe[1] = -1;
    return false;
  }
  g_onRequest = std::move(onRequest);
  g_requestNotifier = new QSocketNotifier(g_requestPipe[0], QSocketNotifier::Read);
  QObject::connect(g_requestNotifier, &QSocketNotifier::activated, [] {
    char drain[64];
    while (read(g_requestPipe[0], drain, sizeof drain) > 0) {
    }
    if (g_onRequest) g_onRequest();
  });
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
  if (g_requestPipe[0] < 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  delete g_requestNotifier;
  g_requestNotifier = nullptr;
  g_onRequest = nullptr;
  close(g_requestPipe[0]);
  close(g_requestPipe[1]);
  g_requestPipe[0] = g_requestPipe[1] = -1;
}

}  // namespace ui
