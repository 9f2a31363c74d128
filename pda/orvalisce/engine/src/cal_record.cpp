// Calibration-data records of the module's user memory and the key/value tables they carry.
#include "engine/cal_record.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "be_cursor.h"
#include "platform/text.h"

using engine_detail::BeCursor;
using engine_detail::PutBe32;
using engine_detail::PutBe64;

namespace {

constexpr char16_t kFormFeed = u'\f';

// Copies at most `length` characters, ending early at a form feed or a terminator.
std::u16string Piece(const char16_t* text, size_t length) {
  std::u16string s;
  if (text == nullptr) return s;
  // The form feed separates the fields of the record's text, so none may get into a stored key or
  // value: it would shift every pair after it when the text is parsed again.
  for (size_t i = 0; i < length && text[i] != kFormFeed && text[i] != u'\0'; ++i) s.push_back(text[i]);
  return s;
}

std::u16string Decimal(uint32_t value) { return platform::Widen(platform::FormatC("%lu", static_cast<unsigned long>(value))); }

// Values of a table of dimensions a, b, c, when that many doubles fit in `bytes`.
bool TableValues(int32_t a, int32_t b, int32_t c, size_t bytes, size_t& values) {
  if (a < 0 || b < 0 || c < 0) return false;
  // Counts whole doubles of 8 bytes. Example: 2 x 3 x 4 in 200 bytes gives a limit of 25 and ab =
  // 6; 25 / 6 = 4 admits c = 4, so values is 24, while c = 5 would be refused.
  uint64_t limit = bytes / 8;
  // Zero has to be dealt with before the division by ab below. An empty table is valid and needs
  // no bytes.
  if (a == 0 || b == 0 || c == 0) {
    values = 0;
    return true;
  }
  // Two non-negative 32-bit factors cannot overflow 64 bits, and dividing the limit instead of
  // multiplying by c keeps the third factor from overflowing too.
  uint64_t ab = uint64_t(a) * uint64_t(b);
  if (ab > limit || uint64_t(c) > limit / ab) return false;
  values = static_cast<size_t>(ab * uint64_t(c));
  return true;
}

}  // namespace

// ---- CKeyValueTable --------------------------------------------------------------------------------

