// The worker's scan step: one buffered scan from the module, handed to the scan step (averaging
// into the period, statistics, datalog, ring, the window's snapshot and the run phases), and the
// calibration point of a finished run.
#include <algorithm>

#include "engine/errors.h"
#include "engine/kora_exec.h"

using namespace engine;

uint32_t CKoraExec::ProcessScan() {
  uint32_t elapsedMs = 0;
  uint8_t flag = 0;
  // The library writes one value per configured channel; the others stay 0 (and are carried as
  // switched off by the step).
  double values[kMaxChannels] = {};
  double coldJunction = 0.0;
  uint16_t word = 0;
#ifndef ORVALIS_OLDER_BUILD
  const uint32_t r = module_->ReadBufferedScan_TempCurve(session_.load(), &elapsedMs, &flag, values, nullptr,
                                                         nullptr, nullptr, &coldJunction, &word);
#else
  uint32_t r;
  {
    // The window reads the A/D readings that this read keeps in the session (ReadModuleAdValues):
    // one thread at a time on the session.
    std::lock_guard<std::mutex> lock(windowSessionLock_);
    r = module_->ReadBufferedScan_TempCurve(session_.load(), &elapsedMs, &flag, values, nullptr, nullptr, nullptr,
                                           &coldJunction, &word);
  }
  if (r == DAQ_ERR_AD_PACKET) adValuesArrived_ = true;
#endif
  if (r != 0) return r;
  return scanStep_.Process(elapsedMs, values, coldJunction, scanHost_);
}

#ifdef ORVALIS_OLDER_BUILD
void CKoraExec::TriggerAdReadWhenDue() {
  const uint32_t now = clock_->TickCount();
  if (adTriggered_ && now - lastAdTrigger_ < kAdReadIntervalMs) return;
  adTriggered_ = true;
  lastAdTrigger_ = now;
  // Nothing is waited for; a line that fails shows in the scan reads.
  std::lock_guard<std::mutex> lock(windowSessionLock_);
  module_->TriggerAdRead(session_.load());
}

uint32_t CKoraExec::ReadModuleAdValues(int16_t* ad0, int16_t* ad1, int16_t* ad2, int16_t* ad3) {
  std::lock_guard<std::mutex> lock(windowSessionLock_);
  return module_->GetAdReadings(session_.load(), ad0, ad1, ad2, ad3);
}
#endif

void CKoraExec::ScanHost::PostMessage(uint32_t message) { exec_.host_.Post(message); }

void CKoraExec::ScanHost::SendMessage(uint32_t message) {
  // The step holds none of its locks here: the window may open the datalog or read the snapshot
  // while the worker waits.
  exec_.host_.Send(message);
}

void CKoraExec::ScanHost::StopModuleScanning() { exec_.module_->StopScanning(exec_.session_.load()); }

void CKoraExec::ScanHost::EndScanning() { exec_.scanning_ = false; }

uint32_t CKoraExec::GetCalPoint(CCalPoint* point) const {
  if (point == nullptr) return FILE_ERR_NULL_ARGUMENT;
  if (pinMapResult_ != 0) return pinMapResult_;
  const std::array<float, kMaxChannels> averages = scanStep_.Averages().GetComputed();
  CalPointSource source;
  source.pinsToChannels = pinsToChannels_.data();
  source.pinMapSize = pinMapSize_;
  source.runStart = calRunStart_;
  source.averages = averages.data();
  source.averageCount = kMaxChannels;
  source.check = calCheckMode_;
  source.gainCorrection = gainCorrection_;
  source.channelCount = std::clamp(channelCount_.load(), 0, kMaxChannels);
  {
    std::lock_guard<std::mutex> lock(infoLock_);
    source.moduleSerial = moduleSerial_;
  }
  std::lock_guard<std::mutex> lock(configLock_);
  source.configPath = configPath_;
  source.standard = standardDetected_.load() ? standard_ : nullptr;
  source.config = config_;
  return FillCalPoint(source, point);
}
