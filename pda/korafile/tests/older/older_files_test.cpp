// The older build of the file library: its classes (counts handed out with the arrays, the
// sensor's radius as R, the method as a long, no connectors) over the same file formats, so a
// wafer configuration it writes equals the layout byte for byte and one written from the layout
// reads back field for field.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korafile/config_exports.h"
#include "korafile/wafer_config.h"
#include "korafile_fixture.h"
#include "wafer_layout_fixture.h"

namespace older_files_test {

using kftest::Bytes;
using kftest::S;
using kftest::W;

namespace {

// Fills the older classes from the same neutral data the layout fixture encodes, so both sides of
// a byte comparison share one source. Attributes are not part of that data; a test sets them
// itself.
std::unique_ptr<CWaferConfig> ToOlderConfig(const kftest::WaferData& d) {
  auto c = std::make_unique<CWaferConfig>();
  c->SetPartNumber(W(d.part).c_str());
  c->SetSerialNumber(W(d.serial).c_str());
  c->SetWaferID(W(d.waferID).c_str());
  c->SetFormFactorCode(W(d.formFactor).c_str());
  c->SetDescription(W(d.description).c_str());
  c->SetBuildCode(W(d.build).c_str());
  c->SetFilename(W(d.file).c_str());
  c->SetRadiusOrX(d.radiusOrX);
  c->SetFlatCenter(d.flatCenter);
  c->SetWidthOrY(d.widthOrY);
  c->SetStyle(WAFERSTYLE(d.style));
  std::vector<_OutlinePoint> points;
  for (auto [x, y] : d.outline) points.push_back({x, y});
  // The points and sensors are local vectors that end with this function, while the configuration
  // is written later, so the setters have to copy the arrays.
  c->SetOutlinePoints(int32_t(points.size()), points.data());
  std::vector<CSensorConfig> sensors(d.sensors.size());
  for (size_t i = 0; i < d.sensors.size(); ++i) {
    const kftest::SensorData& s = d.sensors[i];
    CSensorConfig& t = sensors[i];
    t.SetName(W(s.name).c_str());
    t.SetType(W(s.type).c_str());
    t.SetR(s.radius);
    t.SetTheta(s.theta);
    t.SetThetaText(s.thetaText);
    t.SetPin(s.pin);
    // The older sensor takes the method as a long, hence the cast from the fixture's type.
    t.SetMethod(long(s.method));
    t.SetCoefs(int32_t(s.coefs.size()), s.coefs.data());
    t.SetOffsetV(s.offsetV);
    t.SetGain(s.gain);
    t.SetAcquire(s.acquire ? 1 : 0);
  }
  c->SetSensors(int32_t(sensors.size()), sensors.data());
  c->SetRotation(d.rotation);
  return c;
}

class OlderFiles : public kftest::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The base SetUp must run first because Host needs the root. The folder is made here so that
    // the writer finds it in place.
    std::filesystem::create_directories(Host(u"\\Orvalis\\Config"));
  }
  const std::u16string path_ = u"\\Orvalis\\Config\\OV300K.WAF";
};

TEST_F(OlderFiles, AWaferConfigurationIsWrittenAsTheCurrentBuildWritesIt) {
  const kftest::WaferData d = kftest::Sample();
  auto c = ToOlderConfig(d);
  c->SetAttributes(u"CONFIGTYPE=STANDARD\r\nLOT=7");
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), c.get()), 0u);
  // The rotation travels as text with six decimals and a closing tab, so this string fits only
  // while the sample's rotation is 12.5.
  EXPECT_EQ(ReadRaw(path_),
            kftest::NewStyleFile("CONFIGTYPE=STANDARD\r\nLOT=7", kftest::Record(d, "OV3_MAP_ROTATION=12.500000\t")));
}

