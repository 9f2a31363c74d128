// Between the configuration selection and the start of scanning: the module's channel list and
// scan period from the configuration, the calibrations the channels need, and the module's own
// calibration.
#include <algorithm>
#include <vector>

#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/module_access.h"
#include "engine/onboard_cal.h"
#include "korafile/config_exports.h"

using namespace engine;

namespace {

// Module scan periods: the module scans fast and the scan step averages down to the user's period.
constexpr uint32_t kModulePeriodMs = 125;
constexpr uint32_t kBankSwitchPeriodLimitMs = 1250;

// A configuration with more sensors than the executive has channels (a resistance standard's file
// may list up to 200 values) is refused like a channel list the module cannot take.
constexpr uint32_t kTooManyChannels = 0x30000022;

bool IsThermocouple(int32_t method) { return method >= DAQ_METHOD_TC_B && method <= DAQ_METHOD_TC_N; }
bool IsResistance(int32_t method) { return method == DAQ_METHOD_OHMS_POLYNOMIAL || method == DAQ_METHOD_OHMS; }

}  // namespace

uint32_t CKoraExec::PrepareMeasurement(bool* reported) {
  *reported = false;
  voltScalingNeeded_ = false;
  ohmScalingNeeded_ = false;
  hasThermocouple_ = false;
  stats_.Configure(int32_t(scanPeriodMs_.load()));
  if (rawMode_ == kRawModeOhms) ohmScalingNeeded_ = true;
  if (rawMode_ == kRawModeMillivolts) voltScalingNeeded_ = true;

  if (session_.load() == 0) return DAQ_ERR_PORT_NOT_OPEN;
  if (rawMode_ == kRawModeSensors && test_ != nullptr && !standardDetected_.load()) {
    const uint32_t r = CheckWaferForTest(reported);
    if (r != 0) return r;
  }
  CopyWaferIdentity();

  // The module's own calibration image; without one the calibration files are used.
  {
    std::unique_ptr<IModuleMemory> memory = module_->Memory(session_.load());
    onboardCalLoaded_ = memory && LoadOnboardCalibration(*memory, &onboardDirectory_, auxPolys_) == 0;
  }

  {
    std::lock_guard<std::mutex> lock(configLock_);
    const char16_t* attributes = config_ != nullptr ? config_->GetAttributes() : nullptr;
    configType_ = attributes != nullptr && std::u16string_view(attributes).find(u"CONFIGTYPE") != std::u16string_view::npos;
  }

  uint32_t r = ConfigureChannels(reported);
  if (r != 0) return r;

  r = SelectCalibrations(reported);
  if (r != 0) return r;

  host_.Post(WM_KORA_CALIBRATING);
  r = module_->Calibrate(session_.load());
  // A calibration cut short by Stop is no failure to tell of.
  if (r != 0 && Running()) {
    host_.Post(WM_KORA_ERROR, 0, int64_t(r));
    *reported = true;
  }
  return r;
}

void CKoraExec::CopyWaferIdentity() {
  std::lock_guard<std::mutex> lock(configLock_);
  configSerial_ = config_ != nullptr ? config_->GetSerialNumber() : u"";
  configPartNumber_ = config_ != nullptr ? config_->GetPartNumber() : u"";
}

uint32_t CKoraExec::ConfigureChannels(bool* reported) {
  std::vector<KoraChannelRecord> records;
  std::vector<std::vector<double>> coefs;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    const int32_t count = config_ != nullptr ? config_->GetNSensors() : 0;
    for (auto& a : acquire_) a.store(0);
    if (count > kMaxChannels) {
      channelCount_ = 0;
      host_.Post(WM_KORA_ERROR, 0, int64_t(kTooManyChannels));
      *reported = true;
      return kTooManyChannels;
    }
    channelCount_ = count;
    records.resize(size_t(count));
    coefs.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      const CSensorConfig* s = config_->GetSensor(i);
      KoraChannelRecord& rec = records[size_t(i)];
      const int32_t method = s->GetMethod();
      rec.pin = int32_t(uint8_t(s->GetPin() + 1));
      rec.sensorType = method;
      int32_t gain = int32_t(uint8_t(s->GetGain()));
      if (IsResistance(method)) {
        gain += gainCorrection_;
        if (gain < 1) gain = 0;
      }
      rec.gainCode = uint32_t(gain);
      rec.offsetVolts = s->GetOffsetV();
      rec.coefCount = s->GetCoefs() != nullptr ? s->GetNCoefs() : 0;
      if (rec.coefCount > 0) coefs[size_t(i)].assign(s->GetCoefs(), s->GetCoefs() + rec.coefCount);
      acquire_[size_t(i)] = uint8_t(s->GetAcquire() != 0 ? 1 : 0);

      if (IsThermocouple(method) || method == DAQ_METHOD_MV_POLYNOMIAL) voltScalingNeeded_ = true;
      if (IsResistance(method)) ohmScalingNeeded_ = true;
      if (IsThermocouple(method)) {
        hasThermocouple_ = true;
        if (generation_.load() > 2) ohmScalingNeeded_ = true;
      }
    }
  }
  std::vector<const double*> pointers(records.size(), nullptr);
  for (size_t i = 0; i < records.size(); ++i)
    if (!coefs[i].empty()) pointers[i] = coefs[i].data();

  const uint32_t session = session_.load();
  uint32_t r = module_->ConfigureChannels(session, int32_t(records.size()), records.data(), pointers.data());
  uint32_t bankSwitch = 0;
  if (r == 0) r = module_->CheckBankswitchMode(session, &bankSwitch);
  if (r == 0) {
    const uint32_t period =
        bankSwitch != 0 ? std::min(scanPeriodMs_.load(), kBankSwitchPeriodLimitMs) : kModulePeriodMs;
    r = module_->SetScanPeriod(session, int32_t(period));
  }
  if (r != 0 && Running()) {
    host_.Post(WM_KORA_ERROR, 0, int64_t(r));
    *reported = true;
  }
  return r;
}

// The calibrations of the channels (voltage and adapter, cold junction, resistance) and the set-up
// of a calibration run with a resistance standard belong here. For now nothing is loaded: channels
// that need scaling are refused when the scans start.
uint32_t CKoraExec::SelectCalibrations(bool* reported) {
  (void)reported;
  return 0;
}
