// Sensors, connectors and wafer configurations: what the executive knows about an instrumented
// wafer (identity, geometry, and for every sensor where it sits and how it is acquired).
//
// The older build of the library (ORVALIS_OLDER_BUILD) has no connectors, no calibration ID, due
// date or appendix, and sensors without attributes or connector; it names the sensor's radius
// GetR/SetR, takes the method as a long, and hands counts out with their arrays. The files it
// reads and writes are the same.
//
// Every string member is owned UTF-16 text and never null (the constructors give empty strings;
// a setter given null stores an empty string). Getters return the stored pointer, valid until
// the member is set again or the object is destroyed. Index arguments are valid from 0 to
// count - 1; any other index, negative ones included, is out of range.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korafile/korafile_api.h"
#include "korafile/wafer_types.h"

// Results of the wafer configuration's indexed updates (family ID_ERROR).
inline constexpr uint32_t ID_ERR_CONNECTOR_MISMATCH = 0x32000008;
inline constexpr uint32_t ID_ERR_SENSOR_MISMATCH = 0x32000009;

class KORAFILE_API CSensorConfig {
 public:
  CSensorConfig();
  virtual ~CSensorConfig();
  // Copies are independent: the members own their texts and coefficients.
  CSensorConfig(const CSensorConfig& other);
  CSensorConfig& operator=(const CSensorConfig& other);

  const char16_t* GetName() const { return m_name.c_str(); }
  void SetName(const char16_t* name);
  const char16_t* GetType() const { return m_type.c_str(); }
  void SetType(const char16_t* type);
#ifndef ORVALIS_OLDER_BUILD
  const char16_t* GetAttributes() const { return m_attributes.c_str(); }
  void SetAttributes(const char16_t* attributes);
  double GetRadius() const { return m_radius; }
  void SetRadius(double radius) { m_radius = radius; }
#else
  double GetR() const { return m_radius; }
  void SetR(double radius) { m_radius = radius; }
#endif
  double GetTheta() const { return m_theta; }  // degrees
  void SetTheta(double theta) { m_theta = theta; }
  int32_t GetThetaText() const { return m_thetaText; }
  void SetThetaText(int32_t thetaText) { m_thetaText = thetaText; }
  int32_t GetPin() const { return m_pin; }
  void SetPin(int32_t pin) { m_pin = pin; }
#ifndef ORVALIS_OLDER_BUILD
  uint8_t GetConnector() const { return m_connector; }
  void SetConnector(uint8_t connector) { m_connector = connector; }
  _tagDaqMethod GetMethod() const { return m_method; }
  void SetMethod(_tagDaqMethod method) { m_method = method; }
#else
  long GetMethod() const { return long(m_method); }
  void SetMethod(long method) { m_method = _tagDaqMethod(method); }
#endif
  double GetOffsetV() const { return m_offsetV; }
  void SetOffsetV(double offsetV) { m_offsetV = offsetV; }
  int32_t GetGain() const { return m_gain; }
  void SetGain(int32_t gain) { m_gain = gain; }
  int GetAcquire() const { return m_acquire; }
  void SetAcquire(int acquire) { m_acquire = acquire; }

  // The conversion polynomial. GetCoefs is null when there are none.
#ifndef ORVALIS_OLDER_BUILD
  int32_t GetNCoefs() const { return int32_t(m_coefs.size()); }
  const double* GetCoefs() const { return CoefsOrNull(); }
#else
  const double* GetCoefs(int32_t& count) const {
    count = int32_t(m_coefs.size());
    return CoefsOrNull();
  }
#endif
  // Replaces the coefficients with a copy; a count below 1 or null values leave none.
  void SetCoefs(int32_t count, const double* coefs);

