// Logs written by the handheld's own datalog writer (run as a program of its own), read by the
// desktop reader and converted to text: the dated and counted items and every data line, the
// numbers formatted here with snprintf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "handheld_scenarios.h"
#include "interfac/datalog_text.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/file.h"

namespace handheld_text_test {

namespace {

// The negated range test also catches NaN, for which both comparisons are false. The bounds
// themselves count as outside, so 9999999999.0 gives NaN.
std::string Value(double v) {
  if (!(v > -9999999999.0 && v < 9999999999.0)) return "\tNaN";
  char b[64];
  std::snprintf(b, sizeof b, "\t%f", v);
  return b;
}

TEST(HandheldText, LogsOfTheHandheldWriterConvert) {
  testlog::TempDir dir;
  // HANDHELD_LOG_WRITER is a string literal joined in by the compiler. The writer is pointed at
  // the temporary directory, and TZ=UTC0 keeps its local times the same on every machine.
  std::string command = "ORVALIS_DEVICE_ROOT='" + dir.path().string() + "' TZ=UTC0 '" HANDHELD_LOG_WRITER "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> paths;
  char line[4096];
  // Reads one log path per line until the output ends; only then is pclose asked for the exit
  // status.
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    paths.push_back(s);
  }
  ASSERT_EQ(pclose(p), 0);
  const auto scenarios = handheld_logs::Scenarios();
  // Paths and scenarios are paired by index below, so the writer has to print one path per
  // scenario, in the order of Scenarios().
  ASSERT_EQ(paths.size(), scenarios.size());

  for (size_t n = 0; n < scenarios.size(); ++n) {
    const handheld_logs::Scenario& s = scenarios[n];
    SCOPED_TRACE(s.name);
    CWceDatalogFile reader;
    ASSERT_EQ(reader.OpenFile(paths[n].c_str(), 0), 0u);
    COV3DataLogHeader header;
    ASSERT_EQ(reader.ReadHeader(&header), 0u);
    // The name is given to the converter from here, not taken from the log; it supplies the *File
    // Name value.
    const std::string name = s.prefix + "20240310_081542.log";
    platform::File text;
    // Each scenario reuses the same file name, and CreateAlways empties the file first.
    ASSERT_EQ(text.Open(dir / "out.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways),
              0u);
    DatalogTextResult r = ConvertDatalogToText(text, name.c_str(), s.comment.c_str(), header, reader);
    text.Close();
    EXPECT_EQ(r.stage, DatalogTextStage::Complete);
    EXPECT_EQ(r.rows, s.rows.size());
    auto bytes = testlog::ReadFile(dir / "out.xls");
    const std::string t(bytes.begin(), bytes.end());

    char interval[32];
    std::snprintf(interval, sizeof interval, "%f", s.intervalMs / 1000.0);
    // 2082844800 is the number of seconds from 1904 to 1970, which turns the Unix start time into
    // the 1904 seconds of *DateSec.
    const std::string start = "**ATTRIBUTES**\r\n*File Name\r\n" + name + "\r\n*Description\r\nFrom Orvalis S/N " +
                              s.moduleSerialNumber + " datafile " + s.comment + "\r\n*DateSec\r\n" +
                              std::to_string(handheld_logs::kUnixStart + 2082844800LL) +
                              "\r\n*Date\r\n2024/03/10\r\n*Time\r\n08:15:42\r\n*Sample Interval\r\n" + interval +
                              "\r\n*Operator\r\n" + s.operatorName + "\r\n*Scale\r\n0\r\n";
    EXPECT_EQ(t.substr(0, start.size()), start);
    EXPECT_NE(t.find("*KORA S/N\r\n" + s.moduleSerialNumber + "\r\n\r\n*KORA P/N\r\n" + s.modulePartNumber + "\r\n"),
              std::string::npos);
    EXPECT_EQ(t.find("*Wafer ID (2nd connector)"), std::string::npos);
    // The item must be there exactly when the scenario has an adapter ID; the two checks after it
    // hold the calibration dates to the same rule.
    EXPECT_EQ(t.find("*Adapter ID") != std::string::npos, !s.adapterId.empty());
    EXPECT_EQ(t.find("*Voltage Cal Date") != std::string::npos, s.voltageCalDate != 0);
    EXPECT_EQ(t.find("*Resistance Cal Date") != std::string::npos, s.resistanceCalDate != 0);

    bool reference = false;
    // One sensor with a method from 0 to 7 is enough for the log to have a REF column, which then
    // comes before all sensor columns.
    for (const auto& sensor : s.sensors) reference = reference || (sensor.method >= 0 && sensor.method < 8);
    std::string data = "**DATA**\r\nTIME";
    if (reference) data += "\tREF";
    for (const auto& sensor : s.sensors) data += "\t" + sensor.name;
    data += "\tMin\tMax\tMean\tRange\tAvgMean\tAvgRng\tWindow\r\n";
    for (const auto& row : s.rows) {
      char time[32];
      // Times count from the first row, which itself stands at one interval. With an interval of
      // 2500, rows at 7000 and 9500 print 2.500 and 5.000.
      std::snprintf(time, sizeof time, "%.3lf", (row.elapsedMs - s.rows[0].elapsedMs + s.intervalMs) / 1000.0);
      data += time;
      if (reference) data += Value(row.reference);
      for (float v : row.values) data += Value(v);
      for (float v : row.stats) data += Value(v);
      data += "\r\n";
    }
    // Keeps the subtraction below from wrapping when the text is too short. Comparing the whole
    // tail also shows that nothing follows the last row.
    ASSERT_GE(t.size(), data.size());
    EXPECT_EQ(t.substr(t.size() - data.size()), data);
  }
}

}  // namespace

}  // namespace handheld_text_test
