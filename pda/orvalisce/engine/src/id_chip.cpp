// ID-chip blocks: header, chain, the four sensor-configuration formats and the resistance standard.
#include "engine/id_chip.h"

#include <memory>
#include <new>
#include <vector>

#include "be_cursor.h"
#include "engine/module_access.h"
#include "korafile/config_access.h"
#include "korafile/config_exports.h"

using engine_detail::BeCursor;

namespace {

constexpr std::array<uint8_t, 256> MakeSubstitution() {
  std::array<uint8_t, 256> table{};
  // XOR with a constant undoes itself, so the one table serves both directions: 0x00 maps to 0xA5
  // and 0xA5 back to 0x00.
  for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = static_cast<uint8_t>(b ^ 0xA5);
  return table;
}

// Bytes of a fixed sensor record of formats 0 and 1 that the parser reads: radius, theta, theta
// text, pin, method, offset volts, gain, acquire.
constexpr size_t kFixedSensorFields = 4 + 4 + 2 + 1 + 1 + 4 + 1 + 1;

// Sensors and connectors are made and freed by the file library, which owns their layout.
struct SensorDisposer {
  void operator()(CSensorConfig* s) const { DisposeSensorConfig(s); }
};
using SensorPtr = std::unique_ptr<CSensorConfig, SensorDisposer>;

SensorPtr NewSensor() {
  CSensorConfig* s = nullptr;
  AllocateSensorConfig(&s);
  // The result of the allocation call is not examined; an empty pointer is the sign of failure,
  // and callers must test for it.
  return SensorPtr(s);
}
#ifndef ORVALIS_OLDER_BUILD
struct ConnectorDisposer {
  void operator()(CConnectorConfig* c) const { DisposeConnectorConfig(c); }
};
using ConnectorPtr = std::unique_ptr<CConnectorConfig, ConnectorDisposer>;

ConnectorPtr NewConnector() {
  CConnectorConfig* c = nullptr;
  AllocateConnectorConfig(&c);
  return ConnectorPtr(c);
}
#endif

// Thrown inside the parsers and turned into a result at their edge, so that every early exit
// disposes what was allocated so far.
struct ParseFailure {
  uint32_t code;
};

[[noreturn]] void Overrun() { throw ParseFailure{engine::ID_ERR_BLOCK_OVERRUN}; }
inline void Need(bool ok) {
  if (!ok) Overrun();
}

// One field, read by the cursor's reader of its width and sign (BeCursor::U8, S16, F32, CString,
// ...); a field that does not fit ends the parse.
template <typename T>
T Read(BeCursor& c, bool (BeCursor::*field)(T&)) {
  T v{};
  Need((c.*field)(v));
  return v;
}
void Skip(BeCursor& c, size_t n) { Need(c.Skip(n)); }
// Section offsets count from the start of the block, header included, so the cursor can jump in
// any order of sections.
void SeekSection(BeCursor& c, uint16_t offset) { Need(c.Seek(offset)); }

// A coefficient count byte and that many doubles.
std::vector<double> ReadCoefs(BeCursor& c) {
  uint8_t n = Read(c, &BeCursor::U8);
  // The whole array is checked before the vector is allocated. With a one-byte count it takes at
  // most 255 * 8 = 2040 bytes.
  Need(c.Has(size_t(n) * 8));
  std::vector<double> coefs(n);
  for (auto& v : coefs) v = Read(c, &BeCursor::F64);
  return coefs;
}

void SetCoefs(CSensorConfig& s, const std::vector<double>& coefs) {
  // An empty list is passed as count 0 with a null pointer.
  s.SetCoefs(static_cast<int32_t>(coefs.size()), coefs.empty() ? nullptr : coefs.data());
}

// Reads a record's length word: the end of the record, which must lie inside the cursor's bounds.
size_t ReadRecordEnd(BeCursor& c) {
  size_t start = c.pos();
  int16_t length = Read(c, &BeCursor::S16);
  if (length < 0) Overrun();
  // The length does not include its own two bytes: a record starting at 100 with length 40 ends at
  // 142. Negative lengths are refused beforehand because the cast would make them huge.
  size_t recordEnd = start + 2 + static_cast<size_t>(length);
  if (recordEnd > c.end()) Overrun();
  return recordEnd;
}

// A sensor record of formats 2 ("full") and 3 ("short"). The record's length word bounds every
// field and string of it; the cursor ends at the next record.
void ReadSensorRecord(BeCursor& c, const uint8_t* block, CSensorConfig& s, bool full) {
  const size_t recordEnd = ReadRecordEnd(c);
  // The second cursor works on the same block, so positions stay absolute, but it stops at the end
  // of this record. A string without a terminator therefore cannot run on into the next record.
  BeCursor r(block, recordEnd, c.pos());
  if (full) {
    korafile::config::SetRadius(s, Read(r, &BeCursor::F32));
    s.SetTheta(Read(r, &BeCursor::F32));
    s.SetThetaText(Read(r, &BeCursor::S16));
  }
#ifndef ORVALIS_OLDER_BUILD
  s.SetConnector(Read(r, &BeCursor::U8));
#else
  Read(r, &BeCursor::U8);  // the older build's sensors have no connector number
#endif
  // The order of the reads is the layout of the record. Formats 0 and 1 place the offset before
  // the gain, so the two parsers cannot share this sequence.
  s.SetPin(Read(r, &BeCursor::U8));
  s.SetMethod(static_cast<_tagDaqMethod>(Read(r, &BeCursor::S8)));
  s.SetGain(Read(r, &BeCursor::U8));
  s.SetAcquire(Read(r, &BeCursor::U8));
  s.SetOffsetV(Read(r, &BeCursor::F32));
  SetCoefs(s, ReadCoefs(r));
  if (full) {
    std::u16string name = Read(r, &BeCursor::CString);
    std::u16string type = Read(r, &BeCursor::CString);
    s.SetName(name.c_str());
    s.SetType(type.c_str());
  }
  std::u16string attributes = Read(r, &BeCursor::CString);
#ifndef ORVALIS_OLDER_BUILD
  s.SetAttributes(attributes.c_str());
#endif
  if (full) Skip(r, 1);  // reserved
  // Moves the outer cursor past the record whatever was read from it, so extra bytes at its end
  // are passed over.
  Need(c.Seek(recordEnd));
}

// A string preceded by its length word; the string must end inside the counted bytes.
std::u16string ReadCountedString(BeCursor& c, const uint8_t* block) {
  int16_t length = Read(c, &BeCursor::S16);
  if (length < 0 || !c.Has(static_cast<size_t>(length))) Overrun();
  // With the length word at 50 and a length of 10, the text starts at 52 and end is 62. Bytes
  // between the string's terminator and end are skipped.
  size_t end = c.pos() + static_cast<size_t>(length);
  std::u16string s;
  // A length of 0 means an empty string with no terminator stored, so nothing may be read for it.
  if (length > 0) {
    BeCursor r(block, end, c.pos());
    s = Read(r, &BeCursor::CString);
  }
  Need(c.Seek(end));
  return s;
}

// Returns n usable sensors or throws. Those made before a failed allocation are disposed as the
// vector unwinds.
std::vector<SensorPtr> NewSensors(size_t n) {
  std::vector<SensorPtr> sensors;
  sensors.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    sensors.push_back(NewSensor());
    if (!sensors.back()) throw std::bad_alloc();
  }
  return sensors;
}

