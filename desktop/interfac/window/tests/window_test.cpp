// The main window driven without clicking: the gray-out rules, the dispatcher, the progress
// protocol, the result reports, the settings it reads and writes, the exit sequence, the lock, and
// what Enter and Esc do. Boxes are answered by the shared scripted answerer.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <set>

#include "interfac/about_dlg.h"
#include "interfac/device_access.h"
#include "interfac/interface_dlg.h"
#include "interfac/transfer_window.h"
#include "interfac/window_rules.h"
#include "ui/dialog_service.h"
#include "ui/gui_bridge.h"
#include "window_fixture.h"

namespace window_test {

using namespace window_rules;

// The host's lines, as the launcher would export them, so the About box has something to show.
extern "C" const char* OrvalisHostString(int id) {
  // Each id has its own text so that the About box test can tell in which order the lines are
  // drawn; other ids give an empty string.
  switch (id) {
    case 137: return "line 137";
    case 138: return "line 138";
    case 139: return "line 139";
    case 140: return "line 140";
    case 151: return "line 151";
    default: return "";
  }
}
extern "C" const char* OrvalisHostFileVersion() { return "9.8.7.6"; }

namespace {

// A window opened by a test is a local of the test body, so it is destroyed before these members.
// That order matters because the window calls into ops, and a test may change ops while the window
// is open.
class WindowTest : public ::testing::Test {
 protected:
  // The Qt application has to exist before a widget is created. The cancel flag is global to the
  // process, so a value left by an earlier test would otherwise carry over into this one.
  void SetUp() override {
    EnsureQtApp();
    g_cancelTransfer = 0;
  }
  // The caller owns the window. Windows opened in the same test share ops and the settings folder,
  // so what one of them records or saves is visible to the next.
  std::unique_ptr<CInterfaceDlg> Open(int edition = 0) {
    auto w = std::make_unique<CInterfaceDlg>(edition, ops);
    w->show();
    return w;
  }
  // Runs what the window's bridge has queued.
  static void Drain(CInterfaceDlg& w) { w.bridge()->RunPending(); }

  TestDesktop desktop;
  RecordingOperations ops;
  ui::ScriptedAnswerer answers;
};

std::string Utf8(const QString& s) { return s.toStdString(); }

}  // namespace

// Edition 1 puts "TC" in the title, and edition 0, opened at the end, leaves it out.
TEST_F(WindowTest, OpensReadyIdleLockedWithItsControls) {
  auto w = Open(1);
  EXPECT_EQ(Utf8(w->windowTitle()), "Orvalis TC Connection Utility");
  EXPECT_EQ(w->statusText(), "Ready for next action...");
  EXPECT_TRUE(w->locked());
  EXPECT_FALSE(w->busy());
  // isVisible() is also false for a child of a hidden window. Open() has already shown the window,
  // so false here means that the bar itself is hidden.
  EXPECT_FALSE(w->overallProgress()->isVisible());
  EXPECT_FALSE(w->fileProgress()->isVisible());
  EXPECT_FALSE(w->cancelButton()->isEnabled());
  EXPECT_EQ(Utf8(w->cancelButton()->text()), "&Cancel Transfer");
  // The item names what choosing it would do, not the present state: a locked window offers to
  // unlock.
  EXPECT_EQ(Utf8(w->action(cmd::kToggleLock)->text()), "Un&lock");
  QStringList titles;
  for (QAction* a : w->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles.join('|').toStdString(), "&File|&Communications|&Security|&Download|&Retrieve|De&vice|&Window|&Help");
  EXPECT_EQ(Utf8(w->communicationsMenu()->actions().at(2)->text()), "Version &2");
  // The ten entries are the serial ports, with ids running from kCom1 to kCom1 + 9.
  EXPECT_EQ(w->versionTwoMenu()->actions().size(), 10);
  EXPECT_EQ(Open(0)->windowTitle().toStdString(), "Orvalis Connection Utility");
}

TEST_F(WindowTest, EnterNeverClosesAndEscIsCancelTransfer) {
  auto w = Open();
  // The events are sent straight to the window, without going through keyboard focus, and are
  // handled before sendEvent returns, so the checks can follow at once.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &press);
  }
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(g_cancelTransfer.load(), 0);
  EXPECT_TRUE(ops.calls.empty());

