// Files written by one half of the system are read by the other, field for field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "editors/wafer_reader.h"
#include "environment_guard.h"
#include "korafile/config_exports.h"
#include "korafile/korafile.h"
#include "korafile/user.h"
#include "korafile/wafer_config.h"
#include "list_files_fixture.h"
#include "platform/text.h"

namespace cross_format_test {

namespace fs = std::filesystem;

namespace {
// Null becomes an empty string, so a handheld text that was not set compares equal to an empty
// desktop one.
std::string U8(const char16_t* s) { return s ? platform::ToUtf8(s) : std::string(); }

// The handheld reads its files through the device root: each test gets one of its own.
class CrossFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchDir();
    // With the variable pointing at the scratch directory, the handheld path \Orvalis\x and the
    // desktop path root_/Orvalis/x name the same file.
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
    fs::create_directories(root_ / "Orvalis");
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the guard goes before the directory its variable names.
    deviceRoot_.reset();
    fs::remove_all(root_);
  }
  fs::path root_;
  // Optional because the guard needs the path that SetUp creates, and because TearDown has to end
  // it before the fixture itself is destroyed.
  std::optional<EnvironmentGuard> deviceRoot_;
};

// Builds the same two systems on each call, so a test can write one copy and compare against
// another. Filled and empty texts, two modules against one, and a negative offset are mixed so
// that a skipped or swapped field shifts what follows and shows up as a mismatch.
std::vector<desktop::TrackEntry> Systems() {
  desktop::TrackEntry a;
  a.system = desktop::CTrackItem("Track A", "Maker", "M1", "note");
  a.modules = {desktop::CChuckItem("HP1", "PEB", 110.5, -0.25, "x"), desktop::CChuckItem("CP2", "", 23.0, 0.0, "")};
  desktop::TrackEntry b;
  b.system = desktop::CTrackItem("Track B", "", "", "");
  b.modules = {desktop::CChuckItem("HP9", "Bake", 250.0, 1.5, "")};
  return {a, b};
}

void ExpectTracksEqual(const CCeTrack* tracks, int32_t count, const std::vector<desktop::TrackEntry>& expected) {
  // The size has to match before the loop indexes expected. A failed ASSERT leaves only this
  // helper, and the calling test carries on after it.
  ASSERT_EQ(count, int32_t(expected.size()));
  for (int32_t t = 0; t < count; ++t) {
    const CCeTrack& h = tracks[t];
    const auto& d = expected[size_t(t)];
    EXPECT_EQ(U8(h.GetName()), d.system.GetName());
    EXPECT_EQ(U8(h.GetMfg()), d.system.GetManufacturer());
    EXPECT_EQ(U8(h.GetModel()), d.system.GetModel());
    EXPECT_EQ(U8(h.GetOtherData()), d.system.GetOtherData());
    // Same guard for the modules: a wrong count stops here instead of reading past either list.
    ASSERT_EQ(h.GetNChucks(), int32_t(d.modules.size()));
    for (int32_t c = 0; c < h.GetNChucks(); ++c) {
      const CCeChuck& hc = h.GetChuckList()[c];
      const auto& dc = d.modules[size_t(c)];
      EXPECT_EQ(U8(hc.GetName()), dc.GetName());
      EXPECT_EQ(U8(hc.GetProcess()), dc.GetProcess());
      EXPECT_EQ(U8(hc.GetOtherData()), dc.GetOtherData());
      EXPECT_EQ(hc.GetSetpoint(), dc.GetSetpoint());
      EXPECT_EQ(hc.GetOffset(), dc.GetOffset());
    }
  }
}
// A configuration with two sensors, written by the handheld's library.
uint32_t WriteBakeWafer(const char16_t* path) {
  CWaferConfig* config = nullptr;
  // A nonzero code means failure; the tests expect 0 from this function.
  if (uint32_t e = AllocateBlankWaferConfig(&config, 0)) return e;
  config->SetPartNumber(u"PN-300");
  config->SetSerialNumber(u"SN-42");
  config->SetWaferID(u"ID7");
  config->SetFormFactorCode(u"300");
  config->SetDescription(u"Bake wafer");
  config->SetBuildCode(u"B");
  config->SetFilename(u"bake.waf");
  config->SetAttributes(u"owner=lab");
  config->SetRadiusOrX(150.0);
  config->SetFlatCenter(1.5);
  config->SetWidthOrY(0.0);
  config->SetStyle(WAFERSTYLE(1));
  config->SetRotation(30.0f);
  CSensorConfig sensors[2];
  const double coefs[] = {0.5, -1.25, 3.0};
  // The two sensors differ in most fields: radius 0 and 10, theta 0 and 45, pin 1 and 2, gain 0
  // and 1. Only the first acquires and has coefficients, so the second covers the branch where a
  // count of 0 reads no array.
  for (int i = 0; i < 2; ++i) {
    sensors[i].SetName(i == 0 ? u"S1" : u"S2");
    sensors[i].SetType(u"K");
    sensors[i].SetRadius(10.0 * i);
    sensors[i].SetTheta(45.0 * i);
    sensors[i].SetThetaText(45 * i);
    sensors[i].SetPin(i + 1);
    sensors[i].SetMethod(_tagDaqMethod(3));
    sensors[i].SetOffsetV(0.5);
    sensors[i].SetGain(i);
    sensors[i].SetAcquire(i == 0);
    sensors[i].SetCoefs(i == 0 ? 3 : 0, i == 0 ? coefs : nullptr);
  }
  config->SetSensors(2, sensors);
  // The result is held so that the configuration is disposed whether or not the write worked.
  const uint32_t written = WriteWaferConfigFile(path, config);
  DisposeWaferConfig(config);
  return written;

}

}  // namespace

