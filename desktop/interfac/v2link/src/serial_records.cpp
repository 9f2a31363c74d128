/*
 * Turns serial-link payloads into wafer, sensor, user, calibration and test records, builds the
 * reply payloads for the other direction, and writes cal checks, test results and data rows as
 * text. Decoders pull fields through a bounds-checked reader into locals and hand the result over
 * once the payload has parsed. Encoders check their counts and indexes first, then describe their
 * fields to one shared routine that sizes and fills the buffer. Wafers live on the C heap: a wafer
 * specification must be decoded first, because it creates the slots that later sensor packets
 * fill. Running out of memory mostly comes back as a result code, not an exception.
 */
#include "interfac/serial_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

namespace v2link {

namespace {

using desktop::SensorRecord;
using desktop::WaferPoint;
using desktop::WaferRecord;

// Record texts may be null, and building a std::string from a null pointer is undefined, so null
// becomes an empty text here.
std::string Text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// Reads a record's fields in order from the body; each read fails once a field does not fit.
class FieldReader {
 public:
  // Keeps the caller's pointer without copying, so the payload must outlive the reader.
  FieldReader(const uint8_t* payload, size_t length) : p_(payload), length_(length) {}

  bool Long(uint32_t& v) { return Step(GetLong(p_, length_, pos_, &v)); }
  bool Int(int32_t& v) { return Step(GetLong(p_, length_, pos_, &v)); }
  bool Double(double& v) { return Step(GetDouble(p_, length_, pos_, &v)); }
  bool Bool(bool& v) { return Step(GetBool(p_, length_, pos_, &v)); }
  bool String(std::string& v) { return Step(GetString(p_, length_, pos_, &v)); }
  // Stops at the first text that does not fit. Texts earlier in the list have been assigned by
  // then, which is one reason the decoders read into locals and not into the caller's record.
  bool Strings(std::initializer_list<std::string*> list) {
    for (std::string* s : list)
      if (!String(*s)) return false;
    return true;
  }
  // A u32 count and that many doubles; the count is checked against the bytes left before the
  // values are given room.
  bool Doubles(std::vector<double>& v) {
    uint32_t n = 0;
    // Dividing the bytes left, rather than multiplying the count, keeps a huge count from
    // overflowing. With 20 bytes left, 20 / 8 is 2, so a count of 2 passes and 3 is refused before
    // resize can ask for the memory.
    if (!Long(n) || Left() / 8 < n) return Fail();
    v.resize(n);
    for (double& d : v)
      if (!Double(d)) return false;
    return true;
  }
  // The guard matters because the subtraction is unsigned: a position beyond the end would
  // otherwise wrap to an enormous number of bytes left.
  size_t Left() const { return pos_ > length_ ? 0 : length_ - pos_; }

 private:
  // The Get functions return the position after the field, or kFieldPastEnd. The position is
  // stored even on failure, so the reader does not stay at the field that failed.
  bool Step(size_t next) {
    pos_ = next;
    return next != kFieldPastEnd;
  }
  // Marks the reader as failed when the count itself was read correctly but promises more values
  // than can follow.
  bool Fail() {
    pos_ = kFieldPastEnd;
    return false;
  }
  const uint8_t* p_;
  size_t length_;
  size_t pos_ = kBodyOffset;
};

// Encoders describe their fields once; the description runs first over a counter, to size the
// payload exactly, then over the zeroed payload itself.
class FieldCounter {
 public:
  // These sizes must equal what the matching FieldWriter calls advance by. The writer has no
  // bounds check, so a size that is too small here would make it write past the payload's end. A
  // new field type needs a method in both classes.
  void Long(uint32_t) { size_ += 4; }
  void Double(double) { size_ += 8; }
  void Bool(bool) { size_ += 1; }
  void String(const std::string& s) { size_ += StringFieldSize(s); }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

// The Put functions receive no buffer length, so this class relies on the buffer having been sized
// by a FieldCounter run over the same fields.
class FieldWriter {
 public:
  explicit FieldWriter(uint8_t* buffer) : b_(buffer) {}
  void Long(uint32_t v) { pos_ = PutLong(b_, pos_, v); }
  void Double(double v) { pos_ = PutDouble(b_, pos_, v); }
  void Bool(bool v) { pos_ = PutBool(b_, pos_, v); }
  void String(const std::string& s) { pos_ = PutString(b_, pos_, s); }
  size_t pos() const { return pos_; }

