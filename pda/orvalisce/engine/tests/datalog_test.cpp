// Datalog writer and handheld reader: files compared byte for byte with logs built here from the
// layout, read back field by field, renamed, cut short, damaged and written to a full disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "allocation_fixture.h"
#include "engine/datalog.h"
#include "engine/datalog_reader.h"
#include "environment_guard.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "wait_until.h"

namespace datalog_test {

namespace fs = std::filesystem;
using namespace engine;


namespace {

// ---- Logs built from the layout -----------------------------------------------------------------

struct Bytes {
  // Bytes are appended in file order, so size() is also the file offset of whatever is added next.
  // BuildHeader relies on this when it records positions such as extensionAt.
  std::vector<uint8_t> b;
  // Shifts the value out low byte first, so the expected bytes are little-endian on a host of
  // either byte order. For example 500 (0x1F4) becomes F4 01 00 00.
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  // Stores the bit pattern rather than a converted value, so the marker kOff passes through
  // unchanged.
  void f32(float f) { u32(std::bit_cast<uint32_t>(f)); }
  // A text is a byte count followed by that many Latin-1 bytes, with no terminator. "REF" takes
  // seven bytes and an empty text is just a zero count of four bytes.
  void str(const std::string& latin1) {
    u32(uint32_t(latin1.size()));
    b.insert(b.end(), latin1.begin(), latin1.end());
  }
  size_t size() const { return b.size(); }
};

// One sensor as both the writer's description and the expected bytes see it. The method number
// also decides, through HasTc, whether the log gets a reference column.
struct SensorSpec {
  std::string name;  // Latin-1
  int32_t method;
  double radius, theta;
  int32_t thetaText;
};

// The common input of Describe, which feeds the writer, and of BuildHeader, which builds the
// expected bytes. A field added here has to go into both, or the byte comparison no longer covers
// it. Texts hold one byte per character, so their size() is also their length in the file.
struct LogSpec {
  std::vector<SensorSpec> sensors;
  uint32_t period = 500;
  double radius = 0, flat = 0, width = 0;
  uint32_t style = 0;
  std::string formFactor, part, serial, waferId, moduleSerial, firmware, modulePart, adapterId;
  uint32_t vCal = 0, rCal = 0, aCal = 0;
};

// A log with thermocouples (so with the reference column) and one RTD among them.
LogSpec ThermocoupleSpec() {
  // Methods 1 and 7 fall in the range HasTc accepts and 9 does not, so a mixed list still gets the
  // reference column. The name with \xFC, the negative angle and the negative thetaText check
  // characters above ASCII and signed fields.
  LogSpec s;
  s.sensors = {{"TC 1", 1, 0.0, 0.0, 0}, {"Mitte \xFC", 9, 50.5, 90.0, 3}, {"TC 3", 7, 100.25, -45.5, -2}};
  s.period = 500;
  s.radius = 150.0;
  s.flat = 270.0;
  s.width = 57.5;
  s.style = 1;
  s.formFactor = "FF300";
  s.part = "KW-300-11";
  s.serial = "S12345";
  s.waferId = "0123456789AB";
  s.moduleSerial = "K0001234";
  s.firmware = "FW 5.01";
  s.modulePart = "KM-0434-001";
  s.adapterId = "ABCDEF012345";
  s.vCal = 3'700'000'000u;
  s.rCal = 3'600'000'000u;
  s.aCal = 0;
  return s;
}

// Resistance sensors only: no reference column.
LogSpec ResistanceSpec() {
  // Method 8 is the first number above the range HasTc accepts, so this list has no reference
  // column: 2 sensors + 7 calculated columns = 9. The texts left unset are written as bare zero
  // counts.
  LogSpec s;
  s.sensors = {{"R1", 8, 10.0, 0.0, 0}, {"R2", 12, 20.0, 180.0, 1}};
  s.period = 250;
  s.radius = 100.0;
  s.style = 0;
  s.part = "RW-200";
  return s;
}

std::u16string W(const std::string& latin1) { return platform::Widen(latin1); }

// Turns a spec into the writer's input. Radius and angle stay doubles here; BuildHeader narrows
// them to float, so the byte comparison also checks the writer's narrowing.
DatalogDescription Describe(const LogSpec& s) {
  DatalogDescription d;
  d.sampleIntervalMs = s.period;
  for (const SensorSpec& x : s.sensors) d.sensors.push_back({W(x.name), x.method, x.radius, x.theta, x.thetaText});
  d.waferRadiusOrX = s.radius;
  d.waferFlatCenter = s.flat;
  d.waferWidthOrY = s.width;
  d.waferStyle = s.style;
  d.formFactorCode = W(s.formFactor);
  d.partNumber = W(s.part);
  d.serialNumber = W(s.serial);
  d.waferId = W(s.waferId);
  d.moduleSerialNumber = W(s.moduleSerial);
  d.moduleFirmware = W(s.firmware);
  d.modulePartNumber = W(s.modulePart);
  d.voltageCalDate = s.vCal;
  d.resistanceCalDate = s.rCal;
  d.adapterCalDate = s.aCal;
  d.adapterId = W(s.adapterId);
  return d;
}

// A single method from 0 to 7 is enough to give the whole log a REF column, which shifts the
// sensor columns by one. BuildHeader, AppendRow and ExpectRows all ask this function, so they
// agree on the row's shape. A negative method does not count.
bool HasTc(const LogSpec& s) {
  for (const auto& x : s.sensors)
    if (x.method >= 0 && x.method <= 7) return true;
  return false;
}

// The expected bytes together with the positions that tests need for cutting or damaging a log at
// a chosen field.
struct Golden {
  Bytes bytes;
  uint32_t dataOffset = 0;
  uint32_t afterColumnCount = 0;  // file position just after the column count
  uint32_t extensionAt = 0;       // the extension block: where this build's header ends
  // Counts the values in a row without the leading time word, so a row takes (columns + 1) * 4
  // bytes: 48 for 11 columns.
  uint32_t columns = 0;
};

// Everything up to the first row, straight from the layout.
Golden BuildHeader(const LogSpec& s, const std::string& name, const std::string& comment, const std::string& op,
                   uint64_t localFileTime, uint32_t utc1904) {
  // The file starts with four offset words (name, comment, header, data), so the name's count is
  // at 16. With the 19-character stamp name and the comment "c", the name ends at 16 + 4 + 19 =
  // 39, where the comment starts, and the header follows at 39 + 4 + 1 = 44.
  Golden g;
  Bytes& b = g.bytes;
  const bool ref = HasTc(s);
  const uint32_t S = uint32_t(s.sensors.size());
  // The seven extra columns are the six statistics and Window. Three sensors with a reference
  // column give 3 + 1 + 7 = 11.
  g.columns = S + (ref ? 1 : 0) + 7;
  b.u32(16);
  b.u32(uint32_t(20 + name.size()));
  b.u32(uint32_t(24 + name.size() + comment.size()));
  b.u32(0);  // patched below
  b.str(name);
  b.str(comment);
  // The 64-bit local start time goes out as two words, low half first.
  b.u32(uint32_t(localFileTime));
  b.u32(uint32_t(localFileTime >> 32));
  b.u32(s.period);
  b.str(op);
  b.u32(g.columns);
  g.afterColumnCount = uint32_t(b.size());
  if (ref) {
    b.str("REF");
    b.str("C");
    b.u32(0);
  }
  for (const auto& x : s.sensors) {
    b.str(x.name);
    b.str("C");
    b.u32(0);
  }
  for (const char* st : {"Min", "Max", "Mean", "Range", "AvgMean", "AvgRng"}) {
    b.str(st);
    b.str("C");
    b.u32(0);
  }
  b.str("Window");
  b.str("");
  b.u32(10);
  // Column numbers here are word positions in a row. Word 0 is the time, so the first sensor is
  // word 1, or word 2 when REF sits between them.
  const uint32_t first = ref ? 2 : 1;
  b.u32(first);
  b.u32(S);
  // Three pairs of first column and count: analog aux, digital aux and calculated. The two aux
  // groups are empty but still carry the position just past the sensors, so all three start at
  // first + S.
  for (uint32_t w : {first + S, 0u, first + S, 0u, first + S, 7u}) b.u32(w);
  for (const auto& x : s.sensors) {
    b.f32(float(x.radius));
    b.f32(float(x.theta));
    b.u32(uint32_t(x.thetaText));
  }
  b.f32(float(s.radius));
  b.f32(float(s.flat));
  b.f32(float(s.width));
  b.u32(s.style);
  for (const std::string* t : {&s.formFactor, &s.part, &s.serial, &s.waferId, &s.moduleSerial}) b.str(*t);
  // ReadHeader succeeds in reading its fields once the file reaches this point.
  // LogCutAtEveryLength uses it to tell a cut inside a field, which gives an end-of-file code,
  // from a cut in the block below, which gives an outside-data code.
  g.extensionAt = uint32_t(b.size());
  b.u32(0x566C7472);
  b.u32(0x02000000);
  b.str(s.firmware);
  b.str(s.modulePart);
  b.u32(s.vCal);
  b.u32(s.rCal);
  b.u32(s.aCal);
  b.str("");
  b.str(s.adapterId);
  b.u32(utc1904);
  // The texts have varying lengths, so the data offset is known only now. It replaces the zero
  // written as the fourth word, at byte 12.
  g.dataOffset = uint32_t(b.size());
  for (int i = 0; i < 4; ++i) b.b[12 + i] = uint8_t(g.dataOffset >> (8 * i));
  return g;
}

// elapsed is the session time handed to the writer. The time stored in the file is counted from
// the log's first row, so it is worked out separately in Expected.
struct RowSpec {
  uint32_t elapsed;
  std::vector<float> values;
  float ref;
  DatalogRowStats stats;
};

// Takes the stored time as its own argument because it differs from r.elapsed. Word order is time,
// REF if present, sensors, then the seven calculated values: 12 words for the thermocouple spec
// and 10 for the resistance spec. r.values must hold at least one value per sensor.
void AppendRow(Bytes& b, const LogSpec& s, uint32_t time, const RowSpec& r) {
  b.u32(time);
  if (HasTc(s)) b.f32(r.ref);
  for (size_t i = 0; i < s.sensors.size(); ++i) b.f32(r.values[i]);
  for (float f : {r.stats.min, r.stats.max, r.stats.mean, r.stats.range, r.stats.meanOfMeans, r.stats.meanOfRanges,
                  r.stats.windowSeconds})
    b.f32(f);
}

// All bits set is a NaN, which compares unequal even to itself. Values that may hold it have to be
// compared with SameBits.
const float kOff = std::bit_cast<float>(0xFFFFFFFFu);

// Sensor 1 reads kOff in odd rows, so a series mixes numbers and markers. Other values are 20 + r
// + 0.25 * i, for instance 22.5 for sensor 2 in row 2, which makes a swapped row or column show
// up.
std::vector<RowSpec> SomeRows(const LogSpec& s, uint32_t count, uint32_t firstElapsed) {
  std::vector<RowSpec> rows;
  for (uint32_t r = 0; r < count; ++r) {
    RowSpec row;
    row.elapsed = firstElapsed + r * s.period;
    for (size_t i = 0; i < s.sensors.size(); ++i) row.values.push_back(i == 1 && r % 2 ? kOff : 20.0f + r + 0.25f * i);
    row.ref = 24.5f + 0.01f * r;
    // These statistics are made up and do not follow from the row's values. A comparison therefore
    // passes only if they are stored as given.
    row.stats = {19.0f + r, 21.0f + r, 20.0f + r, 2.0f, 20.5f, 1.5f, 0.5f * (r + 1)};
    rows.push_back(row);
  }
  return rows;
}

// A file that cannot be opened gives an empty vector, so a missing log shows up as a size
// difference in the caller.
std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so writing a shorter damaged copy over a log leaves no tail of the longer one.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Reads a little-endian word, the counterpart of Bytes::u32. There is no bounds check: four bytes
// must exist from `at` on, so callers check the size first or use a log known to be whole.
uint32_t GetWord(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Compares bit patterns, so kOff equals itself, which == on floats would deny.
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// ---- The clock: 2024-03-05 00:08:09 UTC, 09:08:09 in the fixture's time zone (UTC+9) -----------------

constexpr int64_t kUnixStart = 1709597289;  // 2024-03-05T00:08:09Z
// Must match the zone string set in SetUp, since LocalFileTimeValue and kStampName both depend on
// it.
constexpr int64_t kZoneSeconds = 9 * 3600;
// FILETIME counts 100 ns steps from 1601; this is its value at the start of 1970, which is why
// seconds are multiplied by 10,000,000 below.
constexpr uint64_t kFt1970 = 116444736000000000ull;
// 66 years with 17 leap days are 24,107 days, times 86,400 seconds.
constexpr int64_t kSeconds1904To1970 = 2082844800;

platform::FileTime UtcFileTime(int64_t unixSeconds) {
  return platform::FileTime::FromValue(kFt1970 + uint64_t(unixSeconds) * 10000000ull);
}
// The log's start time is local, unlike the UTC stamp at the end of the header, so the nine hours
// are added before the conversion.
uint64_t LocalFileTimeValue(int64_t unixSeconds) { return kFt1970 + uint64_t(unixSeconds + kZoneSeconds) * 10000000ull; }
// For kUnixStart the sum is 3,792,442,089, which still fits the unsigned 32-bit word but would not
// fit a signed one.
uint32_t Utc1904(int64_t unixSeconds) { return uint32_t(unixSeconds + kSeconds1904To1970); }
// kUnixStart in local time: 00:08:09 UTC plus nine hours is 09:08:09. If the start time or the
// zone changes, this name must change with them.
const std::string kStampName = "20240305_090809.log";

struct Notice {
  DatalogNotice what;
  uint32_t code;
};

// Gives each test its own device root and a fixed time zone, and collects the writer's notices.
// WriteLog produces a file through the writer, Expected builds the same file from the layout, and
// the tests compare the two or feed damaged copies to the reader.
class DatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In POSIX zone strings the sign is reversed: "JST-9" lies nine hours east of UTC. It is set
    // before any writer exists because file names and start times are local.
    zone_.emplace("JST-9");
    // The process ID and the test's name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("orvalis-datalog-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process ID and test name may have left. A leftover
    // log would make the writer pick a numbered name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "Storage Card" / "Orvalis" / "Logs");
    // Device paths such as \Storage Card\... resolve below this folder from here on, so OpenFile
    // and LogsDir reach the same files.
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
  }
  void TearDown() override {
    fs::remove_all(root_);
    deviceRoot_.reset();
    zone_.reset();
  }