TEST_F(CrossFormat, SystemListWrittenOnTheDesktopReadsOnTheHandheld) {
  desktop::CTrackFile w;
  w.SetTrackLabel("System");
  w.SetChuckLabel("Module");
  ASSERT_TRUE(w.Open(root_ / "Orvalis" / "systemlist.stm", true));
  // The header comes first because the list is read from a fixed offset behind it.
  w.WriteHeader();
  ASSERT_EQ(w.WriteTrackList(Systems()), 1);
  // Closed and checked before the handheld opens the same file, so the reader does not meet an
  // open writer or unwritten data.
  ASSERT_TRUE(w.Close());

  CCeTrack* tracks = nullptr;
  int32_t count = 0;
  char16_t *trackLabel = nullptr, *chuckLabel = nullptr;
  // The handheld call returns 0 for success and hands back the array and both labels, which
  // DisposeSystemList releases at the end.
  ASSERT_EQ(ReadSystemList(u"\\Orvalis\\systemlist.stm", &tracks, &count, &trackLabel, &chuckLabel), 0u);
  EXPECT_EQ(U8(trackLabel), "System");
  EXPECT_EQ(U8(chuckLabel), "Module");
  ExpectTracksEqual(tracks, count, Systems());
  DisposeSystemList(tracks, trackLabel, chuckLabel);
}

