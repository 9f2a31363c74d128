// Wafer configuration files: the new encoded style written and read, the old "WAFC" style read,
// the map-file header checks, the rotation text, damaged and truncated files, and failed writes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "korafile/config_exports.h"
#include "korafile_fixture.h"
#include "wafer_layout_fixture.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace wafer_file_test {

using kftest::Builder;
using kftest::Bytes;
using kftest::NewStyleFile;
using kftest::NewStyleHeader;
using kftest::OldStyleFile;
using kftest::Record;
using kftest::RotationText;
using kftest::S;
using kftest::Sample;
using kftest::SensorData;
using kftest::W;
using kftest::WaferData;

namespace {

// Builds the in-memory configuration that holds what the fixture's WaferData describes, so a test
// can hand one value to the library's writer and to the fixture's own byte builder. The point and
// sensor arrays are locals that are gone when this returns, so the configuration must keep its own
// copies. The attribute text is not part of WaferData; tests that need it set it afterwards.
std::unique_ptr<CWaferConfig> ToConfig(const WaferData& d) {
  auto owned = std::make_unique<CWaferConfig>();
  CWaferConfig& c = *owned;
  c.SetPartNumber(W(d.part).c_str());
  c.SetSerialNumber(W(d.serial).c_str());
  c.SetWaferID(W(d.waferID).c_str());
  c.SetFormFactorCode(W(d.formFactor).c_str());
  c.SetDescription(W(d.description).c_str());
  c.SetBuildCode(W(d.build).c_str());
  c.SetFilename(W(d.file).c_str());
  c.SetRadiusOrX(d.radiusOrX);
  c.SetFlatCenter(d.flatCenter);
  c.SetWidthOrY(d.widthOrY);
  c.SetStyle(WAFERSTYLE(d.style));
  std::vector<_OutlinePoint> pts;
  for (auto [x, y] : d.outline) pts.push_back({x, y});
  c.SetOutlinePoints(int32_t(pts.size()), pts.data());
  std::vector<CSensorConfig> sensors(d.sensors.size());
  for (size_t i = 0; i < d.sensors.size(); ++i) {
    const SensorData& s = d.sensors[i];
    CSensorConfig& t = sensors[i];
    t.SetName(W(s.name).c_str());
    t.SetType(W(s.type).c_str());
    t.SetRadius(s.radius);
    t.SetTheta(s.theta);
    t.SetThetaText(s.thetaText);
    t.SetPin(s.pin);
    t.SetMethod(_tagDaqMethod(s.method));
    // The first sample sensor has no coefficients, so this call also runs with a count of 0 and a
    // data() pointer that may be null. The outline and sensor calls meet the same case when a test
    // passes an empty WaferData.
    t.SetCoefs(int32_t(s.coefs.size()), s.coefs.data());
    t.SetOffsetV(s.offsetV);
    t.SetGain(s.gain);
    t.SetAcquire(s.acquire ? 1 : 0);
  }
  c.SetSensors(int32_t(sensors.size()), sensors.data());
  c.SetRotation(d.rotation);
  return owned;
}

// Checks a configuration read from a file against the fixture's data, field by field. The fixture
// holds floats and the getters return doubles; widening a float is exact, so plain equality is
// right and no tolerance is needed. A failed ASSERT in here returns from this helper only, and the
// calling test carries on.
void ExpectMatches(const CWaferConfig& c, const WaferData& d) {
  EXPECT_EQ(S(c.GetPartNumber()), W(d.part));
  EXPECT_EQ(S(c.GetSerialNumber()), W(d.serial));
  EXPECT_EQ(S(c.GetWaferID()), W(d.waferID));
  EXPECT_EQ(S(c.GetFormFactorCode()), W(d.formFactor));
  EXPECT_EQ(S(c.GetDescription()), W(d.description));
  EXPECT_EQ(S(c.GetBuildCode()), W(d.build));
  EXPECT_EQ(S(c.GetFilename()), W(d.file));
  EXPECT_EQ(c.GetRadiusOrX(), double(d.radiusOrX));
  EXPECT_EQ(c.GetFlatCenter(), double(d.flatCenter));
  EXPECT_EQ(c.GetWidthOrY(), double(d.widthOrY));
  EXPECT_EQ(c.GetStyle(), int32_t(d.style));
  EXPECT_EQ(c.GetRotation(), d.rotation);
  // The part type is not in the record either: the read-back test writes a configuration whose
  // type is 9 and still expects 0 here.
  EXPECT_EQ(c.GetPartType(), 0);
  // The counts are asserted, not just expected, because the loops index the library's arrays by
  // the fixture's sizes and would run past their end if the counts differed.
  ASSERT_EQ(c.GetNOutlinePoints(), int32_t(d.outline.size()));
  for (size_t i = 0; i < d.outline.size(); ++i) {
    EXPECT_EQ(c.GetOutlinePoints()[i].x, double(d.outline[i].first));
    EXPECT_EQ(c.GetOutlinePoints()[i].y, double(d.outline[i].second));
  }
  ASSERT_EQ(c.GetNSensors(), int32_t(d.sensors.size()));
  for (size_t i = 0; i < d.sensors.size(); ++i) {
    const CSensorConfig& s = c.GetSensors()[i];
    const SensorData& e = d.sensors[i];
    EXPECT_EQ(S(s.GetName()), W(e.name));
    EXPECT_EQ(S(s.GetType()), W(e.type));
    EXPECT_EQ(s.GetRadius(), double(e.radius));
    EXPECT_EQ(s.GetTheta(), double(e.theta));
    EXPECT_EQ(s.GetThetaText(), e.thetaText);
    EXPECT_EQ(s.GetPin(), e.pin);
    EXPECT_EQ(s.GetMethod(), int32_t(e.method));
    ASSERT_EQ(s.GetNCoefs(), int32_t(e.coefs.size()));
    // Coefficients are compared as doubles. Sample values such as 0.1 have no exact float form, so
    // a reader or writer that narrowed them would fail here.
    for (size_t k = 0; k < e.coefs.size(); ++k) EXPECT_EQ(s.GetCoefs()[k], e.coefs[k]);
    EXPECT_EQ(s.GetOffsetV(), double(e.offsetV));
    EXPECT_EQ(s.GetGain(), e.gain);
    EXPECT_EQ(s.GetAcquire(), e.acquire ? 1 : 0);
    // Not in the file.
    EXPECT_EQ(S(s.GetAttributes()), u"");
    EXPECT_EQ(s.GetConnector(), 0);
  }
}

// Gives each test a configuration folder and one file path in it, with helpers to plant raw bytes
// and to list what a write left behind.
class WaferFile : public kftest::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // Only the Config folder is created. The missing-folder cases depend on \Orvalis\Nowhere
    // staying absent.
    std::filesystem::create_directories(Host(u"\\Orvalis\\Config"));
  }

  // Every file in the configuration folder, so leftovers of a write show up.
  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host(u"\\Orvalis\\Config")))
      names.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so the names are sorted before
    // they are compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Replaces the test file with the given bytes and runs the full reader, or the identification
  // reader when info is true. Because the pointer is set to a non-null junk value first, a null
  // after a failure shows that the reader cleared it, even if the caller had started with null.
  // After a success the caller must pass the result to DisposeWaferConfig.
  uint32_t Read(const Bytes& bytes, CWaferConfig** out, bool info = false) {
    WriteRaw(path_, bytes);
    *out = reinterpret_cast<CWaferConfig*>(0x1);  // must be cleared by the reader
    return info ? ReadWaferConfigFileInfo(path_.c_str(), out) : ReadWaferConfigFile(path_.c_str(), out);
  }

  const std::u16string path_ = u"\\Orvalis\\Config\\OV300K.WAF";
};

}  // namespace

