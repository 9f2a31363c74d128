// The desktop's reader of wafer configuration files (".waf"), in both the plain form (16-byte
// map-file header) and the encoded form (24-byte versioned header). Records are plain structures
// whose texts and arrays are C-heap blocks owned by the record; FreeWaferRecord releases them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace desktop {

struct SensorRecord {
  char* name;
  char* type;
  double radius;
  double theta;
  int thetaText;
  int pin;
  int method;
  double offsetVolts;
  int gain;
  int acquire;
  int coefficientCount;
  double* coefficients;
};

struct WaferPoint {
  double x;
  double y;
};

struct WaferRecord {
  char* description;
  char* partNumber;
  char* serialNumber;
  char* waferId;
  char* formFactorCode;
  char* buildCode;
  char* fileName;
  double radiusOrX;
  double flatCentre;
  double widthOrY;
  int unused;
  int style;
  int outlinePointCount;
  WaferPoint* outlinePoints;
  int sensorCount;
  SensorRecord* sensors;
  char* appendix;
};

// Result codes.
inline constexpr int kWaferOk = 0;
inline constexpr int kWaferOutOfMemory = 1;
inline constexpr int kWaferTooLarge = 17;
inline constexpr int kWaferNotValid = 18;
inline constexpr int kWaferReadError = 20;
inline constexpr int kWaferOpenError = 21;
inline constexpr int kWaferNotDecodable = 22;
inline constexpr uint64_t kWaferMaxFileSize = 1'000'000;

// Reads and parses a file. `lastError` (may be null) receives the system error for 20 and 21. On a
// non-zero result the record may hold part of the contents; call FreeWaferRecord in every case.
int ReadWaferFile(const char* path, WaferRecord* out, uint32_t* lastError);
void FreeWaferRecord(WaferRecord* record);

// The pieces, for the connection utility's own checks.
int OpenFileForRead(const char* path, uint32_t* lastError);  // a descriptor, or -1
// Versioned header: 0 valid (six words out), 18 not this form, 20 read error.
int ReadMapFileHeaderV3(int fd, uint64_t fileSize, uint32_t words[6], uint32_t* lastError);
// Map-file header: 0 valid, 18 not this form ("WAFC" for a wafer, "KCAL" for a module
// calibration file), 20 read error.
int ReadMapFileHeader(uint32_t* lastError, uint32_t words[4], int fd, int wafer);
int ReadEncodedWaferBody(uint64_t fileSize, const uint32_t words[6], int fd, WaferRecord* out, uint32_t* lastError);
int ReadPlainWaferBody(uint64_t fileSize, int fd, WaferRecord* out, uint32_t* lastError);

// Decodes an encoded payload: a new C-heap block of `*length` bytes (free with std::free), or null
// when a character is not in the table, the input is too long for a 16-bit capacity, or the stored
// length does not fit in what was decoded.
uint8_t* DecodeWaferConfigPayload(const uint8_t* bytes, size_t count, size_t* length);

int ParseWaferRecord(WaferRecord* record, const uint8_t* buffer, size_t length);

// A cursor over a buffer; every read is bounded by the end.
struct WaferCursor {
  const uint8_t* p;
  const uint8_t* end;
};
int ReadSensorRecord(SensorRecord* sensor, WaferCursor* cursor);
// Each returns false (and leaves the cursor) when the value would pass the end.
bool ReadBufferInt32(WaferCursor* c, int32_t* v);
bool ReadBufferInt16(WaferCursor* c, int16_t* v);
bool ReadBufferFloat(WaferCursor* c, float* v);
bool ReadBufferDouble(WaferCursor* c, double* v);
bool ReadBufferBool16(WaferCursor* c, int* v);
// 0, 1 (out of memory) or 18 (past the end, or a negative length).
int ReadBufferString(WaferCursor* c, char** v);

}  // namespace desktop
