// Which wafers a test admits, as a table shared by the current build's test of the file library's
// check and the older build's test of the executive's own: the two must give the same outcomes.
#pragma once
#include <string>
#include <vector>

#include "korafile/test_spec.h"

namespace validitycases {

struct Case {
  const char* name;
  int allowAnyWafer;
  int allowAnySerial;
  std::vector<std::u16string> parts;
  std::vector<std::u16string> serials;  // each a serial number followed by its part number
  const char16_t* part;
  const char16_t* serial;
  _WaferTestValidity expected;
};

inline std::vector<Case> Cases() {
  return {
      {"any wafer, nothing listed", 1, 0, {}, {}, u"PN-9", u"SN-9", WAFER_VALID_FOR_TEST},
      {"any wafer beats an unlisted part", 1, 0, {u"PN-1"}, {}, u"PN-2", u"SN-1", WAFER_VALID_FOR_TEST},
      {"unlisted part", 0, 1, {u"PN-1"}, {}, u"PN-2", u"SN-1", WAFER_PART_NUM_NOT_ALLOWED},
      {"no parts listed", 0, 1, {}, {}, u"PN-1", u"SN-1", WAFER_PART_NUM_NOT_ALLOWED},
      {"listed part, any serial", 0, 1, {u"PN-1", u"PN-2"}, {}, u"PN-2", u"SN-7", WAFER_VALID_FOR_TEST},
      {"part compared with its case", 0, 1, {u"pn-1"}, {}, u"PN-1", u"SN-7", WAFER_PART_NUM_NOT_ALLOWED},
      {"listed part and serial", 0, 0, {u"PN-1"}, {u"SN-1PN-1"}, u"PN-1", u"SN-1", WAFER_VALID_FOR_TEST},
      {"serial listed for another part", 0, 0, {u"PN-1", u"PN-2"}, {u"SN-1PN-2"}, u"PN-1", u"SN-1",
       WAFER_SERIAL_NUM_NOT_ALLOWED},
      {"unlisted serial", 0, 0, {u"PN-1"}, {u"SN-1PN-1"}, u"PN-1", u"SN-2", WAFER_SERIAL_NUM_NOT_ALLOWED},
      {"no serials listed", 0, 0, {u"PN-1"}, {}, u"PN-1", u"SN-1", WAFER_SERIAL_NUM_NOT_ALLOWED},
      {"the part is checked before the serial", 0, 0, {u"PN-1"}, {u"SN-1PN-2"}, u"PN-2", u"SN-1",
       WAFER_PART_NUM_NOT_ALLOWED},
      {"empty serial entry", 0, 0, {u"PN-1"}, {u"PN-1"}, u"PN-1", u"", WAFER_VALID_FOR_TEST},
      {"null serial", 0, 0, {u"PN-1"}, {u"PN-1"}, u"PN-1", nullptr, WAFER_VALID_FOR_TEST},
  };
}

// The test definition of a case.
inline void Fill(CCeTestSpec& test, const Case& c) {
  test.SetAllowAnyWafer(c.allowAnyWafer);
  test.SetAllowAnySerialNum(c.allowAnySerial);
  std::vector<const char16_t*> parts, serials;
  for (const auto& p : c.parts) parts.push_back(p.c_str());
  for (const auto& s : c.serials) serials.push_back(s.c_str());
  test.SetWaferPartNums(int32_t(parts.size()), parts.data());
  test.SetWaferSerialNums(int32_t(serials.size()), serials.data());
}

}  // namespace validitycases
