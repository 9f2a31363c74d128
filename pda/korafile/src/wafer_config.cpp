/*
 * Holds a wafer's configuration, with its outline points, sensors, connectors and texts, and
 * prints it for debugging. The arrays are owned and replaced as a whole together with their
 * counts, and the indexed operations go through getters that give null outside the range. There
 * are two ways to bring in new sensor or connector data: assignment takes everything, while Update
 * leaves the descriptive fields of the sensor alone. The debug dump is shared between the classes,
 * the wafer writing the heading and each sensor finishing its own row.
 */
#include "korafile/wafer_config.h"

#include <algorithm>

#include "config_util.h"

using korafile::config::AppendUtf16;
using korafile::config::Fmt;

namespace {

// The configuration classes' texts are never null: a null argument is stored as the empty text.
// Setting a member from its own text is safe (the string's assignment allows it).
void SetText(std::u16string& member, const char16_t* s) { member = s != nullptr ? s : u""; }

// Gives null for a count below 1 or a null source, which Replace turns into an empty member. The
// copy is finished before the old array is freed, so the values may be the member's own.
template <typename T>
std::unique_ptr<T[]> CopyArray(int32_t count, const T* values) {
  if (count < 1 || values == nullptr) return nullptr;
  std::unique_ptr<T[]> copy(new T[size_t(count)]);
  std::copy(values, values + count, copy.get());
  return copy;
}

// A new array of `count` elements assigned from `source`, an array of objects or of pointers
// (a null pointer leaves its element at the defaults). Built completely before it replaces
// anything, so a failed allocation leaves the owner as it was.
template <typename T>
std::unique_ptr<T[]> AssignedArray(int32_t count, const T* source) {
  if (count < 1 || source == nullptr) return nullptr;
  std::unique_ptr<T[]> array(new T[size_t(count)]);
  for (int32_t i = 0; i < count; ++i) array[size_t(i)] = source[i];
  return array;
}

// An array of pointers fits both overloads; the compiler picks this one as the more specialized,
// so the objects are copied and not the pointers. From {&a, null, &b} come three elements, the
// middle one at its defaults.
template <typename T>
std::unique_ptr<T[]> AssignedArray(int32_t count, const T* const* source) {
  if (count < 1 || source == nullptr) return nullptr;
  std::unique_ptr<T[]> array(new T[size_t(count)]);
  for (int32_t i = 0; i < count; ++i)
    if (source[i] != nullptr) array[size_t(i)] = *source[i];
  return array;
}

// An owned array and its count change together: a null array leaves none and count 0.
template <typename T>
void Replace(std::unique_ptr<T[]>& member, int32_t& count, std::unique_ptr<T[]> array, int32_t n) {
  // The count must be set before the move, which leaves `array` null. With a null array and n of 5
  // the count becomes 0, so a loop up to the count never touches a missing array.
  count = array ? n : 0;
  member = std::move(array);
}

}  // namespace

// ---- CSensorConfig ---------------------------------------------------------------------------

CSensorConfig::CSensorConfig() = default;
CSensorConfig::~CSensorConfig() = default;
CSensorConfig::CSensorConfig(const CSensorConfig& other) = default;
// Copies all members, including the name, type and position that Update leaves alone.
CSensorConfig& CSensorConfig::operator=(const CSensorConfig& other) = default;

void CSensorConfig::SetName(const char16_t* name) { SetText(m_name, name); }
void CSensorConfig::SetType(const char16_t* type) { SetText(m_type, type); }
#ifndef ORVALIS_OLDER_BUILD
void CSensorConfig::SetAttributes(const char16_t* attributes) { SetText(m_attributes, attributes); }
#endif

// A count below 1 or a null pointer clears the coefficients.
void CSensorConfig::SetCoefs(int32_t count, const double* coefs) {
  // A copy first: the values may be this sensor's own.
  m_coefs = count >= 1 && coefs != nullptr ? std::vector<double>(coefs, coefs + count) : std::vector<double>();
}

// Takes over how the sensor is connected and evaluated, but keeps its own name, type, theta,
// radius and thetaText. SetCosmetics covers those except the type.
uint32_t CSensorConfig::Update(const CSensorConfig& other) {
  if (this == &other) return 0;
  m_acquire = other.m_acquire;
  m_offsetV = other.m_offsetV;
#ifndef ORVALIS_OLDER_BUILD
  m_connector = other.m_connector;
#endif
  m_pin = other.m_pin;
  m_gain = other.m_gain;
  m_method = other.m_method;
  m_coefs = other.m_coefs;
#ifndef ORVALIS_OLDER_BUILD
  m_attributes = other.m_attributes;
#endif
  return 0;
}

uint32_t CSensorConfig::SetCosmetics(const char16_t* name, double theta, double radius, int32_t thetaText) {
  SetName(name);
  m_theta = theta;
  m_radius = radius;
  m_thetaText = thetaText;
  return 0;
}

