// CKoraExec: one measurement session of the handheld. It owns the connection to the module, the
// sensor configuration, the calibrations, the statistics and the open datalog, and runs the whole
// measurement on a worker thread of its own, from opening the serial port to detaching the module.
// The main window makes one for a plain, a timed or a test measurement, talks to it through the
// public operations below (all return at once), and learns of every step through the engine
// messages (engine_messages.h) that the worker posts or sends through the window's EngineHost.
//
// At most one executive exists at a time. The window deletes it when an ending message arrives;
// the destructor stops the worker, gives up on any call that waits for the window, and waits for
// the worker to end. Deleting an executive whose worker has not ended (it measures, or idles after
// its run) makes the worker post WM_KORA_STOPPED before the destructor returns. WM_KORA_STOPPED
// comes at most once: deleting the executive after the window has heard it, or one whose worker
// ended by itself after a failure, posts nothing. What the window may rely on is in engine_host.h.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/cal_point.h"
#include "engine/cal_selection.h"
#include "engine/channel_setup.h"
#include "engine/datalog.h"
#include "engine/engine_host.h"
#include "engine/engine_messages.h"
#include "engine/module_api.h"
#include "engine/onboard_cal.h"
#include "engine/scan_step.h"
#include "engine/stats_engine.h"
#include "platform/sync.h"
#include "platform/time.h"
#ifdef ORVALIS_OLDER_BUILD
#include "korafile/test_spec.h"
#endif

class CWaferConfig;
class COhmCal;
class CCalDataRecord;
class CModuleMemStore;
class CCeTestSpec;
class CScanDataBuffer;

namespace engine {

// The program's module instance (sound and string resources); the engine only hands it on.
using InstanceHandle = const void*;

// Raw modes: sensors of a configuration, raw resistance, raw millivolts.
inline constexpr int32_t kRawModeSensors = 0;
inline constexpr int32_t kRawModeOhms = 1;
inline constexpr int32_t kRawModeMillivolts = 2;

// Timings of the worker.
inline constexpr uint32_t kSensorIdPollMs = 500;
inline constexpr uint32_t kSensorIdPollLimitMs = 3000;
inline constexpr uint32_t kPortSettleMs = 500;
inline constexpr uint32_t kIdleRoundMs = 100;
inline constexpr uint32_t kNoDataPauseMs = 100;
inline constexpr uint32_t kNoDataLimitMs = 10000;
inline constexpr uint32_t kWorkerEndBoundMs = 2000;
inline constexpr uint32_t kDefaultScanPeriodMs = 500;
#ifdef ORVALIS_OLDER_BUILD
// How often the older build asks the module for its A/D readings while scanning.
inline constexpr uint32_t kAdReadIntervalMs = 1000;
#endif

// How a worker thread is started: runs `body` on a new thread in `thread`, or returns the system
// error number (and leaves `thread` empty).
using ThreadStarter = std::function<uint32_t(std::thread& thread, std::function<void()> body)>;

// What the executive works with. Null members take the real thing: the module library, the
// system clock, std::thread.
struct ExecDependencies {
  IKoraModule* module = nullptr;
  EngineClock* clock = nullptr;
  ThreadStarter startThread;
};

// The scan period a test asks for: the current library's period for the current modules; the
// older build takes the period as the test definition stores it.
int TestScanPeriodMs(const CCeTestSpec& test);

#ifdef ORVALIS_OLDER_BUILD
// Whether a wafer of this part and serial number may be measured in the test. The older build's
// file library has no such check: the executive makes it from the test's presence tests and its
// two "allow any" flags, with the outcomes of the current library's check.
_WaferTestValidity WaferValidityForTest(const CCeTestSpec& test, const char16_t* part, const char16_t* serial);
#endif

}  // namespace engine

