// The executive's view of the module library: one virtual operation per library export it calls,
// with the export's arguments and results, and the executive's clock. The library itself stands
// behind KoraLibraryModule(); tests put a fake in its place where a fault is hard to produce on the
// simulated module, and a clock of their own where the executive's waits would take long.
//
// This header does not include the library's headers (they define their result codes as macros,
// which would collide with the engine's constants), so the channel record has a twin here.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/sync.h"

class IModuleMemory;

namespace engine {

// One requested channel, field for field the library's KoraChannelSetup.
struct KoraChannelRecord {
  int32_t pin = 0;         // low byte: 1-based sensor pin
  int32_t sensorType = 0;  // the method: -1 raw counts, 0 to 7 thermocouples, 8 to 10
  uint32_t gainCode = 0;   // low byte: the module's gain code
  double offsetVolts = 0.0;
  int32_t coefCount = 0;
};

// Lengths of the identification texts (buffers one longer) and of a wafer ID text.
inline constexpr int kKoraSerialChars = 8;
inline constexpr int kKoraPartNumberChars = 10;
inline constexpr int kKoraRevisionChars = 4;
inline constexpr int kKoraFirmwareChars = 20;
inline constexpr int kKoraWaferIdChars = 12;
inline constexpr int kKoraPinMapBytes = 80;

class IKoraModule {
 public:
  virtual ~IKoraModule() = default;

  virtual uint32_t OpenSerialPort(int32_t port, uint32_t* session) = 0;
  // A failure ends the session (the handle is no longer valid).
  virtual uint32_t CompleteAttachment(uint32_t session) = 0;
  virtual uint32_t Detach(uint32_t session) = 0;
  virtual uint32_t Reset(uint32_t session, int32_t wait) = 0;
  virtual uint32_t Identify(uint32_t session, char* serial, char* partNumber, char* revision, char* firmware,
                            uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1, uint8_t* build2,
                            uint8_t* build3) = 0;
  virtual uint32_t GetGeneration(uint32_t session, uint32_t* generation) = 0;
  virtual uint32_t GetDeviceType(uint32_t session, uint32_t* deviceType) = 0;
  virtual uint32_t GetAcquisitionType(uint32_t session, uint32_t* acquisitionType) = 0;
  virtual uint32_t GetNumLogicalChannels(uint32_t session, uint32_t* count) = 0;
  virtual uint32_t GetNumPhysicalChannels(uint32_t session, uint32_t* count) = 0;
  // Buffers of 13 characters; null buffers are skipped.
  virtual uint32_t GetWaferID(uint32_t session, char* role1, char* role2, char* role3, char* role4) = 0;
  virtual uint32_t CheckDualBankADCs(uint32_t session, uint32_t* dualBank) = 0;
  // The physical channel of each sensor pin, one byte per logical channel, into `channels` of
  // kKoraPinMapBytes bytes (a module has at most that many pins).
  virtual uint32_t GetPinsToChannels(uint32_t session, uint8_t* channels) = 0;

  // `coefficients[i]` holds records[i].coefCount doubles (not read when 0).
  virtual uint32_t ConfigureChannels(uint32_t session, int32_t count, const KoraChannelRecord* records,
                                     const double* const* coefficients) = 0;
  virtual uint32_t CheckBankswitchMode(uint32_t session, uint32_t* bankSwitch) = 0;
  virtual uint32_t SetScanPeriod(uint32_t session, int32_t periodMs) = 0;
  virtual uint32_t SetScalingFactors(uint32_t session, const double* offsets, const double* gains,
                                     const double* addends, int32_t channelCount, int32_t rowStride,
                                     int32_t gainCodeCount, double coldJunctionOffset, int32_t selector) = 0;
  virtual uint32_t SetCJCcoefs(uint32_t session, const double* coefficients, int32_t count) = 0;
  virtual uint32_t Calibrate(uint32_t session) = 0;
  virtual uint32_t StartScanning(uint32_t session) = 0;
  virtual uint32_t StopScanning(uint32_t session) = 0;
  // values and coldJunction are required; the other outputs may be null.
  virtual uint32_t ReadBufferedScan_TempCurve(uint32_t session, uint32_t* timeStamp, uint8_t* flag, double* values,
                                              double* scaled, int32_t* raw, int32_t* auxRaw, double* coldJunction,
                                              uint16_t* word) = 0;

  // The session's ID chips and memories, for the ID-chip, user-memory and onboard readers.
  virtual std::unique_ptr<IModuleMemory> Memory(uint32_t session) = 0;

  // Asks a call in progress on the session to end early; any thread. Over the library the call
  // ends with its abort code within about one command's time-out; a fake ends its blocked call
  // at once.
  virtual void Interrupt(uint32_t session) { (void)session; }

#ifdef ORVALIS_OLDER_BUILD
  // The older library sets the channel list and then the scan period in one call; by default the
  // two steps above, in that order.
  virtual uint32_t Setup(uint32_t session, int32_t periodMs, int32_t count, const KoraChannelRecord* records,
                         const double* const* coefficients) {
    const uint32_t r = ConfigureChannels(session, count, records, coefficients);
    return r != 0 ? r : SetScanPeriod(session, periodMs);
  }
  // Asks the module for the four A/D readings of its microcontroller without waiting; they come
  // in the scan stream, where the scan read keeps them (it answers DAQ_ERR_AD_PACKET for such a
  // record).
  virtual uint32_t TriggerAdRead(uint32_t session) = 0;
  // The readings the scan read kept last (0 before any); null outputs are skipped.
  virtual uint32_t GetAdReadings(uint32_t session, int16_t* ad0, int16_t* ad1, int16_t* ad2, int16_t* ad3) = 0;
#endif
};

// The module library's exports.
IKoraModule& KoraLibraryModule();

// Milliseconds and sleeps of the executive.
class EngineClock {
 public:
  virtual ~EngineClock() = default;
  // Milliseconds, wrapping at 2^32 (differences taken unsigned).
  virtual uint32_t TickCount() = 0;
  // Sleeps `ms`, returning early (true) when `wake` is set (null: a plain sleep).
  virtual bool Sleep(uint32_t ms, platform::Event* wake) = 0;
};

// The system's tick count and sleeps.
EngineClock& SystemClock();

}  // namespace engine