// Writes the rest of one table row: pin, method, number of coefficients, then the coefficients,
// separated by tabs. A sensor on pin 3 with method 2 and two coefficients starts with 3, 2, 2. A
// descriptor of -1 writes nothing and returns 1.
int32_t CSensorConfig::DumpDebugData(int fd) const {
  if (fd == -1) return 1;
  std::u16string text = Fmt("%d\t%d\t%d", m_pin, int(m_method), int(m_coefs.size()));
  for (double c : m_coefs) text += Fmt("\t%f", c);
  text += u"\r\n";
  AppendUtf16(fd, text);
  return 0;
}

#ifndef ORVALIS_OLDER_BUILD
// ---- CConnectorConfig ------------------------------------------------------------------------

CConnectorConfig::CConnectorConfig() = default;
CConnectorConfig::~CConnectorConfig() = default;
CConnectorConfig::CConnectorConfig(const CConnectorConfig& other) = default;
CConnectorConfig& CConnectorConfig::operator=(const CConnectorConfig& other) = default;

void CConnectorConfig::SetConnectorID(const char16_t* id) { SetText(m_connectorID, id); }
void CConnectorConfig::SetAttributes(const char16_t* attributes) { SetText(m_attributes, attributes); }

// Replaces the whole sensor, name and position included, unlike Update below.
uint32_t CConnectorConfig::SetSensorConfig(const CSensorConfig& sensor) {
  m_sensor = sensor;
  return 0;
}

uint32_t CConnectorConfig::Update(const CConnectorConfig& other) {
  if (this == &other) return 0;
  // Goes through the sensor's own Update, so the name, type and position of this connector's
  // sensor survive.
  m_sensor.Update(other.m_sensor);
  m_connectorID = other.m_connectorID;
  m_type = other.m_type;
  m_lastUsedPin = other.m_lastUsedPin;
  m_attributes = other.m_attributes;
  return 0;
}
#endif

// ---- CWaferConfig ----------------------------------------------------------------------------

CWaferConfig::CWaferConfig() = default;
CWaferConfig::~CWaferConfig() = default;

CWaferConfig& CWaferConfig::operator=(const CWaferConfig& source) {
  if (this == &source) return *this;
  // Everything that can fail to allocate is made first; then nothing can fail.
  auto outline = CopyArray(source.m_nOutline, source.m_outline.get());
  auto sensors = AssignedArray(source.m_nSensors, source.m_sensors.get());
  // The texts sit in one struct, so they are copied here in one step and moved in below.
  Texts texts = source.m_texts;

  m_rotation = source.m_rotation;
  m_flatCenter = source.m_flatCenter;
  m_widthOrY = source.m_widthOrY;
  m_radiusOrX = source.m_radiusOrX;
  m_partType = source.m_partType;
  m_style = source.m_style;
  // The source's count is passed on as it is; Replace makes it 0 if there was no array to copy.
  Replace(m_outline, m_nOutline, std::move(outline), source.m_nOutline);
  Replace(m_sensors, m_nSensors, std::move(sensors), source.m_nSensors);
  m_texts = std::move(texts);
  return *this;
}

void CWaferConfig::SetAttributes(const char16_t* text) { SetText(m_texts.attributes, text); }
void CWaferConfig::SetDescription(const char16_t* text) { SetText(m_texts.description, text); }
void CWaferConfig::SetPartNumber(const char16_t* text) { SetText(m_texts.partNumber, text); }
void CWaferConfig::SetSerialNumber(const char16_t* text) { SetText(m_texts.serialNumber, text); }
void CWaferConfig::SetWaferID(const char16_t* text) { SetText(m_texts.waferID, text); }
void CWaferConfig::SetFormFactorCode(const char16_t* text) { SetText(m_texts.formFactorCode, text); }
void CWaferConfig::SetBuildCode(const char16_t* text) { SetText(m_texts.buildCode, text); }
void CWaferConfig::SetFilename(const char16_t* text) { SetText(m_texts.filename, text); }
#ifndef ORVALIS_OLDER_BUILD
void CWaferConfig::SetAppendix(const char16_t* text) { SetText(m_appendix, text); }
#endif

// The copy is made before Replace runs, so the points may be this wafer's own outline. A count
// below 1 or a null pointer removes the outline.
void CWaferConfig::SetOutlinePoints(int32_t count, const _OutlinePoint* points) {
  Replace(m_outline, m_nOutline, CopyArray(count, points), count);
}

// Frees the old array, so pointers obtained earlier from GetSensor are no longer valid afterwards.
void CWaferConfig::SetSensors(int32_t count, const CSensorConfig* sensors) {
  Replace(m_sensors, m_nSensors, AssignedArray(count, sensors), count);
}

// Takes copies of the objects pointed to; the caller keeps both the objects and the pointer array.
void CWaferConfig::SetSensors(int32_t count, const CSensorConfig* const* sensors) {
  Replace(m_sensors, m_nSensors, AssignedArray(count, sensors), count);
}