// The pointers are borrowed: they are good only while the vector of owners lives, which in the
// parsers is until the function returns.
std::vector<const CSensorConfig*> Pointers(const std::vector<SensorPtr>& v) {
  std::vector<const CSensorConfig*> p;
  for (const auto& s : v) p.push_back(s.get());
  return p;
}
#ifndef ORVALIS_OLDER_BUILD
std::vector<const CConnectorConfig*> Pointers(const std::vector<ConnectorPtr>& v) {
  std::vector<const CConnectorConfig*> p;
  for (const auto& c : v) p.push_back(c.get());
  return p;
}
#endif

// Holds the wafer's shape between reading and ApplyGeometry, so the configuration is not touched
// while later sections can still fail.
struct Geometry {
  double radiusOrX = 0, flatCenter = 0, widthOrY = 0;
  uint8_t style = 0;
};
Geometry ReadGeometry(BeCursor& c) {
  Geometry g;
  g.radiusOrX = Read(c, &BeCursor::F32);
  g.flatCenter = Read(c, &BeCursor::F32);
  g.widthOrY = Read(c, &BeCursor::F32);
  g.style = Read(c, &BeCursor::U8);
  return g;
}
void ApplyGeometry(CWaferConfig& config, const Geometry& g) {
  config.SetRadiusOrX(g.radiusOrX);
  config.SetFlatCenter(g.flatCenter);
  config.SetWidthOrY(g.widthOrY);
  config.SetStyle(static_cast<WAFERSTYLE>(g.style));
}

