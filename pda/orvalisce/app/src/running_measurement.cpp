/*
 * Keeps the state of one measurement: the engine object that scans, flags for how far the run has
 * come, and the latest scan. Event methods set the flags, ReadScan and ReadScanAgain copy the
 * engine's snapshot, and ScanStatus builds the status text from the flags and elapsed time.
 */
#include "app/running_measurement.h"

#include <cmath>
#include <utility>

#include "app/measurement.h"
#include "app/window_engine_host.h"
#include "korafile/test_spec.h"

RunningMeasurement::RunningMeasurement(Kind kind, int rawMode, MeasuredOn on, std::shared_ptr<WindowEngineHost> host,
                                       std::unique_ptr<CKoraExec> exec)
    : kind_(kind),
      rawMode_(rawMode),
      on_(std::move(on)),
      host_(std::move(host)),
      exec_(std::move(exec)),
      coldJunctionTemp_(NAN) {}

RunningMeasurement::~RunningMeasurement() {
  // Never cut short: the module's record would be left half written. Only a question it still
  // waits on is given up, so that the wait ends with the store.
  if (store_ && store_->thread.joinable()) {
    store_->question.Cancel();
    store_->thread.join();
  }
  // Only after the join: destroying a joinable std::thread terminates the program.
  store_.reset();
  exec_.reset();
  host_.reset();
}

// Source 0 matches nothing, even if the host's own source were 0.
bool RunningMeasurement::IsFrom(uint64_t source) const { return source != 0 && host_ && source == host_->source(); }

void RunningMeasurement::ScansStarting(bool stopping) {
  channelCount_ = stopping ? 0 : exec_->GetChannelCount();
  if (!stopping) scansStarted_ = true;
}

void RunningMeasurement::CalibrationRunStarted(uint32_t lengthMs) {
  calibrationRun_ = true;
  calRunLengthMs_ = lengthMs;
}

// True for the first call only, so a caller can act once however often the end is reported.
bool RunningMeasurement::FirstTestEnd() {
  if (testDone_) return false;
  testDone_ = true;
  return true;
}

void RunningMeasurement::StopAsked() { stopWhileLogging_ = exec_->IsLogging() != 0; }

void RunningMeasurement::ReadScan() { exec_->ReadScanSnapshot(&scanElapsedMs_, scanValues_.data(), &coldJunctionTemp_); }

// Reads into locals and keeps them only on result 0, so a failed read leaves the previous scan
// whole. The new elapsed time is dropped, and ScanStatus goes on using ReadScan's.
void RunningMeasurement::ReadScanAgain() {
  std::array<float, engine::kMaxChannels> values{};
  uint32_t elapsed = 0;
  float coldJunction = coldJunctionTemp_;
  if (exec_->ReadScanSnapshot(&elapsed, values.data(), &coldJunction) == 0) {
    scanValues_ = values;
    coldJunctionTemp_ = coldJunction;
  }
}

std::u16string RunningMeasurement::ScanStatus(const CCeTestSpec* test) const {
  ScanStatusInputs in;
  in.calibrationRun = calibrationRun_;
  in.calRunLengthMs = calRunLengthMs_;
  in.testRun = exec_->IsTestRun() != 0;
  in.averagingStarted = averagingStarted_;
  if (test != nullptr) {
    in.settleSeconds = test->GetSettleTime();
    in.averageSeconds = test->GetAverageTime();
  }
  in.rawMode = rawMode_;
  if (rawMode_ != 0) in.sensorId = exec_->GetSensorId();
  in.elapsedMs = scanElapsedMs_;
  return ScanStatusText(in);
}