// Sends a full test definition from desktop to handheld. Neighbouring fields of the same kind get
// different values, such as "om", "bm", "or" and "br" or 45 and 120, so two fields read in the
// wrong order cannot pass.
TEST_F(CrossFormat, TestDefinitionWrittenOnTheDesktopReadsOnTheHandheld) {
  desktop::CTestDefinition d;
  d.SetName("Soak");
  d.SetStartComment("start");
  d.SetOkMeanComment("om");
  d.SetBadMeanComment("bm");
  d.SetOkRangeComment("or");
  d.SetBadRangeComment("br");
  d.SetUseChuckSetpoint(0);
  d.SetSetpoint(90.0);
  d.SetUseChuckProcess(0);
  d.SetProcess("Soft bake");
  d.SetSettlingTime(45);
  d.SetAveragingPeriod(120);
  d.SetMeanHighLimit(0.75);
  d.SetMeanLowLimit(0.5);
  d.SetRangeLimit(1.25);
  d.SetAllowAnyWafer(0);
  d.SetWaferPartNums({"P-1", "P-2"});
  d.SetAllowAnySerialNum(0);
  d.SetWaferSerialNums({"S1P-1"});
  // The definition carries a track list of its own, built from the same data as the system list
  // test, so ExpectTracksEqual serves both.
  d.SetTrackList(Systems());
  d.SetAllowAnyChuck(0);
  d.SetAllowableTracksChucks({0, 2});
  d.SetScanPeriod(250);
  desktop::CTestDefFile w;
  ASSERT_TRUE(w.Open(root_ / "Orvalis" / "soak.tst", true));
  w.WriteHeader();
  ASSERT_EQ(w.WriteTestDefinition(d), 1);
  ASSERT_TRUE(w.Close());

  CCeTestSpec* spec = nullptr;
  ASSERT_EQ(ReadTestSpecFile(u"\\Orvalis\\soak.tst", &spec), 0u);
  // Stops the test before the pointer is used, in case the call reports success without a result.
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(U8(spec->GetName()), "Soak");
  EXPECT_EQ(U8(spec->GetStartComment()), "start");
  EXPECT_EQ(U8(spec->GetOkMeanComment()), "om");
  EXPECT_EQ(U8(spec->GetBadMeanComment()), "bm");
  EXPECT_EQ(U8(spec->GetOkRangeComment()), "or");
  EXPECT_EQ(U8(spec->GetBadRangeComment()), "br");
  EXPECT_EQ(U8(spec->GetProcess()), "Soft bake");
  EXPECT_EQ(spec->GetUseChuckSetpoint(), 0);
  EXPECT_EQ(spec->GetUseChuckProcess(), 0);
  EXPECT_EQ(spec->GetSetpoint(), 90.0);
  EXPECT_EQ(spec->GetSettleTime(), 45u);
  EXPECT_EQ(spec->GetAverageTime(), 120u);
  EXPECT_EQ(spec->GetMeanHighLimit(), 0.75);
  EXPECT_EQ(spec->GetMeanLowLimit(), 0.5);
  EXPECT_EQ(spec->GetRangeLimit(), 1.25);
  EXPECT_EQ(spec->GetAllowAnyWafer(), 0);
  EXPECT_EQ(spec->GetAllowAnySerialNum(), 0);
  EXPECT_EQ(spec->GetAllowAnyChuck(), 0);
  EXPECT_EQ(spec->GetScanPeriod(), 250);
  ASSERT_EQ(spec->GetNWaferPartNums(), 2);
  // Checking the second entry also shows that the first was read at its right length.
  EXPECT_EQ(U8(spec->GetWaferPartNums()[1]), "P-2");
  ASSERT_EQ(spec->GetNWaferSerialNums(), 1);
  EXPECT_EQ(U8(spec->GetWaferSerialNums()[0]), "S1P-1");
  ASSERT_EQ(spec->GetNAllowableTracksChucks(), 2);
  EXPECT_EQ(spec->GetAllowableTracksChucks()[1], 2);
  ExpectTracksEqual(spec->GetTrackList(), spec->GetNTracks(), Systems());
  DisposeTestSpec(spec);
}