void ParseFormat01(const IdChipHeader& h, CWaferConfig& config, const uint8_t* b, size_t length) {
  // Five sections are found through the header's words: geometry, fixed sensor fields, sensor
  // strings, part and serial number, then date and coefficients. The setters run after the last
  // read, so a block that fails to parse leaves the configuration as it was.
  BeCursor c(b, length);
  SeekSection(c, h.words[0]);
  Skip(c, 6);  // an ID the configuration does not keep
  Geometry geometry = ReadGeometry(c);

  SeekSection(c, h.words[1]);
  uint8_t count = Read(c, &BeCursor::U8);
  uint8_t recordSize = Read(c, &BeCursor::U8);
  // The record size comes from the block. It may exceed the 18 bytes read here but not fall below
  // them, unless there are no records.
  if (count > kIdChipMaxSensors || (count > 0 && recordSize < kFixedSensorFields)) Overrun();
  Need(c.Has(size_t(count) * recordSize));
  std::vector<SensorPtr> sensors = NewSensors(count);
  size_t first = c.pos();
  for (size_t i = 0; i < count; ++i) {
    // Records lie recordSize apart: with first at 60 and a size of 20, sensor 2 occupies 100 up to
    // 120. Each cursor ends with its own record.
    BeCursor r(b, first + (i + 1) * recordSize, first + i * recordSize);
    CSensorConfig& s = *sensors[i];
    korafile::config::SetRadius(s, Read(r, &BeCursor::F32));
    s.SetTheta(Read(r, &BeCursor::F32));
    s.SetThetaText(Read(r, &BeCursor::S16));
    s.SetPin(Read(r, &BeCursor::U8));
    s.SetMethod(static_cast<_tagDaqMethod>(Read(r, &BeCursor::S8)));
    s.SetOffsetV(Read(r, &BeCursor::F32));
    s.SetGain(Read(r, &BeCursor::U8));
    s.SetAcquire(Read(r, &BeCursor::U8));
  }

  SeekSection(c, h.words[2]);
  Read(c, &BeCursor::U16);  // total length of the strings
  // The strings carry no index. They follow the order and count of the fixed records, so this loop
  // must run over the same list; the coefficients below rely on that too.
  for (auto& s : sensors) {
    std::u16string name = Read(c, &BeCursor::CString);
    std::u16string type = Read(c, &BeCursor::CString);
    Skip(c, 1);
    s->SetName(name.c_str());
    s->SetType(type.c_str());
  }

  SeekSection(c, h.words[3]);
  Skip(c, 2);
  std::u16string partNumber = Read(c, &BeCursor::CString);
  Skip(c, 2);
  std::u16string serialNumber = Read(c, &BeCursor::CString);

  SeekSection(c, h.words[4]);
  uint32_t calDate = Read(c, &BeCursor::U32);
  Skip(c, 2);
  for (auto& s : sensors) SetCoefs(*s, ReadCoefs(c));

  ApplyGeometry(config, geometry);
  config.SetCalDate(calDate);
  config.SetPartNumber(partNumber.c_str());
  config.SetSerialNumber(serialNumber.c_str());
  auto pointers = Pointers(sensors);
  config.SetSensors(static_cast<int32_t>(pointers.size()), pointers.data());
}