  fs::path LogsDir() const { return root_ / "Storage Card" / "Orvalis" / "Logs"; }
  static std::u16string LogsFolder() { return u"\\Storage Card\\Orvalis\\Logs\\"; }

  // The clock is frozen, so logs opened by one writer with the same prefix ask for the same name.
  // The callback stores into this fixture, so the writer must not outlive it.
  std::unique_ptr<CDatalogWriter> MakeWriter(int64_t unixSeconds = kUnixStart) {
    auto w = std::make_unique<CDatalogWriter>([this](DatalogNotice n, uint32_t c) { notices_.push_back({n, c}); });
    w->SetClock([unixSeconds] { return UtcFileTime(unixSeconds); });
    return w;
  }

  // Writes a log with the writer and returns its host path.
  fs::path WriteLog(const LogSpec& s, const std::vector<RowSpec>& rows, const std::string& prefix,
                    const std::string& comment, const std::string& op) {
    // The returned path assumes that the plain stamp name was free. A second call with the same
    // prefix in one test would get a numbered file, and the path would still point to the first.
    auto w = MakeWriter();
    EXPECT_EQ(w->OpenDatalog(Describe(s), W(prefix), W(comment), W(op), LogsFolder()), 0u);
    for (const RowSpec& r : rows) EXPECT_EQ(w->WriteDatalogRow(r.elapsed, r.values, r.ref, r.stats), 0u);
    w->CloseDatalog();
    return LogsDir() / (prefix + kStampName);
  }

  std::vector<uint8_t> Expected(const LogSpec& s, const std::vector<RowSpec>& rows, const std::string& name,
                                const std::string& comment, const std::string& op, Golden* out = nullptr) {
    // Builds the log the writer should have produced at kUnixStart. A caller that needs positions
    // as well as bytes passes `out`.
    Golden g = BuildHeader(s, name, comment, op, LocalFileTimeValue(kUnixStart), Utc1904(kUnixStart));
    // The first stored time is one scan period and later ones keep their distance from it. With a
    // period of 500, elapsed times 2000 and 2500 become 500 and 1000. With no rows the loop body
    // is not entered, so rows[0] is not touched.
    for (const RowSpec& r : rows) AppendRow(g.bytes, s, r.elapsed - rows[0].elapsed + s.period, r);
    if (out) *out = g;
    return g.bytes.b;
  }

  fs::path root_;
  std::optional<TimeZoneGuard> zone_;
  std::optional<EnvironmentGuard> deviceRoot_;
  std::vector<Notice> notices_;
};

// Reads every row of an open, header-read file one index at a time.
void ExpectRows(CWceDatalogFile& f, const COV3DataLogHeader& h, const LogSpec& s, const std::vector<RowSpec>& rows,
                uint32_t count) {
  // `rows` may hold more than `count` entries, so logs that lost their last rows can be checked
  // against the full list. The row count must match exactly. This assertion leaves just this
  // helper, and the calling test goes on.
  ASSERT_EQ(h.rowCount, count);
  std::vector<float> v(h.columnCount);
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t t = 0;
    ASSERT_EQ(f.ReadIndexedDataRows(r, v.data(), &t, 1), 0u) << "row " << r;
    EXPECT_EQ(t, rows[r].elapsed - rows[0].elapsed + s.period);
    size_t c = 0;
    // Values come back in column order without the time: REF first if there is one, then the
    // sensors, then the seven calculated values. The running index c follows that order.
    if (HasTc(s)) {
      EXPECT_TRUE(SameBits(v[c++], rows[r].ref));
    }
    for (size_t i = 0; i < s.sensors.size(); ++i) EXPECT_TRUE(SameBits(v[c++], rows[r].values[i])) << r << "/" << i;
    const DatalogRowStats& st = rows[r].stats;
    for (float x : {st.min, st.max, st.mean, st.range, st.meanOfMeans, st.meanOfRanges, st.windowSeconds})
      EXPECT_TRUE(SameBits(v[c++], x));
  }
}

}  // namespace

