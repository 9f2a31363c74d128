/*
 * Reads and writes map files, which start with either an old-style header of four words or a
 * new-style header that also locates a text appendix and the data. CMapFile handles the header,
 * the appendix and the replacement of a file; CWaferConfigFile adds the wafer configuration
 * record. Reading runs OpenFile, which checks the header, then one of the two record readers,
 * which seek by the header fields and fill m_config. Writing goes through BeginReplace, header,
 * appendix, record and FinishReplace, so the target is replaced after the whole record has been
 * written. Closing a CWaferConfigFile releases m_config.
 */
#include "korafile/map_file.h"

#include <bit>
#include <new>
#include <vector>

#include "korafile/config_access.h"
#include "config_util.h"
#include "text_util.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

constexpr char16_t kRotationKey[] = u"OV3_MAP_ROTATION=";
// Counts the characters of the key without its terminator, so it must change together with the
// key.
constexpr size_t kRotationKeyLength = 17;

// The rotation text is "OV3_MAP_ROTATION=<degrees>\t"; the key is compared without regard to
// case. Any other text, or a key without a number after it, means no rotation.
float RotationFromText(const char16_t* text) {
  const std::u16string_view t(text);
  if (t.size() < kRotationKeyLength || !platform::EqualsNoCase(t.substr(0, kRotationKeyLength), kRotationKey))
    return 0.0f;
  const std::string number = platform::Narrow(t.substr(kRotationKeyLength));
  size_t used = 0;
  // Parsing stops at the tab that ends the text: "ov3_map_rotation=90.000000\t" leaves
  // "90.000000\t" after the key and yields 90.
  const double v = platform::ParseDoubleC(number.c_str(), &used);
  return used == 0 ? 0.0f : float(v);
}

}  // namespace

// ---- CMapFile --------------------------------------------------------------------------------

CMapFile::CMapFile() = default;

CMapFile::~CMapFile() = default;

uint32_t CMapFile::OpenFile(const char16_t* path, int write) { return CLabVIEWFile::OpenFile(path, write); }

uint32_t CMapFile::CloseFile() { return CLabVIEWFile::CloseFile(); }

// Tells the two header styles apart by their first two words. The fields are cleared first and
// m_newStyle is set last, so a new-style header that fails its bounds check does not leave the
// object marked as new style.
uint32_t CMapFile::ReadMapFileHeader() {
  m_firstWord = 0;
  m_newStyle = 0;
  m_typeOrVersion = 0;
  m_versionOrAppendixOffset = 0;
  m_reservedOrAppendixLength = 0;
  m_dataOffset = 0;
  m_reserved = 0;
  if (uint32_t e = RewindFile()) return e;
  try {
    const int32_t first = ReadLVint32();
    const float version = ReadLVfloat();
    if (first == -1 && version == MAP_FILE_VERSION_3) {
      m_firstWord = first;
      // One 32-bit field serves both styles: here it keeps the bit pattern of the version float,
      // while an old-style header stores its type tag in it.
      m_typeOrVersion = std::bit_cast<uint32_t>(version);
      m_versionOrAppendixOffset = ReadLVint32();
      m_reservedOrAppendixLength = ReadLVint32();
      m_dataOffset = ReadLVint32();
      m_reserved = ReadLVint32();
      // The appendix and the data must lie inside the file.
      const uint64_t size = BytesLeft() + MAP_HEADER_NEW_SIZE;
      // Added in 64 bits, because two large 32-bit values would overflow: 2147483647 + 1 must
      // compare as 2147483648, not as a negative number.
      const int64_t appendixEnd = int64_t(m_versionOrAppendixOffset) + int64_t(m_reservedOrAppendixLength);
      if (m_versionOrAppendixOffset < 0 || m_reservedOrAppendixLength < 0 || uint64_t(appendixEnd) > size ||
          m_dataOffset < 0 || uint64_t(m_dataOffset) > size)
        return FILE_ERR_FORMAT;
      m_newStyle = 1;
      return 0;
    }
    // The test above has already consumed two words, so the old-style header has to be read again
    // from the start.
    if (uint32_t e = RewindFile()) return e;
    m_firstWord = ReadLVint32();
    if (uint32_t(m_firstWord) != MAP_TAG_OMAP) return FILE_ERR_FORMAT;
    m_typeOrVersion = ReadLVuInt32();
    m_versionOrAppendixOffset = ReadLVint32();
    m_reservedOrAppendixLength = ReadLVint32();
    return 0;
  } catch (const CLVReadFault& fault) {
    return fault.error();
  }
}