 private:
  uint8_t* b_;
  size_t pos_ = 0;
};

// Calls `fields` twice, once to count and once to write, so the callable must produce the same
// fields both times and have no side effects. It takes its sink as `auto&` to accept either class.
// Anything that can be refused has to be checked before this call, since the callable has no way
// to report an error.
template <typename Fields>
int Emit(std::vector<uint8_t>* payload, const Fields& fields) {
  try {
    FieldCounter counter;
    fields(counter);
    payload->assign(counter.size(), 0);
    FieldWriter writer(payload->data());
    fields(writer);
    return kRecordOk;
  } catch (const std::bad_alloc&) {
    // An allocation can fail in either pass, also while a temporary text is made. Clearing keeps a
    // zeroed or half-written payload from reaching the caller.
    payload->clear();
    return kRecordNoMemory;
  }
}

// Lets an encoder refuse in a single return statement while dropping whatever an earlier call left
// in the caller's vector.
int NoPayload(std::vector<uint8_t>* payload, int result) {
  payload->clear();
  return result;
}

// C-heap texts and blocks, released by desktop::FreeWaferRecord.
char* CopyText(const std::string& s) {
  // One extra byte holds the terminator. Failure gives null instead of an exception, so every
  // caller has to test the result.
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) {
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
  }
  return p;
}

// Resetting the slot after the frees leaves null pointers behind, so releasing it a second time
// does nothing.
void FreeSensor(SensorRecord& s) {
  std::free(s.name);
  std::free(s.type);
  std::free(s.coefficients);
  s = SensorRecord{};
}

// Works on a partly built record as long as it started zeroed, because the members not yet filled
// are still null. The reset keeps the owner from freeing the old pointers again.
void ReleaseWafer(WaferRecord* w) {
  desktop::FreeWaferRecord(w);
  *w = WaferRecord{};
}

// The 64-bit index takes both signed and unsigned callers without wrapping: -1 from a packet fails
// the lower bound, and 0xFFFFFFFF from an encoder stays 4294967295 and fails the upper one.
bool ValidSensorSlot(const WaferRecord& w, int64_t i) {
  return w.sensors != nullptr && i >= 0 && i < w.sensorCount;
}

// A negative count is sent as zero; a plain cast would turn -1 into 4294967295.
uint32_t CountOf(int n) { return n < 0 ? 0u : uint32_t(n); }

template <typename Sink>
void PutTexts(Sink& s, std::initializer_list<const std::string*> list) {
  for (const std::string* t : list) s.String(*t);
}

// Six fixed columns and 17 groups of three make 57 columns. The lines below it carry one group per
// measured pair, so they can have fewer or more columns than this header.
std::string CalCheckHeaderText() {
  std::string t = "Cal Check Date\tCal Check Time\tLast Cal Date\tLast Cal Time\tKORA Serial #\tCal Pack Serial #";
  for (int i = 1; i <= 17; ++i) t += platform::FormatC("\tStandard %d\tReading %d\tDelta %d", i, i, i);
  t += "\r\n";
  return t;
}

// The 20 columns must stay in the order of the format string in WriteTestResultLine. Both end in a
// bare carriage return, unlike the cal check texts, which end in CR LF.
constexpr const char kTestResultHeader[] =
    "Date\tTime\tSystemSet\tSystemUnit\tOperator\tTest\tProcess\tKORA_ID\tWaferSerialNumber\tSetpoint\t"
    "SettlingTime\tAveragingPeriod\tMeanHighLimit\tMean\tMeanLowLimit\tMeanResult\tRange\tRangeLimit\t"
    "RangeResult\tScanPeriod\r";

// Writes `header` only into an empty file, then moves to the file's end for the lines to come.
uint32_t HeaderIntoEmptyFile(platform::File& file, const std::string& header) {
  uint64_t size = 0;
  // Platform calls return zero for success, so a nonzero code leaves at once and reaches the
  // caller unchanged.
  if (uint32_t err = file.Size(&size)) return err;
  if (size == 0) {
    if (uint32_t err = file.Write(header.data(), header.size())) return err;
  }
  // Needed when the file already has content, since the header write is skipped then and the next
  // line has to land after the existing ones.
  return file.Seek(0, platform::SeekFrom::End);
}

const char* PassFail(bool passed) { return passed ? "PASSED" : "FAILED"; }

}  // namespace

// Carries over the six fields the datalog needs; the proposed file name, the unused text and the
// announced item count stay behind.
SerialDatalogSpec SerialDataSpec::DatalogSpec() const {
  SerialDatalogSpec d;
  d.sampleIntervalMs = sampleIntervalMs;
  d.datafileName = datafileName;
  d.operatorName = operatorName;
  d.moduleSerialNumber = moduleSerialNumber;
  d.dateText = dateText;
  d.timeText = timeText;
  return d;
}

// The exact fixture name is tested first, then a leading digit, so "1234-001" is plain. Everything
// else is trailing, including a null or empty part number, and that kind makes EncodeWaferDetails
// add one more text at the end.
uint32_t ConfigurationKind(const char* partNumber) {
  const std::string part = Text(partNumber);
  if (part == "CALFIXTURE") return kConfigurationFixture;
  if (!part.empty() && part[0] >= '0' && part[0] <= '9') return kConfigurationPlain;
  return kConfigurationTrailing;
}

// ---------------------------------------------------------------------------------------------
// Decoders

int DecodeBodyWord(const uint8_t* payload, size_t length, uint32_t* value) {
  // Reads just the first u32 of the body and ignores what follows, so it also serves as the row
  // count reader for WriteSerialRows.
  if (payload == nullptr || value == nullptr) return kRecordMalformed;
  return GetLong(payload, length, kBodyOffset, value) == kFieldPastEnd ? kRecordMalformed : kRecordOk;
}

int DecodeDataSpec(const uint8_t* payload, size_t length, SerialDataSpec* out) {
  if (payload == nullptr || out == nullptr) return kRecordMalformed;
  try {
    SerialDataSpec d;
    FieldReader r(payload, length);
    // The || chain runs left to right and stops at the first failure, so the order of the calls is
    // the order of the fields in the payload. Moving a call changes the layout. Bytes after the
    // last field are ignored.
    if (!r.Long(d.sampleIntervalMs) ||
        !r.Strings({&d.proposedFileName, &d.datafileName, &d.unusedText, &d.operatorName, &d.moduleSerialNumber,
                    &d.dateText, &d.timeText}) ||
        !r.Long(d.announcedItems))
      return kRecordMalformed;
    *out = std::move(d);
    return kRecordOk;
  } catch (const std::bad_alloc&) {
    return kRecordNoMemory;
  }
}

// Builds a complete new record before touching the caller's. `*wafer` must be zeroed or hold a
// valid earlier wafer, because its contents are freed on success; on any failure it is left as it
// was.
int DecodeWaferSpec(const uint8_t* payload, size_t length, WaferRecord* wafer) {
  if (payload == nullptr || wafer == nullptr) return kRecordMalformed;
  // Declared outside the try block and zeroed, so the handler can release it whatever stage was
  // reached.
  WaferRecord w{};
  try {
    std::string description, partNumber, serialNumber, waferId, formFactorCode, buildCode, fileName;
    double radiusOrX = 0, flatCentre = 0, widthOrY = 0;
    uint32_t configurationType = 0, style = 0, sensors = 0, points = 0;
    FieldReader r(payload, length);
    if (!r.Strings({&description, &partNumber, &serialNumber, &waferId, &formFactorCode, &buildCode, &fileName}) ||
        !r.Double(radiusOrX) || !r.Double(flatCentre) || !r.Double(widthOrY) || !r.Long(configurationType) ||
        !r.Long(style) || !r.Long(sensors) || !r.Long(points))
      return kRecordMalformed;
    // Both counts are checked before they size an allocation. A point takes two doubles, 16 bytes,
    // so 32 bytes left allow 2 points and refuse 3.
    if (sensors > kMaxSerialSensors || r.Left() / 16 < points) return kRecordMalformed;
    // The outline is parsed into a vector before the first C-heap copy is made, so the early
    // returns for a malformed payload have nothing to free.
    std::vector<WaferPoint> outline(points);
    for (WaferPoint& pt : outline)
      if (!r.Double(pt.x) || !r.Double(pt.y)) return kRecordMalformed;

    w.description = CopyText(description);
    w.partNumber = CopyText(partNumber);
    w.serialNumber = CopyText(serialNumber);
    w.waferId = CopyText(waferId);
    w.formFactorCode = CopyText(formFactorCode);
    w.buildCode = CopyText(buildCode);
    w.fileName = CopyText(fileName);
    w.radiusOrX = radiusOrX;
    w.flatCentre = flatCentre;
    w.widthOrY = widthOrY;
    // The configuration type is kept in the field called `unused`; SerialDatalogWaferOf reads it
    // back from there.
    w.unused = int(configurationType);
    w.style = int(style);
    bool ok = w.description && w.partNumber && w.serialNumber && w.waferId && w.formFactorCode && w.buildCode &&
              w.fileName;
    // Zero points skip the allocation and leave a null pointer with a zero count. calloc of zero
    // elements may itself return null, which would look like a lack of memory.
    if (ok && points > 0) {
      w.outlinePoints = static_cast<WaferPoint*>(std::calloc(points, sizeof(WaferPoint)));
      ok = w.outlinePoints != nullptr;
      if (ok) {
        std::copy(outline.begin(), outline.end(), w.outlinePoints);
        w.outlinePointCount = int(points);
      }
    }
    if (ok && sensors > 0) {
      // The sensors come one per packet; their slots start empty.
      w.sensors = static_cast<SensorRecord*>(std::calloc(sensors, sizeof(SensorRecord)));
      ok = w.sensors != nullptr;
      // The count is set only once the array exists, so a count above zero goes with a real array.
      if (ok) w.sensorCount = int(sensors);
    }
    if (!ok) {
      ReleaseWafer(&w);
      return kRecordNoMemory;
    }
  } catch (const std::bad_alloc&) {
    ReleaseWafer(&w);
    return kRecordNoMemory;
  }
  // The old wafer goes only after the new one is complete. The plain copy that follows hands over
  // ownership of the pointers, so `w` must not be released on this path. Sensors decoded into the
  // old wafer are lost and have to be sent again.
  ReleaseWafer(wafer);
  *wafer = w;
  return kRecordOk;
}

// Fills one slot of a wafer made by DecodeWaferSpec. The whole payload is parsed before the index
// is judged, so a cut packet is malformed even when its index is bad too.
int DecodeSensor(const uint8_t* payload, size_t length, WaferRecord* wafer, int32_t* index) {
  if (payload == nullptr || wafer == nullptr) return kRecordMalformed;
  try {
    int32_t i = 0, thetaText = 0, pin = 0, method = 0, gain = 0;
    std::string name, type;
    double radius = 0, theta = 0, offsetVolts = 0;
    bool acquire = false;
    std::vector<double> coefficients;
    FieldReader r(payload, length);
    if (!r.Int(i) || !r.String(name) || !r.String(type) || !r.Double(radius) || !r.Double(theta) ||
        !r.Int(thetaText) || !r.Int(pin) || !r.Int(method) || !r.Double(offsetVolts) || !r.Int(gain) ||
        !r.Bool(acquire) || !r.Doubles(coefficients))
      return kRecordMalformed;
    // Set before the range check, so the caller learns which index was refused. A malformed
    // payload leaves it untouched.
    if (index != nullptr) *index = i;
    if (!ValidSensorSlot(*wafer, i)) return kRecordBadSensorIndex;

    SensorRecord s{};
    s.name = CopyText(name);
    s.type = CopyText(type);
    if (!coefficients.empty()) {
      s.coefficients = static_cast<double*>(std::calloc(coefficients.size(), sizeof(double)));
      if (s.coefficients != nullptr) std::copy(coefficients.begin(), coefficients.end(), s.coefficients);
    }
    // A null coefficient pointer counts as a failure only when there were coefficients to copy; a
    // sensor without any keeps null and a zero count.
    if (s.name == nullptr || s.type == nullptr || (!coefficients.empty() && s.coefficients == nullptr)) {
      FreeSensor(s);
      return kRecordNoMemory;
    }
    s.radius = radius;
    s.theta = theta;
    s.thetaText = thetaText;
    s.pin = pin;
    s.method = method;
    s.offsetVolts = offsetVolts;
    s.gain = gain;
    s.acquire = acquire ? 1 : 0;
    s.coefficientCount = int(coefficients.size());
    // A slot sent twice keeps the later sensor.
    FreeSensor(wafer->sensors[i]);
    // The struct copy passes the three heap pointers to the wafer, so `s` is not freed afterwards.
    // The slot's former sensor was released only once the new one was complete, so a failed decode
    // leaves it in place.
    wafer->sensors[i] = s;
    return kRecordOk;
  } catch (const std::bad_alloc&) {
    return kRecordNoMemory;
  }
}

int DecodeCalCheck(const uint8_t* payload, size_t length, SerialCalCheck* out) {
  if (payload == nullptr || out == nullptr) return kRecordMalformed;
  try {
    SerialCalCheck c;
    FieldReader r(payload, length);
    // The last calibration comes before the check here, while WriteCalCheckLine puts the check
    // first. Standards and readings each bring their own count, and the two are not required to
    // match.
    if (!r.Long(c.index) ||
        !r.Strings({&c.lastCalDate, &c.lastCalTime, &c.checkDate, &c.checkTime, &c.moduleSerialNumber,
                    &c.calPackSerialNumber}) ||
        !r.Doubles(c.standards) || !r.Doubles(c.readings))
      return kRecordMalformed;
    *out = std::move(c);
    return kRecordOk;
  } catch (const std::bad_alloc&) {
    return kRecordNoMemory;
  }
}

int DecodeUser(const uint8_t* payload, size_t length, desktop::CUserItem* out, uint32_t* index) {
  if (payload == nullptr || out == nullptr) return kRecordMalformed;
  try {
    uint32_t i = 0;
    std::string name, pin;
    bool admin = false;
    FieldReader r(payload, length);
    if (!r.Long(i) || !r.String(name) || !r.String(pin) || !r.Bool(admin)) return kRecordMalformed;
    desktop::CUserItem user;
    user.SetName(std::move(name));
    int digits[4];
    // Digits missing from a short text become 0 and characters after the fourth are ignored.
    // Characters are not checked: 'A' gives 17 and a space gives -16, both passed on to SetPIN.
    // The uint8_t cast keeps bytes above 127 from going negative where char is signed.
    for (size_t k = 0; k < 4; ++k) digits[k] = k < pin.size() ? int(uint8_t(pin[k])) - int('0') : 0;
    user.SetPIN(digits[0], digits[1], digits[2], digits[3]);
    user.SetAdmin(admin ? 1 : 0);
    *out = std::move(user);
    // Unlike in DecodeSensor, the index is set only on success.
    if (index != nullptr) *index = i;
    return kRecordOk;
  } catch (const std::bad_alloc&) {
    return kRecordNoMemory;
  }
}

int DecodeTestResult(const uint8_t* payload, size_t length, SerialTestResult* out) {
  if (payload == nullptr || out == nullptr) return kRecordMalformed;
  try {
    SerialTestResult t;
    FieldReader r(payload, length);
    // The two pass flags are taken as sent; nothing here compares the mean or the range with its
    // limits.
    if (!r.Strings({&t.date, &t.time, &t.systemSet, &t.systemUnit, &t.operatorName, &t.test, &t.process,
                    &t.moduleId, &t.waferSerialNumber}) ||
        !r.Double(t.setpoint) || !r.Int(t.settlingTime) || !r.Int(t.averagingPeriod) || !r.Double(t.meanHighLimit) ||
        !r.Double(t.mean) || !r.Double(t.meanLowLimit) || !r.Bool(t.meanPassed) || !r.Double(t.range) ||
        !r.Double(t.rangeLimit) || !r.Bool(t.rangePassed) || !r.Int(t.scanPeriod))
      return kRecordMalformed;
    *out = std::move(t);
    return kRecordOk;
  } catch (const std::bad_alloc&) {
    return kRecordNoMemory;
  }
}

// Decodes and then appends the line to `results`. A decode failure returns before anything is
// written and leaves `writeError` and `out` alone.
int DecodeTestResult(const uint8_t* payload, size_t length, platform::File& results, uint32_t* writeError,
                     SerialTestResult* out) {
  SerialTestResult t;
  // Treating any nonzero value as a failure relies on kRecordOk being zero.
  if (int e = DecodeTestResult(payload, length, &t)) return e;
  const uint32_t err = WriteTestResultLine(results, t);
  if (writeError != nullptr) *writeError = err;
  // Moved out only after the line is written from it. The caller gets the result even when the
  // write failed.
  if (out != nullptr) *out = std::move(t);
  return err == 0 ? kRecordOk : kRecordWriteFailed;
}

// Derives the values per row from the payload's size, since the payload states only the number of
// rows. Each row is a 4-byte time and whole doubles; a size that does not divide exactly is
// refused and `values` is left unset.
bool SerialRowValueCount(size_t length, uint32_t rows, size_t* values) {
  // Must come first: zero rows would divide by zero below, and a short length would wrap the
  // unsigned subtraction.
  if (rows == 0 || length < kBodyOffset + 4) return false;
  const size_t body = length - kBodyOffset - 4;
  if (body % rows != 0) return false;
  const size_t perRow = body / rows;
  // The lower bound is tested first because perRow - 4 would wrap for rows smaller than their
  // time.
  if (perRow < 4 || (perRow - 4) % 8 != 0) return false;
  if (values != nullptr) *values = (perRow - 4) / 8;
  return true;
}

int WriteSerialRows(platform::File& file, const uint8_t* payload, size_t length, uint32_t* writeError) {
  if (writeError != nullptr) *writeError = 0;
  uint32_t rows = 0;
  if (payload == nullptr || DecodeBodyWord(payload, length, &rows) != kRecordOk) return kRecordMalformed;
  // No rows is a valid, empty item. It has to be accepted here because SerialRowValueCount refuses
  // a zero row count.
  if (rows == 0) return kRecordOk;
  size_t count = 0;
  if (!SerialRowValueCount(length, rows, &count)) return kRecordMalformed;
  try {
    std::vector<double> values(count);
    DatalogTextOutput out(file);
    size_t pos = kBodyOffset + 4;
    for (uint32_t row = 0; row < rows; ++row) {
      uint32_t timeMs = 0;
      // The positions returned in this loop need no check, because SerialRowValueCount has shown
      // that the rows fill the payload exactly.
      pos = GetLong(payload, length, pos, &timeMs);
      for (double& v : values) pos = GetDouble(payload, length, pos, &v);
      // A refused row ends the loop; the result reported to the caller is the one Flush returns
      // below.
      if (out.AppendRow(timeMs, values.data(), values.size()) != 0) break;
    }
    const uint32_t err = out.Flush();
    if (writeError != nullptr) *writeError = err;
    return err == 0 ? kRecordOk : kRecordWriteFailed;
  } catch (const std::bad_alloc&) {
    return kRecordNoMemory;
  }
}

// ---------------------------------------------------------------------------------------------
// Encoders

int EncodeWaferSummary(const WaferRecord& wafer, std::vector<uint8_t>* payload) {
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyWaferSummary);
    s.String(Text(wafer.waferId));
    s.String(Text(wafer.fileName));
    s.Long(CountOf(wafer.sensorCount));
  });
}

