// The desktop program the user starts: it makes sure only one copy runs, shows a splash while it
// loads the connection utility's library by name, selects the RTD edition and runs the utility's
// window through the library's exports; when the user leaves the utility, the program ends.
//
// Everything runs on the GUI thread: the splash is shown at once, the pause before loading is a
// timer (the splash keeps painting), and the splash's own timer keeps running inside the
// utility's window, where it fronts the utility and closes.
//
// A request to end from outside (SIGTERM, SIGINT, SIGHUP) is read from the launcher's start: outside
// the utility's window it ends the splash and the launcher's boxes as the window ends its own (they
// answer as if cancelled), nothing more is loaded or opened, and the program ends with 0, as after
// the window; while the window runs, the window reads it.
#pragma once
#include <QDialog>
#include <QImage>
#include <QString>
#include <atomic>
#include <string>

namespace ui {
class TimerSet;
}

// The name the first copy holds and a second start looks up.
inline constexpr const char16_t* kLauncherInstanceName = u"ORVALIS_RTD_CONNECTION_UTILITY_MAINAPP";
// What a second start asks of the first: front the utility's window.
inline constexpr uint32_t kFrontUtilityMessage = 0x8001;

// The launcher's string table (137 to 140 and 151) and its own file version.
const char* LauncherString(int id);
const char* LauncherFileVersion();

// The loading flag and the library, shared by the loading steps, the splash and the instance
// channel (all on the GUI thread).
struct LauncherState {
  std::atomic<int> loading{0};
  void* library = nullptr;  // kept until the process ends
  // Calls the library's BringInterfaceToFront when the library is loaded and has it.
  void FrontUtility() const;
};

class COrvalisDlg : public QDialog {
 public:
  explicit COrvalisDlg(LauncherState& state, QWidget* parent = nullptr);
  ~COrvalisDlg() override;

  const QString& versionText() const { return version_; }
  // The timer's tick: nothing while loading; then fronts the utility and ends the splash.
  void OnTimer();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  LauncherState& state_;
  QImage picture_;
  QString version_;
  ui::TimerSet* timers_ = nullptr;
};

struct LauncherOptions {
  std::string library = "libinterfac.so";  // found as the dynamic loader finds libraries by name
  int loadDelayMs = 3000;
};

// The whole start: 0 in every case (a second start, a loading error, the user left the utility, or
// a request to end).
int RunLauncher(const LauncherOptions& options = LauncherOptions());
