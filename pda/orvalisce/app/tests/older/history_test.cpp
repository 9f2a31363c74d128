// The older build's history files: "Test Results.hst" with its columns 9 and 10 named
// "WaferPartNumber" and "WaferSerialNumber" and the stored scan period, compared byte for byte with a
// file built here from the format's table; both files on the card "Storage Card" on CE 3.x and in
// the device's own store on CE 4.x, whatever the storage root.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/test_judging.h"
#include "app_fixture.h"
#include "history_support.h"
#include "engine/cal_point.h"
#include "korafile/test_spec.h"

namespace history_test {

namespace fs = std::filesystem;

namespace {

// The record below has to follow these 21 columns in this order. The two wafer names stand ninth
// and tenth, and the scan period closes the line.
const std::string kHeader = HistoryLine({"Date", "Time", "SystemSet", "SystemUnit", "Operator", "Test", "Process", "KORA_ID",
                                  "WaferPartNumber", "WaferSerialNumber", "Setpoint", "SettlingTime", "AveragingPeriod",
                                  "MeanHighLimit", "Mean", "MeanLowLimit", "MeanResult", "Range", "RangeLimit",
                                  "RangeResult", "ScanPeriod"});

// Supplies the test and the user's name directly, so a record can be written with no test chosen
// and no user list. UserName gives "Ann" for whatever number it is asked.
class HistoryApp : public COrvalisCeApp {
 public:
  std::unique_ptr<CCeTestSpec> spec;
  const CCeTestSpec* CurrentTestSpec() const override { return spec.get(); }
  std::u16string UserName(int) const override { return u"Ann"; }
};

class OlderHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    app = std::make_unique<HistoryApp>();
    app->spec = std::make_unique<CCeTestSpec>();
    CCeTestSpec& s = *app->spec;
    s.SetName(u"Bake 150");
    s.SetProcess(u"PEB");
    s.SetSetpoint(150.0);
    // The spec holds the mean limits as distances from the setpoint, while the file holds absolute
    // temperatures: 150 + 2 gives 152.000000 and 150 - 3 gives 147.000000. The range limit is
    // written as it is.
    s.SetMeanHighLimit(2.0);
    s.SetMeanLowLimit(3.0);
    s.SetRangeLimit(1.5);
    s.SetSettleTime(30);
    s.SetAverageTime(60);
    s.SetScanPeriod(2000);  // kept as stored: this build's modules take it as it is
    app->currentTest.on.track = u"Track 1";
    app->currentTest.on.module = u"Chuck A";
    app->loggedOnUser = 1;
    app->currentTest.operatorName = app->OperatorName();
    // copy() writes exactly these eight characters and adds no terminator, so the count has to
    // match the length of the literal.
    std::u16string(u"KS000042").copy(app->moduleSerialNumber, 8);
    app->sensorPartNumber = u"PN-7";
    app->sensorSerialNumber = u"SN-9";
    // The mean passes and the range fails, so one record shows both words and a swap of the two
    // results would be noticed. Both figures are exact in binary, so their six decimals are exact
    // too.
    app->testVerdict.meanOfMeans = 151.25f;
    app->testVerdict.meanOfRanges = 0.75f;
    app->testVerdict.meanPassed = 1;
    app->testVerdict.rangePassed = 0;
    app->localClock = [] { return LocalTime(2026, 3, 4, 13, 5, 7); };
  }
  // The card is just a folder in the device's root. It has to exist before the detection runs,
  // because that is what sets the storage root.
  void MountCard() {
    fs::create_directories(device.root() / "Storage Card");
    DetectStorageCard(*app);
  }
  fs::path Card() const { return device.root() / "Storage Card"; }

  TestDevice device;
  std::unique_ptr<HistoryApp> app;
};

// The line expected for the values of SetUp. The fixed clock's 13:05:07 becomes " 1:05:07 PM",
// with a blank in place of the hour's leading zero.
const std::string kRecord = HistoryLine({"2026/03/04", " 1:05:07 PM", "Track 1", "Chuck A", "Ann", "Bake 150", "PEB", "KS000042",
                                  "PN-7", "SN-9", "150.000000", "30", "60", "152.000000", "151.250000", "147.000000",
                                  "PASSED", "0.750000", "1.500000", "FAILED", "2000"});

TEST_F(OlderHistory, OnCE3TheTestResultsGoToTheStorageCardWithTheWaferColumns) {
  app->platformFlag = 1;
  MountCard();
  app->WriteTestResult();
  // The second write must add a record only: the header is expected once, at the top of the file.
  app->WriteTestResult();
  EXPECT_EQ(FileText(Card() / "Orvalis" / "Test Results" / "Test Results.hst"), kHeader + kRecord + kRecord);
  EXPECT_FALSE(fs::exists(device.root() / "Orvalis" / "Test Results"));
}

TEST_F(OlderHistory, OnCE4BothHistoriesGoToTheDevicesOwnStoreEvenWithACard) {
  app->platformFlag = 0;
  MountCard();
  // Makes sure the card was really found. Without this, the files could land in the device's own
  // store merely because no card was detected.
  ASSERT_EQ(app->storageCard.Root(), u"\\Storage Card\\");
  app->WriteTestResult();
  EXPECT_EQ(FileText(device.root() / "Orvalis" / "Test Results" / "Test Results.hst"), kHeader + kRecord);
  app->WriteCalCheckResult();
  const std::string checks = FileText(device.root() / "Orvalis" / "Cal Checks" / "Cal Check Results.hst");
  // rfind with position 0 tests only the start of the text, so this checks the first two column
  // names and not the whole file.
  EXPECT_EQ(checks.rfind("Cal Check Date\tCal Check Time\t", 0), 0u) << checks;
  EXPECT_FALSE(fs::exists(Card() / "Orvalis" / "Test Results"));
  EXPECT_FALSE(fs::exists(Card() / "Orvalis" / "Cal Checks"));
}

TEST_F(OlderHistory, OnCE3WithoutTheCardNothingIsWrittenNoCardFolderAppearsAndTheWritersSaySo) {
  app->platformFlag = 1;
  DetectStorageCard(*app);
  // Without a card the storage root falls back to the device's own root. The writers must still
  // refuse instead of writing there.
  ASSERT_EQ(app->storageCard.Root(), u"\\");
  EXPECT_EQ(app->WriteTestResult(), kNoCard);
  EXPECT_EQ(app->WriteCalCheckResult(), kNoCard);
  EXPECT_FALSE(fs::exists(Card()));
  EXPECT_FALSE(fs::exists(device.root() / "Orvalis" / "Test Results"));
  EXPECT_FALSE(fs::exists(device.root() / "Orvalis" / "Cal Checks"));
}

}  // namespace

}  // namespace history_test