void ParseFormat2(const IdChipHeader& h, CWaferConfig& config, const uint8_t* b, size_t length) {
  // Reads the self-contained format whose records carry their own lengths. Words 0, 2 and 3 give
  // the start of the dates and geometry, the connectors and the sensors; the closing strings have
  // no offset and follow the last sensor. Every read comes before the first change to the
  // configuration.
  BeCursor c(b, length);
  SeekSection(c, h.words[0]);
  uint32_t calDate = Read(c, &BeCursor::U32);
  uint32_t dueDate = Read(c, &BeCursor::U32);
  uint32_t calId = Read(c, &BeCursor::U32);
  Geometry geometry = ReadGeometry(c);

  SeekSection(c, h.words[2]);
  Skip(c, 2);
  uint8_t connectorCount = Read(c, &BeCursor::U8);
#ifndef ORVALIS_OLDER_BUILD
  std::vector<ConnectorPtr> connectors;
  connectors.reserve(connectorCount);
  for (size_t i = 0; i < connectorCount; ++i) {
    connectors.push_back(NewConnector());
    if (!connectors.back()) throw std::bad_alloc();
    CConnectorConfig& k = *connectors.back();
    const size_t recordEnd = ReadRecordEnd(c);
    // A connector record encloses a complete sensor record. Since that one is read through this
    // cursor, its length is refused if it reaches beyond the connector's end.
    BeCursor r(b, recordEnd, c.pos());
    uint8_t id[6];
    Need(r.Bytes(id, 6));
    k.SetConnectorID(FormatConnectorId(id).c_str());
    k.SetConnectorType(static_cast<_tagCONNECTOR_TYPE>(Read(r, &BeCursor::U8)));
    k.SetLastUsedPin(Read(r, &BeCursor::U8));
    ReadSensorRecord(r, b, *k.GetSensorConfig(), true);
    std::u16string attributes = Read(r, &BeCursor::CString);
    k.SetAttributes(attributes.c_str());
    Need(c.Seek(recordEnd));
  }
#else
  // The older build's configurations have no connectors: each record is checked as the current
  // build checks it, and left out.
  for (size_t i = 0; i < connectorCount; ++i) {
    // The record still has to be walked in full, because its length is the only way to the next
    // one, and a damaged block must fail here as well.
    const size_t recordEnd = ReadRecordEnd(c);
    BeCursor r(b, recordEnd, c.pos());
    Skip(r, 6 + 1 + 1);  // connector ID, type, last used pin
    SensorPtr sensor = NewSensor();
    if (!sensor) throw std::bad_alloc();
    ReadSensorRecord(r, b, *sensor, true);
    Read(r, &BeCursor::CString);  // the connector's attributes
    Need(c.Seek(recordEnd));
  }
#endif

  SeekSection(c, h.words[3]);
  Skip(c, 2);
  uint8_t sensorCount = Read(c, &BeCursor::U8);
  if (sensorCount > kIdChipMaxSensors) Overrun();
  std::vector<SensorPtr> sensors = NewSensors(sensorCount);
  for (auto& s : sensors) ReadSensorRecord(c, b, *s, true);

  // These strings start where the last sensor record ended, which works because ReadSensorRecord
  // leaves the cursor exactly there.
  std::u16string partNumber = ReadCountedString(c, b);
  std::u16string serialNumber = ReadCountedString(c, b);
  std::u16string description = ReadCountedString(c, b);
  std::u16string appendix = ReadCountedString(c, b);

  config.SetCalDate(calDate);
#ifndef ORVALIS_OLDER_BUILD
  config.SetCalDueDate(dueDate);
  config.SetCalibrationID(calId);
#else
  // The older build's configurations keep no due date, calibration ID or appendix.
  (void)dueDate;
  (void)calId;
#endif
  ApplyGeometry(config, geometry);
  config.SetPartNumber(partNumber.c_str());
  config.SetSerialNumber(serialNumber.c_str());
  config.SetDescription(description.c_str());
#ifndef ORVALIS_OLDER_BUILD
  config.SetAppendix(appendix.c_str());
#endif
  auto sensorPointers = Pointers(sensors);
  config.SetSensors(static_cast<int32_t>(sensorPointers.size()), sensorPointers.data());
#ifndef ORVALIS_OLDER_BUILD
  auto connectorPointers = Pointers(connectors);
  config.SetConnectors(static_cast<int32_t>(connectorPointers.size()), connectorPointers.data());
#endif
}

