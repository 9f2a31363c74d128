// End to end, with the build's own programs only: the utility installs the build's installation
// package (the device_package target) on a device root, the card's installer (autorun) puts the
// handheld program in place and starts it from the device root, and the utility's Shutdown ends it.
// Then, with the handheld program running on that device root (its first instance in this process,
// whose window and users the test looks at), the utility's Launch reaches it and a user list that
// the utility downloads reaches it too: its log-on list shows the new users.
#include <gtest/gtest.h>

#include <QComboBox>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/orvalisce_app.h"
#include "app/second_start.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "device/remote_device.h"
#include "device_fixture.h"
#include "editors/user_file.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"
#include "interfac/installation.h"
#include "platform/device_programs.h"
#include "ui/instance_channel.h"

namespace installed_handheld_test {

namespace fs = std::filesystem;

namespace {

fs::path BuiltBeside(const std::string& name) { return fs::path(ProgramPath()).parent_path() / name; }

// The handheld programs that the device records as started and that still run.
std::vector<platform::StartedProgram> RunningHandhelds(const fs::path& root) {
  std::vector<platform::StartedProgram> out;
  for (const auto& p : platform::RunningStartedPrograms(root))
    if (p.name == "orvalisce.exe") out.push_back(p);
  return out;
}

// Whether a handheld program answers second starts on the current device root, as a second start
// finds it.
bool HandheldAnswers() { return ui::InstanceChannel(MainWindowClassName(), InstanceScope()).FindRunningInstance(); }

void WriteUsers(const fs::path& path, const std::vector<std::string>& names) {
  desktop::CUserFile file;
  ASSERT_TRUE(file.Open(path, true));
  file.WriteHeader();
  std::vector<desktop::CUserItem> users;
  for (const std::string& name : names) {
    desktop::CUserItem u;
    u.SetName(name);
    u.SetPIN(1, 2, 3, 4);
    users.push_back(u);
  }
  EXPECT_EQ(file.WriteUserList(users), 1);
  ASSERT_TRUE(file.Close());
}

std::vector<std::string> ComboItems(const QComboBox* combo) {
  std::vector<std::string> items;
  if (combo == nullptr) return items;
  for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
  return items;
}

// Each transfer job ends with its window; the next gets a fresh one.
int RunJob(int operation, const std::vector<std::string>& answer, std::vector<ScriptedWindow::Box>& boxes) {
  ScriptedWindow window;
  window.answers.push_back(answer);
  DeviceTransfers transfers(window);
  if (!transfers.BuildDownloadJob(operation)) return -1;
  if (!WaitUntil([&] { return window.WaitForEnd(0); }, 60000)) return -2;
  boxes = window.boxes;
  return window.Events().back().code;
}

}  // namespace

TEST(InstalledHandheld, TheUtilityInstallsStartsStopsAndFeedsTheBuildsHandheldProgram) {
  EnsureQtApp();
  TestDevice device;
  const fs::path root = device.root();
  const fs::path host = device.base() / "host";
  const fs::path package = BuiltBeside("Orvalis Device Software") / "Orvalis.ovp";
  ASSERT_TRUE(fs::exists(package)) << "the device_package target makes " << package;
  fs::create_directories(host);
  fs::create_directories(root / "Storage Card" / "Orvalis");
  // A handheld of the current kind, its device programs those of this build; no program installed.
  std::ofstream(root / ".device.ini") << "[programs]\norvalisce.exe=" << ProgramPath()
                                      << "\nautorun.exe=" << BuiltBeside("autorun").string() << "\n";
  WriteUsers(root / "Storage Card" / "Orvalis" / "userfile.usr", {"Operator"});

  // Install Software with the package: the installer copies the programs into \Orvalis and starts
  // the handheld program from there.
  std::vector<ScriptedWindow::Box> boxes;
  ASSERT_EQ(RunJob(kOpInstallSoftware, {package.string()}, boxes), kProgressComplete);
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(WaitUntil([&] { return RunningHandhelds(root).size() == 1 && HandheldAnswers(); }, 30000))
      << "the installed handheld program did not start";
  // The installer has copied the programs before it started the handheld program. The package is
  // made from the build's programs each time the tests are built: one that differs was left by an
  // earlier build (`device_package` makes it anew).
  ASSERT_TRUE(SameFileBytes(root / "Orvalis" / "orvalisce.exe", ProgramPath()));
  ASSERT_TRUE(SameFileBytes(root / "Orvalis" / "libKORAcomm.so", BuiltBeside("libKORAcomm.so")));
  const int installed = RunningHandhelds(root)[0].pid;
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(installed) + "/exe", ec), fs::path(ProgramPath()));

  // Shutdown ends it.
  {
    ScriptedWindow window;
    LaunchOrStopDeviceProgram(window, false);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Device software has been shutdown.");
  }
  ASSERT_TRUE(WaitUntil([&] { return RunningHandhelds(root).empty() && !HandheldAnswers(); }, 30000))
      << "Shutdown left the handheld program running";

  // The handheld program on the installed device, its window in this process.
  std::vector<uint32_t> received;
  AppInstance self;
  self.executable = ProgramPath();
  auto handheld = std::make_unique<COrvalisCeApp>();
  handheld->postQuit = [](int) {};
  handheld->messageObserver = [&](uint32_t m, uint64_t, int64_t) {
    if (m == WM_ORVALIS_ACTIVATE || m == WM_ORVALIS_NEW_USERS) received.push_back(m);
  };
  ASSERT_NE(handheld->ListenForSecondStarts(&self), 0);
  ASSERT_EQ(handheld->InitInstance(&self), 1);
  // The card's user list is read once the program has found its storage card.
  EXPECT_TRUE(WaitUntil([&] { return ComboItems(handheld->usersCombo) == std::vector<std::string>{"Guest", "Operator"}; },
                        30000));

  // Launch: the program started from the device root finds it running and brings it forward.
  {
    ScriptedWindow window;
    LaunchOrStopDeviceProgram(window, true);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Device software has been launched.");
  }
  EXPECT_TRUE(WaitUntil([&] { return !received.empty(); }, 30000));
  EXPECT_EQ(received, std::vector<uint32_t>{WM_ORVALIS_ACTIVATE});

  // A user list downloaded from the desktop: the running handheld reloads it and lists its users.
  received.clear();
  WriteUsers(host / "crew.usr", {"Alice Smith", "Bo Chen"});
  ASSERT_EQ(RunJob(kOpUserList, {(host / "crew.usr").string()}, boxes), kProgressComplete);
  EXPECT_TRUE(WaitUntil([&] {
    return ComboItems(handheld->usersCombo) == std::vector<std::string>{"Guest", "Alice Smith", "Bo Chen"};
  }, 30000)) << "the handheld lists " << ComboItems(handheld->usersCombo).size() << " entries";
  EXPECT_EQ(received, std::vector<uint32_t>{WM_ORVALIS_NEW_USERS});
  EXPECT_EQ(handheld->UserName(1), u"Alice Smith");

  handheld.reset();
  CloseDeviceConnection();
  EXPECT_TRUE(WaitUntil([] { return device::ProcessDevice()->RunningPrograms() == 0; }, 3000))
      << device::ProcessDevice()->RunningPrograms() << " program(s) of the device still run";
}

// A test that stops at a failed assertion leaves no program of its device running: the device ends
// them with the test, so none holds the test's output open after it.
TEST(InstalledHandheld, WhatATestStartsOnItsDeviceEndsWithTheTest) {
  pid_t pid = 0;
  uint64_t startTime = 0;
  {
    TestDevice device;
    const fs::path root = device.root();
    fs::create_directories(root / "Orvalis");
    std::ofstream(root / "Orvalis" / "orvalisce.exe") << "program";
    std::ofstream(root / ".device.ini") << "[programs]\norvalisce.exe=/bin/sleep\n";
    ASSERT_EQ(platform::StartDeviceProgram(root, "\\Orvalis\\orvalisce.exe", "600"), 0u);
    ASSERT_EQ(RunningHandhelds(root).size(), 1u);
    pid = RunningHandhelds(root)[0].pid;
    startTime = RunningHandhelds(root)[0].startTime;
  }
  EXPECT_TRUE(WaitUntil([&] { return platform::ProcessStartTime(pid) != startTime; }, 10000))
      << "the program started on the test's device still runs after the test";
}

}  // namespace installed_handheld_test