// Compares the writer's output with bytes the fixture builds from the layout on its own. A write
// and read round trip alone would miss a mistake that the library's writer and reader share.
TEST_F(WaferFile, WrittenFileEqualsTheLayoutByteForByte) {
  const WaferData d = Sample();
  auto c = ToConfig(d);
  c->SetAttributes(u"CONFIGTYPE=STANDARD\r\nLOT=7");
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), c.get()), 0u);
  // The rotation text is spelled out here instead of coming from RotationText, which pins the
  // exact form: six decimals and a closing tab.
  const Bytes expected = NewStyleFile("CONFIGTYPE=STANDARD\r\nLOT=7", Record(d, "OV3_MAP_ROTATION=12.500000\t"));
  EXPECT_EQ(ReadRaw(path_), expected);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"OV300K.WAF"});

  // No attribute text: appendix length 0 and the data right after the header.
  auto plain = ToConfig(d);
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), plain.get()), 0u);
  const Bytes written = ReadRaw(path_);
  EXPECT_EQ(written, NewStyleFile("", Record(d, "OV3_MAP_ROTATION=12.500000\t")));
  // Guards the iterator arithmetic below, which needs the whole 24-byte header to be there.
  ASSERT_GE(written.size(), 24u);
  // The header is six 4-byte fields. Bytes 12 to 15 hold the attribute length, here 0, and bytes
  // 16 to 19 the data offset, 24 plus that length. The expected 0, 0, 0, 24 also fixes the byte
  // order as big-endian.
  EXPECT_EQ(Bytes(written.begin() + 12, written.begin() + 20), (Bytes{0, 0, 0, 0, 0, 0, 0, 24}));

  // A record of 898 bytes after the count fills exactly one block of 1200 characters.
  WaferData small;
  // WaferData gives its numeric members no initial values, so each one the record uses must be set
  // here before it is read.
  small.radiusOrX = small.flatCenter = small.widthOrY = 0.0f;
  small.style = 0;
  small.rotation = 0.0f;
  // Size of the record while the description is still empty. Each added character then adds one
  // byte, so the padding brings the record to 898. The subtraction is unsigned and would wrap if
  // the fixed part ever grew beyond 898.
  const size_t fixed = Record(small, RotationText(0.0f)).size();
  small.description.assign(898 - fixed, 'd');
  auto block = ToConfig(small);
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), block.get()), 0u);
  const Bytes blockFile = ReadRaw(path_);
  // The 2-byte count and the 898-byte record make 900 bytes. At four characters for three bytes
  // that is 900 / 3 * 4 = 1200 characters, with no partial group and no second block, so the file
  // is 1224 bytes long.
  EXPECT_EQ(blockFile.size(), 24u + 1200u);
  EXPECT_EQ(blockFile, NewStyleFile("", Record(small, RotationText(0.0f))));
}

