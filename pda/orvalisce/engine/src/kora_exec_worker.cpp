// The executive's worker thread: attach and identify the module, poll the sensor IDs, select the
// configuration, prepare, start the scans, run the scan loop, and end the session.
#include <new>

#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "korafile/config_exports.h"
#include "platform/errors.h"
#include "platform/text.h"

using namespace engine;

namespace {

// The module's own status for corrupted communication, which the scan loop reports as the
// engine's DAQ_ERR_COMM_CORRUPTED.
constexpr uint32_t kModuleCommCorrupted = KORA_STATUS_ERROR + 4;

using platform::Widen;

}  // namespace

void CKoraExec::InterruptModuleCall() {
  std::lock_guard<std::mutex> lock(sessionLock_);
  const uint32_t session = session_.load();
  if (session != 0) module_->Interrupt(session);
}

uint32_t CKoraExec::TakeSession() {
  std::lock_guard<std::mutex> lock(sessionLock_);
  return session_.exchange(0);
}

uint32_t CKoraExec::StartAcquisitionThread() {
  // Every file of a measurement stands on the storage root: on none, its folders would be those at
  // the top of the device, where no configuration, calibration or datalog of the card is. The
  // window hears that the card's path cannot be found, and nothing is started.
  if (root_.empty()) {
    host_.Post(WM_KORA_ERROR, 0, int64_t(platform::kErrPathNotFound));
    return platform::kErrPathNotFound;
  }
  run_ = true;
  scanning_ = true;
  {
    std::lock_guard<std::mutex> lock(endLock_);
    workerStarted_ = true;
  }
  const uint32_t error = startThread_(worker_, [this] { AcquisitionThread(); });
  if (error != 0) {
    {
      std::lock_guard<std::mutex> lock(endLock_);
      workerStarted_ = false;
    }
    run_ = false;
    host_.Post(WM_KORA_THREAD_FAILED, 0, int64_t(error));
  }
  return error;
}

bool CKoraExec::Pause(uint32_t ms) { return clock_->Sleep(ms, &wake_); }

void CKoraExec::AcquisitionThread() noexcept {
  try {
    bool reported = false;
    uint32_t r = AttachModule();
    bool proceed = true;
    if (r == 0 && !Running()) {
      // Stopped while attaching: the attach ended quietly, and so does the session.
      proceed = false;
    } else if (r == 0) {
      host_.Post(WM_KORA_CHECKING_SENSORS);
      const uint32_t start = clock_->TickCount();
      r = ReadSensorIds();
      while (rawMode_ == kRawModeSensors && r == DAQ_ERR_NO_SENSOR && Running() &&
             clock_->TickCount() - start < kSensorIdPollLimitMs) {
        Pause(kSensorIdPollMs);
        r = ReadSensorIds();
      }
      r = SelectSensorConfig(r, &reported);
    }
    if (proceed && r != 0) {
      if (Running() && rawMode_ != kRawModeSensors && r == DAQ_ERR_NO_SENSOR) {
        r = 0;  // a raw measurement needs no sensor ID
      } else {
        if (Running() && !reported) host_.Post(WM_KORA_ERROR, 0, int64_t(r));
        proceed = false;
      }
    }
    if (proceed && Running()) {
      reported = false;
      r = PrepareMeasurement(&reported);
      if (r != 0) {
        SetLastError(r);
        if (Running() && !reported) host_.Post(WM_KORA_ERROR, 0, int64_t(r));
        proceed = false;
      }
    }
    if (proceed && Running() && scanning_.load()) {
      r = StartScans();
      if (r != 0) proceed = false;
    }
    if (proceed) ScanLoop();
  } catch (const std::bad_alloc&) {
    if (Running()) host_.Post(WM_KORA_ERROR, 0, int64_t(GEN_ERR_OUT_OF_MEMORY));
  } catch (...) {
    if (Running()) host_.Post(WM_KORA_ERROR, 0, int64_t(GEN_ERR_BAD_ARGUMENTS));
  }
  try {
    FinishSession();
  } catch (...) {
  }
  // The destructor's signal that the worker no longer touches the executive (but for returning).
  workerDone_.Set();
}

