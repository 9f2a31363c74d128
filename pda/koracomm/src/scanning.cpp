// Channel set-up, scan period, start and stop of a session, and the scan read.
#include <algorithm>
#include <array>
#include <new>

#include "koracomm/scanning.h"
#include "koracomm/temp_curve.h"
#include "module_device.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace kora {

namespace {

constexpr int32_t kMinScanPeriodMs = 10;
constexpr int32_t kMaxScanPeriodMs = 500;
constexpr int32_t kMaxBankSwitchPeriodMs = 5000;
constexpr uint32_t kPostCalibrationWaitMs = 500;  // beyond one scan period
constexpr int kStartTries = 3;
constexpr int kStopTries = 6;
constexpr size_t kMaskBytes = 5;
constexpr uint8_t kDefaultChannelByte = 100;      // the module's default channel setting
constexpr uint8_t kColdJunctionGain = 2;
constexpr uint8_t kAuxGain = 3;
constexpr uint8_t kBatteryMonitorGain = 0;

}  // namespace

// ---- Channel list ------------------------------------------------------------------------------

uint32_t CModuleDevice::ConfigureChannels(int32_t count, const KoraChannelSetup* records,
                                          const double* const* coefficients) {
  // The running stream's counts are laid out by this list.
  if (IsStreaming()) return DAQ_ERR_STREAMING;
  channels_.Clear();
  if (count > kMaxChannelRecords || count < 0) return DAQ_ERR_TOO_MANY_CHANNELS;
  if (records == nullptr) return DAQ_ERR_NULL_POINTER;

  const auto& pinMap = descriptor_.GetPinMap();
  // Generation 3 modules that acquire voltages the first way take their voltage sensors through
  // the aux command.
  const bool voltagesOnAuxPath = descriptor_.GetGeneration() >= 3 && descriptor_.GetAcquisitionType() == 0;
  uint32_t result = 0;
  try {
    for (int32_t i = 0; i < count && result == 0; ++i) {
      const KoraChannelSetup& rec = records[i];
      const int pin = rec.pin & 0xFF;
      const uint8_t gain = uint8_t(rec.gainCode & 0xFF);
      if (pin < 1 || pin > kMaxPin) {
        result = DAQ_ERR_BAD_PIN;
      } else if (rec.sensorType < kSensorRaw || rec.sensorType > kSensorOhms) {
        result = DAQ_ERR_BAD_SENSOR_TYPE;
      } else if (rec.coefCount > kMaxCoefficients) {
        result = DAQ_ERR_TOO_MANY_COEFS;
      } else if (rec.coefCount < 0) {
        result = DAQ_ERR_BAD_COEF_COUNT;
      } else if (gain > kMaxGainCode) {
        // The scaling tables have four gain codes; a larger one would be read outside them.
        result = DAQ_ERR_SCALING_DIMS;
      } else if (rec.coefCount > 0 && (coefficients == nullptr || coefficients[i] == nullptr)) {
        result = DAQ_ERR_NULL_POINTER;
      } else {
        const bool onAuxPath = voltagesOnAuxPath && IsVoltage(rec.sensorType);
        CChannelEntry entry(pinMap[size_t(pin - 1)], uint32_t(i), onAuxPath ? ChannelKind::AuxSensor : ChannelKind::Sensor,
                            rec.sensorType, gain);
        if (rec.coefCount > 0) entry.coefficients.assign(coefficients[i], coefficients[i] + rec.coefCount);
        channels_.Insert(std::move(entry));
      }
    }
    if (result == 0) {
      channels_.Recompute();
#ifdef ORVALIS_OLDER_BUILD
      // A module of generation 3 reads its cold junction as a resistance, which only the polynomial
      // of the wafer's cold-junction sensor turns into a temperature; this build has no way to be
      // given that polynomial, and would take the resistance for the temperature. Its thermocouples
      // are refused here, before the module is set up for them.
      if (channels_.HasThermocouples() && descriptor_.GetGeneration() >= 3) result = DAQ_ERR_NO_CJC_CHANNEL;
#endif
    }
    if (result == 0) {
      if (channels_.HasThermocouples()) {
        channels_.Insert(CChannelEntry(descriptor_.GetColdJunctionChannel(), 0, ChannelKind::ColdJunction, kSensorRaw,
                                       kColdJunctionGain));
      }
      for (const uint32_t c : descriptor_.GetAuxChannels()) {
        const bool battery = int32_t(c) == descriptor_.GetBattMonChannel();
        channels_.Insert(CChannelEntry(c, 0, ChannelKind::Aux, kSensorRaw, battery ? kBatteryMonitorGain : kAuxGain));
      }
      channels_.Recompute();
    }
  } catch (const std::bad_alloc&) {
    result = DAQ_ERR_NO_MEMORY;
  }
  if (result != 0) channels_.Clear();
  return result;
}

