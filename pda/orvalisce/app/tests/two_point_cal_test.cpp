// The two-point resistance calibration: which points pair, what the window does with a point that
// pairs and one that does not, the store of a pair, which neither a stop nor the program's end cuts,
// the calibration file of a module below generation 3 compared byte for byte with one built here
// from the file layout, and the module record of generation 3 decoded back. Both builds of the
// program run these cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/two_point_cal.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "measure_support.h"
#include "engine/cal_point.h"
#include "engine/cal_record.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "korafile/config_exports.h"
#include "ui/dialog_service.h"

namespace two_point_cal_test {

namespace fs = std::filesystem;

// No anonymous namespace here: the older build's tests include this file, and a fixture of an
// anonymous namespace in an included file makes every test derived from it a subobject-linkage
// warning. The file's own namespace keeps its names apart.

constexpr uint32_t kBase1904 = 3'800'000'000u;
constexpr int32_t kGainCode = 2;
constexpr int kChannels = 5;
const int32_t kPins[kChannels] = {3, 7, 11, 15, 19};

// A point of a run with a standard of `nominal` ohms, taken `seconds` (and ticks) after the base time.
std::unique_ptr<CCalPoint> MakePoint(float nominal, double seconds, int32_t gainCode = kGainCode,
                                     const char16_t* serial = u"KS000042") {
  auto p = std::make_unique<CCalPoint>();
  p->nominalResistance = nominal;
  p->gainCode = gainCode;
  p->SetModuleSerialNumber(serial);
  p->timeStamp = platform::FileTime::FromValue(platform::FileTimeFromSeconds1904(kBase1904).Value() +
                                               uint64_t(std::llround(seconds * 1e7)));
  std::vector<float> res, readings(80, 0.0f);
  for (int i = 0; i < kChannels; ++i) {
    res.push_back(nominal * (1.0f + 0.01f * float(i)));
    readings[size_t(i)] = res.back() * (1.0f + 0.002f * float(i)) + 0.5f;
  }
  p->SetResistances(kChannels, res.data());
  p->SetReadings(80, readings.data());
  p->SetPinMap(kChannels, kPins);
  return p;
}

// ---- A calibration file from its layout: big-endian, built value by value -------------------------
struct Bytes {
  std::string b;
  void U32(uint32_t v) {
    for (int i = 3; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
  }
  void Tag(const char* t) { b.append(t, 4); }
  void Dbl(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 7; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
  }
  void Str(const std::string& s) {
    U32(uint32_t(s.size()));
    b += s;
  }
};

struct Tables {
  std::vector<double> t1, t2, t3;
  double middle = 0.0;
};

std::string CalFileBytes(const std::string& baseId, uint32_t time, const Tables& t) {
  Bytes out;
  out.Tag("OMAP");
  out.Tag("KCAL");
  out.U32(0x01006003);
  out.U32(0);
  out.Str("KORA Base ID\f" + baseId + "\fCalibration time\f" + std::to_string(time) + "\f");
  auto table = [&](const std::vector<double>& v) {
    out.U32(4);
    out.U32(2);
    out.U32(80);
    for (double d : v) out.Dbl(d);
  };
  table(t.t1);
  table(t.t2);
  out.Dbl(t.middle);
  table(t.t3);
  return out.b;
}

// The entries the pair changes: 0.0, gain, offset at the odd block of the first point's gain code.
void ApplyExpected(const CCalPoint& f, const CCalPoint& p, Tables& t, const std::vector<int>& skipped = {}) {
  for (int i = 0; i < kChannels; ++i) {
    if (std::find(skipped.begin(), skipped.end(), i) != skipped.end()) continue;
    const double r1 = f.GetResistances()[i], m1 = f.GetReadings()[i];
    const double r2 = p.GetResistances()[i], m2 = p.GetReadings()[i];
    const double gain = (r1 - r2) / (m1 - m2);
    const size_t k = size_t(80 * (f.gainCode * 2 + 1) + p.GetPinMap()[i]);
    t.t1[k] = 0.0;
    t.t2[k] = gain;
    t.t3[k] = r2 - m2 * gain;
  }
}

// The window with its message loop, recording the messages that reach it.
class CalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    app = std::make_unique<COrvalisCeApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    app->messageObserver = [this](uint32_t m, uint64_t w, int64_t) {
      if (m == WM_ORVALIS_CAL_FIRST_POINT || m == WM_ORVALIS_CAL_RETRY || m == WM_ORVALIS_CAL_FILE_UPDATED)
        seen.push_back({m, w});
    };
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    app->storageCard.Choose(u"\\Storage Card\\");
    // The boxes the outcome messages open are answered at once.
    answers.onBox = [](const ui::MessageBoxRequest&) {};
  }
  void TearDown() override { app.reset(); }
  bool Await(uint32_t message) {
    return WaitUntil([&] { return !seen.empty() && seen.back().first == message; });
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<COrvalisCeApp> app;
  std::vector<std::pair<uint32_t, uint64_t>> seen;
};

TEST(TwoPointCal, WhichPointsPair) {
  const auto first = MakePoint(100.0f, 0.0);
  struct Case {
    const char* what;
    std::unique_ptr<CCalPoint> point;
    bool pairs;
  } cases[] = {
      {"600 s later", MakePoint(200.0f, 600.0), true},
      {"at once", MakePoint(200.0f, 0.0), true},
      {"600.1 s later", MakePoint(200.0f, 600.1), false},
      {"older", MakePoint(200.0f, -0.1), false},
      {"same nominal", MakePoint(100.0f, 10.0), false},
      {"other gain", MakePoint(200.0f, 10.0, kGainCode + 1), false},
      {"other module", MakePoint(200.0f, 10.0, kGainCode, u"KS000043"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CalPointsPair(*first, *c.point), c.pairs) << c.what;
}

TEST_F(CalWindow, AFirstPointWaitsAndAPointThatDoesNotPairTakesItsPlace) {
  const auto p1 = MakePoint(100.0f, 0.0);
  // The end of the run: the point is acceptable and stored; processing it finds an equal nominal.
  EXPECT_EQ(app->AcceptCalPoint(*p1), 1);
  ASSERT_NE(app->firstCalPoint, nullptr);
  app->ProcessCalPoint(*p1);
  ASSERT_TRUE(Await(WM_ORVALIS_CAL_FIRST_POINT));
  ASSERT_NE(app->firstCalPoint, nullptr);

  // Another gain: it becomes the first point.
  const auto otherGain = MakePoint(200.0f, 5.0, kGainCode + 1);
  EXPECT_EQ(app->AcceptCalPoint(*otherGain), 0);
  app->ProcessCalPoint(*otherGain);
  ASSERT_TRUE(Await(WM_ORVALIS_CAL_FIRST_POINT));
  EXPECT_EQ(app->firstCalPoint->gainCode, kGainCode + 1);
  EXPECT_EQ(app->firstCalPoint->nominalResistance, 200.0f);

  // Too late for it: 600.1 s after it the late point waits instead.
  const auto late = MakePoint(100.0f, 605.1, kGainCode + 1);
  app->ProcessCalPoint(*late);
  ASSERT_TRUE(Await(WM_ORVALIS_CAL_FIRST_POINT));
  EXPECT_EQ(app->firstCalPoint->nominalResistance, 100.0f);
  EXPECT_EQ(app->firstCalPoint->timeStamp.Value(), late->timeStamp.Value());
}

TEST_F(CalWindow, AFailedStoreAsksForARetryAndStartsAgain) {
  app->ohmCalDate = 1234;
  const auto p1 = MakePoint(100.0f, 0.0);
  const auto p2 = MakePoint(200.0f, 300.0);
  app->AcceptCalPoint(*p1);
  app->ProcessCalPoint(*p1);
  ASSERT_TRUE(Await(WM_ORVALIS_CAL_FIRST_POINT));
  // A pair, but there is no module to store it for: the failure is shown and the pair used up.
  EXPECT_EQ(app->AcceptCalPoint(*p2), 1);
  app->ProcessCalPoint(*p2);
  ASSERT_TRUE(Await(WM_ORVALIS_CAL_RETRY));
  EXPECT_EQ(seen.back().second, engine::GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(app->firstCalPoint, nullptr);
  // No calibration was stored: the date stays.
  EXPECT_EQ(app->ohmCalDate, 1234u);
  // The first point's box, then the retry's with the error's text.
  ASSERT_TRUE(WaitUntil([&] { return answers.boxes.size() == 2; }));
  EXPECT_TRUE(answers.boxes[0].text.startsWith(QStringLiteral("First calibration point determined.")));
  const QString retry = answers.boxes[1].text;
  EXPECT_TRUE(retry.endsWith(QStringLiteral("\r\nPlease retry this calibration.")) ||
              retry.endsWith(QStringLiteral("\nPlease retry this calibration.")))
      << retry.toStdString();
  EXPECT_GT(retry.size(), QStringLiteral("\r\nPlease retry this calibration.").size());
  // The next point is a first point again.
  EXPECT_EQ(app->AcceptCalPoint(*p2), 1);
  EXPECT_NE(app->firstCalPoint, nullptr);
}

// The store of a pair runs through the measurement's executive, on its own thread, and the window
// shows itself busy until it has been heard of: no Stop, no menu, the status says what runs. A stop
// asked for meanwhile leaves it alone, and the program's end waits for it, so that what it writes
// is whole: here the calibration file of an executive that names no generation.
TEST_F(CalWindow, TheStoreOfAPairIsWaitedForNeverCut) {
  fs::create_directories(device.root() / "Storage Card" / "Orvalis" / "Calibrations");
  measuretest::SilentHost silent;
  app->makeExecutive = [&silent](const COrvalisCeApp::ExecStart& s) {
    return std::make_unique<measuretest::StagedExec>(s, &silent);
  };
  app->loggedOn = 1;
  app->SetUiState(kUiReady);
  app->StartMeasurement(0);
  ASSERT_NE(app->Executive(), nullptr);
  app->SetUiState(kUiMeasuring);  // the calibration run's scans
  const auto p1 = MakePoint(100.0f, 0.0);
  const auto p2 = MakePoint(200.0f, 300.0);
  ASSERT_EQ(app->AcceptCalPoint(*p1), 1);
  app->ProcessCalPoint(*p2);
  ASSERT_TRUE(app->CalibrationStoreRunning());
  EXPECT_EQ(app->uiState, kUiStopping);
  EXPECT_FALSE(app->mainButton->isVisible());
  EXPECT_FALSE(app->menuButton->isVisible());
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Writing Calibration..."));
  // The main button's and the menu's Stop, had they been there.
  app->RequestStop();
  EXPECT_TRUE(app->CalibrationStoreRunning());
  ASSERT_NE(app->Executive(), nullptr);
  EXPECT_TRUE(app->Measuring());
  // A reloaded system list sets the state again: still busy, still saying why.
  app->SetUiState(app->uiState);
  EXPECT_FALSE(app->mainButton->isVisible());
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Writing Calibration..."));

  // The program asked to end: the store is waited for and its calibration is whole.
  app->MainWindowProc(winmsg::kClose, 0, 0);
  EXPECT_TRUE(app->mainWindowDestroyed());
  EXPECT_FALSE(app->CalibrationStoreRunning());
  EXPECT_EQ(app->Executive(), nullptr);
  EXPECT_EQ(app->ohmCalDate, kBase1904 + 300);
  Tables expected{std::vector<double>(640, 0.0), std::vector<double>(640, 1.0), std::vector<double>(640, 0.0), 0.0};
  ApplyExpected(*p1, *p2, expected);
  EXPECT_EQ(FileText(device.root() / "Storage Card" / "Orvalis" / "Calibrations" / "KS000042.rtd"),
            CalFileBytes("KS000042", kBase1904 + 300, expected));
}

TEST_F(CalWindow, AModuleSerialThatIsNoPlainFileNameIsRefused) {
  for (const char16_t* serial : {u"..", u"a/b", u"a\\b", u""}) {
    const auto p1 = MakePoint(100.0f, 0.0, kGainCode, serial);
    const auto p2 = MakePoint(200.0f, 1.0, kGainCode, serial);
    EXPECT_EQ(app->WriteTwoPointCalibration(*p1, *p2), engine::GEN_ERR_BAD_ARGUMENTS);
  }
  EXPECT_FALSE(fs::exists(device.root() / "Storage Card"));
}

TEST(TwoPointCal, TheFileOfAnEarlierCalibrationChangesOnlyAtTheOddBlockOfTheGainCode) {
  TestDevice device;
  fs::create_directories(device.root() / "Storage Card" / "Orvalis" / "Calibrations");
  const std::u16string path = u"\\Storage Card\\Orvalis\\Calibrations\\KS000042.rtd";
  const fs::path file = device.root() / "Storage Card" / "Orvalis" / "Calibrations" / "KS000042.rtd";
  // An earlier calibration with a different value in every entry.
  Tables old;
  for (int k = 0; k < 640; ++k) {
    old.t1.push_back(0.001 * k);
    old.t2.push_back(1.0 + 1e-4 * k);
    old.t3.push_back(-0.01 * k);
  }
  old.middle = 0.5;
  {
    _CalFileData d{};
    d.dwSize = CAL_FILE_DATA_SIZE;
    d.calTime = 1000;
    std::u16string id = u"KS000042";
    std::copy(id.begin(), id.end(), d.baseID);
    d.table1 = old.t1.data();
    d.table2 = old.t2.data();
    d.table3 = old.t3.data();
    d.a = 4;
    d.b = 2;
    d.c = 80;
    d.middleValue = old.middle;
    ASSERT_EQ(WriteCalFile(path.c_str(), &d), 0u);
  }
  ASSERT_EQ(FileText(file), CalFileBytes("KS000042", 1000, old));

  const auto f = MakePoint(100.0f, 0.0);
  const auto p = MakePoint(200.0f, 600.0);
  // Channel 1 read the same with both standards, channel 3 was not acquired: both keep their entries.
  std::vector<float> readings(p->GetReadings(), p->GetReadings() + 80);
  readings[1] = f->GetReadings()[1];
  readings[3] = NAN;
  p->SetReadings(80, readings.data());

  engine::CalFileTables data;
  ASSERT_EQ(ReadCalFile(path.c_str(), data.get(), nullptr), 0u);
  ASSERT_EQ(ApplyTwoPointCalibration(*f, *p, data), 0u);
  ASSERT_EQ(WriteCalFile(path.c_str(), data.get()), 0u);

  Tables expected = old;
  ApplyExpected(*f, *p, expected, {1, 3});
  EXPECT_EQ(FileText(file), CalFileBytes("KS000042", kBase1904 + 600, expected));
}

TEST(TwoPointCal, ANewCalibrationHoldsTheIdentityElsewhere) {
  TestDevice device;
  fs::create_directories(device.root() / "Storage Card" / "Orvalis" / "Calibrations");
  const std::u16string path = u"\\Storage Card\\Orvalis\\Calibrations\\KS000042.rtd";
  const auto f = MakePoint(100.0f, 0.0, 1);
  const auto p = MakePoint(200.0f, 42.0, 1);
  engine::CalFileTables data;
  ASSERT_EQ(ApplyTwoPointCalibration(*f, *p, data), 0u);
  ASSERT_EQ(WriteCalFile(path.c_str(), data.get()), 0u);
  Tables expected{std::vector<double>(640, 0.0), std::vector<double>(640, 1.0), std::vector<double>(640, 0.0), 0.0};
  ApplyExpected(*f, *p, expected);
  EXPECT_EQ(FileText(device.root() / "Storage Card" / "Orvalis" / "Calibrations" / "KS000042.rtd"),
            CalFileBytes("KS000042", kBase1904 + 42, expected));
}

TEST(TwoPointCal, AnEntryOutsideTheTablesRefusesThePair) {
  // Gain code 3's odd block is the tables' last: a physical channel of 80 lies past them.
  const auto f = MakePoint(100.0f, 0.0, 3);
  const auto p = MakePoint(200.0f, 1.0, 3);
  const int32_t pins[kChannels] = {0, 1, 2, 3, 80};
  p->SetPinMap(kChannels, pins);
  engine::CalFileTables data;
  EXPECT_EQ(ApplyTwoPointCalibration(*f, *p, data), engine::GEN_ERR_BAD_ARGUMENTS);
  // Fewer pins than standards: only the channels with a pin are calibrated.
  const auto q = MakePoint(200.0f, 1.0, 3);
  q->SetPinMap(2, kPins);
  engine::CalFileTables fresh;
  ASSERT_EQ(ApplyTwoPointCalibration(*f, *q, fresh), 0u);
  EXPECT_NE(fresh.data().table2[80 * 7 + kPins[1]], 1.0);
  EXPECT_EQ(fresh.data().table2[80 * 7 + kPins[2]], 1.0);
}

TEST(TwoPointCal, TheModuleRecordDecodesToTheSameTables) {
  const auto f = MakePoint(100.0f, 0.0);
  const auto p = MakePoint(200.0f, 77.0);
  engine::CalFileTables data;
  ASSERT_EQ(ApplyTwoPointCalibration(*f, *p, data), 0u);
  std::unique_ptr<CCalDataRecord> record;
  ASSERT_EQ(NewModuleCalRecord(data.data(), record), 0u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(BuildModuleCalPayload(data.data(), *record, bytes), 0u);

  CCalDataRecord back;
  ASSERT_EQ(back.Parse(bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(back.GetBaseID(), u"KS000042");
  EXPECT_EQ(back.GetCalTime(), kBase1904 + 77);
  EXPECT_EQ(back.GetA(), 4);
  EXPECT_EQ(back.GetB(), 2);
  EXPECT_EQ(back.GetC(), 80);
  Tables expected{std::vector<double>(640, 0.0), std::vector<double>(640, 1.0), std::vector<double>(640, 0.0), 0.0};
  ApplyExpected(*f, *p, expected);
  EXPECT_EQ(back.GetTable1(), expected.t1);
  EXPECT_EQ(back.GetTable2(), expected.t2);
  EXPECT_EQ(back.GetTable3(), expected.t3);
}

}  // namespace two_point_cal_test
