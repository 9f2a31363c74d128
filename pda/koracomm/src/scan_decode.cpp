#include "scan_decode.h"

#include <algorithm>

#include "koracomm/koracomm.h"
#include "koracomm/temp_curve.h"
#include "koracomm/thermocouple.h"
#include "kora_protocol.h"

namespace kora {

CScalingTable CScalingTable::DefaultResistance() {
  CScalingTable t;
  for (uint32_t c = 0; c < kScalingChannels; ++c) {
    for (uint32_t g = 0; g < kGainCodes; ++g) {
      // Full scale of 2^23 counts above the zero point at 800000 counts is 2.5 at gain code 0,
      // halved with each gain code.
      t.Cell(c, g) = ScalingCell{800000.0, 2.5 / double(1u << g) * 1.1920928955078125e-7, 0.0};
    }
  }
  return t;
}

uint32_t ScanConversion::SetScalingFactors(const double* offsets, const double* gains, const double* addends,
                                           int32_t channelCount, int32_t rowStride, int32_t gainCodeCount,
                                           double cjOffset, int32_t selector) {
  if (gainCodeCount > kGainCodes || channelCount > kScalingChannels) return DAQ_ERR_SCALING_DIMS;
  // A negative count or stride would place the elements read before the caller's arrays.
  if (gainCodeCount < 0 || channelCount < 0 || rowStride < 0) return DAQ_ERR_SCALING_DIMS;
  if (gainCodeCount > 0 && channelCount > 0 && (offsets == nullptr || gains == nullptr || addends == nullptr))
    return DAQ_ERR_NULL_POINTER;
  CScalingTable& table = selector == 0 ? resistance : voltage;
  for (int32_t g = 0; g < gainCodeCount; ++g) {
    for (int32_t c = 0; c < channelCount; ++c) {
      // Row 0 of the caller's arrays is not read: gain code g lies in row g x stride + 1.
      const int64_t i = (int64_t(g) * rowStride + 1) * channelCount + c;
      table.Cell(uint32_t(c), uint32_t(g)) = ScalingCell{offsets[i], gains[i], addends[i]};
    }
  }
  table.loaded = true;
  if (selector != 0) coldJunctionOffset = cjOffset;
  return 0;
}

uint32_t ScanConversion::SetColdJunctionCoefs(const double* coefficients, int32_t count) {
  if (count < 0) return DAQ_ERR_BAD_COEF_COUNT;
  if (count > 0 && coefficients == nullptr) return DAQ_ERR_NULL_CJC_COEFS;
  // Copied aside first, so that running out of memory leaves the old polynomial in place.
  std::vector<double> copy(coefficients, coefficients + count);
  coldJunctionCoefs.swap(copy);
  return 0;
}

namespace {

// The conversion proper, kept in this file so that the scan loop gets it inlined (the exported
// ConvertToTemperature could be replaced at load time and would be called through the PLT).
inline double Convert(double s, const CChannelEntry& entry, const std::array<double, kThermocoupleTypes>& coldJunctionEmf) {
  const int type = entry.sensorType;
  if (IsThermocouple(type)) return ThermocoupleTemperature(coldJunctionEmf[size_t(type)] + s, type);
  if (type == kSensorOhmsPoly || type == kSensorMillivoltPoly) return EvaluatePolynomial(s, entry.Coefs(), entry.CoefCount());
  return s;
}

}  // namespace

double ConvertToTemperature(double s, const CChannelEntry& entry,
                            const std::array<double, kThermocoupleTypes>& coldJunctionEmf) {
  return Convert(s, entry, coldJunctionEmf);
}

uint32_t DecodeScanRecord(std::span<const uint8_t> record, const CChannelList& list, ScanConversion& conversion,
                          const ScanModel& model, const CTempCurveSet* curves, const ScanOutputs& out) {
  if (record.size() < 3) return DAQ_ERR_UNEXPECTED_REPLY;
  const uint8_t type = record[1];
  const size_t n = std::min<size_t>(record[2], record.size() - 3);
  const uint8_t* data = record.data() + 3;
  if (type != KORA_PKT_SCAN) {
    if (type == 0 && n == 1) return KORA_STATUS_ERROR + data[0];
    return DAQ_ERR_UNEXPECTED_REPLY;
  }
  const std::span<const CChannelEntry> entries = list.Entries();
  // Every entry needs its count: a short packet would otherwise be read past its end.
  if (n < kScanHeaderSize + kScanCountSize * entries.size()) return DAQ_ERR_UNEXPECTED_REPLY;
  auto rawAt = [data](size_t position) { return int32_t(GetU32(data + kScanHeaderSize + kScanCountSize * position)); };

  // The EMFs are worked on in a copy: a read that fails leaves the session as it was (and the
  // values' stores cannot alias the copy, which keeps the loop below tight).
  std::array<double, kThermocoupleTypes> coldJunctionEmf = conversion.coldJunctionEmf;
  double coldJunction = InitialColdJunction();
  if (list.HasThermocouples()) {
    const CChannelEntry* cj = list.ColdJunctionEntry();
    if (cj == nullptr) return DAQ_ERR_NO_CJC_CHANNEL;
    if (!CScalingTable::InRange(cj->physicalChannel, kColdJunctionGainCode)) return DAQ_ERR_SCALING_DIMS;
    const int32_t r = rawAt(size_t(list.ColdJunctionPosition()));
    if (model.generation >= 3) {
      // A resistance sensor, through its polynomial.
      const double ohms = conversion.resistance.Cell(cj->physicalChannel, kColdJunctionGainCode).Scale(r);
      coldJunction = EvaluatePolynomial(ohms, conversion.coldJunctionCoefs.data(),
                                        int(conversion.coldJunctionCoefs.size()));
    } else {
      // A voltage sensor giving one millivolt per degree, plus the table's offset.
      const double volts = conversion.voltage.Cell(cj->physicalChannel, kColdJunctionGainCode).Scale(r);
      coldJunction = volts * 1000.0 + conversion.coldJunctionOffset;
    }
    for (int t = 0; t < kThermocoupleTypes; ++t) {
      if (list.HasThermocoupleType(t)) coldJunctionEmf[size_t(t)] = ThermocoupleEmf(coldJunction, t);
    }
  }

  // Aux counts, in list order, which is the model's aux order.
  std::array<int32_t, kMaxChannelRecords> aux;
  const size_t auxCount = std::min(model.auxCount, aux.size());
  std::fill_n(aux.begin(), auxCount, 0);
  for (size_t p = 0, nextAux = 0; p < entries.size() && nextAux < auxCount; ++p) {
    if (entries[p].kind != ChannelKind::Aux) continue;
    aux[nextAux] = rawAt(p);
    if (out.auxRaw != nullptr) out.auxRaw[nextAux] = aux[nextAux];
    ++nextAux;
  }
  const std::span<const int32_t> auxSpan(aux.data(), auxCount);

  for (size_t p = 0; p < entries.size(); ++p) {
    const CChannelEntry& e = entries[p];
    if (e.kind != ChannelKind::Sensor && e.kind != ChannelKind::AuxSensor) continue;
    const size_t i = e.recordIndex;
    const int32_t r = rawAt(p);
    if (out.raw != nullptr) out.raw[i] = r;
    if (e.sensorType == kSensorRaw) {
      out.values[i] = double(r);
      if (out.scaled != nullptr) out.scaled[i] = double(r);
      continue;
    }
    double s = 0.0;
    if (curves != nullptr) {
      if (InterpolateTempCurve(r, int(e.physicalChannel), curves, auxSpan, s) != 0) return DAQ_ERR_NULL_POINTER;
    } else {
      // Sensors on the aux path are read at gain code 0 or 1 only.
      const uint32_t g = e.kind == ChannelKind::AuxSensor ? std::min<uint32_t>(e.gain, 1) : e.gain;
      if (!CScalingTable::InRange(e.physicalChannel, g)) return DAQ_ERR_SCALING_DIMS;
      const CScalingTable& table = IsResistance(e.sensorType) ? conversion.resistance : conversion.voltage;
      s = table.Cell(e.physicalChannel, g).Scale(r);
    }
    if (out.scaled != nullptr) out.scaled[i] = s;
    out.values[i] = Convert(s, e, coldJunctionEmf);
  }

  conversion.coldJunctionEmf = coldJunctionEmf;
  if (out.timeStamp != nullptr) *out.timeStamp = GetU32(data);
  if (out.flag != nullptr) *out.flag = data[4];
  if (out.coldJunction != nullptr) *out.coldJunction = coldJunction;
  if (out.word != nullptr) *out.word = 0;
  return 0;
}

}  // namespace kora
