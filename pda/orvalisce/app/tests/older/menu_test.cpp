// The older build's main menu and its commands: the Settings and Utilities lines of CE 3.x and CE 4.x,
// Exit only while the exit flag is set (the fifth OK on the About box's picture in a state other than
// 0, taken back at log-off, the count never reset), and the device programs behind the commands,
// started as the device description maps them or, when they cannot be, their failure messages.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <fstream>

#include "app/about_dialog.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/older/applets.h"
#include "app/ui_helpers.h"
#include "dialogs_fixture.h"
#include "menu_support.h"
#include "platform/registry.h"

namespace menu_test {

namespace fs = std::filesystem;

namespace {

TEST(OlderMenu, SettingsUtilitiesAndExitByPlatformAndFlag) {
  struct Row {
    const char* name;
    int platformFlag;
    bool exitFlag;
    int uiState;
    bool measuring;
    const char* expected;
  };
  const std::string idle = "203>(200 202 201 203) 229>(500 501 502 503 504* 505) 28>(400 401 402 403 404* 405 406 407 "
                           "408 409 410) - 551 - 302 202>(301 300) 126 - ";
  const std::string ce4Idle = idle + "217>(61>(2001 2003 2004 2005*) 2100 104 121) 43>(105 106 127) - 108 123 109";
  const std::string ce3Idle = idle + "217>(61>(2001 2003 2004 2005*) 104 121) 43>(105) - 108 123 109";
  const std::string ce4Measuring = "204 229>(500 501 502 503 504* 505) - 126 102 - 217>(2100 104 121) 43>(105 106 127) - 108";
  const std::string ce3Measuring = "204 229>(500 501 502 503 504* 505) - 126 102 - 217>(104 121) 43>(105) - 108";
  const std::string ce4IdleExit = ce4Idle + " - 2";
  const std::string ce3IdleExit = ce3Idle + " - 2";
  const std::vector<Row> rows = {
      {"CE 4.x ready", 0, false, 1, false, ce4Idle.c_str()},
      {"CE 3.x ready", 1, false, 1, false, ce3Idle.c_str()},
      {"CE 4.x ready with the exit flag", 0, true, 1, false, ce4IdleExit.c_str()},
      {"CE 3.x ready with the exit flag", 1, true, 1, false, ce3IdleExit.c_str()},
      {"CE 4.x measuring: no Sleep In, no Exit", 0, true, 3, true, ce4Measuring.c_str()},
      {"CE 3.x measuring", 1, false, 3, true, ce3Measuring.c_str()},
      {"logged off", 0, false, 0, false, "108"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MenuFacts f;
    f.uiState = r.uiState;
    f.measuring = r.measuring;
    f.loggedOn = r.uiState != kUiLoggedOff;
    f.view = 4;
    f.sleepSeconds = 300;
    f.platformFlag = r.platformFlag;
    f.exitFlag = r.exitFlag;
    EXPECT_EQ(DescribeMenu(BuildMainMenu(f)), r.expected);
  }
}

TEST(OlderMenu, TheNewLinesCarryTheirTexts) {
  EnsureQtApp();
  MenuFacts f;
  f.uiState = kUiMeasuring;
  f.measuring = true;
  f.view = 4;
  std::unique_ptr<QMenu> menu(BuildPopupMenu(BuildMainMenu(f), nullptr));
  QStringList settings, utilities;
  for (QAction* a : menu->actions()) {
    if (a->menu() == nullptr) continue;
    QStringList* into = a->menu()->title() == "Settings" ? &settings : a->menu()->title() == "Utilities" ? &utilities : nullptr;
    if (into == nullptr) continue;
    for (QAction* item : a->menu()->actions()) *into << item->text();
  }
  EXPECT_EQ(settings, (QStringList{"Backlight ...", "Set Contrast ...", "Set Time/Date ..."}));
  EXPECT_EQ(utilities, (QStringList{"Calibrate Screen ...", "Link to PC", "Link Options ..."}));
}

// ---- The exit flag, counted on the About box's picture ---------------------------------------------------

class ExitFlag : public ::testing::Test {
 protected:
  // Opens About from the menu; `okTaps` OKs are tapped (the first one on the picture), then the box
  // is closed if it is still open.
  void About(int okTaps) {
    ModalScript script;
    script.steps.push_back([okTaps](QDialog& d) {
      auto& box = dynamic_cast<CAboutDlg&>(d);
      for (int i = 0; i < okTaps && box.isVisible(); ++i) box.okButton()->click();
      if (box.isVisible()) box.reject();
    });
    env.app->OnMenuCommand(menucmd::kAbout);
    EXPECT_EQ(script.opened, 1);
  }
  bool ExitOffered() {
    const auto menu = BuildMainMenu(env.app->CurrentMenuFacts());
    return !menu.empty() && menu.back().id == menucmd::kExit;
  }
  AppWithCard env;
};

TEST(OlderAbout, TheBoxOpensOnItsPictureAndTheFirstOkShowsThePages) {
  for (const char* screen : {"240x320", "480x640"}) {
    SCOPED_TRACE(screen);
    AppWithCard at(screen);
    CAboutDlg box(at.app->mainWindow(), *at.app);
    int told = 0;
    box.pictureOk = [&] { ++told; };
    box.show();
    ASSERT_NE(box.picture(), nullptr);
    EXPECT_TRUE(box.picture()->isVisible());
    EXPECT_FALSE(box.tabs()->isVisible());
    EXPECT_FALSE(box.page()->isVisible());
    const QImage shot = Grab(box);
    SaveArtefact(shot, std::string("older_about_picture_") + screen + ".png");
    // The logo's red marks on the wafer, on the box's blue.
    EXPECT_TRUE(HasColour(shot, box.picture()->geometry(), qRgb(200, 30, 30), 20));
    EXPECT_TRUE(HasColour(shot, box.picture()->geometry(), qRgb(81, 81, 255), 0));
    box.okButton()->click();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(box.picture(), nullptr);
    EXPECT_TRUE(box.isVisible());
    EXPECT_TRUE(box.tabs()->isVisible());
    EXPECT_TRUE(box.page()->isVisible());
    box.okButton()->click();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
  }
}

TEST_F(ExitFlag, TheFifthPictureOkOutsideStateZeroOffersExitUntilLogOff) {
  // Logged off: not counted.
  for (int i = 0; i < 6; ++i) About(2);
  EXPECT_EQ(env.app->aboutPictureOks, 0);
  EXPECT_FALSE(ExitOffered());

  env.app->SetUiState(kUiReady);
  env.app->loggedOn = 1;
  // Closing the box on its picture is no OK.
  About(0);
  for (int i = 1; i <= 4; ++i) {
    About(1);
    EXPECT_EQ(env.app->aboutPictureOks, i);
    EXPECT_EQ(env.app->exitFlag, 0) << i;
  }
  EXPECT_FALSE(ExitOffered());
  About(2);
  EXPECT_EQ(env.app->exitFlag, 1);
  EXPECT_TRUE(ExitOffered());

  // Log-off takes it back; the count goes on from where it was, so one more OK brings it again.
  env.app->SetUiState(kUiLoggedOff);
  env.app->loggedOn = 0;
  EXPECT_EQ(env.app->exitFlag, 0);
  env.app->SetUiState(kUiReady);
  env.app->loggedOn = 1;
  EXPECT_FALSE(ExitOffered());
  About(1);
  EXPECT_EQ(env.app->aboutPictureOks, 6);
  EXPECT_EQ(env.app->exitFlag, 1);
  EXPECT_TRUE(ExitOffered());
  // Other states keep it.
  env.app->SetUiState(kUiReady);
  EXPECT_EQ(env.app->exitFlag, 1);
}

// ---- The device programs behind the commands ---------------------------------------------------------------

// A device whose \Windows holds the given program files, each mapped to a script that notes its
// name and argument in a file outside the device.
class Applets : public ::testing::Test {
 protected:
  void Install(const std::vector<std::string>& programs) {
    fs::create_directories(env.device.root() / "Windows");
    std::ofstream ini(env.device.root() / ".device.ini");
    ini << "[programs]\n";
    for (const std::string& p : programs) {
      std::ofstream(env.device.root() / "Windows" / p) << "device program";
      const fs::path script = env.device.base() / (p + ".sh");
      std::ofstream(script) << "#!/bin/sh\necho \"" << p << " [$1] $ORVALIS_DEVICE_ROOT\" >> '" << Log().string() << "'\n";
      fs::permissions(script, fs::perms::owner_all);
      ini << p << "=" << script.string() << "\n";
    }
  }
  fs::path Log() const { return env.device.base() / "started.txt"; }
  // The line the started program noted, waiting for it; "" when nothing was started.
  std::string Started(bool expectOne) {
    if (expectOne) WaitUntil([&] { return FileText(Log()).find('\n') != std::string::npos; });
    std::string text = FileText(Log());
    fs::remove(Log());
    return text;
  }
  AppWithCard env;
};

TEST_F(Applets, EachCommandStartsItsDeviceProgramByPlatform) {
  // One control panel: the device's names have no case ("Ctlpnl.exe" on CE 3.x is this file too).
  Install({"Contrast.exe", "ctlpnl.exe", "clock.exe", "repllog.exe"});
  const std::string root = env.device.root().string();
  struct Case {
    int platformFlag;
    int command;
    std::string started;
  };
  const std::vector<Case> cases = {
      {1, menucmd::kSetContrast, "ctlpnl.exe [cplmain.cpl 0] " + root},
      {0, menucmd::kSetContrast, "Contrast.exe [] " + root},
      {0, menucmd::kBacklight, "ctlpnl.exe [screen.cpl,display] " + root},
      {0, menucmd::kLinkOptions, "ctlpnl.exe [comm.cpl] " + root},
      {1, menucmd::kSetTimeDate, "clock.exe [] " + root},
      {0, menucmd::kSetTimeDate, "clock.exe [] " + root},
      {0, menucmd::kLinkToPc, "repllog.exe [] " + root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " on " << c.platformFlag);
    env.app->platformFlag = c.platformFlag;
    env.app->OnMenuCommand(c.command);
    EXPECT_EQ(Started(true), c.started + "\n");
    EXPECT_TRUE(env.BoxTexts().empty());
  }
}

TEST_F(Applets, SetTimeDateClearsTheClockAlarmsAndShowsTheInputPanelFirstOnlyOnCE4) {
  Install({"clock.exe"});
  auto& registry = platform::Registry::Device();
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    // Alarm 0 armed, as the clock leaves it (CE 3.x in a sub-key of its own, CE 4.x numbered names).
    const std::u16string clock = u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Clock";
    const std::u16string key = flag == 1 ? clock + u"\\0" : clock;
    const std::u16string suffix = flag == 1 ? u"" : u"0";
    registry.SetBinary(key, u"AlarmHandle" + suffix, {0x34, 0x12, 0, 0});
    registry.SetBinary(key, u"AlarmFlags" + suffix, {1, 0, 0, 0});
    ShowInputPanel(0);
    env.app->platformFlag = flag;
    env.app->OnMenuCommand(menucmd::kSetTimeDate);
    EXPECT_EQ(IsInputPanelShown(), flag == 0);
    const auto flags = registry.Query(key, u"AlarmFlags" + suffix);
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(flags->bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    Started(true);
  }
  ShowInputPanel(0);
}

TEST_F(Applets, WithoutTheDeviceProgramTheCommandSaysSoUnlessItIsTheClockOrTheLink) {
  // "Contrast.exe" is there but no program of this machine is mapped to it: it cannot start either.
  fs::create_directories(env.device.root() / "Windows");
  std::ofstream(env.device.root() / "Windows" / "Contrast.exe") << "device program";
  struct Case {
    int command;
    const char* message;
  } cases[] = {
      {menucmd::kSetContrast, "Unable to start the contrast settings."},
      {menucmd::kBacklight, "Unable to start the backlight settings."},
      {menucmd::kLinkOptions, "Unable to start the link options."},
      {menucmd::kSetTimeDate, nullptr},
      {menucmd::kLinkToPc, nullptr},
  };
  env.app->platformFlag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    env.boxes.boxes.clear();
    env.app->OnMenuCommand(c.command);
    if (c.message == nullptr) {
      EXPECT_TRUE(env.BoxTexts().empty());
    } else {
      ASSERT_EQ(env.BoxTexts().size(), 1u);
      EXPECT_EQ(env.BoxTexts()[0].toStdString(), c.message);
      EXPECT_EQ(env.boxes.boxes[0].caption.toStdString(), "Orvalis");
    }
  }
  EXPECT_EQ(Started(false), "");
  ShowInputPanel(0);
}

TEST(OlderApplets, OtherCommandsAreNoApplets) {
  EXPECT_FALSE(AppletFor(menucmd::kAbout, 0).has_value());
  EXPECT_FALSE(AppletFor(menucmd::kCalibrateScreen, 1).has_value());
}

}  // namespace

}  // namespace menu_test
