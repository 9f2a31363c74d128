// Between the configuration selection and the start of scanning: the module's channel list and
// scan period from the configuration, the calibrations the channels need (from the module's memory
// or the calibration files, with their age checks), the set-up of a resistance calibration run,
// and the module's own calibration.
#include <algorithm>

#include "engine/cal_selection.h"
#include "engine/channel_setup.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/id_chip.h"
#include "engine/kora_exec.h"
#include "engine/module_access.h"
#include "engine/module_cal_errors.h"
#include "engine/module_memory.h"
#include "engine/onboard_cal.h"
#include "korafile/config_exports.h"
#include "korafile/test_spec.h"

using namespace engine;

uint32_t CKoraExec::PrepareMeasurement(bool* reported) {
  *reported = false;
  voltScalingNeeded_ = false;
  ohmScalingNeeded_ = false;
  hasThermocouple_ = false;
  stats_.Configure(int32_t(scanPeriodMs_.load()));
  if (rawMode_ == kRawModeOhms) ohmScalingNeeded_ = true;
  if (rawMode_ == kRawModeMillivolts) voltScalingNeeded_ = true;

  const uint32_t session = session_.load();
  if (session == 0) return DAQ_ERR_PORT_NOT_OPEN;
  if (rawMode_ == kRawModeSensors && test_ != nullptr && !standardDetected_.load()) {
    const uint32_t r = CheckWaferForTest(reported);
    if (r != 0) return r;
  }
  CopyWaferIdentity();

  // The module's wiring, for the calibration point of a run (the window asks for it from its own
  // thread once the run has ended, so it is read here, on the worker).
  pinsToChannels_.fill(0);
  pinMapResult_ = module_->GetPinsToChannels(session, pinsToChannels_.data());
  pinMapSize_ = pinMapResult_ == 0 ? std::min<size_t>(logicalChannels_, pinsToChannels_.size()) : 0;

  // The module's own calibration image; without one the calibration files are used.
  {
    std::unique_ptr<IModuleMemory> memory = module_->Memory(session);
    onboardCalLoaded_ = memory && LoadOnboardCalibration(*memory, &onboardDirectory_, auxPolys_) == 0;
  }

  uint32_t r = 0;
  if (standardDetected_.load()) {
    r = PrepareCalibrationRun(reported);
    if (r != 0) return r;
  }

  {
    std::lock_guard<std::mutex> lock(configLock_);
    const char16_t* attributes = config_ != nullptr ? config_->GetAttributes() : nullptr;
    configType_ = attributes != nullptr && std::u16string_view(attributes).find(u"CONFIGTYPE") != std::u16string_view::npos;
  }

  r = ConfigureChannels(reported);
  if (r != 0) return r;
  if (voltScalingNeeded_) {
    r = LoadVoltCalibration(reported);
    if (r != 0) return r;
  }
  if (hasThermocouple_ && generation_.load() > 2) {
    r = LoadCjcCoefficients(reported);
    if (r != 0) return r;
  }
  if (ohmScalingNeeded_ && !onboardCalLoaded_) {
    r = LoadOhmCalibration(reported);
    if (r != 0) return r;
  }

  host_.Post(WM_KORA_CALIBRATING);
  r = module_->Calibrate(session);
  // A calibration cut short by Stop is no failure to tell of.
  if (r != 0 && Running()) {
    host_.Post(WM_KORA_ERROR, 0, int64_t(r));
    *reported = true;
  }
  if (r == 0) ConfigureScanStep();
  return r;
}

void CKoraExec::CopyWaferIdentity() {
  std::lock_guard<std::mutex> lock(configLock_);
  configSerial_ = config_ != nullptr ? config_->GetSerialNumber() : u"";
  configPartNumber_ = config_ != nullptr ? config_->GetPartNumber() : u"";
}

