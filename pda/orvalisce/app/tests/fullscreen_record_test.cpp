// The record of the shell's full-screen calls exists for tests only: the program keeps none, so
// nothing grows over its life or holds windows that have gone; a test's recorder holds the calls
// made while it lives, and the recorder it replaced takes over again after it.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/handheld_dialog.h"
#include "app/main_window.h"
#include "dialogs_fixture.h"

namespace fullscreen_record_test {

namespace {

// A handheld dialog made active, then closed and gone.
void ActivateADialog(QWidget* parent) {
  HandheldDialog dialog(parent, 100, 60, QStringLiteral("Title"));
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return dialog.isActiveWindow(); }, 20000));
  dialog.close();
}

TEST(FullScreenRecord, OnlyAHeldRecorderKeepsCalls) {
  AppWithCard env;
  // Without a recorder nothing is kept anywhere: a recorder made afterwards starts empty.
  ActivateADialog(env.app->mainWindow());
  {
    FullScreenCallRecorder outer;
    EXPECT_TRUE(outer.calls().empty());
    ActivateADialog(env.app->mainWindow());
    const size_t seen = outer.calls().size();
    EXPECT_EQ(seen, 3u);
    {
      FullScreenCallRecorder inner;
      ActivateADialog(env.app->mainWindow());
      ASSERT_EQ(inner.calls().size(), 3u);
      EXPECT_EQ(inner.calls()[0].flags, kFullScreenHideStartIcon);
      EXPECT_EQ(inner.calls()[1].flags, kFullScreenHideSipButton);
      EXPECT_EQ(inner.calls()[2].flags, kFullScreenHideTaskBar);
      // The inner one had them all.
      EXPECT_EQ(outer.calls().size(), seen);
    }
    ActivateADialog(env.app->mainWindow());
    EXPECT_EQ(outer.calls().size(), seen + 3);
    outer.clear();
    EXPECT_TRUE(outer.calls().empty());
  }
  FullScreenCallRecorder later;
  EXPECT_TRUE(later.calls().empty());
}

}  // namespace

}  // namespace fullscreen_record_test
