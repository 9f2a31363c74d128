// Exports that report what identification learned about the module.
#include <algorithm>
#include <array>
#include <cstring>

#include "export_frame.h"
#include "koracomm/koracomm.h"
#include "module_device.h"

using kora::CModuleDescriptor;
using kora::CModuleDevice;
using kora::Need;
using kora::WithSession;

namespace {

// Fills a caller's buffer of `size` bytes with the first size - 1 bytes of a zero-padded field
// and a terminator in the last byte. A null buffer is skipped.
template <class Field>
void FillText(char* out, size_t size, const Field& field) {
  // A size of zero must stop here, since size - 1 below would wrap to a huge count.
  if (out == nullptr || size == 0) return;
  std::memset(out, 0, size);
  // A 12-byte field going into a 12-byte buffer gives 11 copied bytes, and the last byte keeps the
  // zero from the memset.
  const size_t n = std::min(size - 1, field.size());
  std::copy_n(field.begin(), n, out);
}

void ClearText(char* out, size_t size) {
  if (out != nullptr) std::memset(out, 0, size);
}

// Each output is optional on its own. The T flag is reduced to 0 or 1, while the gain correction
// and build bytes are passed on as the descriptor holds them.
void FillFlags(const CModuleDescriptor& d, uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1,
               uint8_t* build2, uint8_t* build3) {
  if (tFlag != nullptr) *tFlag = d.GetTFlag() != 0 ? 1 : 0;
  if (gainCorrection != nullptr) *gainCorrection = d.GetGainCorrection();
  if (build1 != nullptr) *build1 = d.GetBuildCode()[0];
  if (build2 != nullptr) *build2 = d.GetBuildCode()[1];
  if (build3 != nullptr) *build3 = d.GetBuildCode()[2];
}

// A getter whose null output is skipped with success.
template <class Value>
uint32_t GetOptional(KoraSessionHandle handle, uint32_t* out, Value value) {
  // The session is looked up even when the output is null, so a bad handle is still reported.
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    if (out != nullptr) *out = value(device.Descriptor());
    return 0u;
  });
}

// A getter whose output is required.
template <class T, class Value>
uint32_t GetRequired(KoraSessionHandle handle, T* out, Value value) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    // The null check runs inside the operation, so a bad handle takes precedence over a missing
    // output.
    if (out == nullptr) return DAQ_ERR_NULL_ARGUMENT;
    *out = value(device.Descriptor());
    return 0u;
  });
}

}  // namespace

extern "C" {

// The interface passes no buffer sizes: a non-null text buffer must hold at least 9, 11, 5 and 21
// bytes for serial, part number, revision and firmware, because the whole of it is written. The
// values come from the descriptor; no command is sent from here.
KoraResult KoraIdentify(KoraSessionHandle handle, char* serial, char* partNumber, char* revision, char* firmware,
                        uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1, uint8_t* build2,
                        uint8_t* build3) {
  const uint32_t r = WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    const CModuleDescriptor& d = device.Descriptor();
    FillText(serial, 9, d.GetSerial());
    FillText(partNumber, 11, d.GetPartNumber());
    FillText(revision, 5, d.GetRevision());
    FillText(firmware, 21, d.GetFirmware());
    FillFlags(d, tFlag, gainCorrection, build1, build2, build3);
    return 0u;
  });
  // With a bad handle the operation never ran, so the texts are emptied here and the caller can
  // still read them as strings. The numeric outputs are left as they were.
  if (r != 0) {
    ClearText(serial, 9);
    ClearText(partNumber, 11);
    ClearText(revision, 5);
    ClearText(firmware, 21);
  }
  return r;
}