int EncodeWaferDetails(const WaferRecord& wafer, std::vector<uint8_t>* payload) {
  const uint32_t points = CountOf(wafer.outlinePointCount);
  // A count without an array is refused up front, since the loop in the callable would read
  // through the null pointer.
  if (points > 0 && wafer.outlinePoints == nullptr) return NoPayload(payload, kRecordMalformed);
  const uint32_t kind = ConfigurationKind(wafer.partNumber);
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyWaferDetails);
    s.String(Text(wafer.waferId));
    // The wafer id goes out twice, once as the leading field and again in its place among these
    // seven texts.
    for (const char* t : {wafer.description, wafer.partNumber, wafer.serialNumber, wafer.waferId,
                          wafer.formFactorCode, wafer.buildCode, wafer.fileName})
      s.String(Text(t));
    s.Double(wafer.radiusOrX);
    s.Double(wafer.flatCentre);
    s.Double(wafer.widthOrY);
    s.Long(uint32_t(wafer.style));
    s.Long(points);
    for (uint32_t i = 0; i < points; ++i) {
      s.Double(wafer.outlinePoints[i].x);
      s.Double(wafer.outlinePoints[i].y);
    }
    s.Long(kind);
    // The text is present for this kind only, so a reader has to look at the kind just before it
    // to know whether more follows.
    if (kind == kConfigurationTrailing) s.String(Text(wafer.appendix));
  });
}