  // While a device-link transfer runs, Esc has two effects: it sets the global flag and it calls
  // the operation that cancels the transfer. The window stays open.
  ops.remoteRunning = true;
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &esc);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(g_cancelTransfer.load(), 1);
  EXPECT_EQ(ops.calls, std::vector<std::string>{"cancel remote"});

  // Without a device-link transfer only the flag is set (the serial session reads it itself).
  ops.calls.clear();
  ops.remoteRunning = false;
  // The Esc above left the flag at 1, so without this reset the check after the click would pass
  // even if the click did nothing.
  g_cancelTransfer = 0;
  // The window is idle, which leaves the button disabled, and click() does nothing on a disabled
  // button.
  w->cancelButton()->setEnabled(true);
  w->cancelButton()->click();
  EXPECT_EQ(g_cancelTransfer.load(), 1);
  EXPECT_TRUE(ops.calls.empty());
}

// Builds a new window for each of the 16 combinations of four conditions and compares the enabled
// state of each menu action with what the four sets below predict.
TEST_F(WindowTest, GrayOutRulesOverBusyLockedDeviceAndSerialMode) {
  // Grayed only while a transfer is busy; the lock, the device link and the serial mode make no
  // difference to these.
  const std::set<int> rule1 = {cmd::kDownloadWaferConfig, cmd::kRetrieveTestResults, cmd::kRetrieveCalCheck,
                               cmd::kRetrieveDataFile};
  // Grayed only by the lock, so they stay usable during a transfer.
  const std::set<int> rule2 = {cmd::kWindowTests, cmd::kWindowSystems, cmd::kWindowUsers, cmd::kChangePassword};
  // Grayed by a running transfer or by the lock, whichever holds.
  const std::set<int> rule3 = {cmd::kDownloadOhmFile,        cmd::kDownloadCalibration, cmd::kDownloadTestDefinition,
                               cmd::kDownloadSystemList,     cmd::kDownloadUserList,    cmd::kRetrieveUserList};
  // These also need the device link and device mode. Of the 16 combinations just one enables them:
  // mask 4, which is idle, unlocked, with the device and not serial.
  const std::set<int> rule4 = {cmd::kInstallSoftware, cmd::kLaunchDeviceSoftware, cmd::kShutdownDeviceSoftware,
                               cmd::kRetrieveSystemList};
  // Each bit of the mask is one condition. Mask 5, for example, is busy and device, but unlocked
  // and in device mode: the first, third and fourth sets are then grayed and the second is
  // enabled.
  for (int mask = 0; mask < 16; ++mask) {
    const bool busy = mask & 1, locked = mask & 2, device = mask & 4, serial = mask & 8;
    ops.deviceLink = device;
    auto w = Open();
    // A new window starts locked, so the unlocked cases need one toggle. It succeeds because
    // approveLock is true by default.
    if (!locked) w->ToggleLock();
    if (serial) w->SelectCommPort(3);
    // The argument says whether the window is idle, so false makes it busy.
    if (busy) w->SetTransferIdle(false);
    // The rules apply when a menu opens.
    w->menuBar()->actions().at(3)->menu()->aboutToShow();
    const std::string what = std::string(busy ? "busy" : "idle") + (locked ? " locked" : " unlocked") +
                             (device ? " device" : " no-device") + (serial ? " serial" : " device-mode");
    // A toggle that had not worked would make the item checks below fail in misleading ways, so
    // the test stops here instead.
    ASSERT_EQ(w->locked(), locked) << what;
    for (const Menu& m : MenuBar())
      for (const MenuItem& item : m.items) {
        // Entries without a positive id are skipped, as no action is looked up for them.
        if (item.id <= 0) continue;
        // An item that is in none of the sets keeps this value and so must be enabled in all 16
        // combinations. The sets share no item, so at most one of the assignments below applies.
        bool grayed = false;
        if (rule1.count(item.id)) grayed = busy;
        if (rule2.count(item.id)) grayed = locked;
        if (rule3.count(item.id)) grayed = busy || locked;
        if (rule4.count(item.id)) grayed = busy || locked || !device || serial;
        EXPECT_EQ(w->action(item.id)->isEnabled(), !grayed) << what << ": " << item.text;
      }
    // The Communications menu as a whole follows busy; its items stay as they are.
    EXPECT_EQ(w->communicationsMenu()->menuAction()->isEnabled(), !busy) << what;
    EXPECT_EQ(w->cancelButton()->isEnabled(), busy) << what;
  }
}

