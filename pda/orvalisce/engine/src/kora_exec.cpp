// The executive's construction and destruction and the operations the user interface calls.
#include "engine/kora_exec.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "engine/errors.h"
#include "engine/helpers.h"
#include "korafile/config_access.h"
#include "korafile/config_exports.h"
#include "korafile/test_spec.h"

using namespace engine;

namespace {

// Falls back to the library's own module object when the caller supplies none, so module_ is never
// null and is used without checks.
IKoraModule* ModuleOf(const ExecDependencies& deps) {
  return deps.module != nullptr ? deps.module : &KoraLibraryModule();
}
EngineClock* ClockOf(const ExecDependencies& deps) { return deps.clock != nullptr ? deps.clock : &SystemClock(); }

// Turns a failed thread start into a non-zero code instead of letting the exception out. A
// system_error whose own value is 0 becomes 8, because 0 would read as a successful start.
uint32_t StartStdThread(std::thread& thread, std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
    return 0;
  } catch (const std::system_error& e) {
    return e.code().value() != 0 ? uint32_t(e.code().value()) : 8;
  } catch (...) {
    return 8;  // not enough memory for the thread
  }
}

}  // namespace

// The three longer constructors delegate here first. Once this one returns, C++ counts the object
// as constructed, so an exception thrown later in their bodies still runs the destructor. The
// datalog callback captures this, which ties it to the executive's lifetime.
CKoraExec::CKoraExec(EngineHost* mainWindow, const ExecDependencies& deps)
    : host_(mainWindow),
      module_(ModuleOf(deps)),
      clock_(ClockOf(deps)),
      startThread_(deps.startThread ? deps.startThread : ThreadStarter(StartStdThread)),
      // The writer tells of its failures while it holds the datalog lock: posts only.
      datalog_([this](DatalogNotice notice, uint32_t code) {
        switch (notice) {
          case DatalogNotice::CreateFailed: host_.Post(WM_KORA_DATALOG_CREATE_FAILED); break;
          case DatalogNotice::HeaderFailed: host_.Post(WM_KORA_DATALOG_HEADER_FAILED); break;
          case DatalogNotice::WriteError: host_.Post(WM_KORA_DATALOG_WRITE_ERROR, 0, int64_t(code)); break;
        }
      }) {}

CKoraExec::CKoraExec(InstanceHandle instance, const char16_t* rootPath, FullScreenFn fullScreen, int autolog,
                     int32_t statsWindowType, int32_t comPort, EngineHost* mainWindow, uint32_t scanPeriodMs,
                     CScanDataBuffer* ring, int32_t rawMode, const char16_t* prefix, const ExecDependencies& deps)
    : CKoraExec(mainWindow, deps) {
  InitShared(instance, rootPath, std::move(fullScreen), prefix, statsWindowType);
  autolog_ = autolog;
  comPort_ = comPort;
  // Must follow InitShared, which puts kDefaultScanPeriodMs in the same field and would otherwise
  // overwrite the caller's period.
  scanPeriodMs_ = scanPeriodMs;
  ring_ = ring;
  rawMode_ = rawMode;
  // Comes last in each constructor: the worker reads the fields set above, so a setting made after
  // this call could be missed or raced.
  StartAcquisitionThread();
}

CKoraExec::CKoraExec(InstanceHandle instance, const char16_t* rootPath, FullScreenFn fullScreen,
                     int32_t statsWindowType, int autolog, uint32_t durationSeconds, int32_t comPort,
                     EngineHost* mainWindow, uint32_t scanPeriodMs, CScanDataBuffer* ring, int32_t rawMode,
                     const char16_t* prefix, const ExecDependencies& deps)
    : CKoraExec(mainWindow, deps) {
  InitShared(instance, rootPath, std::move(fullScreen), prefix, statsWindowType);
  autolog_ = autolog;
  // The product is 32 bits wide: 60 s gives 60000 ms, and the longest whole duration that fits is
  // 4294967 s.
  timedDurationMs_ = durationSeconds * 1000u;
  comPort_ = comPort;
  scanPeriodMs_ = scanPeriodMs;
  ring_ = ring;
  rawMode_ = rawMode;
  StartAcquisitionThread();
}