bool CModuleDevice::IsBankSwitchMode() const {
  return channels_.UsesEvenChannels() && channels_.UsesOddChannels() && descriptor_.IsDualBank();
}

// ---- Scan period and set-up sequence --------------------------------------------------------

uint32_t CModuleDevice::SetScanPeriod(int32_t periodMs) {
  const int32_t limit = IsBankSwitchMode() ? kMaxBankSwitchPeriodMs : kMaxScanPeriodMs;
  const int32_t value = std::min(periodMs, limit);
  // Judged as a signed number: a negative period is refused, not wrapped into a valid one.
  if (value < kMinScanPeriodMs) return DAQ_ERR_SCAN_PERIOD;
  scanPeriodMs_ = uint16_t(value);
  return 0;
}

uint32_t CModuleDevice::SendSetup() {
  uint32_t r = 0;
  [&] {
    std::array<uint8_t, kMaskBytes> mask{};
    for (const CChannelEntry& e : channels_.Entries()) {
      // Sensors on the aux path are not masked in: the module scans them after the mask's channels.
      if (e.kind == ChannelKind::AuxSensor || e.physicalChannel >= kMaskBytes * 8) continue;
      mask[e.physicalChannel / 8] |= uint8_t(1u << (e.physicalChannel % 8));
    }
    r = Execute(KORA_CMD_SET_CHANNEL_MASK, mask);
    if (r != 0) return;

    // How long the module lets each channel settle, in the module's units for its generation.
    const uint32_t base = IsBankSwitchMode() ? scanPeriodMs_ / 10u : scanPeriodMs_;
    const uint32_t generation = descriptor_.GetGeneration();
    const uint16_t settle = generation >= 3 ? std::min<uint16_t>(uint16_t(base * 128u / 100u), 160)
                                            : std::min<uint16_t>(uint16_t(base * 4u), 2000);
    const uint8_t settleHigh = uint8_t(settle >> 8);
    const uint8_t settleLow = uint8_t(settle);

    if (channels_.Empty()) {
      r = DAQ_ERR_NO_CHANNELS;
      return;
    }
    const uint8_t channelCommand = generation >= 3 ? KORA_CMD_CONFIGURE_CHANNEL_EX : KORA_CMD_CONFIGURE_CHANNEL;
    auto sendChannel = [&](uint8_t channel, uint8_t gain, bool resistance) {
      const std::array<uint8_t, 8> data{channel, gain, 1, uint8_t(resistance ? 1 : 0), 0, 0, settleHigh, settleLow};
      return Execute(channelCommand, data);
    };
    r = sendChannel(0, 1, false);
    if (r != 0) return;

    // Channels are sent only where they differ from the default setting, which the first sensor
    // set up with the channel command defines.
    bool haveDefault = false;
    int32_t defaultType = 0;
    uint8_t defaultGain = 0;
    for (const CChannelEntry& e : channels_.Entries()) {
      const uint8_t channel = uint8_t(e.physicalChannel);
      if (e.kind == ChannelKind::AuxSensor) {
        const std::array<uint8_t, 5> data{channel, 1, 2, 1, uint8_t(e.gain == 0 ? 1 : 0)};
        r = Execute(KORA_CMD_CONFIGURE_AUX, data);
      } else if (!haveDefault && e.kind == ChannelKind::Sensor) {
        haveDefault = true;
        defaultType = e.sensorType;
        defaultGain = e.gain;
        r = sendChannel(kDefaultChannelByte, e.gain, IsResistance(e.sensorType));
      } else if (!haveDefault) {
        r = sendChannel(channel, e.gain, false);
      } else {
        const bool typeDiffers = e.kind == ChannelKind::Sensor && e.sensorType != defaultType;
        if (e.gain != defaultGain || typeDiffers) r = sendChannel(channel, e.gain, typeDiffers && IsResistance(e.sensorType));
      }
      if (r != 0) return;
    }

    const std::array<uint8_t, 3> period{uint8_t(scanPeriodMs_ >> 8), uint8_t(scanPeriodMs_), 1};
    r = Execute(KORA_CMD_SET_SCAN_PERIOD, period);
  }();
  // Whatever the module was calibrated for no longer holds, even after a sequence that failed
  // part-way.
  calibrated_ = false;
  return r;
}