// Triggers the menu actions one after another and checks both which operation starts and how many
// boxes were asked on the way.
TEST_F(WindowTest, EveryMenuItemReachesItsOperation) {
  ops.approveLock = true;
  auto w = Open();
  w->ToggleLock();  // unlocked, so that nothing is grayed in device mode
  ops.calls.clear();
  // The answers are given in the order the boxes appear. Installing asks two questions: Yes then
  // OK starts job 11, Yes then Cancel starts nothing, and No ends it at the first box.
  const struct {
    int id;
    std::vector<int> boxAnswers;
    std::string call;  // empty: nothing starts
  } rows[] = {
      {cmd::kDownloadWaferConfig, {}, "job 5"},
      {cmd::kDownloadOhmFile, {}, "job 6"},
      {cmd::kDownloadCalibration, {}, "job 7"},
      {cmd::kDownloadUserList, {}, "job 8"},
      {cmd::kDownloadSystemList, {}, "job 9"},
      {cmd::kDownloadTestDefinition, {}, "job 10"},
      {cmd::kRetrieveDataFile, {}, "datalogs"},
      {cmd::kRetrieveCalCheck, {}, "history 1"},
      {cmd::kRetrieveSystemList, {}, "history 3"},
      {cmd::kRetrieveUserList, {}, "history 2"},
      {cmd::kRetrieveTestResults, {}, "history 0"},
      {cmd::kInstallSoftware, {ui::kBoxYes, ui::kBoxOk}, "job 11"},
      {cmd::kInstallSoftware, {ui::kBoxNo}, ""},
      {cmd::kInstallSoftware, {ui::kBoxYes, ui::kBoxCancel}, ""},
      {cmd::kLaunchDeviceSoftware, {ui::kBoxOk}, "start program"},
      {cmd::kLaunchDeviceSoftware, {ui::kBoxCancel}, ""},
      {cmd::kShutdownDeviceSoftware, {ui::kBoxYes, ui::kBoxOk}, "stop program"},
      {cmd::kShutdownDeviceSoftware, {ui::kBoxNo}, ""},
      {cmd::kWindowSystems, {}, "editor 0"},
      {cmd::kWindowTests, {}, "editor 1"},
      {cmd::kWindowUsers, {}, "editor 2"},
      {cmd::kChangePassword, {}, "change password"},
      {cmd::kWindowMain, {}, ""},
  };
  for (const auto& r : rows) {
    // Both records are emptied so that each row is judged on its own calls and boxes.
    ops.calls.clear();
    answers.boxes.clear();
    answers.boxAnswers.assign(r.boxAnswers.begin(), r.boxAnswers.end());
    w->action(r.id)->trigger();
    EXPECT_EQ(ops.calls, r.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.call})
        << w->action(r.id)->text().toStdString();
    // The box count must equal the number of answers. This shows that a No stops before the second
    // question, and that a row without answers asks nothing.
    EXPECT_EQ(answers.boxes.size(), r.boxAnswers.size()) << w->action(r.id)->text().toStdString();
  }
  // The device menu's boxes: texts and captions.
  answers.boxes.clear();
  answers.boxAnswers = {ui::kBoxYes, ui::kBoxOk};
  w->action(cmd::kShutdownDeviceSoftware)->trigger();
  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(Utf8(answers.boxes[0].text), "Are you sure you want to stop the Orvalis software on the device?");
  EXPECT_EQ(answers.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_EQ(Utf8(answers.boxes[1].text), "Ensure your Orvalis device is connected to this computer.");
  EXPECT_EQ(answers.boxes[1].buttons, ui::BoxButtons::OkCancel);
  EXPECT_EQ(Utf8(answers.boxes[1].caption), "Orvalis");
}