int EncodeSensor(const WaferRecord& wafer, uint32_t index, std::vector<uint8_t>* payload) {
  if (!ValidSensorSlot(wafer, int64_t(index))) return NoPayload(payload, kRecordMalformed);
  const SensorRecord& sensor = wafer.sensors[index];
  const uint32_t k = CountOf(sensor.coefficientCount);
  if (k > 0 && sensor.coefficients == nullptr) return NoPayload(payload, kRecordMalformed);
  return Emit(payload, [&](auto& s) {
    s.Long(kReplySensor);
    s.String(Text(wafer.waferId));
    // From here the order is the one DecodeSensor reads, index through coefficients, so a change
    // to one layout needs the same change in the other.
    s.Long(index);
    s.String(Text(sensor.name));
    s.String(Text(sensor.type));
    s.Double(sensor.radius);
    s.Double(sensor.theta);
    // Signed values travel as their two's complement bits: -3 goes out as 0xFFFFFFFD and
    // DecodeSensor's Int reads -3 again.
    s.Long(uint32_t(sensor.thetaText));
    s.Long(uint32_t(sensor.pin));
    s.Long(uint32_t(sensor.method));
    s.Double(sensor.offsetVolts);
    s.Long(uint32_t(sensor.gain));
    s.Bool(sensor.acquire != 0);
    s.Long(k);
    for (uint32_t c = 0; c < k; ++c) s.Double(sensor.coefficients[c]);
  });
}