// ---- Triggers, start, stop, digital inputs ----------------------------------------------------

uint32_t CModuleDevice::SetTriggering(uint32_t source, uint32_t mode) {
  if (mode >= 4) return DAQ_ERR_TRIGGER_MODE;
  if (source > 4) return DAQ_ERR_TRIGGER_SOURCE;
  startBytes_[1] = uint8_t(source);
  startBytes_[3] = uint8_t(mode);
  return 0;
}

uint32_t CModuleDevice::StartScanning() {
  if (!calibrated_) return DAQ_ERR_NOT_CALIBRATED;
  const bool curves = tempCurves_ != nullptr;
  if (channels_.HasVoltageChannels() && !conversion_.voltage.loaded && !curves) return DAQ_ERR_NO_VOLT_SCALING;
  if (channels_.HasResistanceChannels() && !conversion_.resistance.loaded && !curves) return DAQ_ERR_NO_OHM_SCALING;

  // The module needs a whole scan period and then some after a calibration before it scans.
  const uint32_t settleMs = uint32_t(scanPeriodMs_) + kPostCalibrationWaitMs;
  const uint32_t since = platform::TicksSince(calibrationEndTick_, platform::GetTickCount());
  if (since < settleMs && !Pause(settleMs - since)) return DAQ_ERR_ABORTED;

  const uint16_t timeout = uint16_t(2u * scanPeriodMs_);
  strayStartAnswers_ = 0;
  strayWrongModeAnswers_ = 0;
  uint32_t r = 0;
  bool previousTryLost = false;
  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    triggerSourceUsed_ = startBytes_[1];
    triggerModeUsed_ = startBytes_[3];
    r = Execute(KORA_CMD_START_SCAN, startBytes_, {.timeoutMs = timeout, .tries = 1, .stream = startBytes_[0] == 2});
    if (r == 0) {
      // The answer taken may be a late one of an earlier try; the answers of the tries after it
      // then follow in the stream, each a wrong-mode status. A copy of the answer taken may follow
      // too.
      strayStartAnswers_ = 1;
      strayWrongModeAnswers_ = attempt;
      return 0;
    }
    // A try whose answer was lost on the line may still have started the module: a retry that the
    // module then refuses as one start too many means it scans.
    if (previousTryLost && r == KORA_STATUS_ERROR + KORA_STATUS_WRONG_MODE && IsStreaming()) {
      strayWrongModeAnswers_ = attempt;  // late answers of the tries between, or a copy of this one
      return 0;
    }
    if (r == DAQ_ERR_ABORTED) break;
    previousTryLost = (r & 0xFF000000u) == DAQ_ERROR;
    StopStreaming();
  }
  StopStreaming();
  return r;
}