// Sets the fields that exist only in memory to values unlike their defaults, writes, and expects
// the defaults back. The sensor attributes and the connector number set here are checked inside
// ExpectMatches.
TEST_F(WaferFile, ReadBackKeepsWhatTheFileHolds) {
  const WaferData d = Sample();
  auto c = ToConfig(d);
  c->SetAttributes(u"CONFIGTYPE=STANDARD");
  // Not stored in the file:
  c->SetCalibrationID(1234);
  c->SetCalDate(3000000000u);
  c->SetCalDueDate(3100000000u);
  c->SetIsGenericConfig(1);
  c->SetAppendix(u"appendix in memory");
  c->SetPartType(9);
  c->GetVolatileSensors()[1].SetAttributes(u"sensor attr");
  c->GetVolatileSensors()[1].SetConnector(2);
  CConnectorConfig connector;
  connector.SetConnectorID(u"C0");
  c->SetConnectors(1, &connector);
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), c.get()), 0u);

  CWaferConfig* read = nullptr;
  ASSERT_EQ(ReadWaferConfigFile(path_.c_str(), &read), 0u);
  ASSERT_NE(read, nullptr);
  ExpectMatches(*read, d);
  EXPECT_EQ(S(read->GetAttributes()), u"CONFIGTYPE=STANDARD");
  EXPECT_EQ(read->GetCalibrationID(), 0u);
  EXPECT_EQ(read->GetCalDate(), 0u);
  EXPECT_EQ(read->GetCalDueDate(), 0u);
  EXPECT_EQ(read->IsGenericConfig(), 0);
  EXPECT_EQ(S(read->GetAppendix()), u"");
  EXPECT_EQ(read->GetNConnectors(), 0);
  EXPECT_EQ(DisposeWaferConfig(read), 0u);

  // Positions, geometry and offsets are narrowed to single precision; coefficients are not.
  auto narrow = ToConfig(d);
  narrow->SetRadiusOrX(0.1);
  narrow->SetFlatCenter(1.0 / 3.0);
  narrow->GetVolatileSensors()[0].SetRadius(0.7);
  narrow->GetVolatileSensors()[0].SetOffsetV(1e-3);
  const double coef = 1.0 / 3.0;
  narrow->GetVolatileSensors()[0].SetCoefs(1, &coef);
  narrow->SetRotation(-33.25f);
  // A character above 0xFF keeps its low byte.
  narrow->SetDescription(u"\u0141x");
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), narrow.get()), 0u);
  ASSERT_EQ(ReadWaferConfigFile(path_.c_str(), &read), 0u);
  EXPECT_EQ(read->GetRadiusOrX(), double(0.1f));
  // Shows that narrowing really took place: 0.1f widened to double is about 0.1000000015, not 0.1.
  // Without this line, the check above would be the only sign of it.
  EXPECT_NE(read->GetRadiusOrX(), 0.1);
  EXPECT_EQ(read->GetFlatCenter(), double(float(1.0 / 3.0)));
  EXPECT_EQ(read->GetSensor(0)->GetRadius(), double(0.7f));
  EXPECT_EQ(read->GetSensor(0)->GetOffsetV(), double(1e-3f));
  ASSERT_EQ(read->GetSensor(0)->GetNCoefs(), 1);
  EXPECT_EQ(read->GetSensor(0)->GetCoefs()[0], 1.0 / 3.0);
  EXPECT_EQ(read->GetRotation(), -33.25f);
  // U+0141 loses its high byte and leaves 0x41, which is 'A'.
  EXPECT_EQ(S(read->GetDescription()), u"Ax");
  DisposeWaferConfig(read);
}

