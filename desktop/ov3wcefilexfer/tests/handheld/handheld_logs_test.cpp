// Logs written by the handheld's own datalog writer, read back field for field: the writer runs
// as a separate program (see handheld_log_writer.cpp) into a device root of this test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "handheld_scenarios.h"
#include "ov3wcefilexfer/wcedatalogfile.h"

namespace handheld_logs_test {

namespace {

namespace fs = std::filesystem;
using handheld_logs::Scenario;

// Gives the bit pattern for comparison. The all-ones word of a switched-off channel is a NaN,
// which never equals itself as a float, and 0.0 equals -0.0 although their bits differ.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Makes a null pointer visible as a text of its own, so a string that was not set cannot pass for
// an empty one.
std::string Str(const char* s) { return s == nullptr ? std::string("<null>") : std::string(s); }

// Runs the writer once for each test and collects the paths it prints. Entry n of paths_ belongs
// to scenario n, because both programs walk the same Scenarios() list in order.
class HandheldLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // HANDHELD_LOG_WRITER is a string literal set by the build and joins its neighbours here.
    // TZ=UTC0 makes local time equal UTC, on which the expected file names and start times rest.
    std::string command = "ORVALIS_DEVICE_ROOT='" + dir_.path().string() + "' TZ=UTC0 '" HANDHELD_LOG_WRITER "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      // Each line is a path and its line end. A path too long for the buffer would arrive in
      // pieces, and the count check below would then fail.
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      paths_.push_back(s);
    }
    // pclose waits for the writer and returns its exit status, so any of the writer's nonzero
    // return codes stops the test here. The output has been read to its end before that.
    ASSERT_EQ(pclose(p), 0) << "the handheld writer failed";
    ASSERT_EQ(paths_.size(), handheld_logs::Scenarios().size());
  }
  testlog::TempDir dir_;
  std::vector<std::string> paths_;
};

