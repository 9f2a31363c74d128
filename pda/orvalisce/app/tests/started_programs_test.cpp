// What the handheld's window starts can be ended: the device's clock settings program, started by
// Set Time/Date while the window blocks its requests to end (as the program's main does), starts
// with nothing blocked, whether the device description maps it to a program of this machine or the
// device's file itself is run. The clock is a stand-in of the test's own, which notes what it
// started with.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/main_menu.h"
#include "dialogs_fixture.h"
#include "environment_guard.h"
#include "started_programs.h"
#include "ui/termination.h"
#include "wait_until.h"

namespace started_programs_test {

namespace fs = std::filesystem;

TEST(StartedPrograms, TheClockStartsWithNothingBlockedWhateverTheWindowBlocks) {
  const struct {
    const char* way;
    bool mapped;  // through the device description, else the device's file itself
    const char* name;
  } rows[] = {
      {"mapped to a program of this machine", true, "started_stand_in"},
      {"the device's file itself", false, "clock.exe"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.way);
    AppWithCard env;
    const fs::path notes = env.device.base() / "notes.txt";
    const EnvironmentGuard noted("ORVALIS_STARTED_NOTES", notes.string());
    fs::create_directories(env.device.root() / "Windows");
    const fs::path clock = env.device.root() / "Windows/clock.exe";
    if (r.mapped) {
      std::ofstream(clock) << "device program";
      std::ofstream(env.device.root() / ".device.ini", std::ios::app)
          << "\n[programs]\nclock.exe=" << StartedStandInPath() << "\n";
    } else {
      fs::create_symlink(StartedStandInPath(), clock);
    }
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    ui::BlockTerminationSignals();
    env.app->OnMenuCommand(menucmd::kSetTimeDate);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ReadStartedNotes(notes).size() == 1; }, 10000)) << "no clock was started";
    const StartedNote note = ReadStartedNotes(notes)[0];
    EXPECT_EQ(note.name, r.name);
    EXPECT_TRUE(note.arguments.empty());
    for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(note.Blocks(s)) << strsignal(s);
    EXPECT_EQ(note.blocked, 0u);
  }
}

}  // namespace started_programs_test