  // Takes the other sensor's acquisition settings (acquire, offset volts, connector, pin, gain,
  // method, coefficients, attributes) and keeps this sensor's name, type, radius, theta and
  // theta text. Returns 0.
  uint32_t Update(const CSensorConfig& other);
  // Sets the display fields. Returns 0.
  uint32_t SetCosmetics(const char16_t* name, double theta, double radius, int32_t thetaText);

  // Debug aid: appends "pin\tmethod\tcount" and "\t%f" per coefficient, then "\r\n", as UTF-16
  // to the open file descriptor `fd`. Returns 1 for fd -1, else 0.
  int32_t DumpDebugData(int fd) const;

 private:
  const double* CoefsOrNull() const { return m_coefs.empty() ? nullptr : m_coefs.data(); }

  std::u16string m_name;
  std::u16string m_type;
#ifndef ORVALIS_OLDER_BUILD
  std::u16string m_attributes;
#endif
  double m_radius = 0.0;
  double m_theta = 0.0;
  int32_t m_thetaText = 0;
  int32_t m_pin = 0;
#ifndef ORVALIS_OLDER_BUILD
  uint8_t m_connector = 0;
#endif
  _tagDaqMethod m_method = DAQ_METHOD_RAW_COUNTS;
  double m_offsetV = 0.0;
  int32_t m_gain = 0;
  int m_acquire = 0;
  std::vector<double> m_coefs;
};

#ifndef ORVALIS_OLDER_BUILD
class KORAFILE_API CConnectorConfig {
 public:
  CConnectorConfig();
  virtual ~CConnectorConfig();
  CConnectorConfig(const CConnectorConfig& other);
  // Last used pin, type, the embedded sensor (by its assignment), attributes and connector ID.
  CConnectorConfig& operator=(const CConnectorConfig& other);

  const char16_t* GetConnectorID() const { return m_connectorID.c_str(); }
  void SetConnectorID(const char16_t* id);
  _tagCONNECTOR_TYPE GetConnectorType() const { return m_type; }
  void SetConnectorType(_tagCONNECTOR_TYPE type) { m_type = type; }
  uint8_t GetLastUsedPin() const { return m_lastUsedPin; }
  void SetLastUsedPin(uint8_t pin) { m_lastUsedPin = pin; }
  const char16_t* GetAttributes() const { return m_attributes.c_str(); }
  void SetAttributes(const char16_t* attributes);

  // The connector's own sensor.
  CSensorConfig* GetSensorConfig() { return &m_sensor; }
  const CSensorConfig* GetSensorConfig() const { return &m_sensor; }
  uint32_t SetSensorConfig(const CSensorConfig& sensor);  // assigns; returns 0

  // The embedded sensor by CSensorConfig::Update, then connector ID, type, last used pin and
  // attributes. Returns 0.
  uint32_t Update(const CConnectorConfig& other);

 private:
  CSensorConfig m_sensor;
  _tagCONNECTOR_TYPE m_type = CONNECTOR_TYPE_UNKNOWN;
  std::u16string m_connectorID;
  uint8_t m_lastUsedPin = 0;
  std::u16string m_attributes;
};
#endif

class KORAFILE_API CWaferConfig {
 public:
  CWaferConfig();
  virtual ~CWaferConfig();
  // Assignment copies the geometry, the outline, the sensors and the eight identification and
  // attribute texts; it leaves the calibration ID and dates, the generic flag, the appendix and
  // the connectors as they are. A copy constructor with those rules would surprise, so there is
  // none.
  CWaferConfig(const CWaferConfig&) = delete;
  CWaferConfig& operator=(const CWaferConfig& source);

#ifndef ORVALIS_OLDER_BUILD
  uint32_t GetCalibrationID() const { return m_calibrationID; }
  void SetCalibrationID(uint32_t id) { m_calibrationID = id; }
  uint32_t GetCalDueDate() const { return m_calDueDate; }  // seconds since 1904-01-01
  void SetCalDueDate(uint32_t secs) { m_calDueDate = secs; }
#endif
  uint32_t GetCalDate() const { return m_calDate; }  // seconds since 1904-01-01
  void SetCalDate(uint32_t secs) { m_calDate = secs; }
  // The attribute text of the configuration file (keys such as CONFIGTYPE are looked up in it).
  const char16_t* GetAttributes() const { return m_texts.attributes.c_str(); }
  void SetAttributes(const char16_t* attributes);
  int IsGenericConfig() const { return m_isGeneric; }
  void SetIsGenericConfig(int generic) { m_isGeneric = generic; }