CKoraExec::CKoraExec(InstanceHandle instance, const char16_t* rootPath, FullScreenFn fullScreen, int autolog,
                     int logSettlingData, const CCeTestSpec* test, int32_t comPort, EngineHost* mainWindow,
                     uint32_t scanPeriodMs, CScanDataBuffer* ring, int32_t rawMode, const char16_t* prefix,
                     const ExecDependencies& deps)
    : CKoraExec(mainWindow, deps) {
  // A test is judged on the cumulative statistics.
  InitShared(instance, rootPath, std::move(fullScreen), prefix, CKoraExecStatsEngine::kWindowCumulative);
  autolog_ = autolog;
  logSettlingData_ = logSettlingData;
  // Only the pointer is kept and the destructor does not free it, so the caller's test
  // specification must outlive the executive. A non-null test_ is also what marks the run as a
  // test elsewhere.
  test_ = test;
  comPort_ = comPort;
  scanPeriodMs_ = scanPeriodMs;
  ring_ = ring;
  rawMode_ = rawMode;
  StartAcquisitionThread();
}

void CKoraExec::InitShared(InstanceHandle instance, const char16_t* rootPath, FullScreenFn fullScreen,
                           const char16_t* prefix, int32_t statsWindowType) {
  // Null is mapped to an empty string here and for the prefix, since a string may not be assigned
  // from a null pointer.
  root_ = rootPath != nullptr ? rootPath : u"";
  fullScreen_ = std::move(fullScreen);
  // The handheld must not power itself off in the middle of a measurement.
  SetSleepSetting(0, false);
  instance_ = instance;
  prefix_ = prefix != nullptr ? prefix : u"";
  acquire_.Clear();
  scanPeriodMs_ = kDefaultScanPeriodMs;
  stats_.SetWindowType(statsWindowType);
}

// Tears down in dependency order: the worker ends first, then the session is detached, the datalog
// closed and the configurations freed, because the worker may use all of these until its last
// step.
CKoraExec::~CKoraExec() {
  bool started;
  {
    // The flag is copied and the lock dropped at once. RequestStop takes the same non-recursive
    // mutex, so holding it across the call below would deadlock.
    std::lock_guard<std::mutex> lock(endLock_);
    started = workerStarted_;
  }
  if (started) {
    // As Stop, but a worker that has already ended is not answered again: the window is deleting
    // the executive because it has heard the end.
    RequestStop(false);
    // The worker is never killed. Stop has given up on any call that waits for the window and
    // woken the worker's pauses; a module call in progress is asked to end early. The worker then
    // ends within the bound; should a module call of the library run on to its own time-out, it is
    // still waited for, because the worker uses this object to the end.
    while (workerDone_.Wait(50) != platform::WaitResult::Signaled) InterruptModuleCall();
    // The done signal comes from code still running on the thread, so the join is needed to wait
    // for its real end. Destroying a std::thread that is still joinable would terminate the
    // program.
    if (worker_.joinable()) worker_.join();
  }
  // Runs after the join, so no worker call can still be using the session. Zero means that no
  // session is open.
  if (const uint32_t session = TakeSession(); session != 0) module_->Detach(session);
  // Closed explicitly while the other members still exist, so a failure notice raised by the
  // closing still finds host_ alive.
  datalog_.CloseDatalog();
  std::lock_guard<std::mutex> lock(configLock_);
  // The executive owns these three objects. Pointers handed out earlier by GetWaferConfig or
  // GetResistanceStandard are invalid from here on.
  DisposeWaferConfig(config_);
  config_ = nullptr;
  DisposeWaferConfig(adapterConfig_);
  adapterConfig_ = nullptr;
  DisposeOhmCal(standard_);
  standard_ = nullptr;
  SetSleepSetting(GetSleepSetting(), false);
}

// Asks for the end and returns without waiting for the worker; the caller learns of the end from
// WM_KORA_STOPPED.
uint32_t CKoraExec::Stop() {
  RequestStop(true);
  return 0;
}

// With a live worker this leaves a request for the worker to answer. With none, nobody else would
// answer, so it posts WM_KORA_STOPPED itself, once, if answerWhenEnded is set.
void CKoraExec::RequestStop(bool answerWhenEnded) {
  bool postNow = false;
  {
    std::lock_guard<std::mutex> lock(endLock_);
    // Covers both a worker that never started and one that has already finished.
    const bool noWorker = !workerStarted_ || workerEnded_;
    // Stop-requested before the run flag: a worker that sees the run flag clear always finds the
    // request, so WM_KORA_STOPPED is never lost.
    if (!noWorker) stopRequested_ = true;
    // A second Stop is not answered again.
    if (noWorker && answerWhenEnded && !stoppedPosted_) postNow = stoppedPosted_ = true;
    run_ = false;
  }
  // The run flag alone does not reach a blocked worker. These three calls cover the places where
  // it can be held up: a pause, a call waiting for the window, and a module call. They are made
  // after endLock_ is released.
  wake_.Set();
  host_.Cancel();
  InterruptModuleCall();
  if (postNow) host_.Post(WM_KORA_STOPPED);
}