int EncodeCalibrationSummary(const desktop::CalibrationFileRecord& cal, std::vector<uint8_t>* payload) {
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyCalibrationSummary);
    s.Long(uint32_t(cal.firstTable.d1));
    s.String(cal.id);
    s.Double(cal.middle);
    // For example, 125 becomes 2.
    s.Long(cal.calibrationTime / 60);  // whole minutes, rounded down
  });
}

int EncodeCalibrationItem(const desktop::CalibrationFileRecord& cal, uint32_t index, std::vector<uint8_t>* payload) {
  const int32_t n = cal.firstTable.d3;
  // A negative size has to be refused before the conversion to uint64_t, which would make it huge.
  if (n < 0) return NoPayload(payload, kRecordMalformed);
  // Element (2i + 1) × n + j of each table, for j < n: the last one must lie inside every table.
  const uint64_t first = (2 * uint64_t(index) + 1) * uint64_t(n);
  // With n = 3, index 0 covers elements 3 to 5 and index 1 covers 9 to 11, so index 1 needs at
  // least 12 values in each table. Even the largest index and n stay below 2^64, so neither bound
  // can wrap.
  const uint64_t end = first + uint64_t(n);
  for (const desktop::CalibrationTable* t : {&cal.firstTable, &cal.secondTable, &cal.thirdTable})
    if (end > t->values.size()) return NoPayload(payload, kRecordMalformed);
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyCalibrationItem);
    s.Long(index);
    s.Long(uint32_t(n));
    // Sends the three tables interleaved, one value from each per element, and not one table after
    // another.
    for (uint64_t e = first; e < end; ++e) {
      s.Double(cal.firstTable.values[e]);
      s.Double(cal.secondTable.values[e]);
      s.Double(cal.thirdTable.values[e]);
    }
  });
}