uint32_t CKoraExec::ConfigureChannels(bool* reported) {
  acquire_.Clear();
  CChannelSetup setup;
  uint32_t r;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    r = setup.Build(config_, gainCorrection_, generation_.load());
  }
  if (r != 0) {
    channelCount_ = 0;
    if (Running()) {
      host_.Post(WM_KORA_ERROR, 0, int64_t(r));
      *reported = true;
    }
    return r;
  }
  channelCount_ = setup.Count();
  for (int32_t i = 0; i < setup.Count(); ++i) acquire_.Set(i, setup.Acquire(i) != 0);
  if (setup.Needs().voltage) voltScalingNeeded_ = true;
  if (setup.Needs().resistance) ohmScalingNeeded_ = true;
  hasThermocouple_ = setup.Needs().thermocouple;

  const uint32_t session = session_.load();
#ifndef ORVALIS_OLDER_BUILD
  r = module_->ConfigureChannels(session, setup.Count(), setup.Records(), setup.Coefficients());
  uint32_t bankSwitch = 0;
  if (r == 0) r = module_->CheckBankswitchMode(session, &bankSwitch);
  if (r == 0) r = module_->SetScanPeriod(session, int32_t(ModuleScanPeriod(scanPeriodMs_.load(), bankSwitch != 0)));
#else
  // The older library takes the channel list and the scan period in one call, and has no
  // bank-switch mode.
  r = module_->Setup(session, int32_t(ModuleScanPeriod(scanPeriodMs_.load(), false)), setup.Count(), setup.Records(),
                     setup.Coefficients());
#endif
  if (r != 0 && Running()) {
    host_.Post(WM_KORA_ERROR, 0, int64_t(r));
    *reported = true;
  }
  return r;
}

// ---- Calibrations -----------------------------------------------------------------------------------------

uint32_t CKoraExec::ReadCalibration(uint32_t type, const std::u16string& path, CalFileTables& data, uint32_t* date,
                                    std::unique_ptr<CCalDataRecord>* record, uint32_t* memoryResult) {
  std::lock_guard<std::mutex> lock(windowSessionLock_);
  const uint32_t session = session_.load();
  // Without a session only the file can be read.
  std::unique_ptr<IModuleMemory> memory = session != 0 ? module_->Memory(session) : nullptr;
  return engine::ReadCalibration(memory.get(), type, path, data, date, record, memoryResult);
}

uint32_t CKoraExec::WriteModuleCalRecord(CModuleMemStore& store, const uint8_t* payload, size_t length) {
  std::lock_guard<std::mutex> lock(windowSessionLock_);
  store.SetSession(nullptr);
  const uint32_t session = session_.load();
  if (session == 0 || !Running()) return DAQ_ERR_PORT_NOT_OPEN;
  // One thread at a time on a session: the worker's, until it idles after the run.
  if (!workerIdle_.load()) return DAQ_ERR_STREAMING;
  std::unique_ptr<IModuleMemory> memory = module_->Memory(session);
  // The pauses end on Stop; a wait cut short gives up with the last attempt's result.
  const uint32_t r =
      ::WriteModuleCalRecord(store, memory.get(), payload, length, [this](uint32_t ms) { return !Pause(ms); });
  // The memory's object ends with this call; the store must not keep it.
  store.SetSession(nullptr);
  return r;
}

uint32_t CKoraExec::NoticeHost::Now() { return GetCurrentTime1904(); }

int64_t CKoraExec::NoticeHost::MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  const HostAnswer answer = exec_.host_.MessageBox(text, caption, flags);
  // A question given up because the measurement was stopped is a No.
  return answer.cancelled ? kIdNo : answer.value;
}

void CKoraExec::NotifyBadClock() {
  NoticeHost notices(*this);
  engine::NotifyBadClock(notices);
}