TEST_F(CrossFormat, UserListsReadTheSameOnBothHalves) {
  // Desktop to handheld.
  desktop::CUserItem a, b;
  a.SetName("Ann");
  // The leading zero matters: the desktop writes the PIN as the text "0123", so a reader that
  // treated it as a number would lose a digit. The handheld is expected to give 0 for the first
  // digit and 3 for the last.
  a.SetPIN(0, 1, 2, 3);
  b.SetName("Bob");
  b.SetPIN(9, 8, 7, 6);
  b.SetAdmin(1);
  desktop::CUserFile w;
  ASSERT_TRUE(w.Open(root_ / "Orvalis" / "userfile.usr", true));
  w.WriteHeader();
  ASSERT_EQ(w.WriteUserList({a, b}), 1);
  ASSERT_TRUE(w.Close());
  {
    ::CUserFile r;
    // The leading :: selects the handheld's CUserFile, a different class from desktop::CUserFile.
    // The second argument is 0 here for reading and 1 further down for writing.
    ASSERT_EQ(r.OpenFile(u"\\Orvalis\\userfile.usr", 0), 0u);
    EXPECT_EQ(r.IsValidDatalog(), 1);
    CUser* users = nullptr;
    int32_t count = 0;
    ASSERT_EQ(r.GetUsers(&users, &count), 0u);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(U8(users[0].GetName()), "Ann");
    EXPECT_EQ(users[0].GetPINA(), 0u);
    EXPECT_EQ(users[0].GetPIND(), 3u);
    // Ann's flag was not set, so this checks that the desktop default is written as 0, against
    // Bob's explicit 1.
    EXPECT_EQ(users[0].GetAdminStatus(), 0);
    EXPECT_EQ(U8(users[1].GetName()), "Bob");
    EXPECT_EQ(users[1].GetPINA(), 9u);
    EXPECT_EQ(users[1].GetAdminStatus(), 1);
    // GetUsers hands over an array that the caller releases with delete[]. The block then ends the
    // reader before the other direction starts.
    delete[] users;
  }
  // Handheld to desktop.
  {
    ::CUserFile hw;
    ASSERT_EQ(hw.OpenFile(u"\\Orvalis\\handheld.usr", 1), 0u);
    hw.WriteUserHeader();
    CUser users[2];
    users[0].SetName(u"Cara");
    // Zeros in the middle check that they survive the trip: the desktop has to show "4004", not a
    // shorter text.
    users[0].SetPIN(4, 0, 0, 4);
    users[1].SetName(u"Dan");
    users[1].SetPIN(1, 1, 1, 1);
    users[1].SetAdminStatus(1);
    ASSERT_EQ(hw.WriteUsers(users, 2), 0u);
    // The file is closed before the desktop opens it for reading.
    ASSERT_EQ(hw.CloseFile(), 0u);
  }
  desktop::CUserFile r;
  ASSERT_TRUE(r.Open(root_ / "Orvalis" / "handheld.usr", false));
  // Checks that the header the handheld wrote matches the desktop's own template. ReadUserList
  // does not check the header itself, it only seeks past it.
  ASSERT_EQ(r.IsValidFile(), 1);
  ASSERT_EQ(r.ReadUserList(), desktop::kReadOk);
  ASSERT_EQ(r.GetUsers().size(), 2u);
  EXPECT_EQ(r.GetUsers()[0].GetName(), "Cara");
  EXPECT_EQ(r.GetUsers()[0].GetPIN(), "4004");
  EXPECT_EQ(r.GetUsers()[0].GetAdmin(), 0);
  EXPECT_EQ(r.GetUsers()[1].GetName(), "Dan");
  EXPECT_EQ(r.GetUsers()[1].GetAdmin(), 1);
}

TEST_F(CrossFormat, WaferConfigurationWrittenOnTheHandheldReadsOnTheDesktop) {
  ASSERT_EQ(WriteBakeWafer(u"\\Orvalis\\bake.waf"), 0u);

  desktop::WaferRecord r;
  // The record needs no setup, as ReadWaferFile zeroes it first. Passing null for the last error
  // is allowed.
  ASSERT_EQ(desktop::ReadWaferFile((root_ / "Orvalis" / "bake.waf").c_str(), &r, nullptr), desktop::kWaferOk);
  EXPECT_STREQ(r.partNumber, "PN-300");
  EXPECT_STREQ(r.serialNumber, "SN-42");
  EXPECT_STREQ(r.waferId, "ID7");
  EXPECT_STREQ(r.formFactorCode, "300");
  EXPECT_STREQ(r.description, "Bake wafer");
  EXPECT_STREQ(r.buildCode, "B");
  EXPECT_STREQ(r.fileName, "bake.waf");
  // Exact comparison works although the file holds 32-bit floats, because 150.0 and 1.5 have exact
  // float values. A value such as 0.1 would come back slightly changed.
  EXPECT_EQ(r.radiusOrX, 150.0);
  EXPECT_EQ(r.flatCentre, 1.5);
  EXPECT_EQ(r.style, 1);
  // Must hold before sensors is indexed below.
  ASSERT_EQ(r.sensorCount, 2);
  EXPECT_STREQ(r.sensors[1].name, "S2");
  EXPECT_EQ(r.sensors[1].theta, 45.0);
  EXPECT_EQ(r.sensors[1].pin, 2);
  EXPECT_EQ(r.sensors[0].method, 3);
  ASSERT_EQ(r.sensors[0].coefficientCount, 3);
  EXPECT_EQ(r.sensors[0].coefficients[1], -1.25);
  // A coefficient count of 0 allocates nothing, so the pointer keeps the null from the zeroed
  // array.
  EXPECT_EQ(r.sensors[1].coefficients, nullptr);
  EXPECT_EQ(r.sensors[0].acquire, 1);
  EXPECT_EQ(r.sensors[1].acquire, 0);
  EXPECT_EQ(r.sensors[1].gain, 1);
  // The rotation of 30 has no field of its own in the desktop record and arrives as text in the
  // appendix, ending in a tab. The attributes set as "owner=lab" are not expected here.
  EXPECT_STREQ(r.appendix, "OV3_MAP_ROTATION=30.000000\t");
  desktop::FreeWaferRecord(&r);
}