// The old style has a 16-byte header followed by the record as plain bytes, with no encoding and
// no place for attribute text, so the attributes come back empty.
TEST_F(WaferFile, OldStyleFileReads) {
  const WaferData d = Sample();
  CWaferConfig* read = nullptr;
  ASSERT_EQ(Read(OldStyleFile("WAFC", Record(d, RotationText(d.rotation))), &read), 0u);
  ASSERT_NE(read, nullptr);
  ExpectMatches(*read, d);
  EXPECT_EQ(S(read->GetAttributes()), u"");
  DisposeWaferConfig(read);

  ASSERT_EQ(Read(OldStyleFile("WAFC", Record(d, RotationText(d.rotation))), &read, true), 0u);
  EXPECT_EQ(S(read->GetWaferID()), W(d.waferID));
  // The part number stands before the wafer ID in the record, yet the identification reader leaves
  // it empty.
  EXPECT_EQ(S(read->GetPartNumber()), u"");
  DisposeWaferConfig(read);
}

// The identification reader returns the wafer ID and the attribute text and leaves the other
// fields checked here at their defaults, although the file holds a part number, a serial number,
// sensors and an outline.
TEST_F(WaferFile, IdentificationOnly) {
  const WaferData d = Sample();
  auto c = ToConfig(d);
  c->SetAttributes(u"CONFIGTYPE=GENERIC");
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), c.get()), 0u);
  CWaferConfig* info = nullptr;
  ASSERT_EQ(ReadWaferConfigFileInfo(path_.c_str(), &info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(S(info->GetPartNumber()), u"");
  EXPECT_EQ(S(info->GetSerialNumber()), u"");
  EXPECT_EQ(S(info->GetWaferID()), W(d.waferID));
  EXPECT_EQ(S(info->GetAttributes()), u"CONFIGTYPE=GENERIC");
  EXPECT_EQ(info->GetPartType(), 0);
  EXPECT_EQ(info->GetNSensors(), 0);
  EXPECT_EQ(info->GetNOutlinePoints(), 0);
  DisposeWaferConfig(info);

  // The identification is all it needs: a file that ends after the wafer ID serves it, but not
  // the full reader.
  const Bytes ident = Builder().str(d.part).str(d.serial).str(d.waferID).bytes();
  // In the new-style file the section is whole and its count matches the short record. The full
  // reader therefore fails because the record ends after its third string, not because the section
  // is damaged.
  for (const Bytes& file : {OldStyleFile("WAFC", ident), NewStyleFile("A=1", ident)}) {
    ASSERT_EQ(Read(file, &info, true), 0u);
    EXPECT_EQ(S(info->GetWaferID()), W(d.waferID));
    DisposeWaferConfig(info);
    EXPECT_EQ(Read(file, &info), FILE_ERR_FORMAT);
    EXPECT_EQ(info, nullptr);
  }
}

TEST_F(WaferFile, HeaderErrors) {
  const WaferData d = Sample();
  const Bytes record = Record(d, RotationText(d.rotation));
  const Bytes good = NewStyleFile("K=V", record);
  // Returns a copy of the valid file with some bytes overwritten in place. The offsets used are
  // the header fields: 4 the version, 8 the appendix offset, 12 the appendix length, 16 the data
  // offset. The copy does not check bounds, so a patch must fit inside the file.
  auto patched = [&](size_t offset, const Bytes& bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
    return b;
  };
  // Each patched row spoils a single header field of a file that is otherwise valid. The appendix
  // starts at byte 24, so a length equal to the file size ends 24 bytes past the end; the data
  // offset row goes only one byte past it, to test the limit itself.
  const struct {
    const char* what;
    Bytes file;
  } rows[] = {
      {"old style of type KCAL", OldStyleFile("KCAL", record)},
      {"old style of another tag", Builder().text("OMAP").text("WAFX").i32(0).i32(0).raw(record).bytes()},
      {"neither style", Builder().text("DTLG").text("WAFC").i32(0).i32(0).raw(record).bytes()},
      {"new style version 2.5", patched(4, Builder().f32(2.5f).bytes())},
      {"empty file", {}},
      {"five bytes", Builder().text("OMAPW").bytes()},
      {"appendix longer than the file", patched(12, Builder().i32(int32_t(good.size())).bytes())},
      {"negative appendix length", patched(12, Builder().i32(-3).bytes())},
      {"appendix offset past the end", patched(8, Builder().i32(0x7FFFFFF0).bytes())},
      {"data offset past the end", patched(16, Builder().i32(int32_t(good.size()) + 1).bytes())},
      {"negative data offset", patched(16, Builder().i32(-1).bytes())},
  };
  for (const auto& row : rows) {
    CWaferConfig* out = nullptr;
    EXPECT_EQ(Read(row.file, &out), FILE_ERR_FORMAT) << row.what;
    EXPECT_EQ(out, nullptr) << row.what;
    // The identification reader must refuse the same headers, even though it needs far less of the
    // file.
    EXPECT_EQ(Read(row.file, &out, true), FILE_ERR_FORMAT) << row.what;
    EXPECT_EQ(out, nullptr) << row.what;
  }

  // These calls do not go through Read, so the junk pointer is planted by hand.
  CWaferConfig* out = reinterpret_cast<CWaferConfig*>(0x1);
  EXPECT_EQ(ReadWaferConfigFile(u"\\Orvalis\\Config\\missing.waf", &out), FILE_ERR_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ReadWaferConfigFileInfo(u"\\Orvalis\\Config\\missing.waf", &out), FILE_ERR_NOT_FOUND);
  // A missing folder gives the platform's own path error, while a missing file in an existing
  // folder gives the library's not-found code.
  EXPECT_EQ(ReadWaferConfigFile(u"\\Orvalis\\Nowhere\\x.waf", &out), platform::kErrPathNotFound);
  // The file left at this path by the last row has a negative data offset. Getting the
  // bad-argument code instead of the format error shows that the null output pointer decides the
  // result.
  EXPECT_EQ(ReadWaferConfigFile(path_.c_str(), nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(ReadWaferConfigFileInfo(path_.c_str(), nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(WriteWaferConfigFile(path_.c_str(), nullptr), FILE_ERR_BAD_ARGUMENT);
}

// The rotation travels as text in the record's last string. The key matches in any case, a space
// may follow the equals sign, and the closing tab may be missing. Text without a usable key and
// number gives a rotation of 0, and the file still reads without error.
TEST_F(WaferFile, RotationText) {
  const struct {
    std::string text;
    float rotation;
  } rows[] = {
      {"OV3_MAP_ROTATION=12.500000\t", 12.5f},
      {"ov3_map_rotation=12.5", 12.5f},  // the key in any case
      {"Ov3_Map_Rotation= -90.25\t", -90.25f},
      {"OV3_MAP_ANGLE=12.5\t", 0.0f},  // another key
      {"OV3_MAP_ROTATION=", 0.0f},      // no number
      {"OV3_MAP_ROTATION=abc", 0.0f},
      {"OV3_MAP_ROTATIO", 0.0f},  // shorter than the key
      {"", 0.0f},
  };
  WaferData d = Sample();
  for (const auto& row : rows) {
    CWaferConfig* out = nullptr;
    // Record writes the text it is given and ignores d.rotation, so the sample's own 12.5 cannot
    // leak into the rows that expect 0.
    for (const Bytes& file : {OldStyleFile("WAFC", Record(d, row.text)), NewStyleFile("", Record(d, row.text))}) {
      ASSERT_EQ(Read(file, &out), 0u) << row.text;
      EXPECT_EQ(out->GetRotation(), row.rotation) << row.text;
      DisposeWaferConfig(out);
    }
  }
}

// Puts impossible counts into an otherwise well-formed record and expects a format error with a
// null result from both file styles.
TEST_F(WaferFile, DamagedCountsAndSections) {
  const WaferData d = Sample();
  const Bytes ident = Builder().str("P").str("S").str("W").str("F").str("D").str("B").str("N").bytes();
  const Bytes geometry = Builder().f32(1).f32(2).f32(3).u16(1).bytes();
  // A sensor up to its coefficient count: name, type, radius, theta, theta text, pin and method.
  // The rows add the count, then the offset, gain and acquire flag that follow the coefficients.
  const Bytes sensorHead = Builder().str("T").str("K").f32(0).f32(0).i32(0).i32(1).i16(3).bytes();
  const Bytes rotation = Builder().str(RotationText(0)).bytes();
  // Supplies the valid seven strings and the geometry, so that the bytes passed in begin at the
  // outline count.
  auto record = [&](const Bytes& rest) { return Builder().raw(ident).raw(geometry).raw(rest).bytes(); };
  // Some counts are also large enough to overflow 32-bit size arithmetic. 0x10000000 coefficients
  // of 8 bytes need 0x80000000 bytes, one more than a signed 32-bit value holds, and 0x7FFFFFFF
  // outline points of 8 bytes wrap to -8. The two string rows break off at the serial number, the
  // second string.
  const struct {
    const char* what;
    Bytes record;
  } rows[] = {
      {"negative outline count", record(Builder().i32(-1).i32(0).raw(rotation).bytes())},
      {"outline count beyond the file", record(Builder().i32(0x7FFFFFFF).i32(0).raw(rotation).bytes())},
      {"negative sensor count", record(Builder().i32(0).i32(-5).raw(rotation).bytes())},
      {"sensor count beyond the file", record(Builder().i32(0).i32(1000000).raw(rotation).bytes())},
      {"negative coefficient count",
       record(Builder().i32(0).i32(1).raw(sensorHead).i32(-1).f32(0).i32(0).boolean(true).raw(rotation).bytes())},
      {"coefficient count beyond the file",
       record(Builder().i32(0).i32(1).raw(sensorHead).i32(0x10000000).f32(0).i32(0).boolean(true).raw(rotation).bytes())},
      {"string count beyond the file", Builder().str("P").i32(0x7FFFFFFF).text("S").bytes()},
      {"negative string count", Builder().str("P").i32(-2).bytes()},
  };
  for (const auto& row : rows) {
    CWaferConfig* out = nullptr;
    EXPECT_EQ(Read(OldStyleFile("WAFC", row.record), &out), FILE_ERR_FORMAT) << row.what;
    EXPECT_EQ(out, nullptr);
    // The fixture encodes the damaged record correctly and gives it a matching section count, so
    // the error must come from reading the record itself.
    EXPECT_EQ(Read(NewStyleFile("", row.record), &out), FILE_ERR_FORMAT) << row.what;
    EXPECT_EQ(out, nullptr);
  }

  // A character outside the section's table ends the section: what follows it is not data.
  Bytes file = NewStyleFile("", Record(d, RotationText(d.rotation)));
  // With no attribute text the section starts at byte 24, and the sample's record is long enough
  // that the middle of the file lies well inside it. The decoded data then falls short of the
  // section's count.
  file[file.size() / 2] = '*';
  CWaferConfig* out = nullptr;
  EXPECT_EQ(Read(file, &out), FILE_ERR_FORMAT);
  EXPECT_EQ(out, nullptr);
}

// Cuts a file of each style at every length from 0 to one byte short. A cut inside the rotation
// text is an error too, because the string's count then exceeds what is left; only a complete
// string with unusable text reads as 0.
TEST_F(WaferFile, TruncatedAnywhereIsAFormatError) {
  const WaferData d = Sample();
  auto c = ToConfig(d);
  c->SetAttributes(u"CONFIGTYPE=STANDARD");
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), c.get()), 0u);
  const Bytes written = ReadRaw(path_);
  const Bytes old = OldStyleFile("WAFC", Record(d, RotationText(d.rotation)));
  for (const Bytes* whole : {&written, &old}) {
    for (size_t n = 0; n < whole->size(); ++n) {
      CWaferConfig* out = nullptr;
      ASSERT_EQ(Read(Bytes(whole->begin(), whole->begin() + n), &out), FILE_ERR_FORMAT) << n << " of " << whole->size();
      ASSERT_EQ(out, nullptr);
    }
    CWaferConfig* out = nullptr;
    // The uncut file must read, which shows that the failures above came from the cuts and not
    // from the file.
    ASSERT_EQ(Read(*whole, &out), 0u);
    DisposeWaferConfig(out);
  }
}

// A write that fails must leave the earlier file byte for byte as it was and no partial file
// beside it. The first write runs outside the size limit so that there is a good file to lose.
TEST_F(WaferFile, FailedWriteKeepsTheOldFile) {
  const WaferData d = Sample();
  auto first = ToConfig(d);
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), first.get()), 0u);
  const Bytes before = ReadRaw(path_);

  // The section cannot be written (a full card): the error stored by the section's write.
  const int sectionRc = kftest::RunWithFileSizeLimit(2000, [&] {
    auto big = ToConfig(d);
    big->SetDescription(std::u16string(5000, u'x').c_str());
    return WriteWaferConfigFile(path_.c_str(), big.get()) == platform::kErrDiskFull ? 0 : 1;
  });
  EXPECT_EQ(sectionRc, 0);
  // The attribute text cannot be written: a failed plain write.
  const int plainRc = kftest::RunWithFileSizeLimit(2000, [&] {
    auto big = ToConfig(d);
    big->SetAttributes(std::u16string(5000, u'a').c_str());
    return WriteWaferConfigFile(path_.c_str(), big.get()) == FILE_ERR_WRITE ? 0 : 1;
  });
  EXPECT_EQ(plainRc, 0);
  EXPECT_EQ(ReadRaw(path_), before);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"OV300K.WAF"});

  // A file held by someone else: the sharing error, and the file stays.
  {
    // The holder opens the file with no sharing. Its scope ends before the bytes are compared, so
    // that it no longer exists when the test reads the file.
    platform::File holder;
    ASSERT_EQ(holder.Open(Host(path_), platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting), 0u);
    auto other = ToConfig(d);
    other->SetDescription(u"other");
    EXPECT_EQ(WriteWaferConfigFile(path_.c_str(), other.get()), platform::kErrSharingViolation);
  }
  EXPECT_EQ(ReadRaw(path_), before);

  // A missing folder: the system's path-not-found error, nothing created.
  EXPECT_EQ(WriteWaferConfigFile(u"\\Orvalis\\Nowhere\\x.waf", first.get()), platform::kErrPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(Host(u"\\Orvalis\\Nowhere")));
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"OV300K.WAF"});
}

