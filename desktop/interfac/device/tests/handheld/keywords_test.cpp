// End to end: a download of the user list and of the system list starts the real handheld program
// on the device with its keyword; that second start hands the keyword to the instance already
// running on the same device root, as on the handheld.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

#include "app/orvalisce_app.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "device/remote_device.h"
#include "device_fixture.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"

namespace keywords_test {

namespace fs = std::filesystem;

// Both list files are written and closed on the host before the handheld comes up. One in-process
// instance then serves both downloads, and the messages its observer records show which keyword
// reached it.
TEST(HandheldKeywords, DownloadedListsReachTheRunningHandheldProgram) {
  EnsureQtApp();
  TestDevice device;
  const fs::path host = device.base() / "host";
  fs::create_directories(host);
  fs::create_directories(device.root() / "Storage Card");
  fs::create_directories(device.root() / "Orvalis");
  // The text here is a placeholder: the description file below maps the name to the built program,
  // and that is what the device runs.
  std::ofstream(device.root() / "Orvalis" / "orvalisce.exe") << "device program";
  std::ofstream(device.root() / ".device.ini") << "[programs]\norvalisce.exe=" << ProgramPath() << "\n";

  desktop::CUserFile users;
  ASSERT_TRUE(users.Open(host / "crew.usr", true));
  users.WriteHeader();
  desktop::CUserItem u;
  u.SetName("Operator");
  users.WriteUserList({u});
  ASSERT_TRUE(users.Close());
  desktop::CTrackFile systems;
  ASSERT_TRUE(systems.Open(host / "plant.stm", true));
  systems.WriteHeader();
  desktop::TrackEntry t;
  t.system = desktop::CTrackItem("Track 1", "Maker", "Model", "");
  t.modules.push_back(desktop::CChuckItem("Chuck 1", "Etch", 100.0, 0.5, ""));
  systems.WriteTrackList({t});
  ASSERT_TRUE(systems.Close());

  // Declared before the instance because the observer holds a reference to it, so it outlives the
  // instance even when an assertion returns early.
  std::vector<uint32_t> received;
  AppInstance self;
  self.executable = ProgramPath();
  auto first = std::make_unique<COrvalisCeApp>();
  first->postQuit = [](int) {};
  first->messageObserver = [&](uint32_t m, uint64_t, int64_t) {
    if (m == WM_ORVALIS_NEW_USERS || m == WM_ORVALIS_NEW_SYSTEMS) received.push_back(m);
  };
  // The instance must be listening before the first download, or the program started on the device
  // would find none to hand its keyword to.
  ASSERT_NE(first->ListenForSecondStarts(&self), 0);
  ASSERT_EQ(first->InitInstance(&self), 1);

  struct Case {
    int operation;
    fs::path file;
    uint32_t message;
  } cases[] = {{kOpUserList, host / "crew.usr", WM_ORVALIS_NEW_USERS},
               {kOpSystemList, host / "plant.stm", WM_ORVALIS_NEW_SYSTEMS}};
  for (const auto& c : cases) {
    // Without this, the users message left from the first case would end the second case's wait at
    // once and stay in the compared list.
    received.clear();
    ScriptedWindow window;
    window.answers.push_back({c.file.string()});
    DeviceTransfers transfers(window);
    ASSERT_TRUE(transfers.BuildDownloadJob(c.operation));
    ASSERT_TRUE(WaitUntil([&] { return window.WaitForEnd(0); }, 10000));
    EXPECT_EQ(window.Events().back().code, kProgressComplete);
    // The message comes from a separately started process, so it may arrive after the job has
    // reported completion.
    EXPECT_TRUE(WaitUntil([&] { return !received.empty(); }, 10000)) << c.file;
    // The condition never holds, so this waits the full 100 ms; a second or wrong message arriving
    // in that time fails the exact comparison below.
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(received, std::vector<uint32_t>{c.message}) << c.file;
  }
  first.reset();
}

}  // namespace keywords_test
