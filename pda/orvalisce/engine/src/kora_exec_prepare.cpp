// Between the configuration selection and the start of scanning: the module's channel list and
// scan period from the configuration, the calibrations the channels need, and the module's own
// calibration.
#include "engine/channel_setup.h"
#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/module_access.h"
#include "engine/onboard_cal.h"
#include "korafile/config_exports.h"

using namespace engine;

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
  for (auto& a : acquire_) a.store(0);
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
  for (int32_t i = 0; i < setup.Count(); ++i) acquire_[size_t(i)] = setup.Acquire(i);
  if (setup.Needs().voltage) voltScalingNeeded_ = true;
  if (setup.Needs().resistance) ohmScalingNeeded_ = true;
  hasThermocouple_ = setup.Needs().thermocouple;

  const uint32_t session = session_.load();
  r = module_->ConfigureChannels(session, setup.Count(), setup.Records(), setup.Coefficients());
  uint32_t bankSwitch = 0;
  if (r == 0) r = module_->CheckBankswitchMode(session, &bankSwitch);
  if (r == 0) r = module_->SetScanPeriod(session, int32_t(ModuleScanPeriod(scanPeriodMs_.load(), bankSwitch != 0)));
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