// ---- Writer: the bytes on disk ------------------------------------------------------------------

TEST_F(DatalogTest, WrittenLogsMatchTheLayoutByteForByte) {
  struct Case {
    const char* label;
    LogSpec spec;
    std::string prefix, comment, op;
    uint32_t columns, firstSensor, rowWords;
  } cases[] = {
      // Three sensors, thermocouples among them: REF, the three sensors, six statistics and Window.
      {"thermocouples", ThermocoupleSpec(), "Track A_Module 1_", "Chuck 3\r\nafter bake", "Operator \xE9", 11, 2, 12},
      // Resistance sensors only, empty comment: no reference column, K = S + 7, rows of S + 8 words.
      {"resistance", ResistanceSpec(), "", "", "Guest", 9, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    notices_.clear();
    // Starts at 2000 rather than at the period, so the comparison fails if the writer stores
    // elapsed times without rebasing them.
    const auto rows = SomeRows(c.spec, 4, 2000);
    const fs::path path = WriteLog(c.spec, rows, c.prefix, c.comment, c.op);
    Golden g;
    const auto expected = Expected(c.spec, rows, c.prefix + kStampName, c.comment, c.op, &g);
    const auto actual = ReadAll(path);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    EXPECT_TRUE(notices_.empty());
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(GetWord(actual, 8 + 0), 24 + (c.prefix + kStampName).size() + c.comment.size());
    // Rows are (K + 1) words and the first row holds the scan period.
    EXPECT_EQ((actual.size() - g.dataOffset) / rows.size(), c.rowWords * 4u);
    EXPECT_EQ(GetWord(actual, g.dataOffset), c.spec.period);
    EXPECT_EQ(GetWord(actual, g.dataOffset + c.rowWords * 4), 2 * c.spec.period);
    // The first sensor column and the aux words.
    const size_t first = g.afterColumnCount + [&] {
      // Walks the column table in the written file to find its end. An entry is two counted texts
      // (name, units) and a kind word, so the lengths have to be read one by one.
      size_t n = 0;
      for (size_t i = 0; i < c.columns; ++i) {
        n += 4 + GetWord(actual, g.afterColumnCount + n);
        n += 4 + GetWord(actual, g.afterColumnCount + n);
        n += 4;
      }
      return n;
    }();
    EXPECT_EQ(GetWord(actual, first), c.firstSensor);
    const uint32_t aux = c.firstSensor + uint32_t(c.spec.sensors.size());
    const uint32_t want[] = {aux, 0, aux, 0, aux, 7};
    // Skips two words, the first sensor column and the sensor count, to reach the three pairs of
    // first column and count.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(GetWord(actual, first + 8 + 4 * i), want[i]);
  }
}

TEST_F(DatalogTest, NamesFollowPrefixDateAndTimeAndNeverReplaceAFile) {
  const LogSpec s = ResistanceSpec();
  // Two logs opened within the same second, and a third over a file that someone else left there.
  WriteAll(LogsDir() / "P_20240305_090809_3.log", {'k', 'e', 'e', 'p'});
  auto w = MakeWriter();
  // The writer's clock stands still, so the three opens below ask for the same name. The first
  // gets it plain, the second gets _2, and the third skips the occupied _3 and gets _4.
  ASSERT_EQ(w->OpenDatalog(Describe(s), u"P_", u"one", u"op", LogsFolder()), 0u);
  EXPECT_EQ(w->GetDatalogPath(), LogsFolder() + u"P_20240305_090809.log");
  ASSERT_EQ(w->WriteDatalogRow(1000, std::vector<float>{1, 2}, 0, {}), 0u);
  w->CloseDatalog();
  // Kept to show after the later opens that a name collision did not touch the finished log.
  const auto firstBytes = ReadAll(LogsDir() / "P_20240305_090809.log");

  ASSERT_EQ(w->OpenDatalog(Describe(s), u"P_", u"two", u"op", LogsFolder()), 0u);
  EXPECT_EQ(w->GetDatalogPath(), LogsFolder() + u"P_20240305_090809_2.log");
  w->CloseDatalog();
  ASSERT_EQ(w->OpenDatalog(Describe(s), u"P_", u"three", u"op", LogsFolder()), 0u);
  EXPECT_EQ(w->GetDatalogPath(), LogsFolder() + u"P_20240305_090809_4.log");
  w->CloseDatalog();

  EXPECT_EQ(ReadAll(LogsDir() / "P_20240305_090809.log"), firstBytes);
  EXPECT_EQ(ReadAll(LogsDir() / "P_20240305_090809_3.log"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // Each log stores its own name and comment.
  for (auto [file, comment] : {std::pair{"P_20240305_090809_2.log", u"two"}, {"P_20240305_090809_4.log", u"three"}}) {
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenHostFile(LogsDir() / file, 0), 0u);
    char16_t name[64], text[64];
    ASSERT_EQ(f.GetFilenameAndComment(name, 64, text, 64), 0u);
    EXPECT_EQ(std::u16string(name), W(file));
    EXPECT_EQ(std::u16string(text), comment);
  }
  EXPECT_TRUE(notices_.empty());

  // Single-digit fields are padded; a folder given without its final separator still works.
  auto late = MakeWriter(kUnixStart + 86400 * 300 + 3600 * 14);  // 2024-12-30 23:08:09 local
  // 300 days and 14 hours after the start is 30 December, 23:08:09 local time. Here the folder has
  // no trailing separator, and the path must still come out the same as with one.
  ASSERT_EQ(late->OpenDatalog(Describe(s), u"", u"", u"op", u"\\Storage Card\\Orvalis\\Logs"), 0u);
  EXPECT_EQ(late->GetDatalogPath(), LogsFolder() + u"20241230_230809.log");
  late->CloseDatalog();
  EXPECT_TRUE(fs::exists(LogsDir() / "20241230_230809.log"));
}

TEST_F(DatalogTest, PrefixThatCouldLeaveTheFolderIsRefused) {
  // Covers both kinds of slash, the colon and a bare "..". Two dots are refused when they are the
  // whole prefix or stand before a separator; the next test shows that "..x_" is accepted.
  for (const char16_t* prefix : {u"../", u"..", u"a/b_", u"a\\b_", u"..\\..\\evil_", u"a:b_"}) {
    notices_.clear();
    auto w = MakeWriter();
    EXPECT_EQ(w->OpenDatalog(Describe(ResistanceSpec()), prefix, u"", u"op", LogsFolder()), platform::kErrInvalidName);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].what, DatalogNotice::CreateFailed);
    EXPECT_FALSE(w->IsLogging());
  }
  // Nothing was created anywhere under the device root.
  for (const auto& e : fs::recursive_directory_iterator(root_)) EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST_F(DatalogTest, PrefixWithDotsInsideANameMakesALog) {
  // Reserved characters of a module name become dots in its prefix ("A//B" gives "A..B_").
  for (const char16_t* prefix : {u"A..B_", u"Etch..2_", u"..x_"}) {
    auto w = MakeWriter();
    ASSERT_EQ(w->OpenDatalog(Describe(ResistanceSpec()), prefix, u"", u"op", LogsFolder()), 0u) << platform::ToUtf8(prefix);
    EXPECT_EQ(w->GetDatalogPath(), LogsFolder() + prefix + u"20240305_090809.log");
    w->CloseDatalog();
    EXPECT_TRUE(fs::exists(LogsDir() / (platform::ToUtf8(prefix) + "20240305_090809.log")));
  }
  EXPECT_TRUE(notices_.empty());
}

TEST_F(DatalogTest, CreateFailureIsReportedAndLeavesNoLog) {
  // The folder does not exist, so the open fails before there is any log. The returned code and
  // the code in the notice must agree.
  auto w = MakeWriter();
  EXPECT_EQ(w->OpenDatalog(Describe(ResistanceSpec()), u"", u"", u"op", u"\\Storage Card\\Missing\\"),
            platform::kErrPathNotFound);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].what, DatalogNotice::CreateFailed);
  EXPECT_EQ(notices_[0].code, platform::kErrPathNotFound);
  EXPECT_EQ(w->IsLogging(), 0);
  // Rows without an open log are ignored.
  EXPECT_EQ(w->WriteDatalogRow(500, std::vector<float>{1, 2}, 0, {}), 0u);
  EXPECT_EQ(w->GetLoggedRowCount(), 0u);
}