// Drives the file object directly: open, look at the header, read, then open again. The
// configuration belongs to the object and exists before any file is open, so it is not passed to
// DisposeWaferConfig, and a pointer to it must not be used after the object closes its file.
TEST_F(WaferFile, FileObjectLifecycle) {
  const WaferData d = Sample();
  WriteRaw(path_, OldStyleFile("WAFC", Record(d, RotationText(d.rotation))));
  CWaferConfigFile file;
  ASSERT_NE(file.GetWaferConfig(), nullptr);
  ASSERT_EQ(file.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(file.IsNewStyle(), 0);
  EXPECT_EQ(file.GetTypeTag(), MAP_TAG_WAFC);
  // The old header is four 4-byte fields, two tags and two integers, so the record starts at byte
  // 16.
  EXPECT_EQ(file.GetDataOffset(), 16);
  ASSERT_EQ(file.ReadWaferConfig(), 0u);
  EXPECT_EQ(S(file.GetWaferConfig()->GetWaferID()), W(d.waferID));
  // A second open closes the first file.
  EXPECT_EQ(file.OpenFile(path_.c_str(), 0), FILE_ERR_ALREADY_OPEN);
  // Closing deleted the configuration: the object cannot read again.
  EXPECT_EQ(file.GetWaferConfig(), nullptr);
  // No file is open any more, so this is not the already-open error: the open fails because the
  // object has no configuration left to fill. Reading another file takes a new object.
  EXPECT_EQ(file.OpenFile(path_.c_str(), 0), FILE_ERR_NO_MEMORY);
}

}  // namespace wafer_file_test