uint32_t CKeyValueTable::ParseText(const char16_t* text, size_t n) {
  try {
    std::u16string t = text != nullptr ? std::u16string(text, n) : std::u16string();
    // Writers of old put NULs inside the text; the last character may be the terminator.
    for (size_t i = 0; i + 1 < t.size(); ++i)
      if (t[i] == u'\0') t[i] = u'2';
    // Each pair is a key and a value, each ended by a form feed. A single form feed left over, or
    // text after the last pair, is ignored. As the count is taken first, both find calls in the
    // loop are sure to hit.
    size_t pairs = static_cast<size_t>(std::count(t.begin(), t.end(), kFormFeed)) / 2;
    uint32_t r = Reserve(pairs);
    if (r != 0) return r;
    size_t pos = 0;
    for (size_t p = 0; p < pairs; ++p) {
      // For "ID\f7\f" keyEnd is 2 and valueEnd is 4, so the key has 2 characters, the value has 4
      // - 2 - 1 = 1, and the next pair would start at 5.
      size_t keyEnd = t.find(kFormFeed, pos);
      size_t valueEnd = t.find(kFormFeed, keyEnd + 1);
      r = Add(t.data() + pos, t.data() + keyEnd + 1, keyEnd - pos, valueEnd - keyEnd - 1);
      if (r != 0) return r;
      pos = valueEnd + 1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}

// Reads two equal big-endian counts, then for each pair two zero-terminated strings of 16-bit
// characters and a word that is skipped. The pairs are gathered in local vectors and swapped in at
// the end, so a malformed block leaves the table as it was. Bytes after the last pair are not
// looked at.
uint32_t CKeyValueTable::ParseBinary(const uint8_t* block, size_t length) {
  if (block == nullptr) return engine::CALTABLE_ERR_FORMAT;
  BeCursor c(block, length);
  uint32_t keyCount = 0, valueCount = 0;
  // Bounds the count before the vectors are sized by it: with 20 bytes left, 20 / 6 allows at most
  // 3 pairs.
  if (!c.U32(keyCount) || !c.U32(valueCount) || keyCount != valueCount) return engine::CALTABLE_ERR_FORMAT;
  // Each pair takes at least its two terminators and the skipped word.
  if (keyCount > c.remaining() / 6) return engine::CALTABLE_ERR_FORMAT;
  auto readText = [&c](std::u16string& s) {
    for (;;) {
      uint16_t ch = 0;
      if (!c.U16(ch)) return false;
      if (ch == 0) return true;
      s.push_back(static_cast<char16_t>(ch));
    }
  };
  try {
    std::vector<std::u16string> keys(keyCount), values(keyCount);
    for (uint32_t i = 0; i < keyCount; ++i) {
      if (!readText(keys[i]) || !readText(values[i]) || !c.Skip(2)) return engine::CALTABLE_ERR_FORMAT;
    }
    keys_.swap(keys);
    values_.swap(values);
    room_ = keyCount;
    return 0;
  } catch (const std::bad_alloc&) {
    return CALTABLE_ERR_NO_MEMORY;
  }
}

// Drops all pairs and sets how many Add will then take. Add refuses anything beyond room_, so a
// table has to be reserved before it is filled; only Set makes room for itself.
uint32_t CKeyValueTable::Reserve(size_t n) {
  try {
    keys_.clear();
    values_.clear();
    keys_.reserve(n);
    values_.reserve(n);
    room_ = n;
    return 0;
  } catch (const std::bad_alloc&) {
    room_ = 0;
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}

uint32_t CKeyValueTable::Add(const char16_t* key, const char16_t* value, size_t keyLength, size_t valueLength) {
  if (keys_.size() >= room_) return engine::GEN_ERR_OUT_OF_MEMORY;
  try {
    keys_.push_back(Piece(key, keyLength));
    values_.push_back(Piece(value, valueLength));
    return 0;
  } catch (const std::bad_alloc&) {
    // keys_ and values_ are parallel arrays; a key whose value could not be stored is taken back
    // so that equal indexes still belong together.
    if (keys_.size() > values_.size()) keys_.pop_back();
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}

// Replaces the value of the first key that matches without regard to case, or appends a new pair.
// The new value is built before the old one is overwritten, so a failed allocation keeps the old
// value.
uint32_t CKeyValueTable::Set(const char16_t* key, const char16_t* value) {
  if (key == nullptr || value == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  size_t valueLength = platform::WideLength(value);
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (platform::EqualsNoCase(keys_[i], key)) {
      try {
        values_[i] = Piece(value, valueLength);
        return 0;
      } catch (const std::bad_alloc&) {
        return engine::GEN_ERR_OUT_OF_MEMORY;
      }
    }
  }
  if (keys_.size() >= room_) room_ = keys_.size() + 1;
  return Add(key, value, platform::WideLength(key), valueLength);
}

// The result points into the table and holds only until the table is changed or destroyed. A
// missing key gives null, an empty value a non-null empty string; with duplicate keys the first
// wins.
const char16_t* CKeyValueTable::GetValue(const char16_t* key) const {
  if (key == nullptr) return nullptr;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (platform::EqualsNoCase(keys_[i], key)) return values_[i].c_str();
  return nullptr;
}

uint32_t CKeyValueTable::GetCopy(const char16_t* key, std::u16string& value) const {
  const char16_t* v = GetValue(key);
  if (v == nullptr) return engine::CLD_ERR_KEY_MISSING;
  try {
    value = v;
    return 0;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}

uint32_t CKeyValueTable::GetPair(size_t index, std::u16string& key, std::u16string& value) const {
  if (index >= keys_.size()) return engine::CLD_ERR_KEY_MISSING;
  try {
    key = keys_[index];
    value = values_[index];
    return 0;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}

// The length in bytes of the text that CCalDataRecord::Serialize writes: one byte per character
// plus two form feeds per pair, so "ID" with "7" takes 5. Serialize sizes its buffer by this, so
// the two must change together.
size_t CKeyValueTable::TextSize() const {
  size_t n = 0;
  for (size_t i = 0; i < keys_.size(); ++i) n += keys_[i].size() + values_[i].size() + 2;
  return n;
}

// ---- CCalDataRecord --------------------------------------------------------------------------------

void CCalDataRecord::Clear() {
  keyValues_.reset();
  table1_.clear();
  table2_.clear();
  table3_.clear();
  middle_ = 0.0;
  a_ = b_ = c_ = 0;
  calTime_ = 0;
  baseID_.clear();
  tag_ = kCalTagOmap;
  typeWord_ = kCalTagKcal;
  words_[0] = kCalRecordVersionWord;
  words_[1] = words_[2] = words_[3] = 0;
  variant_ = 0;
}

uint32_t CCalDataRecord::Parse(const uint8_t* payload, size_t length) {
  // Starts from an empty record and clears it again on failure, because ParseBody fills members as
  // it goes and may stop halfway. Whatever the record held before is lost even when parsing fails.
  Clear();
  uint32_t r;
  try {
    r = ParseBody(payload, length);
  } catch (const std::bad_alloc&) {
    r = engine::CLD_ERR_NO_MEMORY;
  }
  if (r != 0) Clear();
  return r;
}

uint32_t CCalDataRecord::ParseBody(const uint8_t* payload, size_t length) {
  if (payload == nullptr) return engine::CLD_ERR_TAG;
  BeCursor c(payload, length);
  uint32_t tag = 0, second = 0;
  if (!c.U32(tag) || tag != kCalTagOmap) return engine::CLD_ERR_TAG;
  if (!c.U32(second)) return engine::CLD_ERR_LENGTH_MISMATCH;
  tag_ = tag;
  typeWord_ = second;
  // The second word selects the layout: kCalTagFloat3 is followed by four words, any other value
  // by two. It is kept as read, so Serialize writes it back unchanged.
  variant_ = second == kCalTagFloat3 ? 1 : 0;
  for (int i = 0; i < (variant_ == 1 ? 4 : 2); ++i)
    if (!c.U32(words_[i])) return engine::CLD_ERR_LENGTH_MISMATCH;

  uint32_t textLength = 0;
  // The length is checked against the bytes left before the string is allocated, which is also why
  // the Skip below cannot fail.
  if (!c.U32(textLength) || !c.Has(textLength)) return engine::CLD_ERR_LENGTH_MISMATCH;
  std::u16string text(textLength, u'\0');
  for (uint32_t i = 0; i < textLength; ++i) text[i] = static_cast<char16_t>(c.here()[i]);
  c.Skip(textLength);
  auto table = std::make_unique<CKeyValueTable>();
  uint32_t r = table->ParseText(text.data(), text.size());
  if (r != 0) return r;
  // Both the ID and the time go by several keys, tried in a fixed order. The time must also parse
  // as a 32-bit decimal number; ParseDecimalU32 refuses the null of a missing key, so that case
  // ends in the same error.
  const char16_t* id = table->GetValue(u"KORA Base ID");
  if (id == nullptr) id = table->GetValue(u"ID");
  const char16_t* time = table->GetValue(u"Calibration time");
  if (time == nullptr) time = table->GetValue(u"time");
  if (time == nullptr) time = table->GetValue(u"date");
  if (id == nullptr || !engine_detail::ParseDecimalU32(time, calTime_)) return engine::CLD_ERR_KEY_MISSING;
  baseID_ = id;
  keyValues_ = std::move(table);

  // The three tables share table 1's dimensions; the record keeps one set of them.
  auto readTable = [&](std::vector<double>& values, bool first) -> uint32_t {
    int32_t a = 0, b = 0, cc = 0;
    if (!c.S32(a) || !c.S32(b) || !c.S32(cc)) return engine::CLD_ERR_LENGTH_MISMATCH;
    if (first) {
      a_ = a;
      b_ = b;
      c_ = cc;
    } else if (a != a_ || b != b_ || cc != c_) {
      return engine::CLD_ERR_LENGTH_MISMATCH;
    }
    size_t n = 0;
    // Checked against the bytes left before the resize, so a bad dimension cannot cause a huge
    // allocation, and the F64 reads below cannot run short.
    if (!TableValues(a, b, cc, c.remaining(), n)) return engine::CLD_ERR_LENGTH_MISMATCH;
    values.resize(n);
    for (auto& v : values) c.F64(v);
    return 0;
  };
  if ((r = readTable(table1_, true)) != 0) return r;
  if ((r = readTable(table2_, false)) != 0) return r;
  // The single middle value lies between the second and third tables, so the order of these reads
  // is part of the format.
  if (!c.F64(middle_)) return engine::CLD_ERR_LENGTH_MISMATCH;
  return readTable(table3_, false);
}

uint32_t CCalDataRecord::Serialize(std::vector<uint8_t>& bytes) const {
  size_t values = 0;
  // The second test keeps (values + 2) * 24 below from wrapping around.
  if (!TableValues(a_, b_, c_, SIZE_MAX, values) || values > SIZE_MAX / 24 - 2) return engine::GEN_ERR_BAD_ARGUMENTS;
  size_t textSize = keyValues_ ? keyValues_->TextSize() : 0;
  size_t tagSize = variant_ == 1 ? 24 : 16;
  try {
    // Three tables of 12 + 8 * values bytes, the middle value's 8 and the text length's 4 add up
    // to (values + 2) * 24. Example: the two-word layout with 5 bytes of text and one value takes
    // 16 + 5 + 72 = 93 bytes.
    bytes.assign(tagSize + textSize + (values + 2) * 24, 0);
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  uint8_t* p = bytes.data();
  PutBe32(p, tag_);
  PutBe32(p + 4, typeWord_);
  p += 8;
  for (int i = 0; i < (variant_ == 1 ? 4 : 2); ++i, p += 4) PutBe32(p, words_[i]);
  PutBe32(p, static_cast<uint32_t>(textSize));
  p += 4;
  if (keyValues_) {
    // The pairs are written from the table, not from baseID_ and calTime_, so whoever changes
    // those members must change the pairs as well.
    for (size_t i = 0; i < keyValues_->Count(); ++i) {
      for (const char16_t* ch = keyValues_->KeyAt(i); *ch != u'\0'; ++ch) *p++ = static_cast<uint8_t>(*ch);
      *p++ = 12;
      for (const char16_t* ch = keyValues_->ValueAt(i); *ch != u'\0'; ++ch) *p++ = static_cast<uint8_t>(*ch);
      *p++ = 12;
    }
  }
  // Repeats the shared dimensions before each table, since ParseBody requires all three sets to
  // agree. A table shorter than the dimensions is filled up with zeros, so the size computed above
  // still holds.
  auto writeTable = [&](const std::vector<double>& table) {
    PutBe32(p, static_cast<uint32_t>(a_));
    PutBe32(p + 4, static_cast<uint32_t>(b_));
    PutBe32(p + 8, static_cast<uint32_t>(c_));
    p += 12;
    for (size_t i = 0; i < values; ++i, p += 8) PutBe64(p, std::bit_cast<uint64_t>(i < table.size() ? table[i] : 0.0));
  };
  writeTable(table1_);
  writeTable(table2_);
  PutBe64(p, std::bit_cast<uint64_t>(middle_));
  p += 8;
  writeTable(table3_);
  return 0;
}

uint32_t CCalDataRecord::ExportCalStruct(_CalFileData* data) const {
  // The caller sets dwSize beforehand. The structure is then reset as a whole, so table pointers
  // still in it are overwritten without being freed; the caller has to release them first.
  if (data == nullptr || data->dwSize != CAL_FILE_DATA_SIZE) return engine::GEN_ERR_BAD_ARGUMENTS;
  *data = _CalFileData{};
  data->dwSize = CAL_FILE_DATA_SIZE;
  data->calTime = calTime_;
  size_t idLength = std::min(baseID_.size(), CAL_BASE_ID_CHARS);
  std::copy_n(baseID_.begin(), idLength, data->baseID);
  data->baseID[idLength] = u'\0';
  data->a = a_;
  data->b = b_;
  data->c = c_;
  data->middleValue = middle_;
  size_t values = 0;
  // With empty tables the call reports an error, but the time, ID, dimensions and middle value are
  // already filled in and the table pointers are null.
  if (!TableValues(a_, b_, c_, SIZE_MAX, values) || values == 0) return engine::OBC_ERR_EMPTY_TABLES;
  double** tables[3] = {&data->table1, &data->table2, &data->table3};
  const std::vector<double>* sources[3] = {&table1_, &table2_, &table3_};
  for (int i = 0; i < 3; ++i) {
    *tables[i] = AllocateCalTable(values);
    if (*tables[i] == nullptr) {
      // Frees the tables allocated so far and nulls their pointers, so the caller is never left
      // with a pointer to freed memory.
      for (int j = 0; j < i; ++j) {
        FreeCalTable(*tables[j]);
        *tables[j] = nullptr;
      }
      return engine::GEN_ERR_OUT_OF_MEMORY;
    }
    for (size_t k = 0; k < values; ++k) (*tables[i])[k] = k < sources[i]->size() ? (*sources[i])[k] : 0.0;
  }
  return 0;
}

// Takes over the tables, dimensions, middle value and time, but not the ID. Parse refuses a record
// without an ID pair, so that pair must come from an earlier Parse or InitFromCalStruct.
uint32_t CCalDataRecord::SetCalTables(const _CalFileData* data) {
  if (data == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  size_t values = 0;
  if (!TableValues(data->a, data->b, data->c, SIZE_MAX, values)) return engine::GEN_ERR_BAD_ARGUMENTS;
  if (values > 0 && (data->table1 == nullptr || data->table2 == nullptr || data->table3 == nullptr))
    return engine::GEN_ERR_BAD_ARGUMENTS;
  try {
    std::vector<double> t1, t2, t3;
    if (values > 0) {
      t1.assign(data->table1, data->table1 + values);
      t2.assign(data->table2, data->table2 + values);
      t3.assign(data->table3, data->table3 + values);
    }
    if (!keyValues_) keyValues_ = std::make_unique<CKeyValueTable>();
    // A record parsed with only a "time" or "date" key gets an extra pair here; ParseBody looks
    // for "Calibration time" first, so the new time wins when the record is read back. This is the
    // last step that can fail, and the members change only after it.
    uint32_t r = keyValues_->Set(u"Calibration time", Decimal(data->calTime).c_str());
    if (r != 0) return r;
    table1_.swap(t1);
    table2_.swap(t2);
    table3_.swap(t3);
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  calTime_ = data->calTime;
  a_ = data->a;
  b_ = data->b;
  c_ = data->c;
  middle_ = data->middleValue;
  return 0;
}

// Starts a new record that has only the ID and the time; the tables stay empty until SetCalTables
// supplies them. The new pairs are complete before Clear runs, so a failure leaves the old record
// intact.
uint32_t CCalDataRecord::InitFromCalStruct(const _CalFileData* data) {
  if (data == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  try {
    auto table = std::make_unique<CKeyValueTable>();
    // Add refuses pairs beyond the reserved room, so this number must match the pairs added below.
    uint32_t r = table->Reserve(2);
    size_t idLength = 0;
    while (idLength < std::size(data->baseID) && data->baseID[idLength] != u'\0') ++idLength;
    std::u16string id(data->baseID, idLength);
    std::u16string time = Decimal(data->calTime);
    static constexpr char16_t kTimeKey[] = u"Calibration time";
    if (r == 0) r = table->Add(kTimeKey, time.c_str(), std::size(kTimeKey) - 1, time.size());
    if (r == 0) r = table->Add(u"ID", id.c_str(), 2, id.size());
    if (r != 0) return r;
    Clear();
    keyValues_ = std::move(table);
    baseID_ = std::move(id);
    calTime_ = data->calTime;
    return 0;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}
