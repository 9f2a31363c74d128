// Resistance standards (cal packs) and ohm files.
//
// An ohm file is 8-bit text of at most 10000 bytes, upper-cased before it is parsed: line 1 the
// number n of resistances (at most 200), lines 2 to n + 1 one value each, and anywhere (the first
// occurrence counts) "ID=<cal pack ID>", "NOMINALRESISTANCE=<ohms>" and "CALDATE=<text>". Lines
// end with a carriage return; a line feed after it is skipped as white space.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korafile/korafile_api.h"

inline constexpr uint32_t OHM_FILE_MAX_BYTES = 10000;
inline constexpr int32_t OHM_FILE_MAX_RESISTANCES = 200;

class KORAFILE_API COhmCal {
 public:
  COhmCal();
  virtual ~COhmCal();
  // Copies are independent: the members own their texts and values.
  COhmCal(const COhmCal& other);
  COhmCal& operator=(const COhmCal& other);

  // Texts are never null. A setter given null leaves the member as it was.
  const char16_t* GetFileName() const { return m_fileName.c_str(); }
  void SetFileName(const char16_t* s) { SetOhmCalString(m_fileName, s); }
  const char16_t* GetCalPackID() const { return m_calPackID.c_str(); }
  void SetCalPackID(const char16_t* s) { SetOhmCalString(m_calPackID, s); }
  const char16_t* GetCalPackSerialNumber() const { return m_calPackSerialNumber.c_str(); }
  void SetCalPackSerialNumber(const char16_t* s) { SetOhmCalString(m_calPackSerialNumber, s); }
  const char16_t* GetCalDateString() const { return m_calDateString.c_str(); }
  void SetCalDateString(const char16_t* s) { SetOhmCalString(m_calDateString, s); }
  const char16_t* GetCalDueDateString() const { return m_calDueDateString.c_str(); }
  void SetCalDueDateString(const char16_t* s) { SetOhmCalString(m_calDueDateString, s); }
  const char16_t* GetMeterModel() const { return m_meterModel.c_str(); }
  void SetMeterModel(const char16_t* s) { SetOhmCalString(m_meterModel, s); }
  const char16_t* GetMeterSN() const { return m_meterSN.c_str(); }
  void SetMeterSN(const char16_t* s) { SetOhmCalString(m_meterSN, s); }

  float GetNominalResistance() const { return m_nominalResistance; }  // ohms
  void SetNominalResistance(float ohms) { m_nominalResistance = ohms; }
  // Dates in seconds since 1904-01-01.
  uint32_t GetCalDateSecs() const { return m_calDateSecs; }
  void SetCalDateSecs(uint32_t secs) { m_calDateSecs = secs; }
  uint32_t GetCalDueDateSecs() const { return m_calDueDateSecs; }
  void SetCalDueDateSecs(uint32_t secs) { m_calDueDateSecs = secs; }
  uint32_t GetMeterCalDateSecs() const { return m_meterCalDateSecs; }
  void SetMeterCalDateSecs(uint32_t secs) { m_meterCalDateSecs = secs; }
  uint32_t GetMeterCalDueDateSecs() const { return m_meterCalDueDateSecs; }
  void SetMeterCalDueDateSecs(uint32_t secs) { m_meterCalDueDateSecs = secs; }

  // The measured values of the resistors, in ohms (null when there are none).
  int32_t GetNResistors() const { return int32_t(m_resistances.size()); }
  const float* GetResistances() const { return m_resistances.empty() ? nullptr : m_resistances.data(); }
  // Replaces the values with a copy of `n`; a count below 1 or null values leave none.
  void SetResistances(int32_t n, const float* values);
  // Appends a copy of `n` values after the current ones; nothing for a count below 1 or null.
  void AppendResistances(int32_t n, const float* values);

  // Debug aid: appends a UTF-16 text dump (dates, ID, serial number, nominal resistance, values)
  // to the open file descriptor `fd`. Returns 1 for fd -1, else 0.
  int32_t DumpDebugData(int fd) const;

 private:
  static void SetOhmCalString(std::u16string& member, const char16_t* s);

  std::u16string m_fileName;
  std::u16string m_calPackID;
  std::u16string m_calPackSerialNumber;
  std::u16string m_calDateString;
  std::u16string m_calDueDateString;
  std::u16string m_meterModel;
  std::u16string m_meterSN;
  std::vector<float> m_resistances;
  float m_nominalResistance = 0.0f;
  uint32_t m_calDateSecs = 0;
  uint32_t m_calDueDateSecs = 0;
  uint32_t m_meterCalDateSecs = 0;
  uint32_t m_meterCalDueDateSecs = 0;
};
