#include "korafile/wafer_config.h"

#include <algorithm>

#include "config_util.h"
#include "text_util.h"

using korafile::CopyText;
using korafile::config::AppendUtf16;
using korafile::config::Fmt;

namespace {

// The configuration classes' texts are never null: a null argument is stored as the empty text.
// The copy is made before the old text goes, so setting a member from its own text is safe.
void SetText(std::unique_ptr<char16_t[]>& member, const char16_t* s) { member = CopyText(s != nullptr ? s : u""); }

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

template <typename T>
std::unique_ptr<T[]> AssignedArray(int32_t count, const T* const* source) {
  if (count < 1 || source == nullptr) return nullptr;
  std::unique_ptr<T[]> array(new T[size_t(count)]);
  for (int32_t i = 0; i < count; ++i)
    if (source[i] != nullptr) array[size_t(i)] = *source[i];
  return array;
}

}  // namespace

// ---- CSensorConfig ---------------------------------------------------------------------------

#ifndef ORVALIS_OLDER_BUILD
CSensorConfig::CSensorConfig() : m_name(CopyText(u"")), m_type(CopyText(u"")), m_attributes(CopyText(u"")) {}
#else
CSensorConfig::CSensorConfig() : m_name(CopyText(u"")), m_type(CopyText(u"")) {}
#endif

CSensorConfig::~CSensorConfig() = default;

CSensorConfig::CSensorConfig(const CSensorConfig& other) : CSensorConfig() { *this = other; }

CSensorConfig& CSensorConfig::operator=(const CSensorConfig& other) {
  if (this == &other) return *this;
  auto name = CopyText(other.GetName());
  auto type = CopyText(other.GetType());
#ifndef ORVALIS_OLDER_BUILD
  auto attributes = CopyText(other.GetAttributes());
#endif
  auto coefs = CopyArray(other.m_nCoefs, other.m_coefs.get());
  m_name = std::move(name);
  m_type = std::move(type);
#ifndef ORVALIS_OLDER_BUILD
  m_attributes = std::move(attributes);
#endif
  m_radius = other.m_radius;
  m_theta = other.m_theta;
  m_thetaText = other.m_thetaText;
  m_pin = other.m_pin;
#ifndef ORVALIS_OLDER_BUILD
  m_connector = other.m_connector;
#endif
  m_method = other.m_method;
  m_offsetV = other.m_offsetV;
  m_gain = other.m_gain;
  m_acquire = other.m_acquire;
  m_nCoefs = coefs ? other.m_nCoefs : 0;
  m_coefs = std::move(coefs);
  return *this;
}

void CSensorConfig::SetName(const char16_t* name) { SetText(m_name, name); }
void CSensorConfig::SetType(const char16_t* type) { SetText(m_type, type); }
#ifndef ORVALIS_OLDER_BUILD
void CSensorConfig::SetAttributes(const char16_t* attributes) { SetText(m_attributes, attributes); }
#endif

void CSensorConfig::SetCoefs(int32_t count, const double* coefs) {
  auto copy = CopyArray(count, coefs);
  m_nCoefs = copy ? count : 0;
  m_coefs = std::move(copy);
}