void ParseFormat3(const IdChipHeader& h, CWaferConfig& config, const uint8_t* b, size_t length) {
  // Applies an overlay to a configuration that a main block has already filled. Its short records
  // have no names or types and are matched purely by position, so the counts of connectors and
  // sensors must equal those present.
  BeCursor c(b, length);
  SeekSection(c, h.words[0]);
  uint32_t calDate = Read(c, &BeCursor::U32);
  uint32_t dueDate = Read(c, &BeCursor::U32);
  uint32_t calId = Read(c, &BeCursor::U32);

  SeekSection(c, h.words[1]);
  Skip(c, 2);
  uint8_t connectorCount = Read(c, &BeCursor::U8);
#ifndef ORVALIS_OLDER_BUILD
  // Checked before the loop because GetConnector(i) is called for each record, and an index beyond
  // the configuration's connectors would have no counterpart.
  if (connectorCount != config.GetNConnectors()) throw ParseFailure{engine::ID_ERR_CONNECTOR_MISMATCH};
  std::vector<ConnectorPtr> connectors;
  connectors.reserve(connectorCount);
  for (int32_t i = 0; i < connectorCount; ++i) {
    connectors.push_back(NewConnector());
    if (!connectors.back()) throw std::bad_alloc();
    CConnectorConfig& k = *connectors.back();
    // The record carries no type and no attributes of the connector: those stay as the main
    // block gave them.
    k = *config.GetConnector(i);
    uint8_t id[6];
    Need(c.Bytes(id, 6));
    k.SetConnectorID(FormatConnectorId(id).c_str());
    k.SetLastUsedPin(Read(c, &BeCursor::U8));
    // The short record is read into a fresh sensor, which then becomes the connector's sensor
    // configuration. Until the updates at the end, only the local connector is changed.
    SensorPtr sensor = NewSensor();
    if (!sensor) throw std::bad_alloc();
    ReadSensorRecord(c, b, *sensor, false);
    k.SetSensorConfig(*sensor);
  }
#else
  // No connectors in the older build's configurations, hence none to match or update: the
  // records are checked and left out.
  for (int32_t i = 0; i < connectorCount; ++i) {
    // Unlike format 2, the connector has no length word around it here, so exactly these 7 bytes
    // precede the sensor record.
    Skip(c, 6 + 1);  // connector ID, last used pin
    SensorPtr sensor = NewSensor();
    if (!sensor) throw std::bad_alloc();
    ReadSensorRecord(c, b, *sensor, false);
  }
#endif

  SeekSection(c, h.words[2]);
  Skip(c, 2);
  uint8_t sensorCount = Read(c, &BeCursor::U8);
  // A mismatch ends the parse before any sensor is allocated, and before the first change to the
  // configuration.
  if (sensorCount != korafile::config::SensorCount(config)) throw ParseFailure{engine::ID_ERR_SENSOR_MISMATCH};
  std::vector<SensorPtr> sensors = NewSensors(sensorCount);
  for (auto& s : sensors) ReadSensorRecord(c, b, *s, false);

  std::u16string description = ReadCountedString(c, b);

  // Mismatches and overruns have all been thrown by this point, so a bad overlay does not leave a
  // mixture of old and new values.
  config.SetCalDate(calDate);
#ifndef ORVALIS_OLDER_BUILD
  config.SetCalDueDate(dueDate);
  config.SetCalibrationID(calId);
  for (int32_t i = 0; i < connectorCount; ++i) config.UpdateConnector(i, *connectors[size_t(i)]);
#else
  (void)dueDate;
  (void)calId;
#endif
  for (int32_t i = 0; i < sensorCount; ++i) config.UpdateSensor(i, *sensors[size_t(i)]);
  config.SetDescription(description.c_str());
}

struct ConfigDisposer {
  void operator()(CWaferConfig* c) const { DisposeWaferConfig(c); }
};

}  // namespace