uint32_t CKoraExec::LoadVoltCalibration(bool* reported) {
  const uint32_t session = session_.load();
  const uint32_t type = VoltageCalType(generation_.load(), acquisitionType_.load());
  std::u16string path;
  CalFileTables volt;
  uint32_t date = 0;
  uint32_t r = CalFilePath(DataFolder(u"Calibrations"), GetModuleSerialNumber(), type, path);
  if (r == 0) r = ReadCalibration(type, path, volt, &date);
  if (r != 0) {
    if (Running()) host_.Post(WM_KORA_VOLT_CAL_FILE_ERROR, 0, int64_t(r));
    *reported = true;
    return r;
  }
  voltCalDate_ = date;
  NoticeHost notices(*this);
  r = CheckCalibrationAge(CalKind::Voltage, date, notices);
  if (r != 0) {
    if (Running()) host_.Post(WM_KORA_VOLT_CAL_EXPIRED, 0, int64_t(r));
    *reported = true;
    return r;
  }

  double middle = volt.data().middleValue;
  const bool adapter = !GetAdapterId().empty();
  if (adapter && rawMode_ == kRawModeSensors) {
    uint32_t generation = 0;
    r = module_->GetGeneration(session, &generation);
    if (r != 0) return r;
    if (generation < 3) {
      std::u16string adapterPath;
      FindAdapterCalFile(&adapterPath);
      if (adapterPath.empty()) {
        if (Running()) host_.Post(WM_KORA_ADAPTER_CAL_FILE_ERROR, 0, int64_t(DAQ_ERR_NO_ADAPTER_CAL));
        *reported = true;
        return DAQ_ERR_NO_ADAPTER_CAL;
      }
      CalFileTables adapterTables;
      uint32_t adapterDate = 0;
      r = ReadCalFile(adapterPath.c_str(), adapterTables.get(), &adapterDate);
      if (r != 0) {
        if (Running()) host_.Post(WM_KORA_ADAPTER_CAL_FILE_ERROR, 0, int64_t(r));
        *reported = true;
        return r;
      }
      adapterCalDate_ = adapterDate;
      r = CheckCalibrationAge(CalKind::Adapter, adapterDate, notices);
      if (r != 0) {
        if (Running()) host_.Post(WM_KORA_ADAPTER_CAL_EXPIRED, 0, int64_t(r));
        *reported = true;
        return r;
      }
      // The adapter's junction adds its own offset to the module's.
      middle += adapterTables.data().middleValue;
    } else {
      std::lock_guard<std::mutex> lock(configLock_);
      const CWaferConfig* dated = adapterConfigInUse_ && adapterConfig_ != nullptr ? adapterConfig_ : config_;
      adapterCalDate_ = dated != nullptr ? dated->GetCalDate() : 0;
    }
  }

  const _CalFileData& d = volt.data();
  return module_->SetScalingFactors(session, d.table1, d.table2, d.table3, d.c, d.b, d.a, middle, 1);
}

uint32_t CKoraExec::LoadCjcCoefficients(bool* reported) {
  std::vector<double> coefs;
  uint32_t r = 0;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    const CWaferConfig* c = adapterConfigInUse_ && adapterConfig_ != nullptr ? adapterConfig_ : config_;
#ifndef ORVALIS_OLDER_BUILD
    if (c == nullptr || c->GetNConnectors() <= 0) {
      r = CLD_ERR_NO_CJC_CAL;
    } else {
      const CSensorConfig* s = c->GetConnector(0)->GetSensorConfig();
      if (s->GetCoefs() == nullptr || s->GetNCoefs() <= 0)
        r = ID_ERR_NO_CJC_SENSOR;
      else
        coefs.assign(s->GetCoefs(), s->GetCoefs() + s->GetNCoefs());
    }
#else
    // The older build's configurations have no connectors, so none carries a cold-junction
    // sensor, nor could its module library take one: its executive sees every module as of the
    // first generation, and its library itself refuses thermocouples on a module that would need
    // one.
    (void)c;
    r = CLD_ERR_NO_CJC_CAL;
#endif
  }
  if (r == 0) r = module_->SetCJCcoefs(session_.load(), coefs.data(), int32_t(coefs.size()));
  if (r != 0) {
    if (Running()) host_.Post(WM_KORA_ERROR, 0, int64_t(r));
    *reported = true;
  }
  return r;
}