TEST_F(DatalogTest, RowCountTimeBaseAndClose) {
  const LogSpec s = ThermocoupleSpec();
  // Follows one log from open to close. A refused row leaves the count at 0, and closing resets
  // the count to 0, so the number of rows has to be read before CloseDatalog.
  auto w = MakeWriter();
  ASSERT_EQ(w->OpenDatalog(Describe(s), u"", u"c", u"op", LogsFolder()), 0u);
  EXPECT_EQ(w->IsLogging(), 1);
  // Too few values is refused without touching the file.
  EXPECT_EQ(w->WriteDatalogRow(7000, std::vector<float>{1, 2}, 0, {}), platform::kErrInvalidParameter);
  EXPECT_EQ(w->GetLoggedRowCount(), 0u);
  const std::vector<float> v{1, 2, 3};
  // The gap of 1500 before the third row must survive: the stored times are 500, 1000 and 2500,
  // which shows that they follow the elapsed time and not the row number.
  for (uint32_t e : {7000u, 7500u, 9000u}) ASSERT_EQ(w->WriteDatalogRow(e, v, 25, {}), 0u);
  EXPECT_EQ(w->GetLoggedRowCount(), 3u);
  w->CloseDatalog();
  EXPECT_EQ(w->IsLogging(), 0);
  EXPECT_EQ(w->GetLoggedRowCount(), 0u);
  w->CloseDatalog();  // nothing open: nothing happens

  CWceDatalogFile f;
  COV3DataLogHeader h;
  // The writer still knows the path after closing, so a caller can open the finished log with it.
  ASSERT_EQ(f.OpenFile(w->GetDatalogPath(), 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  // Several rows come back packed one after another, columnCount values each, while their times go
  // to a separate array.
  std::vector<float> values(3 * h.columnCount);
  uint32_t times[3];
  ASSERT_EQ(f.ReadIndexedDataRows(0, values.data(), times, 3), 0u);
  EXPECT_EQ(times[0], 500u);   // the scan period
  EXPECT_EQ(times[1], 1000u);  // advances with the scans
  EXPECT_EQ(times[2], 2500u);
}

TEST_F(DatalogTest, OpeningAgainClosesTheFirstLogWhole) {
  const LogSpec s = ResistanceSpec();
  auto w = MakeWriter();
  ASSERT_EQ(w->OpenDatalog(Describe(s), u"A_", u"", u"op", LogsFolder()), 0u);
  ASSERT_EQ(w->WriteDatalogRow(250, std::vector<float>{1, 2}, 0, {}), 0u);
  // No close in between: the second open must finish the first log itself. Both files then have to
  // read back with exactly one row.
  ASSERT_EQ(w->OpenDatalog(Describe(s), u"B_", u"", u"op", LogsFolder()), 0u);
  ASSERT_EQ(w->WriteDatalogRow(250, std::vector<float>{3, 4}, 0, {}), 0u);
  w->CloseDatalog();
  for (const char* name : {"A_", "B_"}) {
    CWceDatalogFile f;
    COV3DataLogHeader h;
    ASSERT_EQ(f.OpenHostFile(LogsDir() / (std::string(name) + kStampName), 0), 0u);
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    EXPECT_EQ(h.rowCount, 1u);
  }
}

// ---- Reader: fields --------------------------------------------------------------------------------

TEST_F(DatalogTest, HeaderReadsBackFieldForField) {
  for (const LogSpec& s : {ThermocoupleSpec(), ResistanceSpec()}) {
    const bool tc = HasTc(s);
    SCOPED_TRACE(tc ? "thermocouples" : "resistance");
    const auto rows = SomeRows(s, 5, 1000);
    const std::string prefix = tc ? "TC_" : "RTD_";
    const fs::path path = WriteLog(s, rows, prefix, "a comment", "Op \xE9");
    const uint64_t size = fs::file_size(path);

    CWceDatalogFile f;
    COV3DataLogHeader h;
    ASSERT_EQ(f.OpenFile(LogsFolder() + W(prefix + kStampName), 0), 0u);
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    EXPECT_EQ(h.referenceColumn, tc ? 1 : 0);
    EXPECT_EQ(h.rowCount, 5u);
    EXPECT_EQ(h.operatorName, W("Op \xE9"));
    EXPECT_EQ(h.startTime.Value(), LocalFileTimeValue(kUnixStart));
    EXPECT_EQ(h.sampleInterval, s.period);
    const uint32_t S = uint32_t(s.sensors.size());
    const uint32_t first = tc ? 2 : 1;
    EXPECT_EQ(h.firstSensorColumn, first);
    EXPECT_EQ(h.nSensors, S);
    EXPECT_EQ(h.firstAnalogAux, first + S);
    EXPECT_EQ(h.nAnalogAux, 0u);
    EXPECT_EQ(h.firstDigitalAux, first + S);
    EXPECT_EQ(h.nDigitalAux, 0u);
    EXPECT_EQ(h.firstCalculated, first + S);
    EXPECT_EQ(h.nCalculated, 7u);
    EXPECT_EQ(h.fileSize, size);
    ASSERT_EQ(h.columnCount, S + (tc ? 1 : 0) + 7);
    ASSERT_EQ(h.columns.size(), h.columnCount);
    std::vector<std::string> names;
    if (tc) names.push_back("REF");
    for (const auto& x : s.sensors) names.push_back(x.name);
    for (const char* n : {"Min", "Max", "Mean", "Range", "AvgMean", "AvgRng", "Window"}) names.push_back(n);
    for (size_t i = 0; i < names.size(); ++i) {
      // Window is the last column and the exception: it has no units and has kind 10, whereas the
      // others have "C" and kind 0.
      EXPECT_EQ(h.columns[i].name, W(names[i]));
      EXPECT_EQ(h.columns[i].units, i + 1 == names.size() ? u"" : u"C");
      EXPECT_EQ(h.columns[i].kind, i + 1 == names.size() ? 10u : 0u);
    }
    ASSERT_EQ(h.sensors.size(), S);
    for (size_t i = 0; i < S; ++i) {
      // The file holds floats, so the expected double is narrowed before comparing.
      EXPECT_EQ(h.sensors[i].radius, float(s.sensors[i].radius));
      EXPECT_EQ(h.sensors[i].theta, float(s.sensors[i].theta));
      EXPECT_EQ(h.sensors[i].thetaText, s.sensors[i].thetaText);
    }
    EXPECT_EQ(h.waferRadiusOrX, float(s.radius));
    EXPECT_EQ(h.waferFlatCenter, float(s.flat));
    EXPECT_EQ(h.waferWidthOrY, float(s.width));
    EXPECT_EQ(h.waferStyle, s.style);
    EXPECT_EQ(h.formFactorCode, W(s.formFactor));
    EXPECT_EQ(h.waferType, W(s.part));
    EXPECT_EQ(h.waferSerialNumber, W(s.serial));
    EXPECT_EQ(h.waferId, W(s.waferId));
    EXPECT_EQ(h.moduleSerialNumber, W(s.moduleSerial));
    ExpectRows(f, h, s, rows, 5);

    uint32_t nameLength = 0, commentLength = 0;
    ASSERT_EQ(f.GetFilenameAndCommentLengths(&nameLength, &commentLength), 0u);
    EXPECT_EQ(nameLength, (prefix + kStampName).size());
    EXPECT_EQ(commentLength, 9u);
  }
}

TEST_F(DatalogTest, RowsByIndexAtTheEnd) {
  const LogSpec s = ThermocoupleSpec();
  const auto rows = SomeRows(s, 6, 500);
  const fs::path path = WriteLog(s, rows, "", "", "op");
  CWceDatalogFile f;
  COV3DataLogHeader h;
  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  std::vector<float> v(2 * h.columnCount);
  uint32_t t[2] = {};
  EXPECT_EQ(f.ReadIndexedDataRows(5, v.data(), t, 1), 0u);
  EXPECT_EQ(t[0], 6 * s.period);
  // A start row that exists with too large a count gives one code, and a start row past the end
  // gives another, so a caller can tell the two apart.
  EXPECT_EQ(f.ReadIndexedDataRows(5, v.data(), t, 2), DTLG_ERR_TOO_FEW_ROWS);
  EXPECT_EQ(f.ReadIndexedDataRows(6, v.data(), t, 1), DTLG_ERR_ROW_INDEX);
  EXPECT_EQ(f.ReadIndexedDataRows(0xFFFFFFFFu, v.data(), t, 1), DTLG_ERR_ROW_INDEX);
  // 1 + 0xFFFFFFFF wraps to 0 in 32 bits. A range check that added the two would accept this
  // request.
  EXPECT_EQ(f.ReadIndexedDataRows(1, v.data(), t, 0xFFFFFFFFu), DTLG_ERR_TOO_FEW_ROWS);
  EXPECT_EQ(f.SeekToDataRow(6), DTLG_ERR_ROW_INDEX);
  // Just after the last row the position is past the data.
  ASSERT_EQ(f.ReadIndexedDataRows(5, v.data(), t, 1), 0u);
  EXPECT_EQ(f.GetFilePointer(), fs::file_size(path));
  EXPECT_EQ(f.ReadDataRows(v.data(), t, 1), DTLG_ERR_OUTSIDE_DATA);
  // Before the data, too.
  ASSERT_EQ(f.SeekToDataRow(0), 0u);
  // Sequential reading goes on from the position set by the seek, so these are rows 0 and 1 and
  // the second time is two periods.
  EXPECT_EQ(f.ReadDataRows(v.data(), t, 2), 0u);
  EXPECT_EQ(t[1], 2 * s.period);
}

TEST_F(DatalogTest, PartialLastRowIsIgnored) {
  const LogSpec s = ResistanceSpec();
  const auto rows = SomeRows(s, 3, 250);
  const fs::path path = WriteLog(s, rows, "", "", "op");
  auto bytes = ReadAll(path);
  // 39 is the largest remainder that is not yet a row. The bytes are left over after dividing by
  // the row size, so the row count stays at 3. Compare RowsByIndexAtTheEnd, where no bytes follow
  // the last row and a further sequential read gives the outside-data code instead.
  for (uint8_t extra : {1, 4, 39}) {  // a row is 40 bytes
    SCOPED_TRACE(int(extra));
    auto cut = bytes;
    cut.insert(cut.end(), extra, 0x5A);
    WriteAll(path, cut);
    CWceDatalogFile f;
    COV3DataLogHeader h;
    ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    ExpectRows(f, h, s, rows, 3);
    std::vector<float> v(h.columnCount);
    uint32_t t = 0;
    EXPECT_EQ(f.ReadIndexedDataRows(3, v.data(), &t, 1), DTLG_ERR_ROW_INDEX);
    // Reading on from the end of the whole rows finds no whole row.
    EXPECT_EQ(f.ReadDataRows(v.data(), &t, 1), DTLG_ERR_TOO_FEW_ROWS);
  }
}

// A log cut short anywhere: inside the offsets, the header, at every row boundary and inside rows.
TEST_F(DatalogTest, LogCutAtEveryLength) {
  const LogSpec s = ThermocoupleSpec();
  const auto rows = SomeRows(s, 4, 500);
  const fs::path path = WriteLog(s, rows, "T_", "cmt", "op");
  Golden g;
  const auto full = Expected(s, rows, "T_" + kStampName, "cmt", "op", &g);
  ASSERT_EQ(ReadAll(path), full);
  // 11 columns and the time word make 48 bytes.
  const uint32_t rowSize = (g.columns + 1) * 4;
  const fs::path cutPath = LogsDir() / "cut.log";
  const size_t nameLength = ("T_" + kStampName).size();
  // Runs up to and including the full length, so the last pass checks the undamaged log too.
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    WriteAll(cutPath, std::vector<uint8_t>(full.begin(), full.begin() + length));
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenHostFile(cutPath, 0), 0u);
    uint32_t n = 0, c = 0;
    const uint32_t lengths = f.GetFilenameAndCommentLengths(&n, &c);
    // The texts must be there, not just their counts. The name ends at 16 + 4 + 21 = 41 and the
    // comment "cmt" at 41 + 4 + 3 = 48, so 48 bytes is the shortest cut that succeeds.
    EXPECT_EQ(lengths, length >= 20 + nameLength + 4 + 3 ? 0u : platform::kErrHandleEof);
    COV3DataLogHeader h;
    const uint32_t r = f.ReadHeader(&h);
    std::vector<float> v(g.columns);
    uint32_t t = 0;
    if (length < g.extensionAt) {
      // Cut inside a field (the column table among them): the read of that field fails.
      EXPECT_EQ(r, platform::kErrHandleEof);
      EXPECT_EQ(f.ReadIndexedDataRows(0, v.data(), &t, 1), DTLG_ERR_HEADER_NOT_READ);
    } else if (length < g.dataOffset) {
      // Every field this build reads is whole, but the data would start past the end of the file.
      EXPECT_EQ(r, DTLG_ERR_OUTSIDE_DATA);
      EXPECT_EQ(f.ReadIndexedDataRows(0, v.data(), &t, 1), DTLG_ERR_HEADER_NOT_READ);
    } else {
      ASSERT_EQ(r, 0u);
      // The division drops a row that was cut. With 100 bytes after the data offset, 100 / 48
      // gives 2 whole rows.
      const uint32_t whole = uint32_t((length - g.dataOffset) / rowSize);
      ExpectRows(f, h, s, rows, whole);
      EXPECT_EQ(f.ReadIndexedDataRows(whole, v.data(), &t, 1), DTLG_ERR_ROW_INDEX);
    }
  }
}

