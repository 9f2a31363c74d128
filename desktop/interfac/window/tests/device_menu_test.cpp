// The Device menu from the window: its commands reach the handheld program through the device
// stand-in, and the installation's wait for the program file keeps the window responsive, shows it
// busy and ends on Cancel Transfer or File > Exit. Driven through the real menus, boxes and file
// dialogs, the installation starts the installer it wrote, on the card its files went to, whatever
// card was pulled or put in while its dialog showed, and a command the program's end or File > Exit
// interrupts starts nothing afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "device/remote_device.h"
#include "device_operations.h"
#include "editors/test_def.h"
#include "environment_guard.h"
#include "interfac/device_access.h"
#include "interfac/interface_dlg.h"
#include "interfac/strings.h"
#include "interfac/window_rules.h"
#include "platform/device_description.h"
#include "platform/file.h"
#include "ui/dialog_service.h"
#include "ui/termination.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace device_menu_test {

namespace fs = std::filesystem;
using namespace window_rules;

namespace {

// The test's stand-in programs on the device asked to stop and waited for up to 3 s, so that no
// program of one case or test runs into the next; one that still runs then fails the test.
void StopTheDevicesPrograms(const fs::path& root) {
  std::ofstream(root / "stop") << "";
  EXPECT_TRUE(WaitUntil([] { return device::ProcessDevice()->RunningPrograms() == 0; }, 3000))
      << device::ProcessDevice()->RunningPrograms() << " program(s) of the device still run";
}

// The same once the connection is closed: what a test leaves behind.
void EndTheDevicesPrograms(const fs::path& root) {
  CloseDeviceConnection();
  StopTheDevicesPrograms(root);
}

// The utility's window on the device stand-in's operations, shown (and unlocked by the user when
// asked for), its operations let go of it when it goes.
enum class Unlocked { No, Yes };
struct ShownUtility {
  explicit ShownUtility(Unlocked unlocked) {
    ops.Attach(window);
    window.show();
    if (unlocked == Unlocked::Yes) Unlock(window);
  }
  ~ShownUtility() { ops.Detach(); }
  ShownUtility(const ShownUtility&) = delete;
  ShownUtility& operator=(const ShownUtility&) = delete;

  DeviceUtilityOperations ops{0};
  CInterfaceDlg window{0, ops};
};

class DeviceMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    g_cancelTransfer = 0;
    root_ = desktop.base() / "device";
    fs::create_directories(root_ / "Orvalis");
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
  }
  void TearDown() override {
    EndTheDevicesPrograms(root_);
    deviceRoot_.reset();
  }
  std::string Started() {
    std::ifstream in(root_ / "started.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TestDesktop desktop;
  fs::path root_;
  std::optional<EnvironmentGuard> deviceRoot_;
  ui::ScriptedAnswerer answers;
};

}  // namespace

TEST_F(DeviceMenuTest, LaunchAndShutdownFromTheMenu) {
  std::ofstream(root_ / ".device.ini") << "[programs]\norvalisce.exe=" << HANDHELD_STAND_IN << "\n";
  std::ofstream(root_ / "Orvalis" / "orvalisce.exe") << "program";
  ShownUtility utility(Unlocked::No);
  CInterfaceDlg& window = utility.window;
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

namespace {

// A user at the screen: each modal window that comes to the front is handed to the next step, in
// order; a step that cannot act on it yet (its window not yet active) is tried again at the next look.
class UserAtTheScreen {
 public:
  using Step = std::function<bool(QWidget*)>;  // true once it has acted
  explicit UserAtTheScreen(std::vector<Step> steps)
      : steps_(std::move(steps)), watcher_([this](QWidget* w) {
          if (next_ < steps_.size() && steps_[next_](w)) ++next_;
          return next_ == steps_.size();
        }) {}
  size_t stepsDone() const { return next_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  ModalWatcher watcher_;
};

// A click on a button of the box in front.
UserAtTheScreen::Step Press(QMessageBox::StandardButton which) {
  return [which](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || box->button(which) == nullptr) return false;
    Click(box->button(which));
    return true;
  };
}

// In the file dialog in front: `during` runs (something changes while the dialog shows), then the
// user types `names` into the dialog's name field and presses Enter.
UserAtTheScreen::Step Choose(const std::string& names, std::function<void()> during = {}) {
  return [names, during](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    // Keys typed before the window system has activated the dialog would reach none of its fields.
    if (dialog == nullptr || QApplication::activeWindow() != dialog) return false;
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name == nullptr) return false;
    if (during) during();
    Type(name, names.c_str());
    Key(name, Qt::Key_Return);
    return true;
  };
}

// The utility's own window and operations on a device root of the test's own, with real boxes and
// dialogs that the test answers with clicks and keys.
class DeviceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);  // real boxes and dialogs
    g_cancelTransfer = 0;
    root_ = desktop.base() / "device";
    host_ = desktop.base() / "host";
    fs::create_directories(root_);
    fs::create_directories(host_);
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
  }
  void TearDown() override {
    EndTheDevicesPrograms(root_);
    ui::RemoveTerminationRequestHandler();
    ui::ResumeDialogs();
    deviceRoot_.reset();
  }
  static void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Started() { return Read(root_ / "started.txt"); }
  // Until the window has handled the end of what the command started, if anything.
  static void WaitForIdle(CInterfaceDlg& window) {
    EXPECT_TRUE(WaitUntil([&] { return !window.busy(); }, 15000)) << window.statusText();
  }

  TestDesktop desktop;
  fs::path root_;
  fs::path host_;
  std::optional<EnvironmentGuard> deviceRoot_;
};