int EncodeUserCount(const std::vector<desktop::CUserItem>& users, std::vector<uint8_t>* payload) {
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyUserCount);
    s.Long(uint32_t(users.size()));
  });
}

int EncodeUser(const std::vector<desktop::CUserItem>& users, uint32_t index, std::vector<uint8_t>* payload) {
  // Indexes count from zero. The reply does not repeat the index, unlike the sensor and
  // calibration item replies.
  if (index >= users.size()) return NoPayload(payload, kRecordMalformed);
  const desktop::CUserItem& user = users[index];
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyUser);
    s.String(user.GetName());
    s.String(user.GetPIN());
    s.Bool(user.GetAdmin() != 0);
  });
}

int EncodeSystemCount(const std::string& systemLabel, const std::string& moduleLabel,
                      const std::vector<desktop::TrackEntry>& systems, std::vector<uint8_t>* payload) {
  return Emit(payload, [&](auto& s) {
    s.Long(kReplySystemCount);
    s.String(systemLabel);
    s.String(moduleLabel);
    s.Long(uint32_t(systems.size()));
  });
}

int EncodeSystem(const std::vector<desktop::TrackEntry>& systems, uint32_t index, std::vector<uint8_t>* payload) {
  if (index >= systems.size()) return NoPayload(payload, kRecordMalformed);
  const desktop::TrackEntry& entry = systems[index];
  return Emit(payload, [&](auto& s) {
    s.Long(kReplySystem);
    // Passes addresses of the getters' results, so the getters have to return references to stored
    // strings.
    PutTexts(s, {&entry.system.GetName(), &entry.system.GetManufacturer(), &entry.system.GetOtherData(),
                 &entry.system.GetModel()});
    s.Long(uint32_t(entry.modules.size()));
    for (const desktop::CChuckItem& m : entry.modules) {
      s.String(m.GetName());
      s.String(m.GetProcess());
      s.Double(m.GetSetpoint());
      s.Double(m.GetOffset());
      s.String(m.GetOtherData());
    }
  });
}

