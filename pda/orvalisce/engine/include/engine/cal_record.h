// The calibration-data record that modules keep in their user memory, and the key/value tables it
// shares with the onboard calibration image.
//
// Record payload (big-endian):
//   tag block, variant 0 (16 bytes): "OMAP", "KCAL", version word 0x01006003, reserved word 0;
//             variant 1 (24 bytes): "OMAP", the float 3.0, four further words kept as they are;
//   key/value text: a 32-bit character count n, n 8-bit characters "key\fvalue\f..." (\f = 12);
//   table 1, table 2: dimensions a, b, c (32-bit each), then a*b*c doubles;
//   middle value (double);
//   table 3, laid out as table 1.
// The three tables share one set of dimensions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_cal_errors.h"
#include "korafile/cal_file.h"

// Pairs of wide texts, looked up by key without regard to case.
class CKeyValueTable {
 public:
  CKeyValueTable() = default;
  virtual ~CKeyValueTable() = default;

  // Parses "key\fvalue\f..." of n characters: NUL characters among the first n - 1 become '2',
  // room is made for (form feeds / 2) pairs and every key and value that a form feed ends is
  // added in order (a trailing piece without its form feed is not a pair). Returns 0 or
  // GEN_ERR_OUT_OF_MEMORY.
  uint32_t ParseText(const char16_t* text, size_t n);
  // The binary layout of the onboard calibration image: key count and value count (32-bit each,
  // equal), then per pair the key and the value as NUL-terminated big-endian UTF-16 texts and one
  // 16-bit word that is skipped. CALTABLE_ERR_FORMAT for counts that differ or a read past the
  // block, CALTABLE_ERR_NO_MEMORY; on failure the previous contents are kept.
  uint32_t ParseBinary(const uint8_t* block, size_t length);

  // Drops the contents and makes room for n pairs. 0 or GEN_ERR_OUT_OF_MEMORY.
  uint32_t Reserve(size_t n);
  // Appends a pair within the reserved room, copying at most keyLength and valueLength characters
  // (a form feed among them ends the text). GEN_ERR_OUT_OF_MEMORY without room.
  uint32_t Add(const char16_t* key, const char16_t* value, size_t keyLength, size_t valueLength);
  // Replaces the value of the key (compared without case) or appends the pair, making room for it.
  uint32_t Set(const char16_t* key, const char16_t* value);

  // The stored value of the key, or null.
  const char16_t* GetValue(const char16_t* key) const;
  // A copy of the value, or CLD_ERR_KEY_MISSING.
  uint32_t GetCopy(const char16_t* key, std::u16string& value) const;
  // Copies of pair `index`, or CLD_ERR_KEY_MISSING past the end.
  uint32_t GetPair(size_t index, std::u16string& key, std::u16string& value) const;
  size_t Count() const { return keys_.size(); }
  // The stored key and value of pair `index` (< Count()).
  const char16_t* KeyAt(size_t index) const { return keys_[index].c_str(); }
  const char16_t* ValueAt(size_t index) const { return values_[index].c_str(); }
  // Characters of the text form: key length + value length + 2 per pair.
  size_t TextSize() const;

 private:
  size_t room_ = 0;
  std::vector<std::u16string> keys_;
  std::vector<std::u16string> values_;
};

inline constexpr uint32_t kCalTagOmap = 0x4F4D4150;      // "OMAP"
inline constexpr uint32_t kCalTagKcal = 0x4B43414C;      // "KCAL"
inline constexpr uint32_t kCalTagFloat3 = 0x40400000;    // the float 3.0
inline constexpr uint32_t kCalRecordVersionWord = 0x01006003;

class CCalDataRecord {
 public:
  CCalDataRecord() = default;
  virtual ~CCalDataRecord() = default;
  CCalDataRecord(const CCalDataRecord&) = delete;
  CCalDataRecord& operator=(const CCalDataRecord&) = delete;

  // Reads a payload (layout above). The tag block is variant 1 when it starts "OMAP" and the float
  // 3.0, else variant 0, which must start "OMAP" (else CLD_ERR_TAG). The text must name the base ID
  // ("KORA Base ID", else "ID") and the time ("Calibration time", else "time", else "date") as a
  // decimal number, else CLD_ERR_KEY_MISSING. A payload shorter than what it announces, or tables
  // of other dimensions than table 1, give CLD_ERR_LENGTH_MISMATCH. On failure the record is
  // cleared.
  uint32_t Parse(const uint8_t* payload, size_t length);
  // The payload of this record. 0 or GEN_ERR_OUT_OF_MEMORY.
  uint32_t Serialize(std::vector<uint8_t>& bytes) const;

  // Fills a _CalFileData whose size word is CAL_FILE_DATA_SIZE (else GEN_ERR_BAD_ARGUMENTS): time,
  // base ID (at most 19 characters), dimensions, middle value, and three new tables from
  // AllocateCalTable (freed by the caller with FreeCalTable). No values: OBC_ERR_EMPTY_TABLES. A
  // table that cannot be allocated gives GEN_ERR_OUT_OF_MEMORY and the structure keeps no table.
  uint32_t ExportCalStruct(_CalFileData* data) const;
  // Takes the time, dimensions, middle value and copies of the three tables, and sets the key
  // "Calibration time". GEN_ERR_BAD_ARGUMENTS for null data, a negative dimension or a missing table.
  uint32_t SetCalTables(const _CalFileData* data);
  // A new record for the data's module: variant 0 ("KCAL", 0x01006003), base ID and time from the
  // data, keys "Calibration time" and "ID". The tables are left to SetCalTables.
  uint32_t InitFromCalStruct(const _CalFileData* data);

  uint32_t GetCalTime() const { return calTime_; }
  const std::u16string& GetBaseID() const { return baseID_; }
  int32_t GetA() const { return a_; }
  int32_t GetB() const { return b_; }
  int32_t GetC() const { return c_; }
  double GetMiddleValue() const { return middle_; }
  const std::vector<double>& GetTable1() const { return table1_; }
  const std::vector<double>& GetTable2() const { return table2_; }
  const std::vector<double>& GetTable3() const { return table3_; }
  int GetVariant() const { return variant_; }
  const CKeyValueTable* GetKeyValues() const { return keyValues_.get(); }

 private:
  void Clear();
  uint32_t ParseBody(const uint8_t* payload, size_t length);

  std::unique_ptr<CKeyValueTable> keyValues_;
  std::vector<double> table3_;
  std::vector<double> table1_;
  std::vector<double> table2_;
  double middle_ = 0.0;
  int32_t a_ = 0;
  int32_t b_ = 0;
  int32_t c_ = 0;
  uint32_t calTime_ = 0;
  std::u16string baseID_;
  uint32_t tag_ = kCalTagOmap;
  uint32_t typeWord_ = kCalTagKcal;  // variant 0: the type; variant 1: the float 3.0
  uint32_t words_[4] = {kCalRecordVersionWord, 0, 0, 0};
  int variant_ = 0;
};