// Each mode has its own test for a running transfer: remoteRunning in device mode and
// serialRunning once a port is selected. Both lead to a box with the same caption and start
// nothing.
TEST_F(WindowTest, ASecondTransferIsRefusedInEitherMode) {
  auto w = Open();
  ops.remoteRunning = true;
  w->action(cmd::kDownloadWaferConfig)->trigger();
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(Utf8(answers.boxes[0].text), "Communications are already in progress");
  EXPECT_EQ(Utf8(answers.boxes[0].caption), "Please wait...");
  EXPECT_TRUE(ops.calls.empty());

  ops.remoteRunning = false;
  // Selecting a port other than 0 switches to serial mode, where the refusal must come from
  // serialRunning, since remoteRunning is now false.
  w->SelectCommPort(2);
  ops.serialRunning = true;
  w->Dispatch(op::kDownloadUserList);
  // The boxes were not cleared, so the second refusal is at index 1.
  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(Utf8(answers.boxes[1].caption), "Please wait...");
  EXPECT_TRUE(ops.calls.empty());
  // A refused start must leave the window idle; otherwise the transfer items would stay grayed
  // with nothing running.
  EXPECT_FALSE(w->busy());
}

TEST_F(WindowTest, SerialModeStartsTheSessionAndHasNoSystemListRetrieval) {
  auto w = Open();
  // Port numbers start at 1 while the offset from kCom1 starts at 0, so an offset of 3 selects
  // port 4.
  w->action(cmd::kCom1 + 3)->trigger();
  EXPECT_EQ(w->commPort(), 4);
  // The menu item is grayed in serial mode, so the operation is dispatched directly. The
  // dispatcher has to ignore it by itself, with neither a call nor a box.
  w->Dispatch(op::kRetrieveSystemList);
  EXPECT_TRUE(ops.calls.empty());
  EXPECT_TRUE(answers.boxes.empty());

  w->Dispatch(op::kRetrieveUserList);
  // The text holds the operation number first and the port second: operation 3 on port 4.
  EXPECT_EQ(ops.calls, std::vector<std::string>{"serial 3 on 4"});
  EXPECT_TRUE(w->busy());
  EXPECT_EQ(w->statusText(), "Initiating transfer");
  EXPECT_FALSE(w->communicationsMenu()->menuAction()->isEnabled());

  // A session that does not start leaves the window idle.
  auto idle = Open();
  idle->SelectCommPort(1);
  // The window goes busy only if the session reports that it started. A second window is used
  // because the first is still busy from the transfer above.
  ops.serialStarts = false;
  idle->Dispatch(op::kDownloadWaferConfig);
  EXPECT_FALSE(idle->busy());
  EXPECT_EQ(idle->statusText(), "Ready for next action...");
}

