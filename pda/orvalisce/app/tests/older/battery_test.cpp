// The older build's batteries: the main battery by platform and power-status flag, the module's
// battery by its two A/D readings and the LowLiIonThreshold, the warning icon over main, backup and
// (while measuring) module battery, and the text its tap shows (278, 262, 263 in that order, joined
// by a blank line).
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/older/battery_rule.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "platform/text.h"
#include "ui/dialog_service.h"

namespace battery_test {

namespace {

std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

const std::string k278 =
    "The rechargeable Lithium Ion batteries within the Orvalis device are low in charge. You have less than one hour "
    "measurement time remaining.";
const std::string k262 =
    "The internal AAA batteries within the PDA are low in charge.\r\n\r\nThese are NOT the rechargeable main "
    "batteries.\r\n\r\nThe internal AAA batteries require replacement.";
const std::string k263 = "The lithium backup battery within the PDA is low in charge.\r\n\r\nIt requires replacement.";

TEST(OlderBatteries, MainBatteryByPlatformAndFlag) {
  struct Case {
    int platformFlag;
    uint8_t flag;
    bool ok;
  } cases[] = {
      {0, kBatteryFlagHigh, true},      {0, kBatteryFlagCharging, true}, {0, kBatteryFlagUnknown, true},
      {0, kBatteryFlagLow, false},      {0, kBatteryFlagCritical, false}, {0, 0, false},
      {0, kBatteryFlagHigh | kBatteryFlagCharging, false},  // only the three values count
      {1, kBatteryFlagLow, true},       {1, kBatteryFlagCritical, true}, {1, 0, true},  // CE 3.x: always good
  };
  for (const Case& c : cases)
    EXPECT_EQ(MainBatteryOk(c.platformFlag, c.flag), c.ok) << c.platformFlag << " " << int(c.flag);
}

TEST(OlderBatteries, ModuleBatteryBySecondReadingOrFirstAboveTheThreshold) {
  struct Case {
    int16_t first, second;
    uint32_t threshold;
    bool ok;
  } cases[] = {
      {0, 400, 700, true},     {0, 399, 700, false},   {701, 0, 700, true},     {700, 399, 700, false},
      {650, 0, 600, true},     {650, 0, 650, false},   {-1, 400, 700, true},    {-32768, -32768, 0, false},
      {32767, 0, 0xFFFFFFFFu, false},  // a threshold above every reading: only the charger counts
      {32767, 0, 32766, true}, {0, 32767, 0xFFFFFFFFu, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ModuleBatteryOk(c.first, c.second, c.threshold), c.ok) << c.first << " " << c.second << " " << c.threshold;
}

TEST(OlderBatteries, TheWarningAndItsTextInTheOrderModuleMainBackup) {
  struct Case {
    bool main, backup, module, measuring;
    bool due;
    std::string text;
  };
  const std::vector<Case> cases = {
      {true, true, true, true, false, ""},
      {true, true, false, false, false, ""},  // the module counts only while measuring
      {true, true, false, true, true, k278},
      {false, true, true, false, true, k262},
      {true, false, true, false, true, k263},
      {false, false, true, true, true, k262 + "\r\n\r\n" + k263},
      {true, false, false, true, true, k278 + "\r\n\r\n" + k263},
      {false, false, false, true, true, k278 + "\r\n\r\n" + k262 + "\r\n\r\n" + k263},
      {false, true, false, false, true, k262},
  };
  for (const Case& c : cases) {
    BatteryState s;
    s.mainOk = c.main;
    s.backupOk = c.backup;
    s.moduleOk = c.module;
    s.measuring = c.measuring;
    SCOPED_TRACE(::testing::Message() << c.main << c.backup << c.module << c.measuring);
    EXPECT_EQ(BatteryWarningDue(s), c.due);
    EXPECT_EQ(U8(BatteryWarningText(s)), c.text);
  }
}

// A text as the box shows it (line ends as "\n").
std::string Shown(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n").toStdString(); }

// A handheld whose main battery flag the test sets.
class PoweredSystem : public FakeSystem {
 public:
  uint8_t mainFlag = kBatteryFlagHigh;
  uint8_t MainBatteryFlag() override { return mainFlag; }
};

class OlderBatteryWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    app = std::make_unique<COrvalisCeApp>();
    auto fake = std::make_unique<PoweredSystem>();
    system = fake.get();
    app->SetHandheldSystem(std::move(fake));
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    app->SetUiState(kUiReady);
  }
  void TearDown() override { app.reset(); }
  // A tap on the battery cell: the text of the box it shows, or "" when none.
  std::string TapBattery() {
    const size_t before = answers.boxes.size();
    const QRect cell = app->BatteryCell();
    app->OnTap(cell.center().x(), cell.center().y());
    if (answers.boxes.size() == before) return "";
    EXPECT_EQ(answers.boxes.back().caption.toStdString(), "Orvalis");
    return answers.boxes.back().text.toStdString();
  }
  // The icon's red body shows in both blink phases.
  bool IconDrawn() { return HasColour(app->mainWindow()->surface(), app->BatteryCell(), qRgb(220, 30, 30), 0); }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<COrvalisCeApp> app;
  PoweredSystem* system = nullptr;
};

TEST_F(OlderBatteryWindow, TheIconAndItsTapFollowTheMainAndBackupBatteriesOnCE4) {
  app->platformFlag = 0;
  app->OnHousekeepingTimer();
  EXPECT_FALSE(app->BatteryWarningShown());
  EXPECT_FALSE(IconDrawn());
  EXPECT_EQ(TapBattery(), "");

  system->mainFlag = kBatteryFlagLow;
  app->OnHousekeepingTimer();
  EXPECT_EQ(app->mainBatteryOk, 0);
  EXPECT_TRUE(app->BatteryWarningShown());
  EXPECT_TRUE(IconDrawn());
  EXPECT_EQ(TapBattery(), Shown(k262));

  system->backupFlag = kBackupBatteryLow;
  app->OnHousekeepingTimer();
  EXPECT_EQ(TapBattery(), Shown(k262 + "\r\n\r\n" + k263));

  system->mainFlag = kBatteryFlagCharging;
  system->backupFlag = kBackupBatteryHigh;
  app->OnHousekeepingTimer();
  EXPECT_EQ(app->mainBatteryOk, 1);
  EXPECT_FALSE(app->BatteryWarningShown());
  EXPECT_FALSE(IconDrawn());
}

TEST_F(OlderBatteryWindow, OnCE3TheMainBatteryFlagIsNotRead) {
  app->platformFlag = 1;
  system->mainFlag = kBatteryFlagCritical;
  app->OnHousekeepingTimer();
  EXPECT_EQ(app->mainBatteryOk, 1);
  EXPECT_FALSE(app->BatteryWarningShown());
  EXPECT_EQ(TapBattery(), "");
}

}  // namespace

}  // namespace battery_test
