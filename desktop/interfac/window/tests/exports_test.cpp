// The library's three exports as the launcher calls them: the edition each window opens in, and
// fronting the running window (nothing before it exists). One test, because the edition is the
// library's state for the life of the process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "interfac/device_access.h"

#include "interfac/interface_dlg.h"
#include "interfac/interfac_exports.h"
#include "window_fixture.h"

namespace exports_test {

namespace {

CInterfaceDlg* RunningWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = dynamic_cast<CInterfaceDlg*>(w); dlg != nullptr && dlg->isVisible()) return dlg;
  return nullptr;
}

// Runs OpenInterface; `inside` runs once its window shows, then the window is closed as File > Exit.
std::string OpenAndLook(const std::function<void(CInterfaceDlg&)>& inside) {
  std::string title;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    CInterfaceDlg* w = RunningWindow();
    if (w == nullptr) return;
    poll.stop();
    title = w->windowTitle().toStdString();
    inside(*w);
    w->close();
  });
  poll.start(20);
  EXPECT_EQ(OpenInterface(), 1);
  return title;
}

}  // namespace

TEST(Exports, TheEditionTitlesTheWindowAndFrontingNeedsARunningWindow) {
  EnsureQtApp();
  TestDesktop desktop;
  // Before any window: nothing to front.
  EXPECT_EQ(BringInterfaceToFront(), 1);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());

  EXPECT_EQ(OpenAndLook([](CInterfaceDlg&) {}), "Orvalis TC Connection Utility");
  EXPECT_EQ(RunningWindow(), nullptr);

  EXPECT_EQ(SetRTDMode(), 1);
  bool restored = false;
  EXPECT_EQ(OpenAndLook([&](CInterfaceDlg& w) {
              w.showMinimized();
              EXPECT_EQ(BringInterfaceToFront(), 1);
              restored = !w.isMinimized() && w.isVisible();
            }),
            "Orvalis Connection Utility");
  EXPECT_TRUE(restored);
  // The window has gone with OpenInterface; fronting does nothing again.
  EXPECT_EQ(BringInterfaceToFront(), 1);
  EXPECT_EQ(RunningWindow(), nullptr);
  // Its exit wrote the settings file.
  EXPECT_NE(desktop.IniText().find("commport=0"), std::string::npos);
}

// SIGTERM to the utility is File > Exit: the window ends through its exit sequence, which saves the
// settings (the file kept to its owner, as it holds the password's hash).
TEST(Exports, ARequestToEndFromOutsideEndsTheUtilityAsExitDoes) {
  EnsureQtApp();
  TestDesktop desktop;
  bool signalled = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (RunningWindow() == nullptr) return;
    poll.stop();
    LastDataDir().Set("/data/of/this/run/");
    signalled = ::kill(::getpid(), SIGTERM) == 0;
  });
  poll.start(20);
  EXPECT_EQ(OpenInterface(), 1);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(RunningWindow(), nullptr);
  EXPECT_NE(desktop.IniText().find("LastDataDir=/data/of/this/run/"), std::string::npos) << desktop.IniText();
  EXPECT_NE(desktop.IniText().find("commport=0"), std::string::npos);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(desktop.IniPath()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace exports_test
