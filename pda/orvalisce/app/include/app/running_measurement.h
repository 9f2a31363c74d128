// The measurement that runs: made by its start with the executive that measures and gone at its
// end (COrvalisCeApp::StopMeasurement), so that nothing of one measurement is left over for the
// next and "a measurement exists" has one answer. It holds what lives from the start to the end:
// the executive and the window's way to it (the engine host, whose source number tells this
// executive's messages from those of executives already deleted), what it runs on, its kind and
// raw mode, what the engine has reported of it (the scans started, a calibration run and its
// length, the test's averaging, the test's end judged), the latest scan, a stop asked for while
// logging, and the calibration store of a pair that works through its executive. The window asks
// it; the rules over that state are here.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "app/systems.h"
#include "engine/kora_exec.h"
#include "ui/gui_bridge.h"

class CCeTestSpec;
class WindowEngineHost;

// The calibration store of a pair: reading and writing the module's memory takes seconds, so it
// runs on a thread of its own while the window goes on answering. Once begun it is finished, never
// cut: while it runs the window is busy and offers no Stop, the executive it works through takes no
// command, and a stop or the program's end waits for it before that executive goes.
struct CalibrationStore {
  std::thread thread;
  uint32_t serial = 0;
  uint32_t calTime = 0;  // the second point's time stamp, seconds since 1904
  uint32_t result = 0;   // the thread's; read once it has been joined
  // Ends the store's question about a damaged record unanswered (a No) when it is waited for.
  ui::CancelToken question;
};

class RunningMeasurement {
 public:
  enum class Kind { Plain, Timed, Test };

  // `exec` measures and reaches the window through `host`, which outlives it here.
  RunningMeasurement(Kind kind, int rawMode, MeasuredOn on, std::shared_ptr<WindowEngineHost> host,
                     std::unique_ptr<CKoraExec> exec);
  // Deletes the executive, whose destructor stops the worker and gives up on any call it waits in;
  // a calibration store still under way is waited for first (the window says its outcome before).
  ~RunningMeasurement();
  RunningMeasurement(const RunningMeasurement&) = delete;
  RunningMeasurement& operator=(const RunningMeasurement&) = delete;

  CKoraExec& exec() const { return *exec_; }
  // Whether a message of the executive numbered `source` is this measurement's.
  bool IsFrom(uint64_t source) const;
  Kind kind() const { return kind_; }
  int rawMode() const { return rawMode_; }  // 0 sensors, 1 ohms, 2 millivolts
  // What it runs on, taken at its start (its datalog's prefix, and its comment at a stop).
  const MeasuredOn& on() const { return on_; }

  // The engine starts its scans: taken up with the executive's channels, unless the measurement is
  // already stopping, when it shows none.
  void ScansStarting(bool stopping);
  bool ScansStarted() const { return scansStarted_; }
  int ChannelCount() const { return channelCount_; }
  // A calibration run or check of `lengthMs` began: no display, its time left in the status.
  void CalibrationRunStarted(uint32_t lengthMs);
  bool IsCalibrationRun() const { return calibrationRun_; }
  // The test's settling time has passed: its averaging runs.
  void AveragingStarted() { averagingStarted_ = true; }
  bool AveragingHasStarted() const { return averagingStarted_; }
  // The test's end, however often it is reported, is judged once: true the first time.
  bool FirstTestEnd();
  bool TestJudged() const { return testDone_; }
  // A stop was asked for: whether the datalog was open then (its comment is written once the file
  // is closed).
  void StopAsked();
  bool StoppedWhileLogging() const { return stopWhileLogging_; }

  // The latest scan: read from the executive as it arrives, and read again for fresh statistics
  // (without a new scan the last one's values stay).
  void ReadScan();
  void ReadScanAgain();
  const float* ScanValues() const { return scanValues_.data(); }
  uint32_t ScanElapsedMs() const { return scanElapsedMs_; }
  float ColdJunctionTemp() const { return coldJunctionTemp_; }  // NaN until a scan has given it
  // What the status bar says at the latest scan (`test`: the current test definition, or null).
  std::u16string ScanStatus(const CCeTestSpec* test) const;

  // The calibration store of a pair under way through this executive (null when none).
  CalibrationStore* Store() const { return store_.get(); }
  void BeginStore(std::unique_ptr<CalibrationStore> store) { store_ = std::move(store); }
  std::unique_ptr<CalibrationStore> TakeStore() { return std::move(store_); }
  // The executive while it takes commands: not while a calibration store writes through it.
  CKoraExec* ExecutiveTakingCommands() const { return store_ ? nullptr : exec_.get(); }

 private:
  const Kind kind_;
  const int rawMode_;
  const MeasuredOn on_;
  // Declared before the executive: the executive is deleted first, while its host still exists.
  std::shared_ptr<WindowEngineHost> host_;
  std::unique_ptr<CKoraExec> exec_;
  std::unique_ptr<CalibrationStore> store_;
  bool scansStarted_ = false;
  bool calibrationRun_ = false;
  bool averagingStarted_ = false;
  bool testDone_ = false;
  bool stopWhileLogging_ = false;
  int channelCount_ = 0;
  uint32_t calRunLengthMs_ = 0;
  uint32_t scanElapsedMs_ = 0;
  float coldJunctionTemp_;
  std::array<float, engine::kMaxChannels> scanValues_{};
};
