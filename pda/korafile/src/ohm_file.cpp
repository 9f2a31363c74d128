#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config_files.h"
#include "config_util.h"
#include "korafile/file_errors.h"
#include "korafile/labview_file.h"
#include "korafile/ohm_cal.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

using korafile::config::AppendUtf16;
using korafile::config::Fmt;

// ---- COhmCal ---------------------------------------------------------------------------------

COhmCal::COhmCal() = default;
COhmCal::~COhmCal() = default;
COhmCal::COhmCal(const COhmCal& other) = default;
COhmCal& COhmCal::operator=(const COhmCal& other) = default;

void COhmCal::SetOhmCalString(std::u16string& member, const char16_t* s) {
  if (s == nullptr) return;
  member = s;
}

void COhmCal::SetResistances(int32_t n, const float* values) {
  // A copy first: the values may be this object's own.
  m_resistances = n >= 1 && values != nullptr ? std::vector<float>(values, values + n) : std::vector<float>();
}

void COhmCal::AppendResistances(int32_t n, const float* values) {
  if (n < 1 || values == nullptr || n > INT32_MAX - GetNResistors()) return;
  std::vector<float> joined;
  joined.reserve(m_resistances.size() + size_t(n));
  joined.insert(joined.end(), m_resistances.begin(), m_resistances.end());
  joined.insert(joined.end(), values, values + n);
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
  text += u"ID:\t" + m_calPackID + u"\r\n";
  text += u"Serial Number:\t" + m_calPackSerialNumber + u"\r\n";
  text += Fmt("Nominal Resistance:\t%f\r\n", double(m_nominalResistance));
  text += Fmt("nResistors:\t%d", GetNResistors());
  for (float r : m_resistances) text += Fmt("\t%f", double(r));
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