TEST_F(HandheldLogs, EveryFieldAndRowReadsBack) {
  const auto scenarios = handheld_logs::Scenarios();
  for (size_t n = 0; n < scenarios.size(); ++n) {
    const Scenario& s = scenarios[n];
    SCOPED_TRACE(s.name);
    const fs::path path = paths_[n];
    // The fixed clock gives every log the same time part, so the prefix alone keeps the names
    // apart: Bake, R and Empty.
    const std::string expectedName = s.prefix + "20240310_081542.log";
    EXPECT_EQ(path.filename().string(), expectedName);

    CWceDatalogFile f;
    ASSERT_EQ(f.OpenFile(path.c_str(), 0), 0u);
    uint32_t nameLength = 0, commentLength = 0;
    ASSERT_EQ(f.GetFilenameAndCommentLengths(&nameLength, &commentLength), 0u);
    std::vector<char> name(nameLength + 1), comment(commentLength + 1);
    ASSERT_EQ(f.GetFilenameAndComment(name.data(), uint32_t(name.size()), comment.data(), uint32_t(comment.size())),
              0u);
    EXPECT_EQ(std::string(name.data()), expectedName);
    EXPECT_EQ(std::string(comment.data()), s.comment);

    COV3DataLogHeader h;
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    // Local time is UTC in the writer's run; both clocks show the same instant.
    const uint64_t fileTime = platform::kFileTimeUnixEpoch + uint64_t(handheld_logs::kUnixStart) * 10000000ULL;
    EXPECT_EQ(h.startTime.Value(), fileTime);
    // The sum is 3792903342, which is above the signed 32-bit range but still fits the unsigned
    // field.
    EXPECT_EQ(h.startTimeSeconds, uint32_t(handheld_logs::kUnixStart + 2082844800LL));  // 1904 to 1970
    EXPECT_EQ(h.version, kWceDatalogVersion2);
    EXPECT_EQ(h.sampleInterval, s.intervalMs);
    EXPECT_EQ(Str(h.operatorName), s.operatorName);

    bool reference = false;
    // One sensor with a method from 0 to 7 is enough for a reference column. The first scenario
    // has methods 3, 1 and 10 and gets one; the second has 10 and 8 and gets none.
    for (const auto& sensor : s.sensors) reference = reference || (sensor.method >= 0 && sensor.method < 8);
    const uint32_t sensorCount = uint32_t(s.sensors.size());
    std::vector<std::string> names;
    if (reference) names.push_back("REF");
    for (const auto& sensor : s.sensors) names.push_back(sensor.name);
    for (const char* c : {"Min", "Max", "Mean", "Range", "AvgMean", "AvgRng", "Window"}) names.push_back(c);
    ASSERT_EQ(h.columnCount, names.size());
    for (size_t c = 0; c < names.size(); ++c) {
      EXPECT_EQ(Str(h.columns[c].name), names[c]);
      bool window = c + 1 == names.size();
      EXPECT_EQ(Str(h.columns[c].units), window ? "" : "C");
      EXPECT_EQ(h.columns[c].kind, window ? 10u : 0u);
    }
    // Positions count from 1, so the first sensor is column 2 behind REF and column 1 without it.
    // With three sensors behind REF the next block starts at 2 + 3 = 5; both auxiliary blocks are
    // empty, so the seven calculated columns start there as well.
    const int32_t first = reference ? 2 : 1;
    EXPECT_EQ(h.firstSensor, first);
    EXPECT_EQ(h.referenceFlag, reference ? 1 : 0);
    EXPECT_EQ(h.numberOfSensors, int32_t(sensorCount));
    const int32_t after = first + int32_t(sensorCount);
    EXPECT_EQ(std::vector<int32_t>({h.firstAnalogAux, h.numberOfAnalogAux, h.firstDigitalAux, h.numberOfDigitalAux,
                                    h.firstCalc, h.numberOfCalc}),
              std::vector<int32_t>({after, 0, after, 0, after, 7}));
    for (uint32_t i = 0; i < sensorCount; ++i) {
      EXPECT_EQ(Bits(h.sensors[i].radius), Bits(s.sensors[i].radius));
      EXPECT_EQ(Bits(h.sensors[i].theta), Bits(s.sensors[i].theta));
      EXPECT_EQ(h.sensors[i].thetaText, s.sensors[i].thetaText);
    }
    EXPECT_EQ(Bits(h.waferRadiusOrX), Bits(s.waferRadiusOrX));
    EXPECT_EQ(Bits(h.waferFlatCenter), Bits(s.waferFlatCenter));
    EXPECT_EQ(Bits(h.waferWidthOrY), Bits(s.waferWidthOrY));
    EXPECT_EQ(h.waferStyle, int32_t(s.waferStyle));
    EXPECT_EQ(Str(h.waferFormFactorCode), s.formFactorCode);
    EXPECT_EQ(Str(h.waferType), s.partNumber);
    EXPECT_EQ(Str(h.waferSerialNumber), s.serialNumber);
    EXPECT_EQ(Str(h.waferId), s.waferId);
    EXPECT_EQ(Str(h.moduleSerialNumber), s.moduleSerialNumber);
    EXPECT_EQ(Str(h.moduleFirmware), s.moduleFirmware);
    EXPECT_EQ(Str(h.modulePartNumber), s.modulePartNumber);
    EXPECT_EQ(h.voltageCalDate, s.voltageCalDate);
    EXPECT_EQ(h.resistanceCalDate, s.resistanceCalDate);
    EXPECT_EQ(h.adapterCalDate, s.adapterCalDate);
    EXPECT_EQ(Str(h.secondWaferId), "");  // one sensor connector on the handheld
    EXPECT_EQ(Str(h.adapterId), s.adapterId);

    ASSERT_EQ(h.rowCount, s.rows.size());
    std::vector<float> values(h.columnCount);
    // Times come back relative to the first row: elapsed 12345 and 12845 at an interval of 500
    // read as 500 and 1000.
    uint32_t time = 0;
    // Row 0 equals the row count of an empty log, so the seek is refused and there is nothing more
    // to read for this scenario.
    if (s.rows.empty()) {
      EXPECT_EQ(f.SeekToDataRow(0), WCE_DTLG_ERR_ROW_INDEX);
      continue;
    }
    ASSERT_EQ(f.SeekToDataRow(0), 0u);
    for (size_t r = 0; r < s.rows.size(); ++r) {
      const handheld_logs::RowSpec& row = s.rows[r];
      ASSERT_EQ(f.ReadDataRows(values.data(), &time, 1), 0u) << "row " << r;
      // The first row holds the scan period; later rows advance with the scans.
      EXPECT_EQ(time, row.elapsedMs - s.rows[0].elapsedMs + s.intervalMs);
      // Walks the values in column order: the reference if there is one, then the sensors, then
      // the seven statistics. The comparison is by bits because one sensor value in the first
      // scenario is a NaN.
      size_t c = 0;
      if (reference) {
        EXPECT_EQ(Bits(values[c++]), Bits(row.reference));
      }
      for (uint32_t i = 0; i < sensorCount; ++i) EXPECT_EQ(Bits(values[c++]), Bits(row.values[i])) << r << "/" << i;
      for (int k = 0; k < 7; ++k) EXPECT_EQ(Bits(values[c++]), Bits(row.stats[k]));
    }
    EXPECT_EQ(f.ReadDataRows(values.data(), &time, 1), WCE_DTLG_ERR_OUTSIDE_DATA);
  }
}

}  // namespace

}  // namespace handheld_logs_test