  const char16_t* GetDescription() const { return m_texts.description.c_str(); }
  void SetDescription(const char16_t* text);
  const char16_t* GetPartNumber() const { return m_texts.partNumber.c_str(); }
  void SetPartNumber(const char16_t* text);
  const char16_t* GetSerialNumber() const { return m_texts.serialNumber.c_str(); }
  void SetSerialNumber(const char16_t* text);
  const char16_t* GetWaferID() const { return m_texts.waferID.c_str(); }  // the sensor ID-chip ID
  void SetWaferID(const char16_t* text);
  const char16_t* GetFormFactorCode() const { return m_texts.formFactorCode.c_str(); }
  void SetFormFactorCode(const char16_t* text);
  const char16_t* GetBuildCode() const { return m_texts.buildCode.c_str(); }
  void SetBuildCode(const char16_t* text);
  const char16_t* GetFilename() const { return m_texts.filename.c_str(); }
  void SetFilename(const char16_t* text);
#ifndef ORVALIS_OLDER_BUILD
  const char16_t* GetAppendix() const { return m_appendix.c_str(); }
  void SetAppendix(const char16_t* text);
#endif

  double GetRadiusOrX() const { return m_radiusOrX; }  // radius, or X size when not round
  void SetRadiusOrX(double v) { m_radiusOrX = v; }
  double GetFlatCenter() const { return m_flatCenter; }  // degrees
  void SetFlatCenter(double v) { m_flatCenter = v; }
  float GetRotation() const { return m_rotation; }  // degrees
  void SetRotation(float v) { m_rotation = v; }
  double GetWidthOrY() const { return m_widthOrY; }  // flat width, or Y size when not round
  void SetWidthOrY(double v) { m_widthOrY = v; }
  int32_t GetPartType() const { return m_partType; }
  void SetPartType(int32_t v) { m_partType = v; }
  WAFERSTYLE GetStyle() const { return m_style; }
  void SetStyle(WAFERSTYLE style) { m_style = style; }

#ifndef ORVALIS_OLDER_BUILD
  int32_t GetNOutlinePoints() const { return m_nOutline; }
  const _OutlinePoint* GetOutlinePoints() const { return m_outline.get(); }  // null when none
#else
  const _OutlinePoint* GetOutlinePoints(int32_t& count) const {  // null when none
    count = m_nOutline;
    return m_outline.get();
  }
#endif
  // Replaces the outline with a copy; a count below 1 or null points leave none.
  void SetOutlinePoints(int32_t count, const _OutlinePoint* points);

#ifndef ORVALIS_OLDER_BUILD
  int32_t GetNSensors() const { return m_nSensors; }
  int32_t GetNConnectors() const { return m_nConnectors; }
#endif

  // Replace the array with `count` new elements, each assigned from the given one (an array of
  // objects, or an array of pointers where a null entry gives a default element). A count below
  // 1 or a null array leaves no array and count 0.
  void SetSensors(int32_t count, const CSensorConfig* sensors);
  void SetSensors(int32_t count, const CSensorConfig* const* sensors);
  void SetSensors(int32_t count, std::nullptr_t) { SetSensors(count, static_cast<const CSensorConfig*>(nullptr)); }
#ifndef ORVALIS_OLDER_BUILD
  void SetConnectors(int32_t count, const CConnectorConfig* connectors);
  void SetConnectors(int32_t count, const CConnectorConfig* const* connectors);
  void SetConnectors(int32_t count, std::nullptr_t) {
    SetConnectors(count, static_cast<const CConnectorConfig*>(nullptr));
  }
#endif
  // Assign one element; an index out of range is ignored.
  void SetSensor(int32_t index, const CSensorConfig& sensor);
#ifndef ORVALIS_OLDER_BUILD
  void SetConnector(int32_t index, const CConnectorConfig& connector);
#endif