// ---- Snapshot and statistics ----------------------------------------------------------------------

uint32_t CKoraExec::ReadScanSnapshot(uint32_t* elapsedMs, float* values, float* coldJunction) {
  return scanStep_.Snapshot().Read(elapsedMs, values, std::clamp(channelCount_.load(), 0, kMaxChannels), coldJunction);
}

void CKoraExec::GetStatistics(CStatsSnapshot& out) const { stats_.GetSnapshot(out); }

void CKoraExec::SetStatsWindow(int32_t type) {
  // A test keeps the cumulative window its constructor chose; the request is dropped without an
  // error.
  if (test_ != nullptr) return;
  stats_.SetWindowType(type);
}

void CKoraExec::ResetStatistics() { stats_.Reset(); }

// ---- Channels and configuration -------------------------------------------------------------------

int32_t CKoraExec::GetChannelCount() const { return channelCount_.load(); }

int CKoraExec::GetChannelAcquire(int32_t index) const {
  // With 4 channels, indexes 0 to 3 pass. An index out of range gives 0, the same answer as a
  // channel that is switched off.
  if (index < 0 || index >= channelCount_.load() || index >= kMaxChannels) return 0;
  return acquire_.Get(index);
}

uint32_t CKoraExec::SetChannelAcquire(int32_t index, int acquire) {
  if (index < 0 || index >= channelCount_.load() || index >= kMaxChannels) return 2;
  // Takes effect even when there is no configuration to record it in. If the file write below
  // fails, its code is returned but the change stays in memory.
  acquire_.Set(index, acquire != 0);
  std::lock_guard<std::mutex> lock(configLock_);
  if (config_ == nullptr) return 0;
  config_->SetChannelAcquire(index, acquire);
  // A configuration from an ID chip or a synthesised one has no file to keep the change in.
  if (configPath_.empty()) return 0;
  // Written with configLock_ still held, so other users of that lock cannot alter or replace the
  // configuration during the write.
  return WriteWaferConfigFile(configPath_.c_str(), config_);
}

CWaferConfig* CKoraExec::GetWaferConfig() const {
  // The lock protects only the reading of the pointer. The object stays the executive's, and the
  // caller uses it without the lock.
  std::lock_guard<std::mutex> lock(configLock_);
  return config_;
}

uint32_t CKoraExec::SetRotation(float rotation) {
  std::lock_guard<std::mutex> lock(configLock_);
  // Without a configuration the rotation is dropped and 0 is still returned.
  if (config_ == nullptr) return 0;
  config_->SetRotation(rotation);
  if (configPath_.empty()) return 0;
  return WriteWaferConfigFile(configPath_.c_str(), config_);
}

std::u16string CKoraExec::GetConfigPath() const {
  std::lock_guard<std::mutex> lock(configLock_);
  return configPath_;
}

const COhmCal* CKoraExec::GetResistanceStandard() const {
  std::lock_guard<std::mutex> lock(configLock_);
  // A standard that is held but not currently marked as detected is reported as null.
  return standardDetected_.load() ? standard_ : nullptr;
}

// ---- Identification -------------------------------------------------------------------------------

std::u16string CKoraExec::GetSensorId() const {
  // This getter and the similar ones below return a copy made under the lock, so the caller never
  // refers to a string that another thread may replace.
  std::lock_guard<std::mutex> lock(infoLock_);
  return sensorId_;
}
std::u16string CKoraExec::GetAdapterId() const {
  std::lock_guard<std::mutex> lock(infoLock_);
  return adapterId_;
}
std::u16string CKoraExec::GetModuleSerialNumber() const {
  std::lock_guard<std::mutex> lock(infoLock_);
  return moduleSerial_;
}
std::u16string CKoraExec::GetModulePartNumber() const {
  std::lock_guard<std::mutex> lock(infoLock_);
  return modulePartNumber_;
}
std::u16string CKoraExec::GetModuleRevision() const {
  std::lock_guard<std::mutex> lock(infoLock_);
  return moduleRevision_;
}
std::u16string CKoraExec::GetModuleFirmware() const {
  std::lock_guard<std::mutex> lock(infoLock_);
  return moduleFirmware_;
}
uint32_t CKoraExec::GetModuleGeneration() const { return generation_.load(); }

