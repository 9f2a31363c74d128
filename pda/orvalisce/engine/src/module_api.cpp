// The executive's module calls over the module library's exports, and the system clock.
#include "engine/module_api.h"

#include <array>

#include "engine/errors.h"
#include "engine/module_access.h"
#include "platform/time.h"
#include "koracomm/koracomm.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"
#ifdef ORVALIS_OLDER_BUILD
#include "koracomm/koracomm_older.h"
#endif

namespace engine {
namespace {

// The library's channel records for the executive's; only as many as the library takes (80) are
// copied (it refuses more itself). Null records stay null.
struct ChannelSetups {
  std::array<KoraChannelSetup, 80> setup{};
  const KoraChannelSetup* data = nullptr;

  ChannelSetups(int32_t count, const KoraChannelRecord* records) {
    if (records == nullptr) return;
    const int32_t n = count < 0 ? 0 : (count > 80 ? 80 : count);
    for (int32_t i = 0; i < n; ++i) {
      setup[size_t(i)].pin = records[i].pin;
      setup[size_t(i)].sensorType = records[i].sensorType;
      setup[size_t(i)].gainCode = records[i].gainCode;
      setup[size_t(i)].offsetVolts = records[i].offsetVolts;
      setup[size_t(i)].coefCount = records[i].coefCount;
    }
    data = setup.data();
  }
};

#ifndef ORVALIS_OLDER_BUILD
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
    const ChannelSetups setups(count, records);
    return KoraConfigureChannels(session, count, setups.data, coefficients);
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
#else
// The older library's session value holds the handle.
KoraSession SessionValue(uint32_t session) { return reinterpret_cast<KoraSession>(uintptr_t(session)); }

// The older library names no model, generation or acquisition type; its two channel counts name
// the device type (logical / physical: 17/10 type 2, 34/17 type 3, 34/34 type 4, 17/17 type 5; any
// other pair is a module of unknown type, 0).
uint32_t DeviceTypeOfCounts(uint32_t logical, uint32_t physical) {
  if (logical == 17 && physical == 10) return 2;
  if (logical == 34 && physical == 17) return 3;
  if (logical == 34 && physical == 34) return 4;
  if (logical == 17 && physical == 17) return 5;
  return 0;
}

// The module library of the older build (libKORAcomm-v4.so). It attaches in one step, cannot cut
// a call short, and has none of the getters of generation, device type, acquisition type, ADC
// banks or bank-switch mode: the executive sees a first-generation module of the type its channel
// counts name, of acquisition type 0, never in bank-switch mode. What it lacks otherwise (the
// separate channel-list and scan-period steps, cold-junction coefficients) answers
// GEN_ERR_NOT_OFFERED.
class LibraryModule final : public IKoraModule {
 public:
  uint32_t OpenSerialPort(int32_t port, uint32_t* session) override {
    if (session == nullptr) return DAQ_ERR_NULL_ARGUMENT;
    KoraSession value = nullptr;
    const uint32_t r = AttachKORA(port, &value);
    *session = uint32_t(uintptr_t(value));
    return r;
  }
  // AttachKORA has done the whole attachment.
  uint32_t CompleteAttachment(uint32_t) override { return 0; }
  uint32_t Detach(uint32_t session) override { return DetachKORA(SessionValue(session)); }
  uint32_t Reset(uint32_t session, int32_t wait) override { return ResetKORA(SessionValue(session), wait); }
  uint32_t Identify(uint32_t session, char* serial, char* partNumber, char* revision, char* firmware,
                    uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1, uint8_t* build2,
                    uint8_t* build3) override {
    return IdentifyKORA(SessionValue(session), serial, partNumber, revision, firmware, tFlag, gainCorrection, build1,
                        build2, build3);
  }
  uint32_t GetGeneration(uint32_t session, uint32_t* v) override { return FixedValue(session, v, 1); }
  uint32_t GetDeviceType(uint32_t session, uint32_t* v) override {
    if (v == nullptr) return DAQ_ERR_NULL_ARGUMENT;
    uint32_t logical = 0, physical = 0;
    uint32_t r = GetMaxKoraChannels(SessionValue(session), &logical);
    if (r == 0) r = GetNKoraPhysicalChannels(SessionValue(session), &physical);
    if (r == 0) *v = DeviceTypeOfCounts(logical, physical);
    return r;
  }
  uint32_t GetAcquisitionType(uint32_t session, uint32_t* v) override { return FixedValue(session, v, 0); }
  uint32_t GetNumLogicalChannels(uint32_t session, uint32_t* v) override {
    return GetMaxKoraChannels(SessionValue(session), v);
  }
  uint32_t GetNumPhysicalChannels(uint32_t session, uint32_t* v) override {
    return GetNKoraPhysicalChannels(SessionValue(session), v);
  }
  uint32_t GetWaferID(uint32_t session, char* r1, char* r2, char* r3, char* r4) override {
    return ::GetWaferID(SessionValue(session), r1, r2, r3, r4);
  }
  // Two ADC banks unless the module is of type 4 or 5 (one converter per channel).
  uint32_t CheckDualBankADCs(uint32_t session, uint32_t* v) override {
    if (v == nullptr) return DAQ_ERR_NULL_ARGUMENT;
    uint32_t type = 0;
    const uint32_t r = GetDeviceType(session, &type);
    if (r == 0) *v = type != 4 && type != 5 ? 1 : 0;
    return r;
  }
  uint32_t GetPinsToChannels(uint32_t session, uint8_t* channels) override {
    // As in the current build: the logical count is checked against the buffer first.
    uint32_t pins = 0;
    const uint32_t r = GetMaxKoraChannels(SessionValue(session), &pins);
    if (r != 0) return r;
    if (channels == nullptr || pins > uint32_t(kKoraPinMapBytes)) return DAQ_ERR_NULL_ARGUMENT;
    return GetKoraPinsToChannels(SessionValue(session), channels);
  }