// Every text buffer is one byte larger than its counterpart in KoraIdentify: 10, 12, 6 and 22
// bytes. Buffers sized for that function are too small here.
KoraResult KoraIdentify_18(KoraSessionHandle handle, char* serial, char* serial2, char* partNumber,
                           char* partNumber2, char* revision, char* firmware, uint32_t* tFlag,
                           int32_t* gainCorrection, uint8_t* build1, uint8_t* build2, uint8_t* build3) {
  const uint32_t r = WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    // Both locals start zeroed, so whatever the read does not fill reaches the caller as an empty
    // text.
    std::array<char, 9> secondSerial{};
    std::array<char, 12> secondPart{};
    // The second EEPROM is optional: without it both of its texts stay empty.
    device.ReadSecondIdentity(secondSerial, secondPart);
    const CModuleDescriptor& d = device.Descriptor();
    FillText(serial, 10, d.GetSerial());
    FillText(serial2, 10, secondSerial);
    FillText(partNumber, 12, d.GetPartNumber());
    FillText(partNumber2, 12, secondPart);
    FillText(revision, 6, d.GetRevision());
    FillText(firmware, 22, d.GetFirmware());
    FillFlags(d, tFlag, gainCorrection, build1, build2, build3);
    return 0u;
  });
  // These sizes must match the FillText calls above: a larger one would write past the caller's
  // buffer.
  if (r != 0) {
    ClearText(serial, 10);
    ClearText(serial2, 10);
    ClearText(partNumber, 12);
    ClearText(partNumber2, 12);
    ClearText(revision, 6);
    ClearText(firmware, 22);
  }
  return r;
}

KoraResult KoraGetGeneration(KoraSessionHandle handle, uint32_t* generation) {
  // A null output is accepted with success here, unlike in the channel count getters below.
  return GetOptional(handle, generation, [](const CModuleDescriptor& d) { return d.GetGeneration(); });
}

KoraResult KoraGetDeviceType(KoraSessionHandle handle, uint32_t* deviceType) {
  return GetOptional(handle, deviceType, [](const CModuleDescriptor& d) { return d.GetDeviceType(); });
}

KoraResult KoraGetAcquisitionType(KoraSessionHandle handle, uint32_t* acquisitionType) {
  return GetOptional(handle, acquisitionType, [](const CModuleDescriptor& d) { return d.GetAcquisitionType(); });
}

KoraResult KoraGetNumLogicalChannels(KoraSessionHandle handle, uint32_t* count) {
  return GetRequired(handle, count, [](const CModuleDescriptor& d) { return d.GetNumLogicalChannels(); });
}

KoraResult KoraGetNumPhysicalChannels(KoraSessionHandle handle, uint32_t* count) {
  return GetRequired(handle, count, [](const CModuleDescriptor& d) { return d.GetNumPhysicalChannels(); });
}

KoraResult KoraGetOnboardCalAddress(KoraSessionHandle handle, uint32_t* address) {
  // The descriptor is ignored: every session gets the same constant, though the handle and the
  // output pointer are still checked.
  return GetRequired(handle, address, [](const CModuleDescriptor&) { return 0xFFFFFFFFu; });
}

KoraResult KoraGetBattMonOutputIndex(KoraSessionHandle handle, int32_t* index) {
  return GetRequired(handle, index, [](const CModuleDescriptor& d) { return d.GetBattMonOutputIndex(); });
}

KoraResult KoraGetPinsToChannels(KoraSessionHandle handle, uint8_t* channels) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    if (channels == nullptr) return DAQ_ERR_NULL_ARGUMENT;
    const CModuleDescriptor& d = device.Descriptor();
    // One byte is written per logical channel and no size is passed in, so callers should ask
    // KoraGetNumLogicalChannels first and provide at least that many bytes.
    std::copy_n(d.GetPinMap().begin(), d.GetNumLogicalChannels(), channels);
    return 0u;
  });
}

KoraResult KoraGetDallasChipIndex(KoraSessionHandle handle, int32_t role, int32_t* index) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    // The role goes to the descriptor unchecked by this export, and a null index skips the lookup.
    if (index != nullptr) *index = device.Descriptor().GetDallasChipIndex(role);
    return 0u;
  });
}

KoraResult KoraCheckDualBankADCs(KoraSessionHandle handle, uint32_t* dualBank) {
  // Unlike the getters above this needs an identified module, so an unknown type gives
  // DAQ_ERR_NOT_IDENTIFIED instead of a 0 that would look like a real answer.
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    // A null output gives DAQ_ERR_NULL_POINTER here, where GetRequired gives
    // DAQ_ERR_NULL_ARGUMENT; callers that compare codes see the difference.
    if (dualBank == nullptr) return DAQ_ERR_NULL_POINTER;
    *dualBank = device.Descriptor().IsDualBank() ? 1 : 0;
    return 0u;
  });
}

}  // extern "C"