class CKoraExec {
 public:
  // Each constructor starts the worker, on the storage root `rootPath`. With no root (null or
  // empty) none is started: the window hears WM_KORA_ERROR with 3 (the card's path not found).
  // Plain measurement.
  CKoraExec(engine::InstanceHandle instance, const char16_t* rootPath, engine::FullScreenFn fullScreen, int autolog,
            int32_t statsWindowType, int32_t comPort, engine::EngineHost* mainWindow, uint32_t scanPeriodMs,
            CScanDataBuffer* ring, int32_t rawMode, const char16_t* prefix,
            const engine::ExecDependencies& deps = {});
  // Timed measurement: the duration is given in seconds and kept in ms.
  CKoraExec(engine::InstanceHandle instance, const char16_t* rootPath, engine::FullScreenFn fullScreen,
            int32_t statsWindowType, int autolog, uint32_t durationSeconds, int32_t comPort,
            engine::EngineHost* mainWindow, uint32_t scanPeriodMs, CScanDataBuffer* ring, int32_t rawMode,
            const char16_t* prefix, const engine::ExecDependencies& deps = {});
  // Test measurement: the statistics window is always the cumulative one. The test definition
  // stays the caller's and must outlive the executive.
  CKoraExec(engine::InstanceHandle instance, const char16_t* rootPath, engine::FullScreenFn fullScreen, int autolog,
            int logSettlingData, const CCeTestSpec* test, int32_t comPort, engine::EngineHost* mainWindow,
            uint32_t scanPeriodMs, CScanDataBuffer* ring, int32_t rawMode, const char16_t* prefix,
            const engine::ExecDependencies& deps = {});
  virtual ~CKoraExec();
  CKoraExec(const CKoraExec&) = delete;
  CKoraExec& operator=(const CKoraExec&) = delete;

  // ---- Operations of the user interface (any thread; none waits for the worker) ----------------

  // Ends the measurement: the worker posts WM_KORA_STOPPED when it has detached (at once when there
  // is no worker, or when it has already ended). Gives up on a call that waits for the window.
  // WM_KORA_STOPPED comes once per executive, however often Stop is called.
  uint32_t Stop();

  // The newest scan: 0, or GEN_ERR_NO_NEW_SCAN when none came since the last read. Outputs may be
  // null; `values` takes the configured number of channels.
  uint32_t ReadScanSnapshot(uint32_t* elapsedMs, float* values, float* coldJunction);
  void GetStatistics(CStatsSnapshot& out) const;
  // Ignored while a test runs.
  void SetStatsWindow(int32_t type);
  void ResetStatistics();

  int32_t GetChannelCount() const;
  // 0 out of range.
  int GetChannelAcquire(int32_t index) const;
  // 2 for an index at or past the channel count; else stores the flag, sets it in the
  // configuration and saves the configuration file (its result).
  uint32_t SetChannelAcquire(int32_t index, int acquire);

  // The current configuration (owned by the executive; read it on the window's thread once
  // WM_KORA_CALIBRATING has arrived; the worker no longer replaces it then).
  CWaferConfig* GetWaferConfig() const;
  // Sets the map rotation and saves the configuration file (its result; 0 when there is no file).
  uint32_t SetRotation(float rotation);

  std::u16string GetSensorId() const;
  std::u16string GetAdapterId() const;
  std::u16string GetModuleSerialNumber() const;
  std::u16string GetModulePartNumber() const;
  std::u16string GetModuleRevision() const;
  std::u16string GetModuleFirmware() const;
  uint32_t GetModuleGeneration() const;
  // 0 voltage, 1 resistance, 2 adapter (seconds since 1904); any other 0.
  uint32_t GetCalDate(int which) const;

  uint32_t GetPeriod() const;
  int HasConfigTypeAttribute() const;
  int IsCalibrationRun() const;
  int IsTestRun() const;
  // 1 for a module of generation 3 or above with acquisition type 0 (its voltage calibration is a
  // ".aux" file).
  int UsesAuxCalFile() const;

  // The datalog: opened and closed by the window, written by the worker.
  uint32_t OpenDatalog(const char16_t* comment, const char16_t* operatorName, const char16_t* folder);
  void CloseDatalog();
  int IsLogging() const;
  uint32_t GetLoggedRowCount() const;
  std::u16string GetDatalogPath() const;

  // The running averages of the configured channels (tests and calibration runs; NaN for a channel
  // without readings); null does nothing.
  uint32_t GetChannelAverages(float* out) const;
  // Fills a calibration point from the finished calibration run: FILE_ERR_NULL_ARGUMENT for a null
  // point; the module's pin map could not be read, or a sensor's pin lies outside it: that code.
  uint32_t GetCalPoint(CCalPoint* point) const;