#ifndef ORVALIS_OLDER_BUILD
// As with the sensors, pointers from GetConnector do not outlive this call.
void CWaferConfig::SetConnectors(int32_t count, const CConnectorConfig* connectors) {
  Replace(m_connectors, m_nConnectors, AssignedArray(count, connectors), count);
}

void CWaferConfig::SetConnectors(int32_t count, const CConnectorConfig* const* connectors) {
  Replace(m_connectors, m_nConnectors, AssignedArray(count, connectors), count);
}
#endif

// The pointer leads into the wafer's own array, so changes made through it change the wafer. With
// four sensors, indices 0 to 3 are valid, while -1 and 4 give null.
CSensorConfig* CWaferConfig::GetSensor(int32_t index) {
  return index >= 0 && index < m_nSensors ? &m_sensors[size_t(index)] : nullptr;
}

const CSensorConfig* CWaferConfig::GetSensor(int32_t index) const {
  return index >= 0 && index < m_nSensors ? &m_sensors[size_t(index)] : nullptr;
}

#ifndef ORVALIS_OLDER_BUILD
// Same range rule as GetSensor: null for a negative index or one at or above m_nConnectors.
CConnectorConfig* CWaferConfig::GetConnector(int32_t index) {
  return index >= 0 && index < m_nConnectors ? &m_connectors[size_t(index)] : nullptr;
}

const CConnectorConfig* CWaferConfig::GetConnector(int32_t index) const {
  return index >= 0 && index < m_nConnectors ? &m_connectors[size_t(index)] : nullptr;
}
#endif

// An index outside the range changes nothing and is not reported; UpdateSensor returns an error
// code for it.
void CWaferConfig::SetSensor(int32_t index, const CSensorConfig& sensor) {
  if (CSensorConfig* s = GetSensor(index)) *s = sensor;
}

#ifndef ORVALIS_OLDER_BUILD
// Assigns the whole connector, including its sensor; an index outside the range is ignored.
void CWaferConfig::SetConnector(int32_t index, const CConnectorConfig& connector) {
  if (CConnectorConfig* c = GetConnector(index)) *c = connector;
}
#endif

// Returns 0 for an index outside the range too, where nothing is changed.
uint32_t CWaferConfig::SetChannelAcquire(int32_t index, int on) {
  if (CSensorConfig* s = GetSensor(index)) s->SetAcquire(on);
  return 0;
}

// Changes the sensor in place and keeps its name, type and position; use SetSensor to replace
// those as well.
uint32_t CWaferConfig::UpdateSensor(int32_t index, const CSensorConfig& sensor) {
  CSensorConfig* s = GetSensor(index);
  return s ? s->Update(sensor) : ID_ERR_SENSOR_MISMATCH;
}

#ifndef ORVALIS_OLDER_BUILD
// Changes the connector in place, its sensor through CSensorConfig::Update.
uint32_t CWaferConfig::UpdateConnector(int32_t index, const CConnectorConfig& connector) {
  CConnectorConfig* c = GetConnector(index);
  return c ? c->Update(connector) : ID_ERR_CONNECTOR_MISMATCH;
}
#endif

// Leaves the pin, gain, method and coefficients untouched, so a sensor can be renamed or moved
// without affecting how it is evaluated.
uint32_t CWaferConfig::SetSensorCosmetics(int32_t index, const char16_t* name, double theta, double radius,
                                          int32_t thetaText) {
  CSensorConfig* s = GetSensor(index);
  return s ? s->SetCosmetics(name, theta, radius, thetaText) : ID_ERR_SENSOR_MISMATCH;
}

// Returns 1 and writes nothing for a descriptor of -1. Month, day and time are padded to two
// digits, so 5 March 2020 prints as 2020-03-05.
int32_t CWaferConfig::DumpDebugData(int fd) const {
  if (fd == -1) return 1;
  const platform::SystemTime t = korafile::config::From1904(m_calDate);
  std::u16string text = u"======\r\n";
  text += Fmt("Wafer Config\r\nCal Date:\t%d-%02d-%02d\tCal Time:\t%02d:%02d:%02d\r\n", t.wYear, t.wMonth, t.wDay,
              t.wHour, t.wMinute, t.wSecond);
  text += u"Wafer ID:\t" + m_texts.waferID + u"\r\n";
  text += u"Part #:\t" + m_texts.partNumber + u"\r\n";
  text += u"Serial #:\t" + m_texts.serialNumber + u"\r\n";
  text += Fmt("#sensors:\t%d\r\n", m_nSensors);
  text += u"Sensor\tPin\tMethod\t# Coefs\tCoefs:\r\n";
  // The heading has to be written before the loop, because the sensors write to the descriptor
  // themselves; held back, it would end up below their rows.
  AppendUtf16(fd, text);
  for (int32_t i = 0; i < m_nSensors; ++i) {
    // Only the index column, with no line end: the sensor's own dump adds the remaining columns
    // and the line break.
    AppendUtf16(fd, Fmt("%d\t", i));
    m_sensors[size_t(i)].DumpDebugData(fd);
  }
  AppendUtf16(fd, u"======\r\n");
  return 0;
}