// The caller gets an empty text before anything is read. An old-style file, which has no appendix,
// therefore succeeds with that text, and a failed read leaves it in place.
uint32_t CMapFile::ReadAppendix(std::unique_ptr<char16_t[]>* text) {
  if (text == nullptr) return FILE_ERR_BAD_ARGUMENT;
  text->reset();
  try {
    *text = korafile::CopyText(u"");
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  }
  if (!m_newStyle) return 0;
  try {
    // The appendix is plain bytes outside the encoded record, so it is read in mode 0;
    // WriteWaferConfig likewise writes it before switching to mode 1.
    SetDecodeMode(0);
    if (uint32_t e = SeekFile(uint32_t(m_versionOrAppendixOffset))) return e;
    const size_t n = size_t(m_reservedOrAppendixLength);
    std::unique_ptr<char16_t[]> wide;
    std::vector<uint8_t> bytes;
    try {
      wide.reset(new char16_t[n + 1]);
      bytes.resize(n);
    } catch (const std::bad_alloc&) {
      return FILE_ERR_NO_MEMORY;
    }
    ReadLVFile(bytes.data(), uint32_t(n));
    // Each byte widens to one character of the same value, so 0xE9 becomes U+00E9; no code page is
    // applied.
    for (size_t i = 0; i < n; ++i) wide[i] = char16_t(bytes[i]);
    wide[n] = 0;
    *text = std::move(wide);
    return 0;
  } catch (const CLVReadFault& fault) {
    return fault.error();
  }
}

// A file that is already open is closed and the call still fails, so the caller has to start
// again. On success every later path must end in FinishReplace.
uint32_t CMapFile::BeginReplace(const char16_t* path) {
  if (IsFileOpen()) {
    CloseFile();
    return FILE_ERR_ALREADY_OPEN;
  }
  std::filesystem::path host;
  if (uint32_t e = MapPath(path, &host)) return e;
  return OpenReplacement(host);
}

// Takes the outcome of the writing so far and returns the final one. A nonzero result passes
// through unchanged and the replacement is dropped; zero leads to the commit, whose own error is
// then returned.
uint32_t CMapFile::FinishReplace(uint32_t result) {
  if (!IsReplacing()) {
    CloseFile();
    return result != 0 ? result : FILE_ERR_NOT_OPEN;
  }
  if (result != 0) {
    CloseFile();  // thrown away
    return result;
  }
  // The commit has to come before CloseFile, which discards a replacement that has not been
  // committed.
  const uint32_t e = CommitReplacement();
  CloseFile();  // for what closing does besides (a wafer configuration file lets its configuration go)
  return e;
}

void CMapFile::WriteOldStyleHeader(uint32_t typeTag, int32_t versionWord) {
  WriteLVuInt32(MAP_TAG_OMAP);
  WriteLVuInt32(typeTag);
  WriteLVint32(versionWord);
  WriteLVint32(0);
}

// Writes the six fields in the order ReadMapFileHeader reads them. The appendix follows the header
// directly and the data follows the appendix, so an appendix of 100 bytes puts the data at
// MAP_HEADER_NEW_SIZE + 100.
void CMapFile::WriteNewStyleHeader(int32_t appendixLength) {
  WriteLVint32(-1);
  WriteLVfloat(MAP_FILE_VERSION_3);
  WriteLVint32(int32_t(MAP_HEADER_NEW_SIZE));
  WriteLVint32(appendixLength);
  WriteLVint32(int32_t(MAP_HEADER_NEW_SIZE) + appendixLength);
  WriteLVint32(0);
}

// ---- CWaferConfigFile ------------------------------------------------------------------------

CWaferConfigFile::CWaferConfigFile() : m_config(new (std::nothrow) CWaferConfig()) {}

CWaferConfigFile::~CWaferConfigFile() = default;

// Opening for writing skips the header check. For reading, an old-style file must carry the wafer
// configuration tag; a new-style header has no such tag and is accepted on its version and bounds.
uint32_t CWaferConfigFile::OpenFile(const char16_t* path, int write) {
  if (write) return CMapFile::OpenFile(path, 1);
  if (!m_config) return FILE_ERR_NO_MEMORY;
  if (uint32_t e = CMapFile::OpenFile(path, 0)) return e;
  uint32_t e = ReadMapFileHeader();
  if (e == 0 && !IsNewStyle() && GetTypeTag() != MAP_TAG_WAFC) e = FILE_ERR_FORMAT;
  // The base version is called on purpose: this class's CloseFile would also release m_config.
  if (e != 0) CMapFile::CloseFile();
  return e;
}

uint32_t CWaferConfigFile::CloseFile() {
  m_config.reset();
  return CMapFile::CloseFile();
}

uint32_t CWaferConfigFile::ReadWaferConfig() { return ReadRecord(false); }

uint32_t CWaferConfigFile::ReadWaferConfigInfo() { return ReadRecord(true); }