uint32_t CKoraExec::AttachModule() {
  DisposeConfig();
  uint32_t r = 0;
  if (session_.load() != 0) {
    r = DAQ_ERR_PORT_IN_USE;
  } else {
    if (!Running()) return 0;
    host_.Post(WM_KORA_CONNECT_BEGIN);
    host_.Send(WM_KORA_PORT_OPENING);
    host_.PlaySound(u"RADARPING", true);
    uint32_t session = 0;
    r = module_->OpenSerialPort(comPort_, &session);
    if (r == 0) session_ = session;
    host_.PlaySound(nullptr, false);
    host_.Send(WM_KORA_PORT_OPENED);
    if (r == 0) {
      Pause(kPortSettleMs);
      if (Running()) {
        r = module_->CompleteAttachment(session);
        // A failed attachment has ended the session.
        if (r != 0) TakeSession();
      }
    }
    // Also when the port did not open: the window stops what it began at WM_KORA_PORT_OPENING.
    host_.Post(WM_KORA_CONNECT_END);
    if (r == 0 && !Running()) return 0;
    if (r == 0) {
      host_.Post(WM_KORA_RESET_BEGIN);
      r = module_->Reset(session, 1);
    }
    if (r == 0 && Running()) {
      host_.Post(WM_KORA_INITIALIZING);
      if (Running()) {
        char serial[kKoraSerialChars + 1] = {};
        char partNumber[kKoraPartNumberChars + 1] = {};
        char revision[kKoraRevisionChars + 1] = {};
        char firmware[kKoraFirmwareChars + 1] = {};
        uint32_t tFlag = 0;
        int32_t gainCorrection = 0;
        uint8_t build1 = 0, build2 = 0, build3 = 0;
        r = module_->Identify(session, serial, partNumber, revision, firmware, &tFlag, &gainCorrection, &build1,
                              &build2, &build3);
        std::lock_guard<std::mutex> lock(infoLock_);
        if (r == 0) {
          gainCorrection_ = gainCorrection;
          moduleSerial_ = Widen(serial);
          modulePartNumber_ = Widen(partNumber);
          moduleRevision_ = Widen(revision);
          moduleFirmware_ = Widen(firmware);
        } else {
          moduleSerial_.clear();
          modulePartNumber_.clear();
          moduleRevision_.clear();
          moduleFirmware_.clear();
        }
      }
    }
    if (r == 0) {
      if (!Running()) return 0;
      uint32_t value = 0;
      r = module_->GetGeneration(session, &value);
      if (r == 0) generation_ = value;
      if (r == 0 && !Running()) return 0;
      if (r == 0) r = module_->GetDeviceType(session, &deviceType_);
      if (r == 0 && !Running()) return 0;
      if (r == 0) {
        r = module_->GetAcquisitionType(session, &value);
        if (r == 0) acquisitionType_ = value;
      }
      if (r == 0 && !Running()) return 0;
      if (r == 0) r = module_->GetNumLogicalChannels(session, &logicalChannels_);
      if (r == 0 && !Running()) return 0;
      if (r == 0) r = module_->GetNumPhysicalChannels(session, &physicalChannels_);
    }
  }
  if (Running() && r == 0) host_.Post(WM_KORA_IDENTIFIED);
  if (r != 0) SetLastError(r);
  return r;
}

uint32_t CKoraExec::StartScans() {
  host_.Post(WM_KORA_STARTING_SCANS);
  const uint32_t r = module_->StartScanning(session_.load());
  if (r != 0) {
    SetLastError(r);
    // A start cut short by Stop is no failure to tell of.
    if (Running()) host_.Post(WM_KORA_ERROR, 0, int64_t(r));
  }
  return r;
}

void CKoraExec::ScanLoop() {
  while (Running()) {
    // Idle while scanning is off (after a test, a timed run or a calibration run has finished, or
    // after a scan error): still attached, until Stop.
    if (!scanning_.load()) workerIdle_ = true;
    while (!scanning_.load() && Running()) Pause(kIdleRoundMs);
    if (!Running()) break;
    uint32_t lastData = clock_->TickCount();
    while (scanning_.load()) {
#ifdef ORVALIS_OLDER_BUILD
      TriggerAdReadWhenDue();
#endif
      const uint32_t now = clock_->TickCount();
      const uint32_t r = ProcessScan();
      if (!Running()) break;
      if (r == 0) {
        lastData = now;
      } else if (r == DAQ_ERR_NO_DATA) {
        if (now - lastData > kNoDataLimitMs) {
          scanning_ = false;
          SetLastError(DAQ_ERR_SCAN_TIMEOUT);
          host_.Post(WM_KORA_ERROR, 0, int64_t(DAQ_ERR_SCAN_TIMEOUT));
        } else {
          Pause(kNoDataPauseMs);
        }
      } else if (r == DAQ_ERR_AD_PACKET) {
        // A stray packet of the module's A/D read-out: nothing to do with the scans.
#ifdef ORVALIS_OLDER_BUILD
      } else if (r == DAQ_ERR_AD_PACKET_LENGTH) {
        // An A/D record of the wrong length took the place of a scan: no scan this time, and no
        // fault of the link.
#endif
      } else {
        scanning_ = false;
        const uint32_t code = r == kModuleCommCorrupted ? DAQ_ERR_COMM_CORRUPTED : r;
        SetLastError(code);
        host_.Post(WM_KORA_ERROR, 0, int64_t(code));
      }
    }
  }
}

void CKoraExec::FinishSession() {
  datalog_.CloseDatalog();
  {
    // Not under a call of the window on the session (which Stop has cut short).
    std::lock_guard<std::mutex> lock(windowSessionLock_);
    // Taken first: an interrupt from Stop reaches the session before it is detached or not at all.
    if (const uint32_t session = TakeSession(); session != 0) module_->Detach(session);
  }
  bool post;
  {
    std::lock_guard<std::mutex> lock(endLock_);
    workerEnded_ = true;
    post = stopRequested_.load() && !stoppedPosted_;
    if (post) stoppedPosted_ = true;
  }
  if (post) host_.Post(WM_KORA_STOPPED);
}