const std::string kVersion = "[Orvalis PDA]\nversion=5.2.4.2\n";

}  // namespace

// The installer that runs is the one the job wrote, on the card that received the files; a card
// pulled or put in while the package dialog shows changes which card that is, never the pairing.
// An older handheld's card pulled then does not come back as a plain folder of device memory, and
// an installer that cannot be started is a failed installation that says so.
TEST_F(DeviceCommandTest, InstallSoftwareStartsTheInstallerItWroteOnTheCardThatGotTheFiles) {
  const std::string arm = "[cards]\ncard1=Storage Card\ncard2=SD Card\n";
  const std::string older = "[system]\nmajor=5\nprocessor=MIPS\n";
  const std::string armPackage = "[PocketPC2003]\nnFiles=2\n"
                                 "sourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\ntargetDir1=\\2577\\\n"
                                 "overwrite1=true\nstoreOnFlash1=true\n"
                                 "sourcefile2=autorun.exe\ntargetfile2=autorun.exe\ntargetDir2=\\2577\\\n"
                                 "overwrite2=true\nstoreOnFlash2=true\n";
  const struct {
    const char* what;
    std::string system;
    std::vector<const char*> cards;  // mounted when the command starts
    const char* pulled;              // while the package dialog shows
    const char* putIn;
    std::string package;
    const char* landsOn;  // the card that gets the files (null: none)
    bool installerRuns;
    std::string status;
  } cases[] = {
      {"the first card pulled", arm, {"Storage Card", "SD Card"}, "Storage Card", nullptr, armPackage, "SD Card", true,
       InterfacString(228)},
      {"a card put in that comes first", arm, {"SD Card"}, nullptr, "Storage Card", armPackage, "Storage Card", true,
       InterfacString(228)},
      {"no installer in the package", arm, {"Storage Card"}, nullptr, nullptr,
       "[PocketPC2003]\nnFiles=1\nsourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\ntargetDir1=\\2577\\\n"
       "overwrite1=true\nstoreOnFlash1=true\n",
       "Storage Card", false,
       "Unable to start \\Storage Card\\2577\\autorun.exe on the Orvalis device (CE Error: 2).\r\nThe files were "
       "copied.\r\nReady..."},
      {"an older handheld's card pulled", older, {"Storage Card"}, "Storage Card", nullptr,
       "[PocketPC]\nnFiles=2\n"
       "sourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\ntargetDir1=\\Storage Card\\Orvalis\\Executables\\\n"
       "overwrite1=true\n"
       "sourcefile2=autorun.exe\ntargetfile2=autorun.exe\ntargetDir2=\\Storage Card\\4000\\\noverwrite2=true\n",
       nullptr, false, InterfacString(277)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directories(root_);
    Put(root_ / ".device.ini", c.system + "[programs]\norvalisce.exe=" + HANDHELD_STAND_IN +
                                   "\nautorun.exe=" + HANDHELD_STAND_IN + "\n");
    for (const char* card : c.cards) fs::create_directories(root_ / card);
    const fs::path ovp = host_ / "pkg" / "orvalis.ovp";
    Put(ovp, kVersion + c.package);
    for (const char* folder : {"SetP2003", "SetP"}) {
      Put(host_ / "pkg" / folder / "orvalisce.exe", "new program");
      Put(host_ / "pkg" / folder / "autorun.exe", "new installer");
    }

    ShownUtility utility(Unlocked::Yes);
    CInterfaceDlg& window = utility.window;
    {
      UserAtTheScreen user({Press(QMessageBox::Yes), Press(QMessageBox::Ok), Choose(ovp.string(), [&] {
                              if (c.pulled != nullptr) fs::remove_all(root_ / c.pulled);
                              if (c.putIn != nullptr) fs::create_directories(root_ / c.putIn);
                            })});
      MenuByMouse(&window, "De&vice", "&Install Software");
      EXPECT_EQ(user.stepsDone(), 3u);
    }
    WaitForIdle(window);
    EXPECT_EQ(window.statusText(), c.status);
    if (c.landsOn != nullptr) {
      EXPECT_EQ(Read(root_ / c.landsOn / "2577" / "orvalisce.exe"), "new program");
    }
    for (const char* card : {"Storage Card", "SD Card"}) {
      if (c.landsOn != nullptr && std::string(card) == c.landsOn) continue;
      EXPECT_FALSE(fs::exists(root_ / card / "2577")) << card;
    }
    if (c.pulled != nullptr) {
      EXPECT_FALSE(fs::exists(root_ / c.pulled)) << "the pulled card came back as a folder";
    }
    if (c.installerRuns) {
      EXPECT_TRUE(WaitUntil([&] { return Started().find("1|install\n") != std::string::npos; }, 15000)) << Started();
    } else {
      EXPECT_EQ(Started().find("install"), std::string::npos) << Started();
    }
    StopTheDevicesPrograms(root_);
  }
}

// File > Exit while the installation waits for the handheld program's file ends the wait as Cancel
// Transfer does: the window is gone, and nothing of the command runs after it, even when the file
// becomes free at once.
TEST_F(DeviceCommandTest, FileExitDuringTheInstallationsWaitEndsItAndNothingIsInstalled) {
  fs::create_directories(root_ / "Storage Card");
  Put(root_ / ".device.ini", std::string("[programs]\norvalisce.exe=") + HANDHELD_STAND_IN +
                                 "\nautorun.exe=" + HANDHELD_STAND_IN + "\n");
  Put(root_ / "Orvalis" / "orvalisce.exe", "old program");
  Put(root_ / "Storage Card" / "2577" / "autorun.exe", "old installer");
  // The handheld program's file cannot be written: the installation waits. (Set on the device
  // itself: a connection of the test's would take the installation's place.)
  ASSERT_EQ(platform::StoreAttributes(root_, "Orvalis/orvalisce.exe", platform::kFileAttributeReadOnly), 0u);
  const fs::path ovp = host_ / "pkg" / "orvalis.ovp";
  Put(ovp, kVersion + "[PocketPC2003]\nnFiles=1\nsourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\n"
                      "targetDir1=\\2577\\\noverwrite1=true\nstoreOnFlash1=true\n");
  Put(host_ / "pkg" / "SetP2003" / "orvalisce.exe", "new program");

  ShownUtility utility(Unlocked::Yes);
  CInterfaceDlg& window = utility.window;
  bool exited = false;
  QTimer exit;
  QObject::connect(&exit, &QTimer::timeout, [&] {
    // The wait runs: the window is busy with no box or dialog in front, the program asked to end.
    if (exited || !window.busy() || QApplication::activeModalWidget() != nullptr ||
        Started().find("TERMINATEOV3") == std::string::npos)
      return;
    exited = true;
    MenuByMouse(&window, "&File", "E&xit");
    // The file is free from now on: a wait that went on would find it so at its next look.
    EXPECT_EQ(platform::StoreAttributes(root_, "Orvalis/orvalisce.exe", 0), 0u);
  });
  exit.start(20);
  {
    UserAtTheScreen user({Press(QMessageBox::Yes), Press(QMessageBox::Ok), Choose(ovp.string())});
    MenuByMouse(&window, "De&vice", "&Install Software");
    EXPECT_EQ(user.stepsDone(), 3u);
  }
  exit.stop();
  EXPECT_TRUE(exited);
  EXPECT_FALSE(window.isVisible());
  // The command ended with the wait: it started no transfer.
  EXPECT_FALSE(window.busy());
  WaitForIdle(window);
  EXPECT_EQ(Read(root_ / "Storage Card" / "2577" / "autorun.exe"), "old installer");
  EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "2577" / "orvalisce.exe"));
  EXPECT_EQ(Started(), "1|TERMINATEOV3\n");
}