uint32_t CKoraExec::LoadOhmCalibration(bool* reported) {
  CalFileTables ohm;
  uint32_t r;
  if (calibrationRun_.load() && !calCheckMode_) {
    // A full calibration measures the standard without any correction.
    r = MakeUncorrectedResistanceTables(ohm);
    if (r != 0) return r;
  } else {
    std::u16string path;
    uint32_t date = 0;
    r = CalFilePath(DataFolder(u"Calibrations"), GetModuleSerialNumber(), kCalTypeResistance, path);
    if (r == 0) r = ReadCalibration(kCalTypeResistance, path, ohm, &date);
    if (r != 0) {
      if (Running()) host_.Post(WM_KORA_OHM_CAL_FILE_ERROR, 0, int64_t(r));
      *reported = true;
      return r;
    }
    ohmCalDate_ = date;
    NoticeHost notices(*this);
    r = CheckCalibrationAge(CalKind::Resistance, date, notices);
    if (r != 0) {
      if (Running()) host_.Post(WM_KORA_OHM_CAL_EXPIRED, 0, int64_t(r));
      *reported = true;
      return r;
    }
  }
  if (!ohmScalingNeeded_) return 0;
  const _CalFileData& d = ohm.data();
  r = module_->SetScalingFactors(session_.load(), d.table1, d.table2, d.table3, d.c, d.b, d.a, d.middleValue, 0);
  if (r != 0 && Running()) {
    host_.Post(WM_KORA_ERROR, 0, int64_t(r));
    *reported = true;
  }
  return r;
}

uint32_t CKoraExec::PrepareCalibrationRun(bool* reported) {
  (void)reported;
  // A module with its own calibration is only ever checked; otherwise the window asks.
  bool check = true;
  if (!onboardCalLoaded_) {
    std::u16string path;
    bool exists = false;
    // A serial that cannot name a file has no calibration to offer a check against.
    if (CalFilePath(DataFolder(u"Calibrations"), GetModuleSerialNumber(), kCalTypeResistance, path) == 0) {
      CalFileTables probe;
      uint32_t date = 0;
      exists = ReadCalibration(kCalTypeResistance, path, probe, &date) == 0;
    }
    const HostAnswer answer = host_.Send(WM_KORA_ASK_CALIBRATE, exists ? 1 : 0);
    switch (CalRunChoiceOf(answer)) {
      case CalRunChoice::Cancel: return DAQ_ERR_CAL_CANCELLED;
      case CalRunChoice::Check: check = true; break;
      case CalRunChoice::Full: check = false; break;
    }
  }

  platform::FileTime local{};
  platform::FileTimeToLocalFileTime(platform::GetSystemTimeAsFileTime(), local);
  calRunStart_ = local;
  calCheckMode_ = check;
  calRunLengthMs_ = CalRunLengthMs(check);
  calibrationRun_ = true;
  host_.Post(check ? WM_KORA_CALCHECK_STARTED : WM_KORA_CALIBRATION_STARTED);

  const uint32_t session = session_.load();
  uint32_t generation = 0;
  uint32_t dualBank = 0;
  uint32_t r = module_->GetGeneration(session, &generation);
  if (r == 0) r = module_->CheckDualBankADCs(session, &dualBank);
  if (r != 0) return r;
  scanPeriodMs_ = CalibrationRunPeriod(generation, dualBank != 0);
  // The statistics' windows follow the run's period.
  stats_.Configure(int32_t(scanPeriodMs_.load()));
  return 0;
}

void CKoraExec::ConfigureScanStep() {
  ScanRunSettings s;
  s.periodMs = scanPeriodMs_.load();
  s.channelCount = std::clamp(channelCount_.load(), 0, kMaxChannels);
  s.autolog = autolog_ != 0;
  s.logSettlingData = logSettlingData_ != 0;
  if (test_ != nullptr) {
    s.test = true;
    s.settleSeconds = test_->GetSettleTime();
    s.averageSeconds = test_->GetAverageTime();
  }
  s.timedDurationMs = timedDurationMs_;
  if (calibrationRun_.load()) {
    s.calibrationRun = true;
    s.calibrationCheck = calCheckMode_;
    s.calRunLengthMs = calRunLengthMs_;
    std::lock_guard<std::mutex> lock(configLock_);
    if (standard_ != nullptr) {
      s.standardNominal = standard_->GetNominalResistance();
      if (standard_->GetResistances() != nullptr && standard_->GetNResistors() > 0)
        s.standardResistances.assign(standard_->GetResistances(), standard_->GetResistances() + standard_->GetNResistors());
    }
  }
  scanStep_.Configure(s, ring_);
}