TEST_F(WindowTest, WithoutTheDeviceLinkBothNotInstalledMessages) {
  ops.deviceLink = false;
  auto w = Open();
  // A port is selected first so that the refused switch to device mode can be seen to keep it:
  // commPort() must still be 5 afterwards.
  w->SelectCommPort(5);
  w->action(cmd::kDeviceLink)->trigger();
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(Utf8(answers.boxes[0].text),
            "Windows CE Services are not installed.\nPlease consult your user's manual to install them.");
  EXPECT_EQ(Utf8(answers.boxes[0].caption), "Orvalis");
  EXPECT_EQ(w->commPort(), 5);

  // Port 0 is device mode. From there a retrieval without the link gives a different message from
  // the one for choosing the mode, and again nothing is started.
  w->SelectCommPort(0);
  w->action(cmd::kRetrieveDataFile)->trigger();
  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(Utf8(answers.boxes[1].text),
            "Microsoft Active Sync is not installed properly.\nPlease consult your user's manual to install it.");
  EXPECT_EQ(Utf8(answers.boxes[1].caption), "Orvalis");
  EXPECT_TRUE(ops.calls.empty());
}

// Posted codes are only queued and take effect when Drain() runs them, so each group of checks
// comes after a Drain().
TEST_F(WindowTest, ProgressCodesDriveBarsStatusAndIdle) {
  auto w = Open();
  // The arguments are the bytes done and the size of the current file, its number and the file
  // count, then the bytes done and the size of the whole job. The window takes ownership of the
  // record.
  auto record = [](int64_t done, int64_t size, int number, int count, int64_t jobDone, int64_t job) {
    return std::make_unique<TransferProgress>(TransferProgress{"a.cfg", done, size, number, count, jobDone, job});
  };
  w->SetTransferIdle(false);
  g_cancelTransfer = 1;
  w->PostTransferProgress(0, 0);
  Drain(*w);
  EXPECT_EQ(w->statusText(), "Initializing data transfer");

  // Code 2 carries the number of files. With 1 only the file bar appears; with 3 the overall bar
  // appears too, starting at 0.
  w->PostTransferProgress(2, 1);
  Drain(*w);
  EXPECT_TRUE(w->fileProgress()->isVisible());
  EXPECT_FALSE(w->overallProgress()->isVisible());  // one file: the file bar is the whole job
  w->PostTransferProgress(2, 3);
  Drain(*w);
  EXPECT_TRUE(w->overallProgress()->isVisible());
  EXPECT_EQ(w->overallProgress()->value(), 0);

  // The file is at 500 of 1000 and the job at 2500 of 5000, so both bars stand at 50.
  w->PostTransferProgress(3, 0, record(500, 1000, 2, 3, 2500, 5000));
  Drain(*w);
  EXPECT_EQ(w->fileProgress()->value(), 50);
  EXPECT_EQ(w->overallProgress()->value(), 50);
  EXPECT_EQ(w->statusText(), "Percent done: 50\r\nCurrent file: 500 bytes of 1000 total\r\nFilename:a.cfg\r\nFile 2 of 3");
  // Both sizes are 0 here, so no percentage can be calculated from them; code 4 must still put
  // both bars at 100.
  w->PostTransferProgress(4, 0, record(0, 0, 3, 3, 0, 0));
  Drain(*w);
  EXPECT_EQ(w->fileProgress()->value(), 100);
  EXPECT_EQ(w->overallProgress()->value(), 100);

  // Codes 5 to 8 end a transfer. 5 and 6 look the same to the user and leave the connection open,
  // while 7 and 8 close it. For code 8 the value is the error number: 3 has a text of its own, and
  // 5 is put into the general one.
  const struct {
    int code;
    int64_t value;
    const char* statusStart;
    bool closes;
  } ends[] = {
      {5, 100, "Transfer complete.\r\nReady...", false},
      {6, 100, "Transfer complete.\r\nReady...", false},
      {7, 0, "Transfer cancelled.\r\nReady...", true},
      {8, 3, "Unable to access the necessary file path on the PDA.", true},
      {8, 5, "Error 5 occured during file transfer.", true},
  };
  for (const auto& e : ends) {
    w->SetTransferIdle(false);
    // Shows both bars, as two files are announced, so that the checks below prove the end code hid
    // them.
    w->PostTransferProgress(2, 2);
    // Set beforehand to show that an end code clears the flag; left at 1, it would still be set
    // when the next transfer starts.
    g_cancelTransfer = 1;
    ops.calls.clear();
    w->PostTransferProgress(e.code, e.value);
    Drain(*w);
    // rfind with position 0 returns 0 only when the status begins with the expected text, so
    // anything that follows it is not checked.
    EXPECT_EQ(w->statusText().rfind(e.statusStart, 0), 0u) << e.code << ": " << w->statusText();
    EXPECT_FALSE(w->busy()) << e.code;
    EXPECT_FALSE(w->cancelButton()->isEnabled()) << e.code;
    EXPECT_FALSE(w->fileProgress()->isVisible()) << e.code;
    EXPECT_FALSE(w->overallProgress()->isVisible()) << e.code;
    EXPECT_EQ(g_cancelTransfer.load(), 0) << e.code;
    EXPECT_EQ(ops.calls, e.closes ? std::vector<std::string>{"close connection"} : std::vector<std::string>{})
        << e.code;
  }
  // Codes above 8 are ignored.
  w->SetTransferIdle(false);
  for (int code : {9, 12, 255}) w->PostTransferProgress(code, 100);
  Drain(*w);
  EXPECT_TRUE(w->busy());
  // The status still shows the last row of the table above, error 5, which proves that the ignored
  // codes did not touch it.
  EXPECT_EQ(w->statusText().rfind("Error 5", 0), 0u);

  // Records still queued when the window ends are freed with the dropped calls.
  w->PostTransferProgress(3, 0, record(1, 2, 1, 1, 1, 2));
  w->PostTransferProgress(4, 0, record(1, 2, 1, 1, 1, 2));
  w.reset();
}