  // The element, or null out of range.
  CSensorConfig* GetSensor(int32_t index);
  const CSensorConfig* GetSensor(int32_t index) const;
#ifndef ORVALIS_OLDER_BUILD
  CConnectorConfig* GetConnector(int32_t index);
  const CConnectorConfig* GetConnector(int32_t index) const;
#endif
  // The arrays (null when empty).
#ifndef ORVALIS_OLDER_BUILD
  const CSensorConfig* GetSensors() const { return m_sensors.get(); }
#else
  const CSensorConfig* GetSensors(int32_t& count) const {
    count = m_nSensors;
    return m_sensors.get();
  }
#endif
  CSensorConfig* GetVolatileSensors() { return m_sensors.get(); }
#ifndef ORVALIS_OLDER_BUILD
  CConnectorConfig* GetConnectors() { return m_connectors.get(); }
  const CConnectorConfig* GetConnectors() const { return m_connectors.get(); }
#endif

  // Sets sensor index's acquire flag; nothing out of range. Always 0.
  uint32_t SetChannelAcquire(int32_t index, int on);
  // CSensorConfig::Update on sensor index: 0, or ID_ERR_SENSOR_MISMATCH out of range.
  uint32_t UpdateSensor(int32_t index, const CSensorConfig& sensor);
#ifndef ORVALIS_OLDER_BUILD
  // CConnectorConfig::Update on connector index: 0, or ID_ERR_CONNECTOR_MISMATCH out of range.
  uint32_t UpdateConnector(int32_t index, const CConnectorConfig& connector);
#endif
  // CSensorConfig::SetCosmetics on sensor index: 0, or ID_ERR_SENSOR_MISMATCH out of range.
  uint32_t SetSensorCosmetics(int32_t index, const char16_t* name, double theta, double radius, int32_t thetaText);

  // Debug aid: appends a UTF-16 text dump (calibration date, identification, sensors) to the
  // open file descriptor `fd`. Returns 1 for fd -1, else 0.
  int32_t DumpDebugData(int fd) const;

 private:
  // The identification and attribute texts, which assignment copies.
  struct Texts {
    std::u16string attributes;
    std::u16string description;
    std::u16string partNumber;
    std::u16string serialNumber;
    std::u16string waferID;
    std::u16string formFactorCode;
    std::u16string buildCode;
    std::u16string filename;
  };

#ifndef ORVALIS_OLDER_BUILD
  uint32_t m_calibrationID = 0;
  uint32_t m_calDueDate = 0;
#endif
  uint32_t m_calDate = 0;
  int m_isGeneric = 0;
  Texts m_texts;
#ifndef ORVALIS_OLDER_BUILD
  std::u16string m_appendix;
#endif
  double m_radiusOrX = 0.0;
  double m_flatCenter = 0.0;
  float m_rotation = 0.0f;
  double m_widthOrY = 0.0;
  int32_t m_partType = 0;
  WAFERSTYLE m_style = WAFERSTYLE_RECTANGLE;
  int32_t m_nOutline = 0;
  std::unique_ptr<_OutlinePoint[]> m_outline;
  int32_t m_nSensors = 0;
#ifndef ORVALIS_OLDER_BUILD
  int32_t m_nConnectors = 0;
#endif
  std::unique_ptr<CSensorConfig[]> m_sensors;
#ifndef ORVALIS_OLDER_BUILD
  std::unique_ptr<CConnectorConfig[]> m_connectors;
#endif
};
