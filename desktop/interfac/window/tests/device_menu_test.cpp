// The Device menu from the window: its commands reach the handheld program through the device
// stand-in, and the installation's wait for the program file keeps the window responsive, shows it
// busy and ends on Cancel Transfer.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "device/remote_device.h"
#include "device_operations.h"
#include "interfac/device_access.h"
#include "interfac/interface_dlg.h"
#include "interfac/window_rules.h"
#include "ui/dialog_service.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace device_menu_test {

namespace fs = std::filesystem;
using namespace window_rules;

namespace {

class DeviceMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    g_cancelTransfer = 0;
    root_ = desktop.base() / "device";
    fs::create_directories(root_ / "Orvalis");
    setenv("ORVALIS_DEVICE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    CloseDeviceConnection();
    std::ofstream(root_ / "stop") << "";
    for (int i = 0; i < 300 && device::ProcessDevice()->RunningPrograms() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string Started() {
    std::ifstream in(root_ / "started.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TestDesktop desktop;
  fs::path root_;
  ui::ScriptedAnswerer answers;
};

}  // namespace

TEST_F(DeviceMenuTest, LaunchAndShutdownFromTheMenu) {
  std::ofstream(root_ / ".device.ini") << "[programs]\norvalisce.exe=" << HANDHELD_STAND_IN << "\n";
  std::ofstream(root_ / "Orvalis" / "orvalisce.exe") << "program";
  DeviceUtilityOperations ops{0};
  CInterfaceDlg window(0, ops);
  ops.Attach(window);
  window.show();
  window.SelectCommPort(0);

  answers.boxAnswers = {ui::kBoxOk, ui::kBoxOk};
  window.OnCommand(cmd::kLaunchDeviceSoftware);
  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(answers.boxes[1].text.toStdString(), "Device software has been launched.");
  EXPECT_EQ(answers.boxes[1].caption.toStdString(), "Orvalis");
  EXPECT_FALSE(window.busy());
  ASSERT_TRUE(WaitUntil([&] { return Started() == "0|\n"; })) << Started();

  answers.boxAnswers = {ui::kBoxYes, ui::kBoxOk, ui::kBoxOk};
  window.OnCommand(cmd::kShutdownDeviceSoftware);
  ASSERT_EQ(answers.boxes.size(), 5u);
  EXPECT_EQ(answers.boxes[4].text.toStdString(), "Device software has been shutdown.");
  EXPECT_FALSE(window.busy());
  ASSERT_TRUE(WaitUntil([&] { return Started() == "0|\n1|TERMINATEOV3\n"; })) << Started();
  ops.Detach();
}

// The status line says what the last command did or found, not what an earlier one left there: a
// Cal Check retrieval that finds no results says so (it cancelled nothing), and Shutdown and
// Launch each say what became of the handheld program. The commands chosen from the real menus.
TEST_F(DeviceMenuTest, TheStatusLineSaysWhatTheLastCommandDidOrFound) {
  std::ofstream(root_ / ".device.ini") << "[programs]\norvalisce.exe=" << HANDHELD_STAND_IN << "\n";
  std::ofstream(root_ / "Orvalis" / "orvalisce.exe") << "program";
  fs::create_directories(root_ / "Storage Card");
  const struct {
    const char* menu;
    const char* item;
    std::vector<int> answers;  // the questions before the command's own message
    const char* status;
  } steps[] = {
      {"&Retrieve", "&Cal Check", {}, "No calibration check results are present on Orvalis device.\r\nReady..."},
      {"De&vice", "&Shutdown Device Software", {ui::kBoxYes, ui::kBoxOk}, "Device software has been shutdown.\r\nReady..."},
      {"De&vice", "&Launch Device Software", {ui::kBoxOk}, "Device software has been launched.\r\nReady..."},
      {"&Retrieve", "&Test Results", {}, "No test results are present on Orvalis device.\r\nReady..."},
  };
  std::vector<std::string> statuses;
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    for (const auto& step : steps) {
      answers.boxes.clear();
      answers.boxAnswers.assign(step.answers.begin(), step.answers.end());
      answers.boxAnswers.push_back(ui::kBoxOk);
      MenuByMouse(&utility, step.menu, step.item);
      WaitUntil([&] { return utility.statusText() == step.status; }, 20000);
      statuses.push_back(utility.statusText());
      EXPECT_EQ(answers.boxes.size(), step.answers.size() + 1) << step.item;
    }
  });
  ASSERT_EQ(statuses.size(), std::size(steps));
  for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], steps[i].status) << steps[i].item;
}

TEST_F(DeviceMenuTest, TheWaitShowsTheWindowBusyAndEndsOnCancel) {
  RecordingOperations ops;
  CInterfaceDlg window(0, ops);
  window.show();
  // Done on the third look, the window busy meanwhile.
  int looks = 0;
  bool busyWhileWaiting = false;
  bool cancelled = true;
  EXPECT_TRUE(window.WaitUntilDone(
      [&] {
        busyWhileWaiting = window.busy() && window.cancelButton()->isEnabled();
        return ++looks == 3;
      },
      5000, 20, &cancelled));
  EXPECT_TRUE(busyWhileWaiting);
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(window.busy());

  // Cancel Transfer while it waits.
  QTimer::singleShot(200, &window, [&] { window.OnCommand(cmd::kCancelTransfer); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(window.WaitUntilDone([] { return false; }, 10000, 200, &cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(window.busy());

  // The time running out.
  EXPECT_FALSE(window.WaitUntilDone([] { return false; }, 300, 50, &cancelled));
  EXPECT_FALSE(cancelled);
}

}  // namespace device_menu_test