TEST_F(OlderFiles, AFileFromTheLayoutReadsBackThroughTheOlderAccessors) {
  const kftest::WaferData d = kftest::Sample();
  WriteRaw(path_, kftest::NewStyleFile("LOT=7", kftest::Record(d, "OV3_MAP_ROTATION=12.500000\t")));
  CWaferConfig* read = nullptr;
  ASSERT_EQ(ReadWaferConfigFile(path_.c_str(), &read), 0u);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(S(read->GetPartNumber()), W(d.part));
  EXPECT_EQ(S(read->GetAttributes()), u"LOT=7");
  EXPECT_EQ(read->GetRotation(), d.rotation);
  // The count starts at -1, so a getter that never sets it fails the check below. That check is an
  // ASSERT because the loop indexes the array by the fixture's size.
  int32_t nOutline = -1;
  const _OutlinePoint* outline = read->GetOutlinePoints(nOutline);
  ASSERT_EQ(nOutline, int32_t(d.outline.size()));
  for (size_t i = 0; i < d.outline.size(); ++i) {
    // The fixture's value is converted to double and compared without tolerance: reading must not
    // round it.
    EXPECT_EQ(outline[i].x, double(d.outline[i].first));
    EXPECT_EQ(outline[i].y, double(d.outline[i].second));
  }
  int32_t nSensors = -1;
  const CSensorConfig* sensors = read->GetSensors(nSensors);
  ASSERT_EQ(nSensors, int32_t(d.sensors.size()));
  for (size_t i = 0; i < d.sensors.size(); ++i) {
    const kftest::SensorData& e = d.sensors[i];
    const CSensorConfig& s = sensors[i];
    EXPECT_EQ(S(s.GetName()), W(e.name));
    EXPECT_EQ(s.GetR(), double(e.radius));
    EXPECT_EQ(s.GetTheta(), double(e.theta));
    EXPECT_EQ(s.GetPin(), e.pin);
    // Taking the result in a long first pins down that the older accessor hands out a plain
    // number.
    const long method = s.GetMethod();
    EXPECT_EQ(method, long(e.method));
    int32_t nCoefs = -1;
    const double* coefs = s.GetCoefs(nCoefs);
    ASSERT_EQ(nCoefs, int32_t(e.coefs.size()));
    for (size_t k = 0; k < e.coefs.size(); ++k) EXPECT_EQ(coefs[k], e.coefs[k]);
    EXPECT_EQ(s.GetGain(), e.gain);
    EXPECT_EQ(s.GetAcquire(), e.acquire ? 1 : 0);
  }
  // Written again, the bytes are the layout's.
  ASSERT_EQ(WriteWaferConfigFile(path_.c_str(), read), 0u);
  // The byte comparison also covers what the record holds beyond the fields compared one by one
  // above.
  EXPECT_EQ(ReadRaw(path_), kftest::NewStyleFile("LOT=7", kftest::Record(d, "OV3_MAP_ROTATION=12.500000\t")));
  DisposeWaferConfig(read);
}

TEST_F(OlderFiles, ABlankConfigurationHandsOutItsSensorsWithTheirCount) {
  CWaferConfig* c = nullptr;
  ASSERT_EQ(AllocateBlankWaferConfig(&c, 3), 0u);
  ASSERT_NE(c, nullptr);
  int32_t n = -1;
  ASSERT_NE(c->GetSensors(n), nullptr);
  EXPECT_EQ(n, 3);
  // The change goes through the writable array into the configuration itself. Index 2 is the last
  // of the three sensors, so the copy below must reach the end of the array.
  c->GetVolatileSensors()[2].SetR(12.5);
  CWaferConfig copy;
  // Assignment onto an existing object is tested here, not copy construction. The copy is
  // destroyed after c has been disposed of, so the two must not own the same array.
  copy = *c;
  EXPECT_EQ(copy.GetSensors(n)[2].GetR(), 12.5);
  EXPECT_EQ(DisposeWaferConfig(c), 0u);
  // After the disposal c still holds the old address; the refused call has to replace it with
  // null.
  EXPECT_EQ(AllocateBlankWaferConfig(&c, -1), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(c, nullptr);
}

}  // namespace

}  // namespace older_files_test