int EncodeTestName(const desktop::CTestDefinition& test, std::vector<uint8_t>* payload) {
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyTestName);
    s.String(test.GetName());
  });
}

int EncodeTestDefinition(const desktop::CTestDefinition& test, std::vector<uint8_t>* payload) {
  // Stands where a list's count would be and means that no texts follow because any value is
  // allowed. An empty list sends 0 instead, so the two cases stay distinct.
  constexpr uint32_t kAnyAllowed = 0xFFFFFFFF;
  std::vector<desktop::ModulePair> pairs;
  try {
    // The allowed modules are stored as row numbers into this flattened list of system and module
    // pairs, so it has to be rebuilt from the same track list to give them names.
    desktop::ListModulePairs(test.GetTrackList().size(), test.GetTrackList(), &pairs);
  } catch (const std::bad_alloc&) {
    return NoPayload(payload, kRecordNoMemory);
  }
  const bool anyModule = test.GetAllowAnyChuck() != 0;
  const std::vector<int32_t>& rows = test.GetAllowableTracksChucks();
  // The rows are not used when any module is allowed, so stale numbers do not matter then.
  // Otherwise a single row outside the list refuses the whole definition.
  if (!anyModule) {
    for (int32_t row : rows)
      if (row < 0 || size_t(row) >= pairs.size()) return NoPayload(payload, kRecordMalformed);
  }
  return Emit(payload, [&](auto& s) {
    s.Long(kReplyTestDefinition);
    s.String(test.GetName());
    s.Bool(test.GetUseChuckSetpoint() != 0);
    s.Double(test.GetSetpoint());
    s.Bool(test.GetUseChuckProcess() != 0);
    s.String(test.GetProcess());
    s.Long(test.GetSettlingTime());
    s.Long(test.GetAveragingPeriod());
    s.Double(test.GetMeanHighLimit());
    s.Double(test.GetMeanLowLimit());
    s.Double(test.GetRangeLimit());
    PutTexts(s, {&test.GetStartComment(), &test.GetOkMeanComment(), &test.GetBadMeanComment(),
                 &test.GetOkRangeComment(), &test.GetBadRangeComment()});
    const auto list = [&](bool any, const std::vector<std::string>& texts) {
      if (any) {
        s.Long(kAnyAllowed);
        return;
      }
      s.Long(uint32_t(texts.size()));
      for (const std::string& t : texts) s.String(t);
    };
    list(test.GetAllowAnyWafer() != 0, test.GetWaferPartNums());
    list(test.GetAllowAnySerialNum() != 0, test.GetWaferSerialNums());
    // This list sends a count of 0 when any module is allowed, not the marker used by the two
    // lists above.
    if (anyModule) {
      s.Long(0);
    } else {
      s.Long(uint32_t(rows.size()));
      for (int32_t row : rows) {
        s.String(pairs[size_t(row)].systemName);
        s.String(pairs[size_t(row)].moduleName);
      }
    }
    s.Long(uint32_t(test.GetScanPeriod()));
  });
}