  // A calibration of `type` (0 voltage, 1 resistance, 5 generation-3 voltage) from the module's
  // memory, else from the file at `path`; the module's record goes to `record` when it is not
  // null. For the worker, and for the window's resistance calibration once a run has ended (the
  // worker then idles and leaves the session alone).
  uint32_t ReadCalibration(uint32_t type, const std::u16string& path, engine::CalFileTables& data, uint32_t* date,
                           std::unique_ptr<CCalDataRecord>* record = nullptr, uint32_t* memoryResult = nullptr);
  // Writes `payload` as the module's resistance calibration record (type 1) through `store`, with
  // read-back and up to 6 attempts (module_memory.h). For the window, on its own thread, once a run
  // has ended and the worker idles with the module still attached: DAQ_ERR_STREAMING while the
  // worker still works with the module, DAQ_ERR_PORT_NOT_OPEN without a session or once Stop has
  // been called. The 500 ms waits between attempts end at once when the executive is stopped or
  // deleted (from another thread), and no further attempt is made. The store works on the
  // executive's session during the call only: it is left without one.
  uint32_t WriteModuleCalRecord(CModuleMemStore& store, const uint8_t* payload, size_t length);

  // The path of the current configuration's file (empty when it came from an ID chip or the
  // configuration was synthesised).
  std::u16string GetConfigPath() const;
  // The resistance standard of a calibration run (null otherwise).
  const COhmCal* GetResistanceStandard() const;
  // The last error the worker stored.
  uint32_t GetLastError() const { return lastError_.load(); }

#ifdef ORVALIS_OLDER_BUILD
  // The four A/D readings of the module's microcontroller that the scan stream brought last:
  // Get68333AD_Read on the session, and its result (DAQ_ERR_BAD_HANDLE without a session). The
  // worker asks the module for them once a second while scanning; until the first have come they
  // read 0, and HasModuleAdValues() tells so. Any thread; null outputs are skipped.
  uint32_t ReadModuleAdValues(int16_t* ad0, int16_t* ad1, int16_t* ad2, int16_t* ad3);
  // 1 once the scan stream of this measurement has brought the module's A/D readings, else 0.
  int HasModuleAdValues() const { return adValuesArrived_.load() ? 1 : 0; }
#endif

 protected:
  // ---- The worker (kora_exec_worker.cpp) ---------------------------------------------------------
  uint32_t StartAcquisitionThread();
  void AcquisitionThread() noexcept;
  uint32_t AttachModule();
  uint32_t StartScans();
  void ScanLoop();
  void FinishSession();
  // Sleeps on the executive's clock; true when woken by Stop.
  bool Pause(uint32_t ms);
  // Asks the module call in progress to end (any thread). Serialised with TakeSession, so that an
  // interrupt never meets a session that is being detached.
  void InterruptModuleCall();
  // The session handle, cleared (0 when none): the caller detaches it.
  uint32_t TakeSession();
  bool Running() const { return run_.load(); }

  // ---- Identification and configuration selection (config_selection.cpp) ------------------------
  uint32_t ReadSensorIds();
  uint32_t SelectSensorConfig(uint32_t pollResult, bool* reported);
  uint32_t LoadConfigsFromIds(bool* reported, bool* standard);
  // The configuration or resistance standard of an ID: the ID chip at bus position `chip` first,
  // then the configuration files, then the ohm files. On success exactly one of *config and *cal
  // is set (the caller owns it) and *standard tells which.
  uint32_t LoadConfigForId(uint32_t chip, const std::u16string& id, bool* standard, std::u16string* path,
                           COhmCal** cal, CWaferConfig** config);
  // First "*.WAF" of "Wafer Configs" whose wafer ID is `id`; empty when none.
  uint32_t FindConfigFileById(const std::u16string& id, std::u16string* path);
  // First "*.ohm" of "Ohm Files" whose cal pack ID is `id`; empty when none.
  uint32_t FindOhmFileById(const std::u16string& id, std::u16string* path);
  // First "*.adp" of "Calibrations" whose ID is the adapter ID; kept as the adapter calibration path.
  uint32_t FindAdapterCalFile(std::u16string* path);
  uint32_t ApplySelectMethod(uint32_t status);
  uint32_t RunConfigSelector();
  uint32_t LoadPreselectedConfig(bool hasId);
  uint32_t LoadAdapterConfig();
  uint32_t SelectRawConfig();
  uint32_t MakeRawConfig(bool ohms, float nominalOhms, int32_t count);
  uint32_t CheckWaferForTest(bool* reported);
  // Replaces the current configuration (and its path) under the configuration lock.
  void ReplaceConfig(CWaferConfig* config, const std::u16string& path);
  void DisposeConfig();
  // A message box with the text of `stringId` and the caption string 1 (OK only).
  void ShowSelectionMessage(uint32_t stringId);

