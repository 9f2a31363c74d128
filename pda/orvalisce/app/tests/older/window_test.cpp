// The older build's handheld program: its window starts (offscreen) and shows its main window,
// its settings live under the older key, and the platform flag follows the device's OS version.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app_fixture.h"
#include "engine/helpers.h"

namespace window_test {

namespace {

class OlderWindowTest : public ::testing::Test {
 protected:
  void WriteDeviceDescription(const std::string& text) {
    std::ofstream(device.root() / ".device.ini") << text;
  }
  void Start() {
    EnsureQtApp();
    app = std::make_unique<COrvalisCeApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
  }
  void TearDown() override { app.reset(); }

  TestDevice device;
  AppInstance instance;
  std::unique_ptr<COrvalisCeApp> app;
};

TEST_F(OlderWindowTest, StartsAndShowsItsMainWindowWithTheOlderSettingsKey) {
  EXPECT_EQ(std::u16string(kSettingsKey), u"Software\\Veltrane Corporation\\Orvalis\\Version 4\\PDA");
  // A setting the program reads at construction comes from that key.
  RegWriteDword(RegRoot::LocalMachine, u"Software\\Veltrane Corporation\\Orvalis\\Version 4\\PDA",
                u"DisplayPrecision", 3);
  Start();
  OrvalisMainWindow* window = app->mainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(app->displayPrecision, 3);
}

// The flag is 1 on a CE 3.x device and 0 on any other (the device description's default is 5).
TEST_F(OlderWindowTest, PlatformFlagFollowsTheOsMajorVersion) {
  const struct {
    const char* description;
    int flag;
  } cases[] = {{"", 0}, {"[system]\nmajor=3\n", 1}, {"[system]\nmajor=4\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    WriteDeviceDescription(c.description);
    COrvalisCeApp made;
    EXPECT_EQ(made.platformFlag, c.flag);
  }
}

}  // namespace

}  // namespace window_test