// While a multi-file download's "Invalid ... file." box shows, the command holds what it found of
// the files checked so far. A request to end that comes then ends the box, and the command checks
// no further file and starts nothing: the valid file chosen after the invalid one never reaches the
// device, and the handheld program is not told of new lists. A file that passed its check and is
// replaced meanwhile is not sent in place of the one checked: the download fails and says so.
TEST_F(DeviceCommandTest, WhatHappensDuringADownloadsInvalidFileBoxIsHeededWhenItIsAnswered) {
  fs::create_directories(root_ / "Storage Card");
  Put(root_ / ".device.ini", std::string("[programs]\norvalisce.exe=") + HANDHELD_STAND_IN + "\n");
  Put(root_ / "Orvalis" / "orvalisce.exe", "program");
  desktop.WriteIni("[Settings]\ncommport=0\nLastCfgDir=" + host_.string() + "/\n");
  auto writeTest = [&](const fs::path& path) {
    desktop::CTestDefFile file;
    ASSERT_TRUE(file.Open(path, true));
    file.WriteHeader();
    desktop::CTestDefinition test;
    test.SetName("Etch A");
    file.WriteTestDefinition(test);
    ASSERT_TRUE(file.Close());
  };
  const struct {
    const char* what;
    const char* names;     // typed into the file dialog, the invalid one first or last
    bool requestEnd;       // SIGTERM while the box shows, else the box answered OK
    const char* replaced;  // a file that passed its check, replaced while the box shows
    std::string status;    // after the command, when the program goes on
  } cases[] = {
      {"a request to end", "\"a-bad.tst\" \"b-good.tst\"", true, nullptr, ""},
      {"a checked file replaced", "\"b-good.tst\" \"c-bad.tst\"", false, "b-good.tst",
       (host_ / "b-good.tst").string() + " was changed after it was checked. It was not sent.\r\nReady..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "Storage Card" / "Orvalis");
    fs::remove(root_ / "started.txt");
    Put(host_ / "a-bad.tst", "not a test definition");
    Put(host_ / "c-bad.tst", "not a test definition either");
    writeTest(host_ / "b-good.tst");

    ShownUtility utility(Unlocked::Yes);
    CInterfaceDlg& window = utility.window;
    ASSERT_TRUE(ui::InstallTerminationRequestHandler([&] { window.RequestEnd(); }));
    std::string invalidBox;
    {
      UserAtTheScreen user({Choose(c.names), [&](QWidget* w) {
                              auto* box = qobject_cast<QMessageBox*>(w);
                              if (box == nullptr) return false;
                              invalidBox = box->windowTitle().toStdString();
                              if (c.replaced != nullptr) Put(host_ / c.replaced, "another program's file");
                              if (c.requestEnd) {
                                EXPECT_EQ(raise(SIGTERM), 0);
                              } else {
                                Click(box->button(QMessageBox::Ok));
                              }
                              return true;
                            }});
      MenuByMouse(&window, "&Download", "&Test Definition");
      EXPECT_EQ(user.stepsDone(), 2u);
    }
    EXPECT_EQ(invalidBox, InterfacString(235));
    EXPECT_EQ(window.endRequested(), c.requestEnd);
    if (c.requestEnd) {
      // The command ended with the box: it started no transfer.
      EXPECT_FALSE(window.busy());
    }
    WaitForIdle(window);
    if (!c.status.empty()) {
      EXPECT_EQ(window.statusText(), c.status);
    }
    EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "Orvalis" / "Test Definitions" / "b-good.tst"));
    EXPECT_EQ(Started(), "");
    ui::RemoveTerminationRequestHandler();
    ui::ResumeDialogs();
  }
}

}  // namespace device_menu_test