  // ---- Preparation (kora_exec_prepare.cpp) -------------------------------------------------------
  uint32_t PrepareMeasurement(bool* reported);
  uint32_t ConfigureChannels(bool* reported);
  // The voltage calibration (and on modules below generation 3 the adapter's), the cold-junction
  // polynomial and the resistance calibration, each with its own failure message.
  uint32_t LoadVoltCalibration(bool* reported);
  uint32_t LoadCjcCoefficients(bool* reported);
  uint32_t LoadOhmCalibration(bool* reported);
  // A resistance standard is attached: asks whether to calibrate or check (unless the module
  // carries its own calibration), and sets the run's length and period.
  uint32_t PrepareCalibrationRun(bool* reported);
  // The once-a-day notice that the handheld's clock is set before a calibration date.
  void NotifyBadClock();
  void CopyWaferIdentity();
  // Hands the scan step what the run needs, once the preparation has succeeded.
  void ConfigureScanStep();

  // ---- The scan step (kora_exec_scan.cpp) --------------------------------------------------------
  uint32_t ProcessScan();
#ifdef ORVALIS_OLDER_BUILD
  // Asks the module for its A/D readings when a second has passed since the last request (at once
  // the first time).
  void TriggerAdReadWhenDue();
#endif

  // The scan step's way to the window and the module.
  class ScanHost : public engine::ScanStepHost {
   public:
    explicit ScanHost(CKoraExec& exec) : exec_(exec) {}
    void PostMessage(uint32_t message) override;
    void SendMessage(uint32_t message) override;
    void StopModuleScanning() override;
    void EndScanning() override;

   private:
    CKoraExec& exec_;
  };
  // The age checks' way to the window and the clock.
  class NoticeHost : public engine::CalNoticeHost {
   public:
    explicit NoticeHost(CKoraExec& exec) : exec_(exec) {}
    uint32_t Now() override;
    int64_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) override;

   private:
    CKoraExec& exec_;
  };

  // The folders of the storage root ("<root>Orvalis\Wafer Configs\" ...).
  std::u16string DataFolder(const char16_t* name) const;
  // The executive's own datalog description from the configuration and identification.
  DatalogDescription DescribeDatalog() const;
  void SetLastError(uint32_t code) { lastError_.store(code); }

  // ---- Setup from the constructor ----------------------------------------------------------------
  engine::InstanceHandle instance_ = nullptr;
  std::u16string root_;
  engine::FullScreenFn fullScreen_;
  int autolog_ = 0;
  int32_t comPort_ = 0;
  std::atomic<uint32_t> scanPeriodMs_{engine::kDefaultScanPeriodMs};
  CScanDataBuffer* ring_ = nullptr;
  int32_t rawMode_ = engine::kRawModeSensors;
  std::u16string prefix_;
  uint32_t timedDurationMs_ = 0;
  const CCeTestSpec* test_ = nullptr;
  int logSettlingData_ = 0;

  engine::HostChannel host_;
  engine::IKoraModule* module_;
  engine::EngineClock* clock_;
  engine::ThreadStarter startThread_;

  // ---- Module session (the worker writes; the window reads under infoLock_) ----------------------
  std::atomic<uint32_t> session_{0};
  std::mutex sessionLock_;  // an interrupt against the session being taken for detaching
  // Held by the window while it works on the session after a run (ReadCalibration, writing the
  // calibration record) and by the worker while it detaches, so that the session is never
  // detached under a call of the window.
  std::mutex windowSessionLock_;
  // Set once the worker idles after the run: from then on it leaves the session alone until Stop.
  std::atomic<bool> workerIdle_{false};