  uint32_t ConfigureChannels(uint32_t, int32_t, const KoraChannelRecord*, const double* const*) override {
    return GEN_ERR_NOT_OFFERED;
  }
  uint32_t SetScanPeriod(uint32_t, int32_t) override { return GEN_ERR_NOT_OFFERED; }
  uint32_t Setup(uint32_t session, int32_t periodMs, int32_t count, const KoraChannelRecord* records,
                 const double* const* coefficients) override {
    const ChannelSetups setups(count, records);
    return SetupKora(SessionValue(session), periodMs, count, setups.data, coefficients);
  }
  uint32_t CheckBankswitchMode(uint32_t, uint32_t* v) override {
    if (v == nullptr) return DAQ_ERR_NULL_ARGUMENT;
    *v = 0;
    return 0;
  }
  uint32_t SetScalingFactors(uint32_t session, const double* offsets, const double* gains, const double* addends,
                             int32_t channelCount, int32_t rowStride, int32_t gainCodeCount, double coldJunctionOffset,
                             int32_t selector) override {
    return SetKoraScalingFactors(SessionValue(session), offsets, gains, addends, channelCount, rowStride,
                                 gainCodeCount, coldJunctionOffset, selector);
  }
  uint32_t SetCJCcoefs(uint32_t, const double*, int32_t) override { return GEN_ERR_NOT_OFFERED; }
  uint32_t Calibrate(uint32_t session) override { return CalibrateKora(SessionValue(session)); }
  uint32_t StartScanning(uint32_t session) override { return StartKoraScanning(SessionValue(session)); }
  uint32_t StopScanning(uint32_t session) override { return StopKoraScanning(SessionValue(session)); }
  uint32_t ReadBufferedScan_TempCurve(uint32_t session, uint32_t* timeStamp, uint8_t* flag, double* values,
                                      double* scaled, int32_t* raw, int32_t* auxRaw, double* coldJunction,
                                      uint16_t* word) override {
    return ReadKoraBufferedScan_TempCurve(SessionValue(session), timeStamp, flag, values, scaled, raw, auxRaw,
                                          coldJunction, word);
  }
  std::unique_ptr<IModuleMemory> Memory(uint32_t session) override {
    return std::make_unique<KoraModuleMemory>(session);
  }
  uint32_t TriggerAdRead(uint32_t session) override { return Trigger68333AD_Read(SessionValue(session)); }
  uint32_t GetAdReadings(uint32_t session, int16_t* ad0, int16_t* ad1, int16_t* ad2, int16_t* ad3) override {
    return Get68333AD_Read(SessionValue(session), ad0, ad1, ad2, ad3);
  }

 private:
  // A value the library cannot tell, given for a session it knows (as its getters would fail for
  // any other).
  uint32_t FixedValue(uint32_t session, uint32_t* v, uint32_t value) {
    if (v == nullptr) return DAQ_ERR_NULL_ARGUMENT;
    uint32_t type = 0;
    const uint32_t r = GetDeviceType(session, &type);
    if (r == 0) *v = value;
    return r;
  }
};
#endif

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