// ---- Reader: damaged logs ----------------------------------------------------------------------------

TEST_F(DatalogTest, DamagedFieldsGiveCodesNotCrashes) {
  const LogSpec s = ThermocoupleSpec();
  const auto rows = SomeRows(s, 3, 500);
  const fs::path path = WriteLog(s, rows, "", "comment", "op");
  Golden g;
  const auto good = Expected(s, rows, kStampName, "comment", "op", &g);
  ASSERT_EQ(ReadAll(path), good);
  const uint32_t rowSize = (g.columns + 1) * 4;
  // The third offset word. Header fields are found through it and not by walking over name and
  // comment, which is why a damaged name count still lets the header read.
  const uint32_t headerOffset = GetWord(good, 8);
  // The operator text follows the 8-byte start time and the 4-byte scan period.
  const uint32_t operatorAt = headerOffset + 12;
  // Walks the column table as the reader must, then skips the word with the first sensor column;
  // the sensor count comes right after it.
  const uint32_t sensorCountAt = [&] {
    size_t at = g.afterColumnCount;
    for (uint32_t i = 0; i < g.columns; ++i) {
      at += 4 + GetWord(good, at);
      at += 4 + GetWord(good, at);
      at += 4;
    }
    return uint32_t(at + 4);
  }();
  const uint32_t size = uint32_t(good.size());

  // Each case overwrites one 32-bit word of a good log. The two calls have separate expected
  // results because they read different parts: a bad name count stops the lengths but not the
  // header, and a bad operator count does the reverse.
  struct Case {
    const char* label;
    uint32_t at, value;
    uint32_t lengths;  // result of GetFilenameAndCommentLengths
    uint32_t header;   // result of ReadHeader
    uint32_t rowCount; // when the header reads
  } cases[] = {
      {"name count past the end", 16, 0xFFFFFFF0u, platform::kErrHandleEof, 0, 3},
      // The comment now lies "behind" the data, the name ahead of it: the data would end before it
      // starts.
      {"comment offset past the end", 4, 0x7FFFFFFFu, platform::kErrHandleEof, DTLG_ERR_OUTSIDE_DATA, 0},
      {"header offset past the end", 8, size + 100, 0, platform::kErrHandleEof, 0},
      {"header offset beyond 4 GiB arithmetic", 8, 0xFFFFFFFFu, 0, platform::kErrHandleEof, 0},
      {"operator count past the end", operatorAt, 0x80000000u, 0, platform::kErrHandleEof, 0},
      {"column count too large for the file", g.afterColumnCount - 4, 0x10000000u, 0, platform::kErrHandleEof, 0},
      {"column count overflowing the row size", g.afterColumnCount - 4, 0xFFFFFFFFu, 0, platform::kErrHandleEof, 0},
      // A header read only in part never enables the rows.
      {"column name count past the end", g.afterColumnCount, 0xFFFFFFFFu, 0, platform::kErrHandleEof, 0},
      {"sensor count too large for the file", sensorCountAt, 0x20000000u, 0, platform::kErrHandleEof, 0},
      {"negative sensor count", sensorCountAt, 0xFFFFFFFFu, 0, DTLG_ERR_OUTSIDE_DATA, 0},
      {"data offset zero", 12, 0, 0, DTLG_ERR_OUTSIDE_DATA, 0},
      {"data offset past the end", 12, size + 1, 0, DTLG_ERR_OUTSIDE_DATA, 0},
      {"data offset inside the header", 12, g.afterColumnCount - 8, 0, DTLG_ERR_OUTSIDE_DATA, 0},
      // Name behind the first row, comment still ahead of the data: the data would end at the comment,
      // before it starts (the desktop refuses the same log with its own code).
      {"name behind the first row", 0, g.dataOffset + rowSize, platform::kErrHandleEof, DTLG_ERR_OUTSIDE_DATA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto bad = good;
    SetWord(bad, c.at, c.value);
    WriteAll(path, bad);
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
    // Reset after the file is open, so the limit below covers just the two calls that read the
    // damaged fields.
    test_allocations::largest = 0;
    uint32_t n = 0, m = 0;
    EXPECT_EQ(f.GetFilenameAndCommentLengths(&n, &m), c.lengths);
    COV3DataLogHeader h;
    EXPECT_EQ(f.ReadHeader(&h), c.header);
    // A count must be checked against the file before memory is reserved for it. Column count
    // 0x10000000 would otherwise ask for gigabytes on behalf of a file of a few hundred bytes.
    EXPECT_LE(test_allocations::largest.load(), 16 * bad.size());
    // Whatever was kept of a damaged header stays within what the file could hold.
    EXPECT_LE(uint64_t(h.columnCount) * 12, bad.size());
    // A sensor record is three words, 12 bytes. The smallest column entry is 12 bytes as well: two
    // empty texts and the kind word.
    EXPECT_LE(uint64_t(h.nSensors) * 12, bad.size());
    EXPECT_EQ(h.columns.size(), h.columnCount);
    std::vector<float> v(g.columns);
    uint32_t t = 0;
    const uint32_t first = f.ReadIndexedDataRows(0, v.data(), &t, 1);
    // If the header failed to read, the row call must fail too, so no values are taken from
    // positions worked out from damaged offsets.
    if (c.header == 0 || c.rowCount) {
      EXPECT_EQ(h.rowCount, c.rowCount);
      EXPECT_EQ(first, c.rowCount ? 0u : DTLG_ERR_ROW_INDEX);
    } else {
      EXPECT_NE(first, 0u);
    }
  }
}

// Where the data ends, by the offset words: the file's end while name and comment lie ahead of the
// data, else the first of them; the desktop's reader keeps the same table.
TEST_F(DatalogTest, EndOfDataFollowsTheOffsetWords) {
  const LogSpec s = ThermocoupleSpec();
  const auto rows = SomeRows(s, 3, 500);
  const fs::path path = WriteLog(s, rows, "", "comment", "op");
  Golden g;
  const auto good = Expected(s, rows, kStampName, "comment", "op", &g);
  ASSERT_EQ(ReadAll(path), good);
  const uint32_t rowSize = (g.columns + 1) * 4;
  const uint32_t size = uint32_t(good.size());
  const uint32_t name = GetWord(good, 0), comment = GetWord(good, 4);
  // Row counts follow from (end - start) / 48. With the name at start + 2 * 48 + 4 the data spans
  // 100 bytes and gives 2 rows. With the name 96 bytes past the end of the file, the count is 3 +
  // 2 = 5, although three rows exist.
  struct Case {
    const char* what;
    uint32_t nameOffset, commentOffset;
    uint32_t header;    // result of ReadHeader
    uint32_t rows;      // row count when the header reads
    uint32_t lastRead;  // reading the last counted row
  } cases[] = {
      {"both ahead of the data", name, comment, 0, 3, 0},
      {"both behind, the name inside the third row", g.dataOffset + 2 * rowSize + 4, g.dataOffset + 3 * rowSize, 0,
       2, 0},
      // Rows the offsets promise but the file lacks are counted and fail when read: a damaged log is
      // not passed off as a shorter whole one.
      {"both behind, past the end of the file", size + 2 * rowSize, size + 2 * rowSize + 20, 0, 5,
       platform::kErrHandleEof},
      {"name behind, comment ahead", g.dataOffset + rowSize, comment, DTLG_ERR_OUTSIDE_DATA, 0, 0},
      {"comment behind, name ahead", name, size, DTLG_ERR_OUTSIDE_DATA, 0, 0},
      {"name offset 0, comment behind", 0, size, DTLG_ERR_OUTSIDE_DATA, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    SetWord(bytes, 0, c.nameOffset);
    SetWord(bytes, 4, c.commentOffset);
    WriteAll(path, bytes);
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
    COV3DataLogHeader h;
    ASSERT_EQ(f.ReadHeader(&h), c.header);
    // A refused header leaves no row count to check, so the remaining checks apply to readable
    // logs.
    if (c.header != 0) continue;
    EXPECT_EQ(h.rowCount, c.rows);
    std::vector<float> v(h.columnCount);
    uint32_t t = 0;
    // For the offsets past the end of the file this is row 4, which is counted but not there, so
    // the read itself reports the end of the file.
    EXPECT_EQ(f.ReadIndexedDataRows(c.rows - 1, v.data(), &t, 1), c.lastRead);
    EXPECT_EQ(f.ReadIndexedDataRows(c.rows, v.data(), &t, 1), DTLG_ERR_ROW_INDEX);
  }
}

// A log without columns is whole: each row is just its time word.
TEST_F(DatalogTest, LogWithoutColumnsReadsRowsOfTimes) {
  // Built by hand because the writer's logs carry at least the seven calculated columns. The
  // five-character name puts the comment at 25 and the header at 29.
  Bytes b;
  b.u32(16);
  b.u32(20 + 5);
  b.u32(24 + 5);
  b.u32(0);  // data offset, patched below
  b.str("z.log");
  b.str("");
  b.u32(0);
  b.u32(0);
  b.u32(500);
  b.str("op");
  b.u32(0);  // no columns
  b.u32(1);  // first sensor column
  b.u32(0);  // no sensors
  for (int i = 0; i < 6; ++i) b.u32(1);
  for (int i = 0; i < 3; ++i) b.f32(0.0f);
  b.u32(0);
  // The data starts straight after these five texts, without the extension block that BuildHeader
  // adds. The reader must accept that and go by the data offset.
  for (int i = 0; i < 5; ++i) b.str("x");
  SetWord(b.b, 12, uint32_t(b.size()));
  const uint32_t dataOffset = uint32_t(b.size());
  for (uint32_t t : {500u, 1000u, 1500u}) b.u32(t);
  const fs::path path = LogsDir() / "z.log";
  WriteAll(path, b.b);

  CWceDatalogFile f;
  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.columnCount, 0u);
  EXPECT_TRUE(h.columns.empty());
  EXPECT_EQ(h.rowCount, 3u);
  uint32_t times[3] = {};
  // With no columns there are no values to store, so a null value buffer is accepted here. The
  // time buffer is still required, as the last call of this group shows.
  ASSERT_EQ(f.ReadIndexedDataRows(0, nullptr, times, 3), 0u);
  EXPECT_EQ(times[0], 500u);
  EXPECT_EQ(times[2], 1500u);
  // Three rows of one word each: 12 bytes past the start of the data.
  EXPECT_EQ(f.GetFilePointer(), dataOffset + 12);
  EXPECT_EQ(f.ReadDataRows(nullptr, times, 1), DTLG_ERR_OUTSIDE_DATA);
  EXPECT_EQ(f.ReadIndexedDataRows(0, nullptr, nullptr, 1), DTLG_ERR_NULL_ARGUMENT);
  // The name and comment can still be rewritten behind the rows.
  ASSERT_EQ(f.CloseFile(), 0u);
  ASSERT_EQ(RewriteDatalogNameAndComment((LogsFolder() + u"z.log").c_str(), u"renamed.log", nullptr, nullptr), 0u);
  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.rowCount, 3u);
}