// Unknown selectors give 0. The resistance date is not set by a full calibration run, which uses
// uncorrected tables and reads no calibration.
uint32_t CKoraExec::GetCalDate(int which) const {
  switch (which) {
    case 0: return voltCalDate_.load();
    case 1: return ohmCalDate_.load();
    case 2: return adapterCalDate_.load();
    default: return 0;
  }
}

// Can differ from the period given at construction, because PrepareCalibrationRun replaces it with
// the calibration run's own.
uint32_t CKoraExec::GetPeriod() const { return scanPeriodMs_.load(); }
int CKoraExec::HasConfigTypeAttribute() const { return configType_.load() ? 1 : 0; }
// Answers from the detected standard, not from calibrationRun_, so it is already 1 while the
// window is still being asked which kind of run to make.
int CKoraExec::IsCalibrationRun() const { return standardDetected_.load() ? 1 : 0; }
int CKoraExec::IsTestRun() const { return test_ != nullptr ? 1 : 0; }
// Both conditions must hold: generation 3 with acquisition type 0 gives 1, while generation 2
// gives 0 whatever the type.
int CKoraExec::UsesAuxCalFile() const { return generation_.load() >= 3 && acquisitionType_.load() == 0 ? 1 : 0; }

// ---- Datalog --------------------------------------------------------------------------------------

DatalogDescription CKoraExec::DescribeDatalog() const {
  DatalogDescription d;
  d.sampleIntervalMs = scanPeriodMs_.load();
  {
    // configLock_ and infoLock_ are taken one after the other in separate scopes, never nested, so
    // no lock order arises here.
    std::lock_guard<std::mutex> lock(configLock_);
    // Without a configuration the sensor list stays empty and the wafer fields keep their
    // defaults; the description is still returned.
    if (config_ != nullptr) {
      const int32_t n = korafile::config::SensorCount(*config_);
      for (int32_t i = 0; i < n; ++i) {
        const CSensorConfig* s = config_->GetSensor(i);
        DatalogSensorInfo info;
        info.name = s->GetName();
        info.method = s->GetMethod();
        info.radius = korafile::config::Radius(*s);
        info.theta = s->GetTheta();
        info.thetaText = s->GetThetaText();
        d.sensors.push_back(std::move(info));
      }
      d.waferRadiusOrX = config_->GetRadiusOrX();
      d.waferFlatCenter = config_->GetFlatCenter();
      d.waferWidthOrY = config_->GetWidthOrY();
      d.waferStyle = uint32_t(config_->GetStyle());
      d.formFactorCode = config_->GetFormFactorCode();
      d.partNumber = config_->GetPartNumber();
      d.serialNumber = config_->GetSerialNumber();
    }
  }
  {
    std::lock_guard<std::mutex> lock(infoLock_);
    d.waferId = sensorId_;
    d.moduleSerialNumber = moduleSerial_;
    d.moduleFirmware = moduleFirmware_;
    d.modulePartNumber = modulePartNumber_;
    d.adapterId = adapterId_;
  }
  d.voltageCalDate = voltCalDate_.load();
  d.resistanceCalDate = ohmCalDate_.load();
  d.adapterCalDate = adapterCalDate_.load();
  return d;
}

uint32_t CKoraExec::OpenDatalog(const char16_t* comment, const char16_t* operatorName, const char16_t* folder) {
  // The description is complete, and its locks released, before the datalog is called, so neither
  // lock is held while the datalog takes its own.
  const DatalogDescription d = DescribeDatalog();
  return datalog_.OpenDatalog(d, prefix_, comment != nullptr ? comment : u"",
                              operatorName != nullptr ? operatorName : u"", folder != nullptr ? folder : u"");
}

void CKoraExec::CloseDatalog() { datalog_.CloseDatalog(); }
int CKoraExec::IsLogging() const { return datalog_.IsLogging(); }
uint32_t CKoraExec::GetLoggedRowCount() const { return datalog_.GetLoggedRowCount(); }
std::u16string CKoraExec::GetDatalogPath() const { return datalog_.GetDatalogPath(); }

uint32_t CKoraExec::GetChannelAverages(float* out) const {
  // The caller's array needs room for the current channel count, which is capped at kMaxChannels.
  scanStep_.Averages().GetRunning(out, std::clamp(channelCount_.load(), 0, kMaxChannels));
  return 0;
}

std::u16string CKoraExec::DataFolder(const char16_t* name) const {
  std::u16string folder = root_;
  // Adds a separator only where the root lacks one: a root of \Data and the name Calibrations give
  // \Data\Orvalis\Calibrations\. An empty root gets no leading separator, which leaves the path
  // relative.
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  folder += u"Orvalis\\";
  folder += name;
  folder += u'\\';
  return folder;
}
