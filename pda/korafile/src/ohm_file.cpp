#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config_files.h"
#include "config_util.h"
#include "text_util.h"
#include "korafile/file_errors.h"
#include "korafile/labview_file.h"
#include "korafile/ohm_cal.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

using korafile::CopyText;
using korafile::config::AppendUtf16;
using korafile::config::Fmt;

// ---- COhmCal ---------------------------------------------------------------------------------

COhmCal::COhmCal()
    : m_fileName(CopyText(u"")),
      m_calPackID(CopyText(u"")),
      m_calPackSerialNumber(CopyText(u"")),
      m_calDateString(CopyText(u"")),
      m_calDueDateString(CopyText(u"")),
      m_meterModel(CopyText(u"")),
      m_meterSN(CopyText(u"")) {}

COhmCal::~COhmCal() = default;

COhmCal::COhmCal(const COhmCal& other) : COhmCal() { *this = other; }

COhmCal& COhmCal::operator=(const COhmCal& other) {
  if (this == &other) return *this;
  auto fileName = CopyText(other.GetFileName());
  auto id = CopyText(other.GetCalPackID());
  auto serial = CopyText(other.GetCalPackSerialNumber());
  auto date = CopyText(other.GetCalDateString());
  auto due = CopyText(other.GetCalDueDateString());
  auto model = CopyText(other.GetMeterModel());
  auto meterSN = CopyText(other.GetMeterSN());
  std::unique_ptr<float[]> values;
  if (other.m_nResistances > 0) {
    values.reset(new float[size_t(other.m_nResistances)]);
    std::memcpy(values.get(), other.m_resistances.get(), sizeof(float) * size_t(other.m_nResistances));
  }
  m_fileName = std::move(fileName);
  m_calPackID = std::move(id);
  m_calPackSerialNumber = std::move(serial);
  m_calDateString = std::move(date);
  m_calDueDateString = std::move(due);
  m_meterModel = std::move(model);
  m_meterSN = std::move(meterSN);
  m_nResistances = values ? other.m_nResistances : 0;
  m_resistances = std::move(values);
  m_nominalResistance = other.m_nominalResistance;
  m_calDateSecs = other.m_calDateSecs;
  m_calDueDateSecs = other.m_calDueDateSecs;
  m_meterCalDateSecs = other.m_meterCalDateSecs;
  m_meterCalDueDateSecs = other.m_meterCalDueDateSecs;
  return *this;
}

void COhmCal::SetOhmCalString(std::unique_ptr<char16_t[]>& member, const char16_t* s) {
  if (s == nullptr) return;
  member = CopyText(s);
}

void COhmCal::SetResistances(int32_t n, const float* values) {
  std::unique_ptr<float[]> copy;
  if (n >= 1 && values != nullptr) {
    copy.reset(new float[size_t(n)]);
    std::memcpy(copy.get(), values, sizeof(float) * size_t(n));
  }
  m_nResistances = copy ? n : 0;
  m_resistances = std::move(copy);
}

void COhmCal::AppendResistances(int32_t n, const float* values) {
  if (n < 1 || values == nullptr || n > INT32_MAX - m_nResistances) return;
  const int32_t total = m_nResistances + n;
  std::unique_ptr<float[]> joined(new float[size_t(total)]);
  if (m_nResistances > 0) std::memcpy(joined.get(), m_resistances.get(), sizeof(float) * size_t(m_nResistances));
  std::memcpy(joined.get() + m_nResistances, values, sizeof(float) * size_t(n));
  m_nResistances = total;
  m_resistances = std::move(joined);
}

int32_t COhmCal::DumpDebugData(int fd) const {
  if (fd == -1) return 1;
  const platform::SystemTime d = korafile::config::From1904(m_calDateSecs);
  const platform::SystemTime u = korafile::config::From1904(m_calDueDateSecs);
  std::u16string text = u"======\r\n";
  text += Fmt("Cal Pack\r\nCal Date:\t%d-%02d-%02d\tCal Time:\t%02d:%02d:%02d\r\n", d.wYear, d.wMonth, d.wDay,
              d.wHour, d.wMinute, d.wSecond);
  text += Fmt("Cal Due Date:\t%d-%02d-%02d\tCal Due Time:\t%02d:%02d:%02d\r\n", u.wYear, u.wMonth, u.wDay, u.wHour,
              u.wMinute, u.wSecond);
  text += u"ID:\t" + std::u16string(GetCalPackID()) + u"\r\n";
  text += u"Serial Number:\t" + std::u16string(GetCalPackSerialNumber()) + u"\r\n";
  text += Fmt("Nominal Resistance:\t%f\r\n", double(m_nominalResistance));
  text += Fmt("nResistors:\t%d", m_nResistances);
  for (int32_t i = 0; i < m_nResistances; ++i) text += Fmt("\t%f", double(m_resistances[size_t(i)]));
  text += u"\r\n======\r\n";
  AppendUtf16(fd, text);
  return 0;
}

// ---- the ohm-file reader ---------------------------------------------------------------------

