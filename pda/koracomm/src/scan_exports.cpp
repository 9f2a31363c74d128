// Exports of channel set-up, scanning and scan conversion.
#include <array>

#include "export_frame.h"
#include "koracomm/scanning.h"
#include "module_device.h"

using kora::CModuleDevice;
using kora::Need;
using kora::ScanOutputs;
using kora::WithSession;

extern "C" {

// Nothing goes to the module here; the list reaches it with the next SendSetup. A call made while
// streaming leaves the old list alone, whereas any later failure, such as a bad pin in the last
// record, leaves the list empty.
KoraResult KoraConfigureChannels(KoraSessionHandle handle, int32_t count, const KoraChannelSetup* records,
                                 const double* const* coefficients) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    return device.ConfigureChannels(count, records, coefficients);
  });
}

// The upper limit depends on the channel list, so the channels come first: 700 becomes 500 without
// bank switching but stays 700 with it, and 5 is refused before anything is sent. An accepted
// period resends the whole set-up, which clears the calibrated state that StartScanning requires.
KoraResult KoraSetScanPeriod(KoraSessionHandle handle, int32_t periodMs) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    const uint32_t r = device.SetScanPeriod(periodMs);
    return r != 0 ? r : device.SendSetup();
  });
}

KoraResult KoraSetup(KoraSessionHandle handle, int32_t periodMs, int32_t count, const KoraChannelSetup* records,
                     const double* const* coefficients) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    uint32_t r = device.ConfigureChannels(count, records, coefficients);
    // Must follow the channel list, whose even and odd channels decide the limit applied here. If
    // the period is refused, the new list stays held while the module still has its former set-up.
    if (r == 0) r = device.SetScanPeriod(periodMs);
    if (r == 0) r = device.SendSetup();
    return r;
  });
}

KoraResult KoraConfigureAuxChannel(KoraSessionHandle handle, int32_t channel, int32_t a, int32_t b, int32_t c,
                                   int32_t d) {
  // Only b keeps a value, cut to its low byte, so 256 is sent as 0. Both a and c become 1 for
  // anything but zero, d only for exactly 1. Generations below 3 are refused without a command.
  return WithSession(handle, Need::Identified,
                     [&](CModuleDevice& device) { return device.ConfigureAuxChannel(channel, a, b, c, d); });
}

KoraResult KoraCheckBankswitchMode(KoraSessionHandle handle, uint32_t* bankSwitch) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    if (bankSwitch == nullptr) return DAQ_ERR_NULL_POINTER;
    *bankSwitch = device.IsBankSwitchMode() ? 1 : 0;
    // Unsigned, because the returns of a lambda without a stated return type must all agree.
    return 0u;
  });
}

KoraResult KoraSetTriggering(KoraSessionHandle handle, uint32_t source, uint32_t mode) {
  // Stores the pair for the next start command and sends nothing. Modes 0 to 3 and sources 0 to 4
  // are accepted; a refused pair leaves both earlier settings in place.
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) { return device.SetTriggering(source, mode); });
}

KoraResult KoraGetTriggeringUsed(KoraSessionHandle handle, uint8_t* source, uint8_t* mode) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    if (source != nullptr) *source = device.TriggerSourceUsed();
    if (mode != nullptr) *mode = device.TriggerModeUsed();
    return 0u;
  });
}

KoraResult KoraStartScanning(KoraSessionHandle handle) {
  // May block: with a 100 ms period and 200 ms gone since calibration, it waits the other 400 ms
  // before the first try.
  return WithSession(handle, Need::Identified, [](CModuleDevice& device) { return device.StartScanning(); });
}

KoraResult KoraStopScanning(KoraSessionHandle handle) {
  return WithSession(handle, Need::Session, [](CModuleDevice& device) { return device.StopScanning(); });
}

KoraResult KoraReadDigitals(KoraSessionHandle handle, uint32_t* input0, uint32_t* input1, uint32_t* input2,
                            uint32_t* input3) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    std::array<uint32_t, 4> inputs{};
    // Bit k of the reply byte goes to input k, so a reply of 5 gives 1, 0, 1, 0.
    const uint32_t r = device.ReadDigitals(inputs);
    uint32_t* outs[4] = {input0, input1, input2, input3};
    for (size_t k = 0; k < 4; ++k)
      if (outs[k] != nullptr) *outs[k] = inputs[k];  // all 0 after a failure
    return r;
  });
}

KoraResult KoraSetScalingFactors(KoraSessionHandle handle, const double* offsets, const double* gains,
                                 const double* addends, int32_t channelCount, int32_t rowStride, int32_t gainCodeCount,
                                 double coldJunctionOffset, int32_t selector) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    // The running stream is converted with these.
    if (device.IsStreaming()) return DAQ_ERR_STREAMING;
    // With 80 channels and a row stride of 5, channel 3 at gain code 1 is read from element (1 x 5
    // + 1) x 80 + 3 = 483, so each array must reach that far.
    return device.Conversion().SetScalingFactors(offsets, gains, addends, channelCount, rowStride, gainCodeCount,
                                                 coldJunctionOffset, selector);
  });
}

KoraResult KoraSetCJCcoefs(KoraSessionHandle handle, const double* coefficients, int32_t count) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    if (device.IsStreaming()) return DAQ_ERR_STREAMING;
    return device.Conversion().SetColdJunctionCoefs(coefficients, count);
  });
}

KoraResult KoraReadBufferedScan_TempCurve(KoraSessionHandle handle, uint32_t* timeStamp, uint8_t* flag, double* values,
                                          double* scaled, int32_t* raw, int32_t* auxRaw, double* coldJunction,
                                          uint16_t* word) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    // Filled by position, so the order must match the struct's members; swapping two double
    // pointers would still compile. ReadScan checks values and coldJunction before it takes a
    // packet, so a null there costs no scan.
    return device.ReadScan(ScanOutputs{timeStamp, flag, values, scaled, raw, auxRaw, coldJunction, word});
  });
}

KoraResult KoraReadBufferedScan(KoraSessionHandle handle, uint32_t* timeStamp, uint8_t* flag, double* values,
                                double* coldJunction, uint16_t* word) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    // The three nulls stand for scaled, raw and auxRaw. This takes a record from the same stream
    // as the longer read, so alternating the two gives successive scans, not one scan twice.
    return device.ReadScan(ScanOutputs{timeStamp, flag, values, nullptr, nullptr, nullptr, coldJunction, word});
  });
}

}  // extern "C"