// The expected texts come from ResultText() itself, so this test covers how a result is shown and
// not the wording.
TEST_F(WindowTest, ResultsBeepOrShowTheirTextThenTheStatusLine) {
  auto w = Open();
  for (int code = 0; code <= 38; ++code) {
    answers.boxes.clear();
    w->ReportTransferResult(code);
    const std::string text = ResultText(code);
    // These three results show no box. The other codes from 0 to 38 each show exactly one, with
    // the warning icon.
    if (code == 0 || code == 16 || code == 23) {
      EXPECT_TRUE(answers.boxes.empty()) << code;
    } else {
      ASSERT_EQ(answers.boxes.size(), 1u) << code;
      QString expected = QString::fromStdString(text);
      // The box gets plain line feeds, while the status line keeps the carriage returns, as the
      // last check of the loop shows.
      expected.replace("\r\n", "\n");
      EXPECT_EQ(answers.boxes[0].text, expected) << code;
      EXPECT_EQ(Utf8(answers.boxes[0].caption), "Orvalis Connection Utility") << code;
      EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::Warning) << code;
    }
    EXPECT_EQ(w->statusText(), text + "\r\nReady for next action...") << code;
  }
}

TEST_F(WindowTest, SettingsGiveTheModeAndFoldersAndExitWritesThemBack) {
  {
    // There is no settings file yet, so these are the defaults: device mode, and the desktop
    // folder with a trailing slash for both paths. Opening the window also creates the folder for
    // the settings.
    auto w = Open();
    EXPECT_EQ(w->commPort(), 0);
    EXPECT_TRUE(w->action(cmd::kDeviceLink)->isChecked());
    EXPECT_FALSE(w->versionTwoMenu()->menuAction()->isChecked());
    EXPECT_EQ(w->lastDataDir(), (desktop.base() / "desktop").string() + "/");
    EXPECT_EQ(w->lastCfgDir(), (desktop.base() / "desktop").string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(desktop.base() / "desktop/Veltrane/Orvalis"));
  }
  // A value that is not a number counts as 0, device mode. 11 is kept as the port although the
  // menu has no item for it, so no COM item is checked for that row.
  const struct {
    const char* value;
    int port;
    int checkedCom;  // 0: none
  } rows[] = {{"3", 3, 3}, {"10", 10, 10}, {"11", 11, 0}, {"abc", 0, 0}, {"1", 1, 1}};
  for (const auto& r : rows) {
    // The file is written before the window opens, because the port is checked straight after
    // opening.
    desktop.WriteIni(std::string("[Settings]\ncommport=") + r.value + "\n");
    auto w = Open();
    EXPECT_EQ(w->commPort(), r.port) << r.value;
    EXPECT_EQ(w->action(cmd::kDeviceLink)->isChecked(), r.port == 0) << r.value;
    // The submenu is marked for a port other than 0, so it is checked even for 11, where none of
    // its items is.
    EXPECT_EQ(w->versionTwoMenu()->menuAction()->isChecked(), r.port != 0) << r.value;
    for (int com = 1; com <= 10; ++com)
      EXPECT_EQ(w->action(cmd::kCom1 + com - 1)->isChecked(), com == r.checkedCom) << r.value << " COM" << com;
  }
  // Choosing a folder on drive B: is used, but the file keeps the folder from before.
  desktop.WriteIni("[Settings]\ncommport=0\nLastDataDir=/data/old/\nLastCfgDir=/cfg/old/\n");
  auto w = Open();
  EXPECT_EQ(w->lastDataDir(), "/data/old/");
  LastDataDir().Set("B:\\logs\\");
  LastCfgDir().Set("/cfg/new/");
  // Offset 6 is port 7, the value looked for in the file after the exit.
  w->action(cmd::kCom1 + 6)->trigger();
  w->action(cmd::kExit)->trigger();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), 0);
  // Read only after the exit, which is what writes the settings.
  const std::string ini = desktop.IniText();
  EXPECT_NE(ini.find("LastDataDir=/data/old/"), std::string::npos) << ini;
  EXPECT_NE(ini.find("LastCfgDir=/cfg/new/"), std::string::npos) << ini;
  EXPECT_NE(ini.find("commport=7"), std::string::npos) << ini;
}