uint32_t CSensorConfig::Update(const CSensorConfig& other) {
  if (this == &other) return 0;
#ifndef ORVALIS_OLDER_BUILD
  auto attributes = CopyText(other.GetAttributes());
#endif
  auto coefs = CopyArray(other.m_nCoefs, other.m_coefs.get());
  m_acquire = other.m_acquire;
  m_offsetV = other.m_offsetV;
#ifndef ORVALIS_OLDER_BUILD
  m_connector = other.m_connector;
#endif
  m_pin = other.m_pin;
  m_gain = other.m_gain;
  m_method = other.m_method;
  m_nCoefs = coefs ? other.m_nCoefs : 0;
  m_coefs = std::move(coefs);
#ifndef ORVALIS_OLDER_BUILD
  m_attributes = std::move(attributes);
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

int32_t CSensorConfig::DumpDebugData(int fd) const {
  if (fd == -1) return 1;
  std::u16string text = Fmt("%d\t%d\t%d", m_pin, int(m_method), m_nCoefs);
  for (int32_t i = 0; i < m_nCoefs; ++i) text += Fmt("\t%f", m_coefs[size_t(i)]);
  text += u"\r\n";
  AppendUtf16(fd, text);
  return 0;
}

#ifndef ORVALIS_OLDER_BUILD
// ---- CConnectorConfig ------------------------------------------------------------------------

CConnectorConfig::CConnectorConfig() : m_connectorID(CopyText(u"")), m_attributes(CopyText(u"")) {}

CConnectorConfig::~CConnectorConfig() = default;

CConnectorConfig::CConnectorConfig(const CConnectorConfig& other) : CConnectorConfig() { *this = other; }

CConnectorConfig& CConnectorConfig::operator=(const CConnectorConfig& other) {
  if (this == &other) return *this;
  auto attributes = CopyText(other.GetAttributes());
  auto id = CopyText(other.GetConnectorID());
  m_sensor = other.m_sensor;
  m_lastUsedPin = other.m_lastUsedPin;
  m_type = other.m_type;
  m_attributes = std::move(attributes);
  m_connectorID = std::move(id);
  return *this;
}

void CConnectorConfig::SetConnectorID(const char16_t* id) { SetText(m_connectorID, id); }
void CConnectorConfig::SetAttributes(const char16_t* attributes) { SetText(m_attributes, attributes); }

uint32_t CConnectorConfig::SetSensorConfig(const CSensorConfig& sensor) {
  m_sensor = sensor;
  return 0;
}

uint32_t CConnectorConfig::Update(const CConnectorConfig& other) {
  if (this == &other) return 0;
  auto id = CopyText(other.GetConnectorID());
  auto attributes = CopyText(other.GetAttributes());
  m_sensor.Update(other.m_sensor);
  m_connectorID = std::move(id);
  m_type = other.m_type;
  m_lastUsedPin = other.m_lastUsedPin;
  m_attributes = std::move(attributes);
  return 0;
}
#endif

// ---- CWaferConfig ----------------------------------------------------------------------------

CWaferConfig::CWaferConfig()
    : m_attributes(CopyText(u"")),
      m_description(CopyText(u"")),
      m_partNumber(CopyText(u"")),
      m_serialNumber(CopyText(u"")),
      m_waferID(CopyText(u"")),
      m_formFactorCode(CopyText(u"")),
      m_buildCode(CopyText(u"")),
      m_filename(CopyText(u""))
#ifndef ORVALIS_OLDER_BUILD
      ,
      m_appendix(CopyText(u""))
#endif
{
}

CWaferConfig::~CWaferConfig() = default;

CWaferConfig& CWaferConfig::operator=(const CWaferConfig& source) {
  if (this == &source) return *this;
  // Everything that can fail to allocate is made first; then nothing can fail.
  auto outline = CopyArray(source.m_nOutline, source.m_outline.get());
  auto sensors = AssignedArray(source.m_nSensors, source.m_sensors.get());
  // The texts of the source are never null here, so every one counts as set and replaces ours.
  auto attributes = CopyText(source.GetAttributes());
  auto buildCode = CopyText(source.GetBuildCode());
  auto description = CopyText(source.GetDescription());
  auto filename = CopyText(source.GetFilename());
  auto partNumber = CopyText(source.GetPartNumber());
  auto formFactorCode = CopyText(source.GetFormFactorCode());
  auto serialNumber = CopyText(source.GetSerialNumber());
  auto waferID = CopyText(source.GetWaferID());

  m_rotation = source.m_rotation;
  m_flatCenter = source.m_flatCenter;
  m_widthOrY = source.m_widthOrY;
  m_radiusOrX = source.m_radiusOrX;
  m_partType = source.m_partType;
  m_style = source.m_style;
  m_nOutline = outline ? source.m_nOutline : 0;
  m_outline = std::move(outline);
  m_nSensors = sensors ? source.m_nSensors : 0;
  m_sensors = std::move(sensors);
  m_attributes = std::move(attributes);
  m_buildCode = std::move(buildCode);
  m_description = std::move(description);
  m_filename = std::move(filename);
  m_partNumber = std::move(partNumber);
  m_formFactorCode = std::move(formFactorCode);
  m_serialNumber = std::move(serialNumber);
  m_waferID = std::move(waferID);
  return *this;
}

void CWaferConfig::SetAttributes(const char16_t* text) { SetText(m_attributes, text); }
void CWaferConfig::SetDescription(const char16_t* text) { SetText(m_description, text); }
void CWaferConfig::SetPartNumber(const char16_t* text) { SetText(m_partNumber, text); }
void CWaferConfig::SetSerialNumber(const char16_t* text) { SetText(m_serialNumber, text); }
void CWaferConfig::SetWaferID(const char16_t* text) { SetText(m_waferID, text); }
void CWaferConfig::SetFormFactorCode(const char16_t* text) { SetText(m_formFactorCode, text); }
void CWaferConfig::SetBuildCode(const char16_t* text) { SetText(m_buildCode, text); }
void CWaferConfig::SetFilename(const char16_t* text) { SetText(m_filename, text); }
#ifndef ORVALIS_OLDER_BUILD
void CWaferConfig::SetAppendix(const char16_t* text) { SetText(m_appendix, text); }
#endif

void CWaferConfig::SetOutlinePoints(int32_t count, const _OutlinePoint* points) {
  auto copy = CopyArray(count, points);
  m_nOutline = copy ? count : 0;
  m_outline = std::move(copy);
}

void CWaferConfig::SetSensors(int32_t count, const CSensorConfig* sensors) {
  auto array = AssignedArray(count, sensors);
  m_nSensors = array ? count : 0;
  m_sensors = std::move(array);
}

void CWaferConfig::SetSensors(int32_t count, const CSensorConfig* const* sensors) {
  auto array = AssignedArray(count, sensors);
  m_nSensors = array ? count : 0;
  m_sensors = std::move(array);
}

#ifndef ORVALIS_OLDER_BUILD
void CWaferConfig::SetConnectors(int32_t count, const CConnectorConfig* connectors) {
  auto array = AssignedArray(count, connectors);
  m_nConnectors = array ? count : 0;
  m_connectors = std::move(array);
}

void CWaferConfig::SetConnectors(int32_t count, const CConnectorConfig* const* connectors) {
  auto array = AssignedArray(count, connectors);
  m_nConnectors = array ? count : 0;
  m_connectors = std::move(array);
}
#endif

CSensorConfig* CWaferConfig::GetSensor(int32_t index) {
  return index >= 0 && index < m_nSensors ? &m_sensors[size_t(index)] : nullptr;
}

const CSensorConfig* CWaferConfig::GetSensor(int32_t index) const {
  return index >= 0 && index < m_nSensors ? &m_sensors[size_t(index)] : nullptr;
}

#ifndef ORVALIS_OLDER_BUILD
CConnectorConfig* CWaferConfig::GetConnector(int32_t index) {
  return index >= 0 && index < m_nConnectors ? &m_connectors[size_t(index)] : nullptr;
}

const CConnectorConfig* CWaferConfig::GetConnector(int32_t index) const {
  return index >= 0 && index < m_nConnectors ? &m_connectors[size_t(index)] : nullptr;
}
#endif

void CWaferConfig::SetSensor(int32_t index, const CSensorConfig& sensor) {
  if (CSensorConfig* s = GetSensor(index)) *s = sensor;
}

#ifndef ORVALIS_OLDER_BUILD
void CWaferConfig::SetConnector(int32_t index, const CConnectorConfig& connector) {
  if (CConnectorConfig* c = GetConnector(index)) *c = connector;
}
#endif

uint32_t CWaferConfig::SetChannelAcquire(int32_t index, int on) {
  if (CSensorConfig* s = GetSensor(index)) s->SetAcquire(on);
  return 0;
}

uint32_t CWaferConfig::UpdateSensor(int32_t index, const CSensorConfig& sensor) {
  CSensorConfig* s = GetSensor(index);
  return s ? s->Update(sensor) : ID_ERR_SENSOR_MISMATCH;
}

#ifndef ORVALIS_OLDER_BUILD
uint32_t CWaferConfig::UpdateConnector(int32_t index, const CConnectorConfig& connector) {
  CConnectorConfig* c = GetConnector(index);
  return c ? c->Update(connector) : ID_ERR_CONNECTOR_MISMATCH;
}
#endif

uint32_t CWaferConfig::SetSensorCosmetics(int32_t index, const char16_t* name, double theta, double radius,
                                          int32_t thetaText) {
  CSensorConfig* s = GetSensor(index);
  return s ? s->SetCosmetics(name, theta, radius, thetaText) : ID_ERR_SENSOR_MISMATCH;
}

int32_t CWaferConfig::DumpDebugData(int fd) const {
  if (fd == -1) return 1;
  const platform::SystemTime t = korafile::config::From1904(m_calDate);
  std::u16string text = u"======\r\n";
  text += Fmt("Wafer Config\r\nCal Date:\t%d-%02d-%02d\tCal Time:\t%02d:%02d:%02d\r\n", t.wYear, t.wMonth, t.wDay,
              t.wHour, t.wMinute, t.wSecond);
  text += u"Wafer ID:\t" + std::u16string(GetWaferID()) + u"\r\n";
  text += u"Part #:\t" + std::u16string(GetPartNumber()) + u"\r\n";
  text += u"Serial #:\t" + std::u16string(GetSerialNumber()) + u"\r\n";
  text += Fmt("#sensors:\t%d\r\n", m_nSensors);
  text += u"Sensor\tPin\tMethod\t# Coefs\tCoefs:\r\n";
  AppendUtf16(fd, text);
  for (int32_t i = 0; i < m_nSensors; ++i) {
    AppendUtf16(fd, Fmt("%d\t", i));
    m_sensors[size_t(i)].DumpDebugData(fd);
  }
  AppendUtf16(fd, u"======\r\n");
  return 0;
}
