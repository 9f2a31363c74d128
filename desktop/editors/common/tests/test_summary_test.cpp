// The test editor's summaries as whole texts, for records that cover every branch, in both editions.
#include <gtest/gtest.h>

#include <string>

#include "editors/test_def.h"

namespace test_summary_test {

namespace {

using desktop::CChuckItem;
using desktop::CTestDefinition;
using desktop::CTrackItem;
using desktop::TrackEntry;

// Builds a system whose modules differ only in name; the summaries tested here show names, so the
// other values are just filler.
TrackEntry System(const std::string& name, std::initializer_list<const char*> modules) {
  TrackEntry e;
  e.system = CTrackItem(name, "Maker", "Model", "");
  for (const char* m : modules) e.modules.push_back(CChuckItem(m, "proc", 0.0, 0.0, ""));
  return e;
}

// Everything chosen, nothing left to the module or to any wafer.
CTestDefinition Restricted() {
  // The comments for a passed mean check and a failed range check are left unset, so one record
  // shows both the quoted and the empty form of a comment line.
  CTestDefinition d;
  d.SetName("Etch check");
  d.SetUseChuckProcess(0);
  d.SetProcess("Etch 2");
  d.SetSettlingTime(30);
  d.SetAveragingPeriod(120);
  d.SetUseChuckSetpoint(0);
  d.SetSetpoint(-12.3456);
  d.SetMeanHighLimit(1.5);
  d.SetMeanLowLimit(0.25);
  d.SetRangeLimit(3.0);
  d.SetScanPeriod(60000);
  d.SetStartComment("Load wafer");
  d.SetBadMeanComment("Mean off");
  d.SetOkRangeComment("Good");
  d.SetAllowAnyWafer(0);
  d.SetAllowAnySerialNum(1);
  d.SetWaferPartNums({"PN-A", "PN-B"});
  d.SetWaferSerialNums({"S1PN-A"});
  d.SetAllowAnyChuck(0);
  d.SetTrackList({System("Sys1", {"M1", "M2"}), System("Sys2", {"N1", "N2", "N3"})});
  // Rows count modules across the systems from 0. Sys1 holds rows 0 and 1 and Sys2 rows 2 to 4, so
  // 3 is N2, 0 is M1, and 7 lies beyond the five modules. The order is deliberately not ascending,
  // because the summary keeps the order of the selection.
  d.SetAllowableTracksChucks({3, 0, 7});
  return d;
}

// Restricted, but with nothing selected.
CTestDefinition NothingSelected() {
  CTestDefinition d;
  d.SetAllowAnyWafer(0);
  d.SetAllowAnySerialNum(0);
  d.SetWaferPartNums({"PN-A"});  // not shown: the serial entries are what counts
  d.SetAllowAnyChuck(0);
  d.SetTrackList({System("Sys1", {"M1"})});
  d.SetScanPeriod(120000);
  // Probes the rounding to three decimals: 0.0005 appears as 0.001, and 1234.5678 below as
  // 1234.568 without a thousands separator.
  d.SetMeanHighLimit(0.0005);
  d.SetRangeLimit(1234.5678);
  return d;
}

// One expected result: a record, the mode it is shown in, and its four texts. Mode 0 speaks of
// modules and mode 1 of systems.
struct Golden {
  const char* record;
  CTestDefinition def;
  int tcMode;
  std::string parameters, comments, wafers, chucks;
};

TEST(TestSummary, GoldenTextsOfThreeRecordsInBothEditions) {
  // The texts are compared byte for byte, uneven spacing included: the "PASSED Range" line has no
  // space after its colon, while the other lines do.
  const std::string noComments =
      "Pre-Test: \r\nPASSED Mean Tolerance Check: \r\nFAILED Mean Tolerance Check: \r\n"
      "PASSED Range Tolerance Check:\r\nFAILED Range Tolerance Check: \r\n";
  // The degree sign is the single byte 0xB0. The literal is split behind it because C is a
  // hexadecimal digit and would otherwise become part of the escape.
  const auto defaults = [](const char* who) {
    return std::string("Use ") + who + " Process: YES\r\nSettling Time: 0 secs\r\nAveraging Time: 0 secs\r\nUse " + who +
           " Setpoint: YES\r\nTolerance on Average Mean Value:\r\n\t0.000 \xB0" "C Above Setpoint\r\n"
           "\t0.000 \xB0" "C Below Setpoint\r\nTolerance on Average Range Value: 0.000 \xB0" "C\r\nScan Period: 2500 msec\r\n";
  };
  // With the module's own process and setpoint switched off, a "Process:" and a "Setpoint:" line
  // appear that the other two texts lack. The setpoint -12.3456 is rounded to -12.346, and 60000
  // ms is shown as "1 min".
  const auto restricted = [](const char* who) {
    return std::string("Use ") + who + " Process: NO\r\nProcess: Etch 2\r\nSettling Time: 30 secs\r\n"
           "Averaging Time: 120 secs\r\nUse " + who + " Setpoint: NO\r\nSetpoint: -12.346\r\n"
           "Tolerance on Average Mean Value:\r\n\t1.500 \xB0" "C Above Setpoint\r\n\t0.250 \xB0" "C Below Setpoint\r\n"
           "Tolerance on Average Range Value: 3.000 \xB0" "C\r\nScan Period: 1 min\r\n";
  };
  const auto nothing = [](const char* who) {
    return std::string("Use ") + who + " Process: YES\r\nSettling Time: 0 secs\r\nAveraging Time: 0 secs\r\nUse " + who +
           " Setpoint: YES\r\nTolerance on Average Mean Value:\r\n\t0.001 \xB0" "C Above Setpoint\r\n"
           "\t0.000 \xB0" "C Below Setpoint\r\nTolerance on Average Range Value: 1234.568 \xB0" "C\r\n"
           "Scan Period: 120000 msec\r\n";
  };
  const std::string restrictedComments =
      "Pre-Test: 'Load wafer'\r\nPASSED Mean Tolerance Check: \r\nFAILED Mean Tolerance Check: 'Mean off'\r\n"
      "PASSED Range Tolerance Check:'Good'\r\nFAILED Range Tolerance Check: \r\n";
  // Row 7 names no module: an empty line.
  const std::string restrictedChucks = "Sys2 -- N2\r\nSys1 -- M1\r\n\r\n";

  // The selected rows of the restricted record read the same in both modes; the mode changes the
  // wording of the parameters and of the "ALL" and "selected yet" lines.
  const Golden cases[] = {
      {"defaults", CTestDefinition(), 0, defaults("Module"), noComments, "Test can be used with ALL wafers.",
       "Test can be used on ALL modules.\r\n"},
      {"defaults", CTestDefinition(), 1, defaults("System"), noComments, "Test can be used with ALL wafers.",
       "Test can be used on ALL systems.\r\n"},
      {"restricted", Restricted(), 0, restricted("Module"), restrictedComments, "PN-A\r\nPN-B\r\n", restrictedChucks},
      {"restricted", Restricted(), 1, restricted("System"), restrictedComments, "PN-A\r\nPN-B\r\n", restrictedChucks},
      {"nothing selected", NothingSelected(), 0, nothing("Module"), noComments, "No wafers selected yet.\r\n",
       "No modules selected yet.\r\n"},
      {"nothing selected", NothingSelected(), 1, nothing("System"), noComments, "No wafers selected yet.\r\n",
       "No systems selected yet.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record) + (c.tcMode ? " thermocouple" : " RTD"));
    EXPECT_EQ(c.def.GetParametersSummary(c.tcMode), c.parameters);
    EXPECT_EQ(c.def.GetCommentsSummary(), c.comments);
    EXPECT_EQ(c.def.GetWafersSummary(), c.wafers);
    EXPECT_EQ(c.def.GetChucksSummary(c.tcMode), c.chucks);
  }
}

TEST(TestSummary, SerialEntriesAreListedWhenSerialNumbersAreRestricted) {
  CTestDefinition d = Restricted();
  // The part numbers PN-A and PN-B are still set in the record, but the serial entries take their
  // place in the text.
  d.SetAllowAnySerialNum(0);
  d.SetWaferSerialNums({"S1PN-A", "S2PN-B"});
  EXPECT_EQ(d.GetWafersSummary(), "S1PN-A\r\nS2PN-B\r\n");
}

TEST(TestSummary, EveryScanPeriodHasItsName) {
  // Only certain periods get a short name; the rest stay in milliseconds even when they would
  // divide evenly. So 60000 is "1 min" and 300000 is "5 min", but 120000 is "120000 msec". A value
  // of -1 is printed the same way and not refused.
  const std::pair<int, const char*> cases[] = {
      {200, "200 msec"}, {500, "500 msec"},       {1000, "1 sec"},           {2000, "2 sec"},
      {5000, "5 sec"},   {10000, "10 sec"},       {30000, "30 sec"},         {60000, "1 min"},
      {300000, "5 min"}, {125, "125 msec"},       {250, "250 msec"},         {2500, "2500 msec"},
      {120000, "120000 msec"}, {100, "100 msec"}, {-1, "-1 msec"},
  };
  for (const auto& [ms, name] : cases) {
    CTestDefinition d;
    d.SetScanPeriod(ms);
    const std::string summary = d.GetParametersSummary(0);
    const std::string expected = std::string("Scan Period: ") + name + "\r\n";
    // The scan period is the last line, so only the end of the summary is compared. Without this
    // check a shorter summary would make the unsigned subtraction below wrap around.
    ASSERT_GE(summary.size(), expected.size());
    EXPECT_EQ(summary.substr(summary.size() - expected.size()), expected) << ms;
  }
}

TEST(TestSummary, DisplayNamesCountModulesOverAllSystems) {
  CTestDefinition d;
  // The system without modules in the middle takes up no row: row 1 is the last of Sys1 and row 2
  // already the first of Sys2. Row 5, just past the end, and row -1 give an empty name.
  d.SetTrackList({System("Sys1", {"Mod1", "Mod2"}), System("Empty", {}), System("Sys2", {"Mod1", "Mod2", "Mod3"})});
  const std::pair<int32_t, const char*> cases[] = {{0, "Sys1 -- Mod1"}, {1, "Sys1 -- Mod2"}, {2, "Sys2 -- Mod1"},
                                                   {3, "Sys2 -- Mod2"}, {4, "Sys2 -- Mod3"}, {5, ""},
                                                   {-1, ""}};
  for (const auto& [row, name] : cases) EXPECT_EQ(d.GetChuckDisplayName(row), name) << row;
  EXPECT_EQ(CTestDefinition().GetChuckDisplayName(0), "");
}

TEST(TestSummary, NumbersUseAPointUnderAGermanLocale) {
  // Copied into a string because the next setlocale call may overwrite the text this pointer leads
  // to.
  const std::string saved = setlocale(LC_ALL, nullptr);
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/test generates it)";
  const std::string summary = Restricted().GetParametersSummary(0);
  // The locale belongs to the whole process, so it is put back as soon as the summary is made and
  // before the checks. Under the German locale, printf-style formatting would have written
  // -12,346.
  setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(summary.find("Setpoint: -12.346\r\n"), std::string::npos);
  EXPECT_NE(summary.find("\t1.500 \xB0" "C Above"), std::string::npos);
}

}  // namespace

}  // namespace test_summary_test
