// A stand-in for the utility's library: it writes each call the launcher makes into the file named
// by ORVALIS_STUB_LOG, and its OpenInterface runs the host's events until a file of that name with
// ".quit" added appears.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
void Log(const char* what) {
  const char* file = std::getenv("ORVALIS_STUB_LOG");
  if (file == nullptr) return;
  std::ofstream(file, std::ios::app) << what << "\n";
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int SetRTDMode() {
  Log("rtd");
  return 1;
}

#ifndef STUB_WITHOUT_OPEN_INTERFACE
extern "C" __attribute__((visibility("default"))) int OpenInterface() {
  Log("open");
  const char* file = std::getenv("ORVALIS_STUB_LOG");
  const std::string quit = std::string(file ? file : "") + ".quit";
  QElapsedTimer clock;
  clock.start();
  while (!std::filesystem::exists(quit) && clock.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  Log("closed");
  return 1;
}
#endif

extern "C" __attribute__((visibility("default"))) int BringInterfaceToFront() {
  Log("front");
  return 1;
}