// First each editor in turn refuses to close, which must keep the window open; then all three
// agree, and the window must wait for them before it ends.
TEST_F(WindowTest, ABusyEditorKeepsTheWindowOpenAndAWillingOneIsWaitedFor) {
  const struct {
    int editor;
    const char* message;
  } rows[] = {{0, "Unable to exit because the System Editor is busy."},
              {1, "Unable to exit because the Test Editor is busy."},
              {2, "Unable to exit because the User List Editor is busy."}};
  for (const auto& r : rows) {
    // Each row has its own operations so that only one editor is open. They are declared before
    // the window and therefore outlive it.
    RecordingOperations local;
    local.editorOpen[r.editor] = true;
    // An answer of 0 means that the editor refuses; the fake then leaves it open.
    local.abortAnswer[r.editor] = 0;
    desktop.WriteIni("[Settings]\ncommport=0\n");
    CInterfaceDlg w(0, local);
    w.show();
    answers.boxes.clear();
    // Differs from the 0 in the file, so that a save made before the refusal would show up as
    // commport=2.
    w.SelectCommPort(2);
    w.close();  // the close button is File > Exit
    EXPECT_TRUE(w.isVisible()) << r.message;
    ASSERT_EQ(answers.boxes.size(), 1u) << r.message;
    EXPECT_EQ(Utf8(answers.boxes[0].text), r.message);
    EXPECT_EQ(Utf8(answers.boxes[0].caption), "Information");
    EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::Information);
    EXPECT_EQ(desktop.IniText().find("commport=2"), std::string::npos);  // nothing saved
  }
  // All three open and willing: each is asked in turn, and the window ends once they have closed.
  RecordingOperations willing;
  // An editor that agrees is not gone at once: the fake reports it open for two more looks and
  // closed on the third. It tracks only one closing editor, so asking the next one before the
  // former has gone would leave the former open for good.
  for (bool& open : willing.editorOpen) open = true;
  CInterfaceDlg w(0, willing);
  w.show();
  answers.boxes.clear();
  w.action(cmd::kExit)->trigger();
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(willing.calls, (std::vector<std::string>{"abort 0", "abort 1", "abort 2"}));
  for (bool open : willing.editorOpen) EXPECT_FALSE(open);
}