// Both public readers end here. Once the file is known to be open, the identification read reports
// the actual error, while the full read turns every failure into FILE_ERR_FORMAT.
uint32_t CWaferConfigFile::ReadRecord(bool identificationOnly) {
  if (!m_config) return FILE_ERR_NO_MEMORY;
  if (!IsFileOpen()) return FILE_ERR_NOT_OPEN;
  // Read into a configuration of its own: a record that fails half-way is not kept.
  std::unique_ptr<CWaferConfig> read;
  try {
    read.reset(new CWaferConfig());
    if (IsNewStyle()) {
      std::unique_ptr<char16_t[]> attributes;
      if (uint32_t e = ReadAppendix(&attributes)) return identificationOnly ? e : FILE_ERR_FORMAT;
      read->SetAttributes(attributes.get());
      // ReadAppendix has moved the file position, so the record is reached by its absolute offset.
      // Mode 1 is set after the seek and covers the record alone.
      if (uint32_t e = SeekFile(uint32_t(GetDataOffset()))) return identificationOnly ? e : FILE_ERR_FORMAT;
      SetDecodeMode(1);
    } else if (uint32_t e = SeekFile(MAP_HEADER_OLD_SIZE)) {
      return identificationOnly ? e : FILE_ERR_FORMAT;
    }
    read->SetPartType(0);
    // The strings lie one after another without an index, so the first two must be read and
    // dropped to reach the wafer ID. The rest of the configuration keeps its defaults.
    if (identificationOnly) {
      (void)ReadLVString();  // part number
      (void)ReadLVString();  // serial number
      read->SetWaferID(ReadLVString().get());
    } else {
      read->SetPartNumber(ReadLVString().get());
      read->SetSerialNumber(ReadLVString().get());
      read->SetWaferID(ReadLVString().get());
      read->SetFormFactorCode(ReadLVString().get());
      read->SetDescription(ReadLVString().get());
      read->SetBuildCode(ReadLVString().get());
      read->SetFilename(ReadLVString().get());
      read->SetRadiusOrX(ReadLVfloat());
      read->SetFlatCenter(ReadLVfloat());
      read->SetWidthOrY(ReadLVfloat());
      read->SetStyle(WAFERSTYLE(ReadLVuInt16()));

      // The argument is the smallest size of one element, here two four-byte floats. With a count
      // of zero the outline is left as constructed.
      const int32_t nOutline = ReadLVCount(8);  // x and y, floats
      if (nOutline > 0) {
        std::unique_ptr<_OutlinePoint[]> outline(new _OutlinePoint[size_t(nOutline)]);
        for (int32_t i = 0; i < nOutline; ++i) {
          outline[size_t(i)].x = ReadLVfloat();
          outline[size_t(i)].y = ReadLVfloat();
        }
        read->SetOutlinePoints(nOutline, outline.get());
      }

      // A sensor takes at least 40 bytes: two empty strings and the fixed fields.
      const int32_t nSensors = ReadLVCount(40);
      if (nSensors > 0) {
        std::unique_ptr<CSensorConfig[]> sensors(new CSensorConfig[size_t(nSensors)]);
        for (int32_t i = 0; i < nSensors; ++i) ReadSensor(sensors[size_t(i)]);
        read->SetSensors(nSensors, sensors.get());
      }

      read->SetRotation(RotationFromText(ReadLVString().get()));
    }
    SetDecodeMode(0);
  } catch (const CLVReadFault& fault) {
    // A fault can strike while mode 1 is on, so each handler resets it before returning, as the
    // normal path does.
    SetDecodeMode(0);
    return identificationOnly ? fault.error() : FILE_ERR_FORMAT;
  } catch (const std::bad_alloc&) {
    SetDecodeMode(0);
    return identificationOnly ? FILE_ERR_NO_MEMORY : FILE_ERR_FORMAT;
  }
  // Reached after a complete read; until then the previous configuration stays in place, and here
  // it is freed.
  m_config = std::move(read);
  return 0;
}

// The order of the reads is the file layout and must match WriteSensor field by field. A fault
// leaves through ReadRecord, which drops the whole configuration.
void CWaferConfigFile::ReadSensor(CSensorConfig& sensor) {
  sensor.SetName(ReadLVString().get());
  sensor.SetType(ReadLVString().get());
  korafile::config::SetRadius(sensor, ReadLVfloat());
  sensor.SetTheta(ReadLVfloat());
  sensor.SetThetaText(ReadLVint32());
  sensor.SetPin(ReadLVint32());
  sensor.SetMethod(_tagDaqMethod(ReadLVint16()));
  const int32_t nCoefs = ReadLVCount(8);
  if (nCoefs > 0) {
    std::unique_ptr<double[]> coefs(new double[size_t(nCoefs)]);
    for (int32_t i = 0; i < nCoefs; ++i) coefs[size_t(i)] = ReadLVdouble();
    sensor.SetCoefs(nCoefs, coefs.get());
  }
  sensor.SetOffsetV(ReadLVfloat());
  sensor.SetGain(ReadLVint32());
  sensor.SetAcquire(ReadLVBoolean());
}

