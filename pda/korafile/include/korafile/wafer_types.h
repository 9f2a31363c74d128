// Value types shared by the file library, the measurement engine and the map views: wafer
// outline styles, connector types, acquisition methods and outline points.
#pragma once
#include <cstdint>

// Outline of a wafer. A round wafer is drawn with its notch from the radius and the flat centre;
// every other style is a rectangle of X by Y. The executive's raw-measurement configurations use
// the rectangle (0). Files store the style in 16 bits, ID chips in 8; other values pass through.
enum WAFERSTYLE : int32_t {
  WAFERSTYLE_RECTANGLE = 0,
  WAFERSTYLE_ROUND = 1,
};

// Kind of a wafer's connector, as the ID-chip decoder reads it (one byte on the chip). The
// library carries the value without interpreting it.
enum _tagCONNECTOR_TYPE : int32_t {
  CONNECTOR_TYPE_UNKNOWN = 0,
};
typedef _tagCONNECTOR_TYPE CONNECTOR_TYPE;

// Acquisition method of a channel: the module's sensor-type code.
enum _tagDaqMethod : int32_t {
  DAQ_METHOD_RAW_COUNTS = -1,  // also "not set"
  DAQ_METHOD_TC_B = 0,
  DAQ_METHOD_TC_E = 1,
  DAQ_METHOD_TC_J = 2,
  DAQ_METHOD_TC_K = 3,
  DAQ_METHOD_TC_R = 4,
  DAQ_METHOD_TC_S = 5,
  DAQ_METHOD_TC_T = 6,
  DAQ_METHOD_TC_N = 7,
  DAQ_METHOD_OHMS_POLYNOMIAL = 8,
  DAQ_METHOD_MV_POLYNOMIAL = 9,
  DAQ_METHOD_OHMS = 10,
};
typedef _tagDaqMethod DaqMethod;

// One point of a wafer's outline, in the wafer's units.
struct _OutlinePoint {
  double x;
  double y;
};