TEST_F(DatalogTest, ArgumentsAndOrderOfCalls) {
  const LogSpec s = ResistanceSpec();
  const fs::path path = WriteLog(s, SomeRows(s, 2, 250), "", "comment", "op");
  CWceDatalogFile f;
  uint32_t n = 0;
  // The file is not open yet, so this result shows that null arguments are checked before the open
  // state.
  EXPECT_EQ(f.GetFilenameAndCommentLengths(nullptr, nullptr), DTLG_ERR_NULL_ARGUMENT);
  EXPECT_EQ(f.GetFilenameAndCommentLengths(&n, nullptr), DTLG_ERR_NOT_OPEN);
  COV3DataLogHeader h;
  EXPECT_EQ(f.ReadHeader(&h), DTLG_ERR_NOT_OPEN);
  EXPECT_EQ(f.GetFilePointer(), 0u);
  // Closing is allowed when nothing is open, and may be repeated.
  EXPECT_EQ(f.CloseFile(), 0u);
  EXPECT_EQ(f.CloseFile(), 0u);

  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  EXPECT_EQ(f.ReadHeader(nullptr), DTLG_ERR_NULL_ARGUMENT);
  std::vector<float> v(9);
  uint32_t t = 0;
  // An open file is not enough: row access and rewriting need the offsets that ReadHeader finds,
  // so all four calls report the missing step.
  EXPECT_EQ(f.SeekToDataRow(0), DTLG_ERR_HEADER_NOT_READ);
  EXPECT_EQ(f.ReadDataRows(v.data(), &t, 1), DTLG_ERR_HEADER_NOT_READ);
  EXPECT_EQ(f.ReadIndexedDataRows(0, v.data(), &t, 1), DTLG_ERR_HEADER_NOT_READ);
  EXPECT_EQ(f.RewriteFilenameAndComment(u"n", u"c"), DTLG_ERR_HEADER_NOT_READ);

  // Lengths with only the name pointer read only the name's count (the comment's offset is junk).
  auto bytes = ReadAll(path);
  SetWord(bytes, 4, 0xFFFFFF00u);
  WriteAll(path, bytes);
  // Opens over a file that is still open, without CloseFile first; the calls below must see the
  // changed bytes.
  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  EXPECT_EQ(f.GetFilenameAndCommentLengths(&n, nullptr), 0u);
  EXPECT_EQ(n, kStampName.size());
  uint32_t m = 0;
  EXPECT_EQ(f.GetFilenameAndCommentLengths(nullptr, &m), platform::kErrHandleEof);

  // Buffers are told their size: one without room for the terminator is refused (122, as on the
  // desktop), not overrun.
  char16_t name[64];
  // The size counts the terminator, so 19 characters need 20 places. On refusal the buffer becomes
  // an empty string, so a caller that ignores the code does not read leftovers.
  EXPECT_EQ(f.GetFilenameAndComment(name, kStampName.size(), nullptr, 0), 122u);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(f.GetFilenameAndComment(name, kStampName.size() + 1, nullptr, 0), 0u);
  EXPECT_EQ(std::u16string(name), W(kStampName));
  EXPECT_EQ(f.GetFilenameAndComment(nullptr, 0, nullptr, 0), 0u);

  // Puts the comment's offset back: 16 for the offset words, 4 for the count and 19 for the name
  // give 39.
  SetWord(bytes, 4, 20 + uint32_t(kStampName.size()));
  WriteAll(path, bytes);
  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(f.ReadDataRows(nullptr, &t, 1), DTLG_ERR_NULL_ARGUMENT);
  EXPECT_EQ(f.ReadDataRows(v.data(), nullptr, 1), DTLG_ERR_NULL_ARGUMENT);

  // Paths outside the device root are refused; a missing log is the platform's 2.
  EXPECT_EQ(f.OpenFile(u"\\Storage Card\\..\\..\\etc\\passwd", 0), platform::kErrInvalidName);
  EXPECT_EQ(f.OpenFile(u"\\Storage Card\\Orvalis\\Logs\\none.log", 0), platform::kErrFileNotFound);
}