// Copies the configuration and prepares the appendix before touching the file, so running out of
// memory there leaves the target alone. FinishReplace closes the file, which also releases the
// copy.
uint32_t CWaferConfigFile::WriteWaferConfig(const char16_t* path, const CWaferConfig& config) {
  std::vector<uint8_t> appendix;
  try {
    if (!m_config) m_config.reset(new CWaferConfig());
    *m_config = config;
    const char16_t* attributes = m_config->GetAttributes();
    const size_t n = platform::WideLength(attributes);
    // The header stores the data offset, header size plus appendix length, as a signed 32-bit
    // value; this limit keeps that sum from overflowing.
    if (n > size_t(INT32_MAX) - MAP_HEADER_NEW_SIZE) return FILE_ERR_BAD_ARGUMENT;
    appendix.resize(n);
    // Keeps the low byte of each character, the reverse of ReadAppendix for values up to 0xFF;
    // U+0141 would be stored as 0x41.
    for (size_t i = 0; i < n; ++i) appendix[i] = uint8_t(attributes[i] & 0xFF);
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  }
  if (uint32_t e = BeginReplace(path)) return e;

  WriteNewStyleHeader(int32_t(appendix.size()));
  // The header writers return nothing, so their failures are picked up through WriteFailed
  // together with the appendix's own result.
  if (WriteLVFile(appendix.data(), uint32_t(appendix.size())) != 0 || WriteFailed())
    return FinishReplace(FILE_ERR_WRITE);
  uint32_t result = 0;
  try {
    SetDecodeMode(1);
    WriteRecord(*m_config);
    SetDecodeMode(0);
  } catch (const CLVReadFault& fault) {
    result = fault.error();
  }
  if (result == 0 && WriteFailed()) result = FILE_ERR_WRITE;
  return FinishReplace(result);
}

// Must keep the field order of ReadRecord. Each count is written even when it is zero, since the
// reader expects it before the elements.
void CWaferConfigFile::WriteRecord(const CWaferConfig& c) {
  WriteLVString(c.GetPartNumber());
  WriteLVString(c.GetSerialNumber());
  WriteLVString(c.GetWaferID());
  WriteLVString(c.GetFormFactorCode());
  WriteLVString(c.GetDescription());
  WriteLVString(c.GetBuildCode());
  WriteLVString(c.GetFilename());
  WriteLVfloat(float(c.GetRadiusOrX()));
  WriteLVfloat(float(c.GetFlatCenter()));
  WriteLVfloat(float(c.GetWidthOrY()));
  WriteLVuInt16(uint16_t(c.GetStyle()));
  int32_t nOutline = 0;
  const _OutlinePoint* outline = korafile::config::OutlinePoints(c, nOutline);
  WriteLVint32(nOutline);
  for (int32_t i = 0; i < nOutline; ++i) {
    WriteLVfloat(float(outline[i].x));
    WriteLVfloat(float(outline[i].y));
  }
  int32_t nSensors = 0;
  const CSensorConfig* sensors = korafile::config::Sensors(c, nSensors);
  WriteLVint32(nSensors);
  for (int32_t i = 0; i < nSensors; ++i) WriteSensor(sensors[i]);
  // Rotation travels as text in the last string of the record: 90 becomes
  // "OV3_MAP_ROTATION=90.000000\t", which RotationFromText parses back.
  const std::u16string rotation = platform::Widen(platform::FormatC("OV3_MAP_ROTATION=%f\t", double(c.GetRotation())));
  WriteLVString(rotation.c_str());
}

void CWaferConfigFile::WriteSensor(const CSensorConfig& s) {
  WriteLVString(s.GetName());
  WriteLVString(s.GetType());
  WriteLVfloat(float(korafile::config::Radius(s)));
  WriteLVfloat(float(s.GetTheta()));
  WriteLVint32(s.GetThetaText());
  WriteLVint32(s.GetPin());
  WriteLVint16(int16_t(s.GetMethod()));
  int32_t nCoefs = 0;
  const double* coefs = korafile::config::Coefs(s, nCoefs);
  WriteLVint32(nCoefs);
  for (int32_t i = 0; i < nCoefs; ++i) WriteLVdouble(coefs[i]);
  WriteLVfloat(float(s.GetOffsetV()));
  WriteLVint32(s.GetGain());
  WriteLVBoolean(s.GetAcquire());
}