// Bytes after the encoded section (a line break, a space, padding) are not part of it: both halves
// read the same file, and read the same fields from it.
TEST_F(CrossFormat, WaferConfigurationWithBytesAfterItsSectionReadsTheSameOnBothHalves) {
  const struct {
    const char* what;
    std::string ending;
  } endings[] = {{"line break", "\r\n"}, {"space", " "}, {"padding", "=="}};
  for (const auto& e : endings) {
    SCOPED_TRACE(e.what);
    // Written afresh in each round, so that one ending is not added on top of the one before.
    ASSERT_EQ(WriteBakeWafer(u"\\Orvalis\\ending.waf"), 0u);
    const fs::path file = root_ / "Orvalis" / "ending.waf";
    {
      // Append mode puts the ending after the encoded section, and binary mode keeps "\r\n" as it
      // is. The inner block closes the stream, which flushes it before either reader opens the
      // file.
      std::ofstream out(file, std::ios::binary | std::ios::app);
      out << e.ending;
    }

    CWaferConfig* h = nullptr;
    ASSERT_EQ(ReadWaferConfigFile(u"\\Orvalis\\ending.waf", &h), 0u);
    desktop::WaferRecord d;
    ASSERT_EQ(desktop::ReadWaferFile(file.c_str(), &d, nullptr), desktop::kWaferOk);

    // From here on the two readers are compared with each other and not with fixed values.
    EXPECT_EQ(U8(h->GetPartNumber()), d.partNumber);
    EXPECT_EQ(U8(h->GetSerialNumber()), d.serialNumber);
    EXPECT_EQ(U8(h->GetWaferID()), d.waferId);
    EXPECT_EQ(U8(h->GetFormFactorCode()), d.formFactorCode);
    EXPECT_EQ(U8(h->GetDescription()), d.description);
    EXPECT_EQ(U8(h->GetBuildCode()), d.buildCode);
    EXPECT_EQ(U8(h->GetFilename()), d.fileName);
    EXPECT_EQ(h->GetRadiusOrX(), d.radiusOrX);
    EXPECT_EQ(h->GetFlatCenter(), d.flatCentre);
    EXPECT_EQ(h->GetWidthOrY(), d.widthOrY);
    EXPECT_EQ(int(h->GetStyle()), d.style);
    EXPECT_EQ(h->GetNOutlinePoints(), d.outlinePointCount);
    // Equal counts are required before d.sensorCount drives the indexing on both sides.
    ASSERT_EQ(h->GetNSensors(), d.sensorCount);
    for (int32_t i = 0; i < d.sensorCount; ++i) {
      const CSensorConfig& hs = *h->GetSensor(i);
      const desktop::SensorRecord& ds = d.sensors[i];
      EXPECT_EQ(U8(hs.GetName()), ds.name);
      EXPECT_EQ(U8(hs.GetType()), ds.type);
      EXPECT_EQ(hs.GetRadius(), ds.radius);
      EXPECT_EQ(hs.GetTheta(), ds.theta);
      EXPECT_EQ(hs.GetThetaText(), ds.thetaText);
      EXPECT_EQ(hs.GetPin(), ds.pin);
      EXPECT_EQ(int(hs.GetMethod()), ds.method);
      EXPECT_EQ(hs.GetOffsetV(), ds.offsetVolts);
      EXPECT_EQ(hs.GetGain(), ds.gain);
      // Compared as true or false, so the two sides may use different nonzero values for a set
      // flag.
      EXPECT_EQ(hs.GetAcquire() != 0, ds.acquire != 0);
      ASSERT_EQ(hs.GetNCoefs(), ds.coefficientCount);
      for (int32_t k = 0; k < ds.coefficientCount; ++k) EXPECT_EQ(hs.GetCoefs()[k], ds.coefficients[k]);
    }
    // A fixed value among the comparisons: it shows that the readers agree on real content, not
    // merely on both having lost the coefficients.
    EXPECT_EQ(d.sensors[0].coefficientCount, 3);
    DisposeWaferConfig(h);
    desktop::FreeWaferRecord(&d);
  }
}

}  // namespace cross_format_test