uint32_t CModuleDevice::StopScanning() {
  // Out of streaming first, so that the session takes commands again whatever the module says.
  StopStreaming();
  strayStartAnswers_ = 0;
  strayWrongModeAnswers_ = 0;
  uint32_t r = 0;
  for (int attempt = 0; attempt < kStopTries; ++attempt) {
    // A scan that was already on the line when the stop went out may be read as its reply; the
    // stop is then sent again, and so is one the module refused.
    r = Execute(KORA_CMD_STOP_SCAN, {}, {.tries = 1});
    if (r == 0) break;
  }
  return r;
}

uint32_t CModuleDevice::ConfigureAuxChannel(int32_t channel, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (descriptor_.GetGeneration() < 3) return DAQ_ERR_AUX_UNSUPPORTED;
  const std::array<uint8_t, 5> data{uint8_t(channel), uint8_t(a != 0 ? 1 : 0), uint8_t(b), uint8_t(c != 0 ? 1 : 0),
                                    uint8_t(d == 1 ? 1 : 0)};
  return Execute(KORA_CMD_CONFIGURE_AUX, data);
}

uint32_t CModuleDevice::ReadDigitals(std::array<uint32_t, 4>& inputs) {
  inputs.fill(0);
  const uint32_t r = Execute(KORA_CMD_READ_DIGITALS);
  if (r != 0) return r;
  const uint8_t bits = ReplyData()[0];
  for (size_t k = 0; k < inputs.size(); ++k) inputs[k] = (bits >> k) & 1u;
  return 0;
}

// ---- Scan read ---------------------------------------------------------------------------------

bool CModuleDevice::IsStrayStartAnswer(std::span<const uint8_t> record) {
  // A status record: byte 1, type 0, n = 1, the status.
  if (record.size() != CStreamRing::kRecordOverhead + 1 || record[1] != 0 || record[2] != 1) return false;
  const uint8_t status = record[3];
  if (status == 0 && strayStartAnswers_ > 0) {
    --strayStartAnswers_;
    return true;
  }
  if (status == KORA_STATUS_WRONG_MODE && strayWrongModeAnswers_ > 0) {
    --strayWrongModeAnswers_;
    return true;
  }
  return false;
}

#ifdef ORVALIS_OLDER_BUILD
uint32_t CModuleDevice::TakeAdRecord(std::span<const uint8_t> record) {
  // Byte 1, type, n, then four big-endian 16-bit readings.
  if (record[2] != 8 || record.size() != CStreamRing::kRecordOverhead + 8) return DAQ_ERR_AD_PACKET_LENGTH;
  for (size_t i = 0; i < adReadings_.size(); ++i)
    adReadings_[i] = int16_t(uint16_t(record[3 + 2 * i] << 8 | record[4 + 2 * i]));
  return DAQ_ERR_AD_PACKET;
}
#endif

uint32_t CModuleDevice::ReadScan(const ScanOutputs& out) {
  if (out.values == nullptr) return DAQ_ERR_NULL_BUFFER;
  if (out.coldJunction == nullptr) return DAQ_ERR_NULL_POINTER;
  size_t length = 0;
  uint32_t r = TakeStreamPacket(&length);
  // An answer to the start command that reached the stream is no scan, nor a failure of one: it
  // is dropped (and counted as a fault of the link), and the next record read in its place.
  while (r == 0 && IsStrayStartAnswer(std::span<const uint8_t>(streamPacket_.data(), length))) {
    CountCommError();
    r = TakeStreamPacket(&length);
  }
  if (r != 0) return r;
#ifdef ORVALIS_OLDER_BUILD
  if (length >= CStreamRing::kRecordOverhead && streamPacket_[1] == KORA_PKT_AD_READ)
    return TakeAdRecord(std::span<const uint8_t>(streamPacket_.data(), length));
#endif
  *out.coldJunction = InitialColdJunction();
  const ScanModel model{descriptor_.GetGeneration(), descriptor_.GetAuxChannels().size()};
  return DecodeScanRecord(std::span<const uint8_t>(streamPacket_.data(), length), channels_, conversion_, model,
                          tempCurves_.get(), out);
}

}  // namespace kora