// Presents an ohm file as a wafer with one sensor per value, so the wafer encoders can send it.
// The same ownership rule holds as in DecodeWaferSpec: `*wafer` must be zeroed or valid, and is
// replaced only on success.
int OhmToWaferRecord(const desktop::OhmFileRecord& ohm, WaferRecord* wafer) {
  if (wafer == nullptr) return kRecordMalformed;
  WaferRecord w{};
  // This part number is the one ConfigurationKind maps to the fixture kind.
  w.partNumber = CopyText("CALFIXTURE");
  w.waferId = CopyText(ohm.id);
  w.fileName = CopyText(ohm.fileName);
  // Empty texts are allocated rather than left null, because the check below takes null for a lack
  // of memory.
  w.description = CopyText("");
  w.serialNumber = CopyText("");
  w.formFactorCode = CopyText("");
  w.buildCode = CopyText("");
  bool ok = w.partNumber && w.waferId && w.fileName && w.description && w.serialNumber && w.formFactorCode &&
            w.buildCode;
  if (ok && !ohm.values.empty()) {
    w.sensors = static_cast<SensorRecord*>(std::calloc(ohm.values.size(), sizeof(SensorRecord)));
    ok = w.sensors != nullptr;
    // Set before the slots are filled, so that a failure halfway lets the release see the whole
    // array; slots not reached are still zeroed.
    if (ok) w.sensorCount = int(ohm.values.size());
    for (size_t i = 0; ok && i < ohm.values.size(); ++i) {
      SensorRecord& s = w.sensors[i];
      s.name = CopyText("");
      s.type = CopyText("");
      s.coefficients = static_cast<double*>(std::malloc(sizeof(double)));
      ok = s.name && s.type && s.coefficients;
      if (!ok) break;
      s.pin = int(i);
      s.acquire = 1;
      s.coefficientCount = 1;
      // The value becomes the sensor's single coefficient, and the pin is its position in the
      // file.
      s.coefficients[0] = ohm.values[i];
    }
  }
  if (!ok) {
    ReleaseWafer(&w);
    return kRecordNoMemory;
  }
  ReleaseWafer(wafer);
  *wafer = w;
  return kRecordOk;
}

// Copies everything into strings and vectors, so the result does not depend on the wafer's
// lifetime. Slots whose sensor has not arrived give channels with empty names, and channels that
// are not acquired are kept with their flag off. An allocation failure leaves here as an
// exception.
SerialDatalogWafer SerialDatalogWaferOf(const WaferRecord& wafer) {
  SerialDatalogWafer w;
  w.configurationType = uint32_t(wafer.unused);
  w.radiusOrX = wafer.radiusOrX;
  w.flatCenter = wafer.flatCentre;
  w.widthOrY = wafer.widthOrY;
  w.style = uint32_t(wafer.style);
  w.formFactorCode = Text(wafer.formFactorCode);
  w.partNumber = Text(wafer.partNumber);
  w.serialNumber = Text(wafer.serialNumber);
  w.waferId = Text(wafer.waferId);
  if (wafer.sensors != nullptr) {
    for (int i = 0; i < wafer.sensorCount; ++i) {
      const SensorRecord& s = wafer.sensors[i];
      SerialDatalogChannel c;
      c.name = Text(s.name);
      c.typeText = Text(s.type);
      c.method = s.method;
      c.acquire = s.acquire != 0;
      c.radius = s.radius;
      c.theta = s.theta;
      c.thetaText = s.thetaText;
      w.channels.push_back(std::move(c));
    }
  }
  return w;
}

// ---------------------------------------------------------------------------------------------
// Output files

uint32_t WriteCalCheckHeader(platform::File& file) {
  try {
    return HeaderIntoEmptyFile(file, CalCheckHeaderText());
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

// Writes at the file's current position, which WriteCalCheckHeader leaves at the end.
uint32_t WriteCalCheckLine(platform::File& file, const SerialCalCheck& c) {
  try {
    std::string line = c.checkDate + '\t' + c.checkTime + '\t' + c.lastCalDate + '\t' + c.lastCalTime + '\t' +
                       c.moduleSerialNumber + '\t' + c.calPackSerialNumber;
    // Standards and readings pair by index; never past the shorter list.
    const size_t pairs = std::min(c.standards.size(), c.readings.size());
    // The third number is the reading minus the standard: 100 and 100.25 print as 100.000000,
    // 100.250000 and 0.250000.
    for (size_t i = 0; i < pairs; ++i)
      line += platform::FormatC("\t%f\t%f\t%f", c.standards[i], c.readings[i], c.readings[i] - c.standards[i]);
    line += "\r\n";
    return file.Write(line.data(), line.size());
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

uint32_t WriteTestResultHeader(platform::File& file) {
  try {
    return HeaderIntoEmptyFile(file, kTestResultHeader);
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

uint32_t WriteTestResultLine(platform::File& file, const SerialTestResult& t) {
  try {
    // The arguments must follow the format one for one. The int32_t values are cast to long
    // because %ld expects long, whose width differs between platforms.
    const std::string line = platform::FormatC(
        "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%lf\t%ld\t%ld\t%lf\t%lf\t%lf\t%s\t%lf\t%lf\t%s\t%d\r", t.date.c_str(),
        t.time.c_str(), t.systemSet.c_str(), t.systemUnit.c_str(), t.operatorName.c_str(), t.test.c_str(),
        t.process.c_str(), t.moduleId.c_str(), t.waferSerialNumber.c_str(), t.setpoint, long(t.settlingTime),
        long(t.averagingPeriod), t.meanHighLimit, t.mean, t.meanLowLimit, PassFail(t.meanPassed), t.range,
        t.rangeLimit, PassFail(t.rangePassed), int(t.scanPeriod));
    return file.Write(line.data(), line.size());
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

}  // namespace v2link
