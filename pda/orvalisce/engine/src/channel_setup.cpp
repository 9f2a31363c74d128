/*
 * Turns a wafer configuration into flat per-channel arrays and notes which kinds of scaling its
 * sensors need. CChannelSetup::Build starts from a cleared object and fills records, coefficients,
 * pointers and acquire flags at the same index for each sensor, using the gain and method rules
 * defined here. MapSensorPins separately translates sensor pins to channels through the module's
 * map.
 */
#include "engine/channel_setup.h"

#include <algorithm>
#include <new>

#include "engine/errors.h"
#include "korafile/config_access.h"
#include "korafile/wafer_config.h"

namespace engine {

bool IsThermocoupleMethod(int32_t method) { return method >= DAQ_METHOD_TC_B && method <= DAQ_METHOD_TC_N; }

bool IsResistanceMethod(int32_t method) {
  return method == DAQ_METHOD_OHMS_POLYNOMIAL || method == DAQ_METHOD_OHMS;
}

// The requested period counts only with bank switching, where it is capped; otherwise the fixed
// module period applies.
uint32_t ModuleScanPeriod(uint32_t scanPeriodMs, bool bankSwitch) {
  return bankSwitch ? std::min(scanPeriodMs, kBankSwitchPeriodLimitMs) : kModuleScanPeriodMs;
}

uint32_t CalibrationRunPeriod(uint32_t generation, bool dualBank) {
  if (!dualBank) return 500;
  return generation >= 3 ? 2500 : 5000;
}

// The correction touches resistance methods only, and a result below 1 becomes 0: gain 3 with
// correction -1 gives 2, gain 2 with -2 gives 0.
int32_t ChannelGainCode(int32_t gain, int32_t method, int32_t gainCorrection) {
  int32_t code = int32_t(uint8_t(gain));
  if (IsResistanceMethod(method)) {
    code += gainCorrection;
    if (code < 1) code = 0;
  }
  return code;
}

int32_t StandardGainCode(float nominalOhms, int32_t gainCorrection) {
  return ChannelGainCode(nominalOhms <= 500.0f ? 3 : 2, DAQ_METHOD_OHMS, gainCorrection);
}

void CChannelSetup::Clear() {
  records_.clear();
  coefs_.clear();
  pointers_.clear();
  acquire_.clear();
  needs_ = ScalingNeeds{};
}

// A null or empty configuration is a success that leaves everything cleared.
uint32_t CChannelSetup::Build(const CWaferConfig* config, int32_t gainCorrection, uint32_t generation) {
  Clear();
  const int32_t count = config != nullptr ? korafile::config::SensorCount(*config) : 0;
  // Refused before anything is sized: the executive's per-channel arrays hold 80 entries.
  if (count > kMaxChannels) return kErrTooManyChannels;
  if (count <= 0) return 0;
  try {
    records_.resize(size_t(count));
    coefs_.resize(size_t(count));
    pointers_.assign(size_t(count), nullptr);
    acquire_.assign(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
      const CSensorConfig* s = config->GetSensor(i);
      KoraChannelRecord& rec = records_[size_t(i)];
      const int32_t method = s->GetMethod();
      // Records number pins from 1 and keep 8 bits: pin 0 becomes 1, pin 255 becomes 0.
      rec.pin = int32_t(uint8_t(s->GetPin() + 1));
      rec.sensorType = method;
      rec.gainCode = uint32_t(ChannelGainCode(s->GetGain(), method, gainCorrection));
      rec.offsetVolts = s->GetOffsetV();
      int32_t coefCount = 0;
      const double* coefs = korafile::config::Coefs(*s, coefCount);
      const int32_t n = coefs != nullptr ? std::max(coefCount, 0) : 0;
      rec.coefCount = n;
      if (n > 0) {
        coefs_[size_t(i)].assign(coefs, coefs + n);
        // Points into this channel's own vector, so it holds only while that vector is unchanged.
        // A channel without coefficients keeps the null set above.
        pointers_[size_t(i)] = coefs_[size_t(i)].data();
      }
      acquire_[size_t(i)] = s->GetAcquire() != 0 ? 1 : 0;

      if (IsThermocoupleMethod(method) || method == DAQ_METHOD_MV_POLYNOMIAL) needs_.voltage = true;
      if (IsResistanceMethod(method)) needs_.resistance = true;
      if (IsThermocoupleMethod(method)) {
        needs_.thermocouple = true;
        // From generation 3 on, a thermocouple needs resistance scaling as well as voltage.
        if (generation > 2) needs_.resistance = true;
      }
    }
  } catch (const std::bad_alloc&) {
    Clear();
    return GEN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

// Maps the first count sensors, or none: every failure after the output check leaves the list
// empty. Pins are used from 0 here, unlike the record's pin.
uint32_t MapSensorPins(const CWaferConfig* config, int32_t count, const uint8_t* pinsToChannels, size_t mapSize,
                       std::vector<int32_t>* out) {
  if (out == nullptr) return GEN_ERR_BAD_ARGUMENTS;
  out->clear();
  if (count <= 0) return 0;
  if (config == nullptr || count > korafile::config::SensorCount(*config) || count > kMaxChannels) return GEN_ERR_BAD_ARGUMENTS;
  if (pinsToChannels == nullptr) return kErrPinOutOfMap;
  try {
    out->reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      const int32_t pin = config->GetSensor(i)->GetPin();
      // The map has one byte per pin of the module; a configuration made for a larger module
      // names pins it does not have.
      if (pin < 0 || size_t(pin) >= mapSize) {
        out->clear();
        return kErrPinOutOfMap;
      }
      out->push_back(int32_t(pinsToChannels[size_t(pin)]));
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return GEN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

}  // namespace engine
