// The executive's module calls over the module library's exports, and the system clock.
#include "engine/module_api.h"

#include <array>

#include "engine/module_access.h"
#include "platform/time.h"
#include "koracomm/koracomm.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"

namespace engine {
namespace {

class LibraryModule final : public IKoraModule {
 public:
  uint32_t OpenSerialPort(int32_t port, uint32_t* session) override { return KoraOpenSerialPort(port, session); }
  uint32_t CompleteAttachment(uint32_t session) override { return KoraCompleteAttachment(session); }
  uint32_t Detach(uint32_t session) override { return KoraDetach(session); }
  void Interrupt(uint32_t session) override {
    if (session != 0) KoraInterrupt(session);
  }
  uint32_t Reset(uint32_t session, int32_t wait) override { return KoraReset(session, wait); }
  uint32_t Identify(uint32_t session, char* serial, char* partNumber, char* revision, char* firmware,
                    uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1, uint8_t* build2,
                    uint8_t* build3) override {
    return KoraIdentify(session, serial, partNumber, revision, firmware, tFlag, gainCorrection, build1, build2,
                        build3);
  }
  uint32_t GetGeneration(uint32_t session, uint32_t* v) override { return KoraGetGeneration(session, v); }
  uint32_t GetDeviceType(uint32_t session, uint32_t* v) override { return KoraGetDeviceType(session, v); }
  uint32_t GetAcquisitionType(uint32_t session, uint32_t* v) override { return KoraGetAcquisitionType(session, v); }
  uint32_t GetNumLogicalChannels(uint32_t session, uint32_t* v) override {
    return KoraGetNumLogicalChannels(session, v);
  }
  uint32_t GetNumPhysicalChannels(uint32_t session, uint32_t* v) override {
    return KoraGetNumPhysicalChannels(session, v);
  }
  uint32_t GetWaferID(uint32_t session, char* r1, char* r2, char* r3, char* r4) override {
    return KoraGetWaferID(session, r1, r2, r3, r4);
  }
  uint32_t CheckDualBankADCs(uint32_t session, uint32_t* v) override { return KoraCheckDualBankADCs(session, v); }
  uint32_t GetPinsToChannels(uint32_t session, uint8_t* channels) override {
    // The library writes one byte per logical channel; the logical count is checked first so that
    // a module reporting more pins than the buffer holds is refused instead of overrunning it.
    uint32_t pins = 0;
    const uint32_t r = KoraGetNumLogicalChannels(session, &pins);
    if (r != 0) return r;
    if (channels == nullptr || pins > uint32_t(kKoraPinMapBytes)) return DAQ_ERR_NULL_ARGUMENT;
    return KoraGetPinsToChannels(session, channels);
  }

  uint32_t ConfigureChannels(uint32_t session, int32_t count, const KoraChannelRecord* records,
                             const double* const* coefficients) override {
    // The library refuses more than 80 records itself; only as many as fit are copied across.
    std::array<KoraChannelSetup, 80> setup{};
    const int32_t n = count < 0 ? 0 : (count > 80 ? 80 : count);
    if (records != nullptr) {
      for (int32_t i = 0; i < n; ++i) {
        setup[size_t(i)].pin = records[i].pin;
        setup[size_t(i)].sensorType = records[i].sensorType;
        setup[size_t(i)].gainCode = records[i].gainCode;
        setup[size_t(i)].offsetVolts = records[i].offsetVolts;
        setup[size_t(i)].coefCount = records[i].coefCount;
      }
    }
    return KoraConfigureChannels(session, count, records != nullptr ? setup.data() : nullptr, coefficients);
  }
  uint32_t CheckBankswitchMode(uint32_t session, uint32_t* v) override { return KoraCheckBankswitchMode(session, v); }
  uint32_t SetScanPeriod(uint32_t session, int32_t periodMs) override { return KoraSetScanPeriod(session, periodMs); }
  uint32_t SetScalingFactors(uint32_t session, const double* offsets, const double* gains, const double* addends,
                             int32_t channelCount, int32_t rowStride, int32_t gainCodeCount, double coldJunctionOffset,
                             int32_t selector) override {
    return KoraSetScalingFactors(session, offsets, gains, addends, channelCount, rowStride, gainCodeCount,
                                 coldJunctionOffset, selector);
  }
  uint32_t SetCJCcoefs(uint32_t session, const double* coefficients, int32_t count) override {
    return KoraSetCJCcoefs(session, coefficients, count);
  }
  uint32_t Calibrate(uint32_t session) override { return KoraCalibrate(session); }
  uint32_t StartScanning(uint32_t session) override { return KoraStartScanning(session); }
  uint32_t StopScanning(uint32_t session) override { return KoraStopScanning(session); }
  uint32_t ReadBufferedScan_TempCurve(uint32_t session, uint32_t* timeStamp, uint8_t* flag, double* values,
                                      double* scaled, int32_t* raw, int32_t* auxRaw, double* coldJunction,
                                      uint16_t* word) override {
    return KoraReadBufferedScan_TempCurve(session, timeStamp, flag, values, scaled, raw, auxRaw, coldJunction, word);
  }
  std::unique_ptr<IModuleMemory> Memory(uint32_t session) override {
    return std::make_unique<KoraModuleMemory>(session);
  }
};

class SystemEngineClock final : public EngineClock {
 public:
  uint32_t TickCount() override { return platform::GetTickCount(); }
  bool Sleep(uint32_t ms, platform::Event* wake) override { return platform::SleepUnlessStopped(ms, wake); }
};

}  // namespace

IKoraModule& KoraLibraryModule() {
  static LibraryModule module;
  return module;
}

EngineClock& SystemClock() {
  static SystemEngineClock clock;
  return clock;
}

}  // namespace engine