const std::array<uint8_t, 256> kIdChipSubstitution = MakeSubstitution();

void DecodeIdChipPayload(uint8_t* block, size_t length) {
  if (block == nullptr) return;
  // The header is left alone and the payload converted in place. Running it twice would restore
  // the stored form, so it must be applied once per buffer. A block no longer than the header is
  // unchanged.
  for (size_t i = kIdChipHeaderSize; i < length; ++i) block[i] = kIdChipSubstitution[block[i]];
}

std::u16string FormatConnectorId(const uint8_t* id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::u16string text;
  for (size_t i = 0; i < 6; ++i) {
    // The low half of each byte comes first: 0x1A gives "A1", and 12 34 gives "2143". Six bytes
    // always make 12 characters.
    text.push_back(static_cast<char16_t>(kDigits[id[i] & 0x0F]));
    text.push_back(static_cast<char16_t>(kDigits[id[i] >> 4]));
  }
  return text;
}

uint32_t ParseIdChipHeader(IdChipHeader* header, const uint8_t* bytes, size_t length) {
  if (header == nullptr || bytes == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  if (length < kIdChipHeaderSize) return engine::ID_ERR_SHORT_HEADER;
  // The header is read as stored; only the bytes after it go through the substitution.
  BeCursor c(bytes, kIdChipHeaderSize);
  uint32_t magic = 0;
  c.U32(magic);
  if (magic != kIdChipMagic) return engine::ID_ERR_MAGIC;
  // Filled locally and copied out at the end, so the caller's header is unchanged when a check
  // fails.
  IdChipHeader h;
  c.U8(h.version);
  if (h.version != 1) return engine::ID_ERR_VERSION;
  c.U8(h.type);
  if (h.type == 0 || h.type > kIdChipTypeResistanceStandard) return engine::ID_ERR_TYPE;
  // The format is not judged here. ReadIdChipHeaders uses it to sort blocks, and
  // ParseIdChipConfigBlock refuses values it does not know.
  c.U8(h.format);
  c.U8(h.reserved);
  for (auto& w : h.words) {
    c.U16(w);
    // The last word that is neither 0 nor 0xFFFF becomes the block length: words ending in 300, 0,
    // 0xFFFF give 300. It is the last in order, not the largest, and ReadBlock checks its range
    // before it is used.
    if (w != 0 && w != 0xFFFF) h.blockLength = w;
  }
  *header = h;
  return 0;
}

uint32_t ParseIdChipConfigBlock(const IdChipHeader* header, CWaferConfig* config, const uint8_t* block,
                                size_t length, int format) {
  if (header == nullptr || config == nullptr || block == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  if (header->type != kIdChipTypeSensorConfig) return engine::ID_ERR_TYPE;
  // The parser is chosen by the format argument, not by the header's own field, so a caller
  // passing a different value gets that layout.
  if (format < 0 || format > kIdChipFormatOverlay) return engine::ID_ERR_UNKNOWN_FORMAT;
  try {
    // Decoding happens on a copy, so the caller's block keeps its stored form and can be parsed
    // again.
    std::vector<uint8_t> plain(block, block + length);
    DecodeIdChipPayload(plain.data(), plain.size());
    if (format <= 1)
      ParseFormat01(*header, *config, plain.data(), plain.size());
    else if (format == 2)
      ParseFormat2(*header, *config, plain.data(), plain.size());
    else
      ParseFormat3(*header, *config, plain.data(), plain.size());
    return 0;
  } catch (const ParseFailure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}

uint32_t ParseIdChipOhmBlock(const IdChipHeader* header, COhmCal* cal, const uint8_t* block, size_t length) {
  if (header == nullptr || cal == nullptr || block == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  if (header->type != kIdChipTypeResistanceStandard) return engine::ID_ERR_TYPE;
  try {
    // The payload is read directly from the block, without the substitution that configuration
    // blocks go through.
    BeCursor c(block, length);
    SeekSection(c, header->words[0]);
    int16_t count = Read(c, &BeCursor::S16);
    // A negative count has to be refused before it is converted to size_t, where it would turn
    // into an enormous number.
    if (count < 0) Overrun();
    Skip(c, 2);
    // The chip holds each resistance and the nominal value as an 8-byte double; the standard keeps
    // them as floats. The count is bounded by what the block holds before anything is allocated.
    Need(c.Has(size_t(count) * 8));
    std::vector<float> resistances(static_cast<size_t>(count));
    for (auto& r : resistances) r = static_cast<float>(Read(c, &BeCursor::F64));
    float nominal = static_cast<float>(Read(c, &BeCursor::F64));
    uint32_t calDate = Read(c, &BeCursor::U32);
    uint32_t dueDate = Read(c, &BeCursor::U32);
    // Read only to move past it. The two strings are bounded by their terminators and the end of
    // the block.
    Read(c, &BeCursor::S16);  // length of the two strings
    std::u16string serial = Read(c, &BeCursor::CString);
    std::u16string fileName = Read(c, &BeCursor::CString);

    // Nothing is set until all fields have been read. With a count of 0 the resistances already in
    // the object stay as they are.
    if (count > 0) cal->SetResistances(count, resistances.data());
    cal->SetNominalResistance(nominal);
    cal->SetCalDateSecs(calDate);
    cal->SetCalDueDateSecs(dueDate);
    cal->SetCalPackSerialNumber(serial.c_str());
    cal->SetFileName(fileName.c_str());
    return 0;
  } catch (const ParseFailure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
}

// ---- Reading a chip ----------------------------------------------------------------------------------

namespace {

// The block of `header` at `address`, as stored in the chip.
uint32_t ReadBlock(IModuleMemory& module, uint32_t chip, const IdChipHeader& header, uint16_t address,
                   std::vector<uint8_t>& block) {
  size_t length = header.blockLength;
  // The block must at least contain its header, fit the buffer limit and end within the 16-bit
  // address space. At 0xFF00 a length of 0x100 just fits and 0x101 does not. The sum is made in
  // size_t so that it cannot wrap at 16 bits.
  if (length < kIdChipHeaderSize || length > kIdChipBlockBufferSize || size_t(address) + length > 0x10000)
    return engine::ID_ERR_BLOCK_OVERRUN;
  try {
    block.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  return module.ReadIdChipMemory(chip, address, static_cast<uint32_t>(length), block.data());
}

}  // namespace

uint32_t ReadIdChipHeaders(IModuleMemory& module, uint32_t chip, IdChipChain* chain) {
  if (chain == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  // Collected locally, so the caller's chain is written only when the walk has succeeded.
  IdChipChain found;
  // Chip addresses are 16-bit: one bit per address marks the headers already read.
  std::vector<bool> visited;
  try {
    visited.assign(0x10000, false);
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  uint32_t address = 0;
  for (;;) {
    // A chain that comes back to a header already read would be walked for ever.
    if (address + kIdChipHeaderSize > 0x10000 || visited[address]) return engine::ID_ERR_BLOCK_OVERRUN;
    visited[address] = true;
    uint8_t bytes[kIdChipHeaderSize];
    uint32_t r = module.ReadIdChipMemory(chip, address, kIdChipHeaderSize, bytes);
    if (r != 0) return r;
    IdChipHeader header;
    r = ParseIdChipHeader(&header, bytes, sizeof bytes);
    if (r != 0) return r;
    // A resistance standard has no formats; a configuration's format says whether it is whole.
    if (header.type == kIdChipTypeResistanceStandard || header.format < kIdChipFormatOverlay) {
      found.hasMain = true;
      found.main = header;
      found.mainAddress = static_cast<uint16_t>(address);
      // An overlay belongs to the main block before it, so a later main block discards it. For
      // main A, overlay B, main C, overlay D, overlay E the result is C with E.
      found.hasOverlay = false;
    } else {
      found.hasOverlay = true;
      found.overlay = header;
      found.overlayAddress = static_cast<uint16_t>(address);
    }
    if (!header.HasNext()) break;
    address = header.NextAddress();
  }
  // Reached when the chain held nothing but overlays, which cannot stand without a main block.
  if (!found.hasMain) return engine::ID_ERR_UNKNOWN_FORMAT;
  *chain = found;
  return 0;
}

uint32_t ReadIdChipConfigBlock(IModuleMemory& module, uint32_t chip, CWaferConfig** config,
                               const IdChipHeader& header, uint16_t address) {
  if (config == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  // Ownership passes in here and the caller's pointer is cleared. On any later failure the
  // configuration passed in is disposed and the caller is left with null, so it must not keep
  // another copy of the pointer.
  std::unique_ptr<CWaferConfig, ConfigDisposer> owned(*config);
  *config = nullptr;
  if (header.format == kIdChipFormatOverlay && !owned) return engine::GEN_ERR_BAD_ARGUMENTS;
  if (header.type != kIdChipTypeSensorConfig) return engine::ID_ERR_TYPE;
  std::vector<uint8_t> block;
  uint32_t r = ReadBlock(module, chip, header, address, block);
  if (r != 0) return r;
  if (header.format != kIdChipFormatOverlay) {
    // A main block does not build on earlier contents: any configuration passed in is dropped and
    // a blank one filled. An overlay skips this and changes the one it was given.
    owned.reset();
    CWaferConfig* blank = nullptr;
    r = AllocateBlankWaferConfig(&blank, 0);
    if (r != 0) return r;
    owned.reset(blank);
  }
  r = ParseIdChipConfigBlock(&header, owned.get(), block.data(), block.size(), header.format);
  if (r != 0) return r;
  *config = owned.release();
  return 0;
}

uint32_t ReadIdChipOhmBlock(IModuleMemory& module, uint32_t chip, COhmCal** cal, const IdChipHeader& header,
                            uint16_t address) {
  // Unlike ReadIdChipConfigBlock, this refuses an existing object instead of taking it over, so
  // *cal must be null on entry.
  if (cal == nullptr || *cal != nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  if (header.type != kIdChipTypeResistanceStandard) return engine::ID_ERR_TYPE;
  std::vector<uint8_t> block;
  uint32_t r = ReadBlock(module, chip, header, address, block);
  if (r != 0) return r;
  COhmCal* fresh = nullptr;
  AllocateBlankOhmCal(&fresh);
  if (fresh == nullptr) return engine::GEN_ERR_OUT_OF_MEMORY;
  r = ParseIdChipOhmBlock(&header, fresh, block.data(), block.size());
  if (r != 0) {
    // The new object is held by a plain pointer, so it has to be disposed by hand here. *cal stays
    // null on failure.
    DisposeOhmCal(fresh);
    return r;
  }
  *cal = fresh;
  return 0;
}

uint32_t LoadIdChipContents(IModuleMemory& module, uint32_t chip, CWaferConfig** config, COhmCal** standard,
                            int* isStandard) {
  // Both output pointers must start out null, so that no object the caller still owns is
  // overwritten.
  if (config == nullptr || standard == nullptr || isStandard == nullptr || *config != nullptr ||
      *standard != nullptr)
    return engine::GEN_ERR_BAD_ARGUMENTS;
  *isStandard = 0;
  IdChipChain chain;
  uint32_t r = ReadIdChipHeaders(module, chip, &chain);
  if (r != 0) return r;
  // For a standard, only the main block is read. The flag is set before that read, so it stays 1
  // even if the read fails.
  if (chain.main.type == kIdChipTypeResistanceStandard) {
    *isStandard = 1;
    return ReadIdChipOhmBlock(module, chip, standard, chain.main, chain.mainAddress);
  }
  CWaferConfig* found = nullptr;
  r = ReadIdChipConfigBlock(module, chip, &found, chain.main, chain.mainAddress);
  // The overlay is applied to the configuration just read. If it fails the whole load fails; the
  // main block's values are not returned on their own.
  if (r == 0 && chain.hasOverlay) r = ReadIdChipConfigBlock(module, chip, &found, chain.overlay, chain.overlayAddress);
  // Nothing has to be disposed here: on failure ReadIdChipConfigBlock has already released the
  // configuration and left found null.
  if (r != 0) return r;
  *config = found;
  return 0;
}