// ---- Rewriting the stored name and comment ------------------------------------------------------------

TEST_F(DatalogTest, RewriteOnceAndTwiceKeepsTheRows) {
  const LogSpec s = ThermocoupleSpec();
  const auto rows = SomeRows(s, 3, 500);
  const fs::path path = WriteLog(s, rows, "", "old comment", "op");
  const auto original = ReadAll(path);
  Golden g;
  // The bytes are not needed here, just the data offset in g, which a rewrite must leave alone.
  Expected(s, rows, kStampName, "old comment", "op", &g);
  const std::u16string handheld = LogsFolder() + W(kStampName);

  // Checks the file after a rewrite, first the raw bytes and then through the reader. Sizes are
  // measured against `original`, the log before the first rewrite, so texts left over from an
  // earlier rewrite would make the file too long.
  auto expectTexts = [&](const std::string& name, const std::string& comment) {
    const auto bytes = ReadAll(path);
    // The file is the old one up to the end of its rows (but for the two offset words), then the
    // new texts and nothing else.
    ASSERT_EQ(bytes.size(), original.size() + 8 + name.size() + comment.size());
    // The first two words, name and comment offset, are the part that may change. The old texts at
    // the front stay in place and are no longer referred to.
    EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), bytes.begin() + 8));
    Bytes tail;
    tail.str(name);
    tail.str(comment);
    EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), bytes.begin() + original.size()));
    EXPECT_EQ(GetWord(bytes, 0), original.size());
    EXPECT_EQ(GetWord(bytes, 4), original.size() + 4 + name.size());
    EXPECT_EQ(GetWord(bytes, 8), GetWord(original, 8));
    EXPECT_EQ(GetWord(bytes, 12), g.dataOffset);

    CWceDatalogFile f;
    COV3DataLogHeader h;
    ASSERT_EQ(f.OpenFile(handheld, 0), 0u);
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    ExpectRows(f, h, s, rows, 3);
    uint32_t n = 0, c = 0;
    ASSERT_EQ(f.GetFilenameAndCommentLengths(&n, &c), 0u);
    // One extra place for the terminator, with filler in all of them: if the call failed to write
    // the terminator, c_str() would run on into an x and the comparison would fail.
    std::u16string nb(n + 1, u'x'), cb(c + 1, u'x');
    ASSERT_EQ(f.GetFilenameAndComment(nb.data(), nb.size(), cb.data(), cb.size()), 0u);
    EXPECT_EQ(nb.c_str(), W(name));
    EXPECT_EQ(cb.c_str(), W(comment));
  };

  ASSERT_EQ(RewriteDatalogNameAndComment(handheld.c_str(), u"renamed log.log", u"Track Name: T\r\nModule Name: M\r\n\r\nx",
                                         nullptr),
            0u);
  expectTexts("renamed log.log", "Track Name: T\r\nModule Name: M\r\n\r\nx");
  // The second rewrite replaces the first: shorter texts leave nothing of the longer ones.
  ASSERT_EQ(RewriteDatalogNameAndComment(handheld.c_str(), u"b.log", u"", nullptr), 0u);
  // An empty text is a real value and replaces the stored comment, whereas null keeps it.
  expectTexts("b.log", "");
  // A null name keeps the stored one; a null comment keeps the stored comment.
  ASSERT_EQ(RewriteDatalogNameAndComment(handheld.c_str(), nullptr, u"new \u00e9", nullptr), 0u);
  expectTexts("b.log", "new \xE9");
  ASSERT_EQ(RewriteDatalogNameAndComment(handheld.c_str(), u"c.log", nullptr, nullptr), 0u);
  expectTexts("c.log", "new \xE9");

  // Through an open file object: later reads of the same object see the new texts and rows.
  {
    CWceDatalogFile f;
    COV3DataLogHeader h;
    // Opened with 1, which permits the rewrite below; the object opened with 0 further down is
    // refused.
    ASSERT_EQ(f.OpenFile(handheld, 1), 0u);
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    ASSERT_EQ(RewriteDatalogNameAndComment(handheld.c_str(), nullptr, u"via object", &f), 0u);
    char16_t name[32], comment[32];
    ASSERT_EQ(f.GetFilenameAndComment(name, 32, comment, 32), 0u);
    EXPECT_EQ(std::u16string(name), u"c.log");
    EXPECT_EQ(std::u16string(comment), u"via object");
    COV3DataLogHeader again;
    ASSERT_EQ(f.ReadHeader(&again), 0u);
    ExpectRows(f, again, s, rows, 3);
  }
  expectTexts("c.log", "via object");

  // A read-only object cannot rewrite, and a missing log is reported.
  {
    CWceDatalogFile f;
    COV3DataLogHeader h;
    ASSERT_EQ(f.OpenFile(handheld, 0), 0u);
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    EXPECT_NE(f.RewriteFilenameAndComment(u"x", u"y"), 0u);
  }
  expectTexts("c.log", "via object");
  EXPECT_EQ(RewriteDatalogNameAndComment(u"\\Storage Card\\Orvalis\\Logs\\gone.log", u"a", u"b", nullptr),
            platform::kErrFileNotFound);
  EXPECT_EQ(RewriteDatalogNameAndComment(nullptr, u"a", u"b", nullptr), DTLG_ERR_NULL_ARGUMENT);
}

TEST_F(DatalogTest, FirstRewriteThroughAnOpenObject) {
  // The object has cached the offsets of the new log (name and comment ahead of the data); after
  // the rewrite its reads must follow the texts behind the data.
  const LogSpec s = ResistanceSpec();
  const auto rows = SomeRows(s, 2, 250);
  WriteLog(s, rows, "", "first", "op");
  CWceDatalogFile f;
  COV3DataLogHeader h;
  ASSERT_EQ(f.OpenFile(LogsFolder() + W(kStampName), 1), 0u);
  char16_t name[32], comment[32];
  ASSERT_EQ(f.GetFilenameAndComment(name, 32, comment, 32), 0u);
  EXPECT_EQ(std::u16string(comment), u"first");
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  // Must also refresh the offsets held by the object. With the old ones the reads below would
  // return the texts at the front of the file, which are still there.
  ASSERT_EQ(f.RewriteFilenameAndComment(u"new.log", u"second"), 0u);
  uint32_t n = 0, c = 0;
  ASSERT_EQ(f.GetFilenameAndCommentLengths(&n, &c), 0u);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(c, 6u);
  ASSERT_EQ(f.GetFilenameAndComment(name, 32, comment, 32), 0u);
  EXPECT_EQ(std::u16string(name), u"new.log");
  EXPECT_EQ(std::u16string(comment), u"second");
  // The end of the data has moved from the end of the file to the new name, so the header is read
  // afresh before rows are checked.
  COV3DataLogHeader again;
  ASSERT_EQ(f.ReadHeader(&again), 0u);
  ExpectRows(f, again, s, rows, 2);
}

TEST_F(DatalogTest, RewriteOfALogWithoutRows) {
  const LogSpec s = ResistanceSpec();
  const fs::path path = WriteLog(s, {}, "", "c", "op");
  const auto original = ReadAll(path);
  // With no rows, the new name starts exactly at the data offset. The data then has length 0,
  // which must count as an empty log and not as one that ends before it starts.
  ASSERT_EQ(RewriteDatalogNameAndComment((LogsFolder() + W(kStampName)).c_str(), u"n.log", u"cc", nullptr), 0u);
  CWceDatalogFile f;
  COV3DataLogHeader h;
  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.rowCount, 0u);
  EXPECT_EQ(GetWord(ReadAll(path), 0), original.size());
  std::vector<float> v(h.columnCount);
  uint32_t t = 0;
  EXPECT_EQ(f.ReadIndexedDataRows(0, v.data(), &t, 1), DTLG_ERR_ROW_INDEX);
}