namespace {

// The reader object: the file, held exclusively, and the path it was opened with.
class COhmCalFile {
 public:
  uint32_t Open(const char16_t* path) {
    if (path == nullptr) return FILE_ERR_BAD_ARGUMENT;
    m_path = path;
    const auto host = platform::MapDevicePath(std::u16string_view(m_path));
    if (!host) return platform::kErrInvalidName;
    return m_file.Open(*host, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting);
  }

  // The whole text, upper-cased; it ends at the first NUL byte, as the text is taken as a
  // terminated string.
  uint32_t ReadText(std::string* text) {
    uint64_t size = 0;
    if (uint32_t e = m_file.Size(&size)) return e;
    if (size > OHM_FILE_MAX_BYTES) return FILE_ERR_FORMAT;
    std::vector<char> buffer;
    try {
      buffer.assign(size_t(size) + 1, 0);
    } catch (const std::bad_alloc&) {
      return FILE_ERR_MEMORY;
    }
    size_t done = 0;
    if (uint32_t e = m_file.Read(buffer.data(), size_t(size), &done)) return e;
    buffer[done] = 0;
    try {
      *text = platform::ToUpperLatin1(std::string_view(buffer.data()));
    } catch (const std::bad_alloc&) {
      return FILE_ERR_MEMORY;
    }
    return 0;
  }

  const char16_t* Path() const { return m_path.c_str(); }
  void Close() { m_file.Close(); }

 private:
  platform::File m_file;
  std::u16string m_path;
};

// The text after `key` up to the next carriage return; false when either is missing.
bool TextAfterKey(const std::string& text, const char* key, std::string* value) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const size_t start = at + std::strlen(key);
  const size_t end = text.find('\r', start);
  if (end == std::string::npos) return false;
  *value = text.substr(start, end - start);
  return true;
}

uint32_t Parse(const std::string& text, COhmCal& cal) {
  const char* s = text.c_str();
  // Line 1: the count, read as "%d" would: no number at all before the end of the text is an
  // error; something other than a number reads as 0.
  size_t p = 0;
  while (s[p] == ' ' || (s[p] >= '\t' && s[p] <= '\r')) ++p;
  if (s[p] == 0) return FILE_ERR_FORMAT;
  size_t used = 0;
  const long parsed = platform::ParseLongC(s, &used, 10);
  const long count = used == 0 ? 0 : parsed;
  size_t lineEnd = text.find('\r');
  if (lineEnd == std::string::npos) return FILE_ERR_FORMAT;
  if (count > OHM_FILE_MAX_RESISTANCES) return FILE_ERR_FORMAT;
  if (count < 0) return FILE_ERR_MEMORY;  // a negative count cannot be allocated

  std::vector<float> values;
  try {
    values.resize(size_t(count));
  } catch (const std::bad_alloc&) {
    return FILE_ERR_MEMORY;
  }
  for (long i = 0; i < count; ++i) {
    const size_t lineStart = lineEnd + 1;
    // Each value line must start with a number (white space before it, the line feed of a
    // CR LF pair included, is skipped).
    const double v = platform::ParseDoubleC(s + lineStart, &used);
    if (used == 0) return FILE_ERR_FORMAT;
    values[size_t(i)] = float(v);
    if (i + 1 < count) {
      lineEnd = text.find('\r', lineStart);
      if (lineEnd == std::string::npos) return FILE_ERR_FORMAT;
    }
  }

  std::string id;
  if (!TextAfterKey(text, "ID=", &id)) return FILE_ERR_FORMAT;
  const size_t nominalAt = text.find("NOMINALRESISTANCE=");
  if (nominalAt == std::string::npos) return FILE_ERR_FORMAT;
  const double nominal = platform::ParseDoubleC(s + nominalAt + std::strlen("NOMINALRESISTANCE="), &used);
  if (used == 0) return FILE_ERR_FORMAT;
  std::string date;
  if (!TextAfterKey(text, "CALDATE=", &date)) return FILE_ERR_FORMAT;

  cal.SetResistances(int32_t(count), values.data());
  cal.SetCalPackID(platform::Widen(id).c_str());
  cal.SetNominalResistance(float(nominal));
  cal.SetCalDateString(platform::Widen(date).c_str());
  return 0;
}

}  // namespace

namespace korafile::config {

uint32_t ReadOhmFile(const char16_t* path, std::unique_ptr<COhmCal>* out) {
  out->reset();
  COhmCalFile file;
  if (uint32_t e = file.Open(path)) return e;
  std::string text;
  if (uint32_t e = file.ReadText(&text)) return e;
  std::unique_ptr<COhmCal> cal;
  try {
    cal.reset(new COhmCal());
    cal->SetFileName(file.Path());
    if (uint32_t e = Parse(text, *cal)) return e;
  } catch (const std::bad_alloc&) {
    return FILE_ERR_MEMORY;
  }
  file.Close();
  *out = std::move(cal);
  return 0;
}

}  // namespace korafile::config
