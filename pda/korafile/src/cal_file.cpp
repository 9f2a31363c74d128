/*
 * Reads and writes calibration files: an old-style map header, an identification text, two tables
 * of doubles, a single middle value and a third table. Opening for reading checks the header,
 * parses the identification and leaves the file at the first table, where ReadTables carries on.
 * For writing, SetCalData copies the caller's values into the object and WriteCalData puts them
 * out as a replacement of the target file. The three tables share one set of dimensions, repeated
 * in front of each. Read faults arrive as exceptions and are turned into error codes here.
 */
#include "korafile/cal_file.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "config_util.h"
#include "text_util.h"
#include "platform/text.h"

namespace {

// Bounds the stack buffers used for conversion to 4096 bytes.
constexpr size_t kChunkValues = 512;

// The value after the first of `labels` found (in their order of preference) in `text`, up to
// the next form feed; false when no label is there or the value is not closed.
bool FindLabelledValue(std::u16string_view text, std::initializer_list<std::u16string_view> labels,
                       std::u16string_view* value) {
  // Labels match anywhere in the text, even as the tail of a longer label. In "ID\f17\fDate\f99\f"
  // the label "ID\f" gives "17". The first label present decides: if its value is not closed,
  // later labels are not tried.
  for (std::u16string_view label : labels) {
    const size_t at = text.find(label);
    if (at == std::u16string_view::npos) continue;
    const size_t start = at + label.size();
    const size_t end = text.find(u'\f', start);
    if (end == std::u16string_view::npos) return false;
    *value = text.substr(start, end - start);
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

double* AllocateCalTable(size_t count) {
  // Keeps the byte count below from wrapping round to a small block. The block comes from malloc
  // with its contents unset, and FreeCalTable must release it.
  if (count > SIZE_MAX / sizeof(double)) return nullptr;
  // A table of no values is still a block of its own, so every table handed out is freed alike.
  return static_cast<double*>(std::malloc(std::max<size_t>(count * sizeof(double), 1)));
}

void FreeCalTable(double* table) { std::free(table); }

}  // extern "C"

CModuleCalFile::CModuleCalFile() = default;

CModuleCalFile::~CModuleCalFile() { CModuleCalFile::CloseFile(); }

void CModuleCalFile::FreeData() {
  m_baseID.reset();
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<double>().swap(m_table1);
  std::vector<double>().swap(m_table2);
  std::vector<double>().swap(m_table3);
  m_nValues = 0;
  m_tablesRead = false;
}

uint32_t CModuleCalFile::CloseFile() {
  // The base ID and tables are gone after this, so callers must copy what they need before
  // closing.
  FreeData();
  return CMapFile::CloseFile();
}

uint32_t CModuleCalFile::OpenFile(const char16_t* path, int write) {
  if (write) return CMapFile::OpenFile(path, 1);
  if (uint32_t e = CMapFile::OpenFile(path, 0)) return e;
  uint32_t e = ReadMapFileHeader();
  // Only the old-style header with the calibration tag is accepted; ReadIdentification relies on
  // this when it seeks past a header of fixed size.
  if (e == 0 && (IsNewStyle() || GetTypeTag() != MAP_TAG_KCAL)) e = FILE_ERR_FORMAT;
  if (e == 0) e = ReadIdentification();
  // The result of closing is dropped so that the caller learns why the file was refused.
  if (e != 0) CloseFile();
  return e;
}

uint32_t CModuleCalFile::ReadIdentification() {
  std::unique_ptr<char16_t[]> text;
  try {
    if (uint32_t e = SeekFile(MAP_HEADER_OLD_SIZE)) return e;
    text = ReadLVString();
  } catch (const CLVReadFault& fault) {
    return fault.error();
  }
  const std::u16string_view t(text.get());
  std::u16string_view id;
  std::u16string_view time;
  if (!FindLabelledValue(t, {u"KORA Base ID\f", u"ID\f"}, &id)) return FILE_ERR_FORMAT;
  if (!FindLabelledValue(t, {u"Calibration time\f", u"Date\f", u"time\f", u"date\f"}, &time)) return FILE_ERR_FORMAT;
  // An unsigned decimal, as "%lu" reads it: leading blanks and a sign are allowed, a negative
  // value wraps. A value that is no number at all is a damaged file.
  const std::string digits = platform::Narrow(time);
  size_t used = 0;
  const long seconds = platform::ParseLongC(digits.c_str(), &used, 10);
  if (used == 0) return FILE_ERR_FORMAT;
  try {
    // Done before the time is stored, so running out of memory leaves both members as they were.
    m_baseID = korafile::CopyText(id);
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  }
  // Keeps the low 32 bits: a parsed -1 is stored as 4294967295.
  m_calTime = uint32_t(seconds);
  return 0;
}

void CModuleCalFile::ReadTable(std::vector<double>& table, bool first) {
  const int32_t a = ReadLVint32();
  const int32_t b = ReadLVint32();
  const int32_t c = ReadLVint32();
  if (a < 0 || b < 0 || c < 0) Fault(FILE_ERR_FORMAT);
  // The first table sets the dimensions and the later ones must repeat them exactly, so one value
  // count serves all three.
  if (first) {
    m_a = a;
    m_b = b;
    m_c = c;
  } else if (a != m_a || b != m_b || c != m_c) {
    Fault(FILE_ERR_FORMAT);
  }
  // The values must be in the file before anything is allocated for them.
  const uint64_t room = BytesLeft() / sizeof(double);
  uint64_t n = 0;
  if (a != 0 && b != 0 && c != 0) {
    const uint64_t ab = uint64_t(a) * uint64_t(b);
    // Dividing instead of multiplying avoids overflow. With room for 50000 values and a = b = 100,
    // ab is 10000 and c may be at most 5. A zero dimension skips this and gives an empty table.
    if (ab > room || uint64_t(c) > room / ab) Fault(FILE_ERR_FORMAT);
    n = ab * uint64_t(c);
  }
  if (first) m_nValues = size_t(n);
  try {
    table.assign(size_t(n), 0.0);
  } catch (const std::bad_alloc&) {
    Fault(FILE_ERR_NO_MEMORY);
  }
  uint8_t bytes[kChunkValues * sizeof(double)];
  for (size_t done = 0; done < n;) {
    const size_t take = std::min<size_t>(kChunkValues, size_t(n) - done);
    ReadLVFile(bytes, uint32_t(take * sizeof(double)));
    for (size_t i = 0; i < take; ++i) {
      uint64_t bits = 0;
      // The file holds the most significant byte first; shifting builds the value the same way on
      // any host.
      for (size_t k = 0; k < 8; ++k) bits = (bits << 8) | bytes[i * 8 + k];
      table[done + i] = std::bit_cast<double>(bits);
    }
    done += take;
  }
}

uint32_t CModuleCalFile::ReadTables() {
  if (m_tablesRead) return 0;
  if (!IsFileOpen()) return FILE_ERR_NOT_OPEN;
  try {
    // Reading starts where the file stands, so this must directly follow a successful open. The
    // order must match WriteCalData.
    ReadTable(m_table1, true);
    ReadTable(m_table2, false);
    m_middle = ReadLVdouble();
    ReadTable(m_table3, false);
  } catch (const CLVReadFault& fault) {
    // No half-read set is kept: a fault in the third table drops the first two as well.
    std::vector<double>().swap(m_table1);
    std::vector<double>().swap(m_table2);
    std::vector<double>().swap(m_table3);
    m_nValues = 0;
    return fault.error();
  }
  m_tablesRead = true;
  return 0;
}

uint32_t CModuleCalFile::SetCalData(const _CalFileData& data) {
  if (data.a < 0 || data.b < 0 || data.c < 0) return FILE_ERR_BAD_ARGUMENT;
  uint64_t n = 0;
  if (data.a != 0 && data.b != 0 && data.c != 0) {
    // Three tables of doubles must fit in memory; anything beyond that is not a real table.
    const uint64_t limit = SIZE_MAX / sizeof(double) / 3;
    const uint64_t ab = uint64_t(data.a) * uint64_t(data.b);
    if (ab > limit || uint64_t(data.c) > limit / ab) return FILE_ERR_BAD_ARGUMENT;
    n = ab * uint64_t(data.c);
  }
  if (n > 0 && (data.table1 == nullptr || data.table2 == nullptr || data.table3 == nullptr))
    return FILE_ERR_BAD_ARGUMENT;
  // The ID may fill its array without a terminator, so the scan is bounded by the array size.
  size_t idLength = 0;
  while (idLength < std::size(data.baseID) && data.baseID[idLength] != 0) ++idLength;
  try {
    auto id = korafile::CopyText(std::u16string_view(data.baseID, idLength));
    // The copies are complete before any member changes, so a failed allocation leaves the
    // previous data whole.
    std::vector<double> t1(data.table1, data.table1 + n);
    std::vector<double> t2(data.table2, data.table2 + n);
    std::vector<double> t3(data.table3, data.table3 + n);
    m_baseID = std::move(id);
    m_table1.swap(t1);
    m_table2.swap(t2);
    m_table3.swap(t3);
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  }
  m_nValues = size_t(n);
  m_a = data.a;
  m_b = data.b;
  m_c = data.c;
  m_calTime = data.calTime;
  m_middle = data.middleValue;
  return 0;
}

void CModuleCalFile::WriteTable(const std::vector<double>& table) {
  WriteLVint32(m_a);
  WriteLVint32(m_b);
  WriteLVint32(m_c);
  uint8_t bytes[kChunkValues * sizeof(double)];
  // Stops early once a write has failed; WriteCalData asks for the failure at the end.
  for (size_t done = 0; done < table.size() && !WriteFailed();) {
    const size_t take = std::min(kChunkValues, table.size() - done);
    for (size_t i = 0; i < take; ++i) {
      const uint64_t bits = std::bit_cast<uint64_t>(table[done + i]);
      // Most significant byte first: 1.0 is written as 3F F0 followed by six zero bytes.
      for (size_t k = 0; k < 8; ++k) bytes[i * 8 + k] = uint8_t(bits >> (56 - 8 * k));
    }
    WriteLVFile(bytes, uint32_t(take * sizeof(double)));
    done += take;
  }
}

uint32_t CModuleCalFile::WriteCalData(const char16_t* path) {
  std::u16string identification;
  try {
    // Built before the replacement is started, so lack of memory here does not touch the target.
    // ID "17" and time 5 give "KORA Base ID\f17\fCalibration time\f5\f", which FindLabelledValue
    // can take apart again.
    identification = u"KORA Base ID\f" + std::u16string(GetBaseID()) + u"\fCalibration time\f" +
                     platform::Widen(platform::FormatC("%lu", static_cast<unsigned long>(m_calTime))) + u"\f";
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  }
  if (uint32_t e = BeginReplace(path)) return e;
  WriteOldStyleHeader(MAP_TAG_KCAL, CAL_FILE_VERSION_WORD);
  WriteLVString(identification.c_str());
  WriteTable(m_table1);
  WriteTable(m_table2);
  WriteLVdouble(m_middle);
  WriteTable(m_table3);
  // The writers above return nothing, so this one check decides whether the replacement is
  // finished with an error.
  return FinishReplace(WriteFailed() ? FILE_ERR_WRITE : 0);
}