#ifdef ORVALIS_OLDER_BUILD
  // The module's A/D readings have come in the stream; when the worker last asked for them.
  std::atomic<bool> adValuesArrived_{false};
  uint32_t lastAdTrigger_ = 0;
  bool adTriggered_ = false;
#endif
  std::atomic<uint32_t> generation_{0};
  uint32_t deviceType_ = 0;
  std::atomic<uint32_t> acquisitionType_{0};
  uint32_t logicalChannels_ = 0;
  uint32_t physicalChannels_ = 0;
  int32_t gainCorrection_ = 0;
  mutable std::mutex infoLock_;
  std::u16string moduleSerial_, modulePartNumber_, moduleRevision_, moduleFirmware_;
  std::u16string sensorId_, adapterId_;

  // ---- Configuration ----------------------------------------------------------------------------
  mutable std::mutex configLock_;  // the configuration pointer and its path
  CWaferConfig* config_ = nullptr;
  std::u16string configPath_;
  CWaferConfig* adapterConfig_ = nullptr;
  bool adapterConfigInUse_ = false;
  COhmCal* standard_ = nullptr;
  std::atomic<bool> standardDetected_{false};
  std::u16string configSerial_, configPartNumber_;

  // ---- Channels ---------------------------------------------------------------------------------
  std::atomic<int32_t> channelCount_{0};
  engine::CAcquireFlags acquire_;
  bool hasThermocouple_ = false;
  std::atomic<bool> configType_{false};

  // ---- Calibration state -------------------------------------------------------------------------
  std::atomic<uint32_t> voltCalDate_{0}, ohmCalDate_{0}, adapterCalDate_{0};
  std::u16string adapterCalPath_;
  bool voltScalingNeeded_ = false;
  bool ohmScalingNeeded_ = false;
  bool onboardCalLoaded_ = false;
  OnboardDirectory onboardDirectory_;
  CAuxPolyTable auxPolys_;

  // ---- Run state ----------------------------------------------------------------------------------
  std::atomic<bool> run_{false};
  std::atomic<bool> scanning_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<uint32_t> lastError_{0};
  std::thread worker_;
  bool workerStarted_ = false;
  // Set when the worker has run its end sequence; Stop and the end sequence decide under endLock_
  // who posts WM_KORA_STOPPED, so that it is neither lost nor doubled.
  std::mutex endLock_;
  bool workerEnded_ = false;
  bool stoppedPosted_ = false;  // WM_KORA_STOPPED goes to the window once per executive
  platform::Event wake_{true, false};          // set by Stop: ends the worker's pauses
  platform::Event workerDone_{true, false};    // set as the worker's last act
  // Set by the worker while it prepares, read by the window once the run has ended.
  std::atomic<bool> calibrationRun_{false};
  bool calCheckMode_ = false;
  uint32_t calRunLengthMs_ = 0;
  platform::FileTime calRunStart_{};
  // The module's pin-to-channel map (one byte per pin), read while preparing.
  std::array<uint8_t, engine::kMaxChannels> pinsToChannels_{};
  size_t pinMapSize_ = 0;
  uint32_t pinMapResult_ = 0;

  // ---- Statistics and datalog ---------------------------------------------------------------------
  CKoraExecStatsEngine stats_;
  CDatalogWriter datalog_;

  // ---- The scan step: averaging, run phases, run averages and the window's snapshot ---------------
  engine::CScanStep scanStep_{stats_, datalog_, acquire_};
  ScanHost scanHost_{*this};

 private:
  // Everything the three constructors share before their own arguments.
  CKoraExec(engine::EngineHost* mainWindow, const engine::ExecDependencies& deps);
  // Clears the run flag, gives up on calls that wait for the window, wakes the worker's pauses and
  // interrupts its module call; posts WM_KORA_STOPPED at once when there is no running worker and
  // `answerWhenEnded` is set (else the worker posts it at its end).
  void RequestStop(bool answerWhenEnded);
  void InitShared(engine::InstanceHandle instance, const char16_t* rootPath, engine::FullScreenFn fullScreen,
                  const char16_t* prefix, int32_t statsWindowType);
};