TEST_F(WindowTest, TheLockChangesOnlyWhenApproved) {
  auto w = Open();
  // Kept as an image so that the picture can be compared by its pixels after the lock has changed
  // and changed back.
  const QImage lockedIcon = w->lockIcon()->pixmap().toImage();
  // The request is still made and recorded, but the refusal leaves the window locked.
  ops.approveLock = false;
  w->action(cmd::kToggleLock)->trigger();
  EXPECT_TRUE(w->locked());
  ops.approveLock = true;
  // A click on the icon does what the Security item does.
  QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The event is a button release sent directly to the icon; no press before it is needed.
  QApplication::sendEvent(w->lockIcon(), &press);
  EXPECT_FALSE(w->locked());
  EXPECT_EQ(Utf8(w->action(cmd::kToggleLock)->text()), "&Lock");
  EXPECT_NE(w->lockIcon()->pixmap().toImage(), lockedIcon);
  w->action(cmd::kToggleLock)->trigger();
  EXPECT_TRUE(w->locked());
  EXPECT_EQ(Utf8(w->action(cmd::kToggleLock)->text()), "Un&lock");
  EXPECT_EQ(w->lockIcon()->pixmap().toImage(), lockedIcon);
  // The refused attempt counts as well, so there are two unlock requests and then one to lock. The
  // operation receives the state before the change.
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"approve unlock", "approve unlock", "approve lock"}));
}

TEST_F(WindowTest, AboutBoxShowsTheHostsLinesAndVersionAndEndsOnAClick) {
  COVAboutDlg about;
  EXPECT_EQ(Utf8(about.windowTitle()), "About Orvalis Connection Utility");
  EXPECT_EQ(Utf8(about.versionText()), "Version 9.8.7.6");
  EXPECT_EQ(about.DrawnLines().join('|').toStdString(), "line 138|line 137|line 139|line 140|line 151|Version 9.8.7.6");
  EXPECT_EQ(about.size(), QSize(496, 335));
  about.show();
  // Converted to a fixed format so that pixel() below reads the same layout whatever the
  // platform's own format is.
  const QImage shot = about.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(shot.save(QString::fromStdString((ArtefactDir() / "interfac_about.png").string())));
  // The lines are drawn in dark blue below the picture's title.
  int blue = 0;
  for (int y = 240; y < 335; ++y)
    for (int x = 15; x < 200; ++x) {
      // Blue must be above 60 with red and green below 60. A pixel of (0, 0, 128) counts, while
      // black fails on blue and white fails on red and green.
      const QRgb c = shot.pixel(x, y);
      if (qBlue(c) > 60 && qRed(c) < 60 && qGreen(c) < 60) ++blue;
    }
  // Only a minimum number of pixels is required, so the exact shape of the letters does not
  // matter.
  EXPECT_GT(blue, 100);
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  // A press of the right button is used, which shows that closing does not depend on the left one.
  // The box ends as rejected.
  QApplication::sendEvent(&about, &click);
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Rejected);
}

TEST_F(WindowTest, ScreenshotOfTheMainWindow) {
  auto w = Open();
  w->SetTransferIdle(false);
  // Announcing three files makes the overall bar visible, so that the picture shows both bars.
  w->PostTransferProgress(2, 3);
  w->PostTransferProgress(3, 0, std::make_unique<TransferProgress>(TransferProgress{"w1.cfg", 1500, 6000, 2, 3, 7500, 18000}));
  Drain(*w);
  // Waits up to 20 seconds for the window to be exposed before the picture is taken.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 20000));
  const QImage shot = w->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString((ArtefactDir() / "interfac_main_window.png").string())));
  // 7500 of 18000 bytes is 41.67 percent, and the bar shows 41: the fraction is dropped, not
  // rounded.
  EXPECT_EQ(w->overallProgress()->value(), 41);
}

}  // namespace window_test