// ---- Failures of the disk --------------------------------------------------------------------------

namespace {
// Runs `body` in a child process with a file-size limit; returns what the body wrote to the pipe.
template <typename F>
std::vector<uint32_t> InChildWithFileLimit(rlim_t limit, F body) {
  // The limit applies to a whole process and could not be raised again, so it is set in a forked
  // child. Failed checks in the child would not reach the test's result, which is why `body`
  // returns plain words through the pipe for the parent to check.
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    struct rlimit rl {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    std::vector<uint32_t> out = body();
    ssize_t ignored = write(fds[1], out.data(), out.size() * 4);
    (void)ignored;
    // Leaves without the exit handlers and static destructors inherited from the test program, and
    // without flushing its buffered output a second time.
    _exit(0);
  }
  // The parent must give up its write end, or the read loop below would wait forever for an end of
  // file after the child has exited.
  close(fds[1]);
  std::vector<uint32_t> result;
  uint32_t word;
  while (read(fds[0], &word, 4) == 4) result.push_back(word);
  close(fds[0]);
  int status = 0;
  // Called after the pipe has been drained, so a child that still has output to write cannot block
  // while the parent waits for it.
  waitpid(pid, &status, 0);
  // Also fails when a signal ended the child, as SIGXFSZ does by default when a write passes the
  // file-size limit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return result;
}
}  // namespace

TEST_F(DatalogTest, DiskFullWhileLoggingStopsTheLogAndKeepsItsRows) {
  const LogSpec s = ThermocoupleSpec();
  const auto rows = SomeRows(s, 8, 500);
  Golden g;
  Expected(s, rows, kStampName, "c", "op", &g);
  const uint32_t rowSize = (g.columns + 1) * 4;
  // Room for the header, three rows and half of the fourth.
  const rlim_t limit = g.dataOffset + 3 * rowSize + rowSize / 2;
  auto result = InChildWithFileLimit(limit, [&] {
    std::vector<uint32_t> out;
    auto w = MakeWriter();
    out.push_back(w->OpenDatalog(Describe(s), u"", u"c", u"op", LogsFolder()));
    for (const RowSpec& r : rows) {
      out.push_back(w->WriteDatalogRow(r.elapsed, r.values, r.ref, r.stats));  // measuring goes on
      out.push_back(uint32_t(w->IsLogging()));
    }
    // fork copied the fixture, so these notices exist in the child alone; the parent's notices_
    // stays empty.
    out.push_back(uint32_t(notices_.size()));
    for (const Notice& n : notices_) {
      out.push_back(uint32_t(n.what));
      out.push_back(n.code);
    }
    return out;
  });
  // One word for the open, two per row, one for the number of notices and two for the notice: 1 +
  // 16 + 1 + 2 = 20.
  ASSERT_EQ(result.size(), 1 + 2 * rows.size() + 1 + 2);
  EXPECT_EQ(result[0], 0u);
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    // Rows 0 to 2 fit and row 3 reports the full disk. From row 4 on the log is closed, and a row
    // without a log returns 0, so measuring is not disturbed again.
    EXPECT_EQ(result[1 + 2 * r], r < 3 ? 0u : r == 3 ? platform::kErrDiskFull : 0u);
    EXPECT_EQ(result[2 + 2 * r], r < 3 ? 1u : 0u);
  }
  EXPECT_EQ(result[1 + 2 * rows.size()], 1u);  // one notice
  EXPECT_EQ(result[2 + 2 * rows.size()], uint32_t(DatalogNotice::WriteError));
  EXPECT_EQ(result[3 + 2 * rows.size()], platform::kErrDiskFull);

  // The rows written before the disk filled read back; the cut row is gone.
  const fs::path path = LogsDir() / kStampName;
  // The fourth row got 24 of its 48 bytes before the limit. The writer must cut the file back to
  // the last whole row.
  EXPECT_EQ(fs::file_size(path), g.dataOffset + 3 * rowSize);
  CWceDatalogFile f;
  COV3DataLogHeader h;
  ASSERT_EQ(f.OpenHostFile(path, 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  ExpectRows(f, h, s, rows, 3);
}

TEST_F(DatalogTest, DiskFullInTheHeaderDeletesTheFile) {
  // 100 bytes end inside the column table: the header starts at 44, its fields up to the column
  // count end at 66, REF ends at 82 and the first sensor at 99.
  auto result = InChildWithFileLimit(100, [&] {
    std::vector<uint32_t> out;
    auto w = MakeWriter();
    out.push_back(w->OpenDatalog(Describe(ThermocoupleSpec()), u"", u"c", u"op", LogsFolder()));
    out.push_back(uint32_t(w->IsLogging()));
    for (const Notice& n : notices_) {
      out.push_back(uint32_t(n.what));
      out.push_back(n.code);
    }
    return out;
  });
  // The open's result, the logging flag and one notice of two words; a second notice would make
  // the list longer.
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0], platform::kErrDiskFull);
  EXPECT_EQ(result[1], 0u);
  EXPECT_EQ(result[2], uint32_t(DatalogNotice::HeaderFailed));
  EXPECT_EQ(result[3], platform::kErrDiskFull);
  EXPECT_TRUE(fs::is_empty(LogsDir()));
}

// ---- Threads: opened and closed on one thread, written on another --------------------------------------

TEST_F(DatalogTest, OpenAndCloseWhileAnotherThreadWritesRows) {
  const LogSpec s = ThermocoupleSpec();
  // Atomic because the test advances it while the writer's clock function reads it. The clock and
  // the writer are declared before the worker, so they outlive it when the scope is left early.
  std::atomic<int64_t> clock{kUnixStart};
  CDatalogWriter w([this](DatalogNotice n, uint32_t c) { notices_.push_back({n, c}); });
  w.SetClock([&clock] { return UtcFileTime(clock.load()); });
  // Stopped and joined on every path, a failing check included.
  std::jthread worker([&](std::stop_token stop) {
    const std::vector<float> v{1, 2, 3};
    uint32_t elapsed = 0;
    while (!stop.stop_requested()) {
      elapsed += s.period;
      // The scan step holds the datalog lock around its row, as the executive does.
      w.GetMutex().Wait();
      // Asked under the same lock as the write that follows. Without it the log could be closed
      // and another opened in between, and the first row would carry the wrong mark.
      const bool first = w.IsLogging() && w.GetLoggedRowCount() == 0;
      // The reference value marks the row: 1 for the first of a log and 2 for the rest, checked
      // when the logs are read back. With no log open the call returns 0 and the row is dropped.
      w.WriteDatalogRow(elapsed, v, first ? 1.0f : 2.0f, {});
      w.GetMutex().Release();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 8; ++i) {
    // One second per log, so the names differ by their time stamp.
    clock += 1;
    ASSERT_EQ(w.OpenDatalog(Describe(s), u"", u"", u"op", LogsFolder()), 0u);
    // Rows go into this log before it closes.
    WaitUntil(
        [&] {
          // The count is read under the lock because the worker changes it while it writes.
          w.GetMutex().Wait();
          const bool rows = w.GetLoggedRowCount() >= 2;
          w.GetMutex().Release();
          return rows;
        },
        20000);
    (void)w.GetDatalogPath();
    w.CloseDatalog();
  }
  worker.request_stop();
  // The notice callback appends to notices_ without a lock of its own, so the list is read after
  // the worker has ended.
  worker.join();
  EXPECT_TRUE(notices_.empty());

  // Every log holds whole rows only; the first row of each holds the period and was marked first.
  int logs = 0;
  for (const auto& e : fs::directory_iterator(LogsDir())) {
    ++logs;
    CWceDatalogFile f;
    COV3DataLogHeader h;
    ASSERT_EQ(f.OpenHostFile(e.path(), 0), 0u);
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    // Data offset plus whole rows must give the exact file size, so a row cut off by a close would
    // show here.
    EXPECT_EQ(h.fileSize, GetWord(ReadAll(e.path()), 12) + h.rowCount * (h.columnCount + 1) * 4);
    std::vector<float> v(h.columnCount);
    uint32_t t = 0;
    for (uint32_t r = 0; r < h.rowCount; ++r) {
      ASSERT_EQ(f.ReadIndexedDataRows(r, v.data(), &t, 1), 0u);
      // elapsed keeps running across logs, but stored times restart with each one. The worker adds
      // one period per pass, so row r holds (r + 1) periods unless a row went missing inside the
      // log.
      EXPECT_EQ(t, (r + 1) * s.period);
      EXPECT_EQ(v[0], r == 0 ? 1.0f : 2.0f);
    }
  }
  EXPECT_EQ(logs, 8);
}

}  // namespace datalog_test
