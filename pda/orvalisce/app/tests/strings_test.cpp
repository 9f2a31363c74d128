// The window's texts: its own table, the engine's behind it, every id the program's code looks up
// found in one of them, an unknown id reported; and the clock of the bottom bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app_fixture.h"
#include "engine/strings.h"
#include "platform/text.h"

namespace strings_test {

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's own sources: every header and source file of the program's library.
std::vector<std::filesystem::path> ProgramSources() {
  std::vector<std::filesystem::path> files;
  for (const char* dir : {ORVALISCE_APP_SOURCE_DIR "/src", ORVALISCE_APP_SOURCE_DIR "/include/app"})
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".cpp" || e.path().extension() == ".h") files.push_back(e.path());
  return files;
}

}  // namespace

TEST(WindowStrings, OwnTableIsSortedAndHoldsNothingTheEnginesHolds) {
  EXPECT_TRUE(WindowStringTableIsSorted());
  EXPECT_TRUE(engine::StringTableIsSorted());
  for (uint32_t id : WindowStringIds()) {
    EXPECT_EQ(engine::FindResString(id), nullptr) << "string " << id << " is in both tables";
    ASSERT_NE(FindWindowString(id), nullptr);
    EXPECT_NE(FindWindowString(id)[0], u'\0') << id;
  }
}

TEST(WindowStrings, EveryIdTheProgramLooksUpIsInOneOfTheTables) {
  // Named string ids of the program's headers, so that lookups by name count too.
  std::map<std::string, uint32_t> named;
  const std::regex constant(R"(inline\s+constexpr\s+uint32_t\s+(k\w+)\s*=\s*(\d+)\s*;)");
  const std::regex byNumber(R"(\b(?:Str|AppString|AppText)\(\s*(\d+)\s*\))");
  const std::regex byName(R"(\b(?:Str|AppString|AppStringWith|AppText)\(\s*(k\w+)\s*[,)])");
  const std::regex boxById(R"(\bShowMessage\([^,()]+,\s*(\d+)\s*,)");
  const std::regex boxByName(R"(\bShowMessage\([^,()]+,\s*(k\w+)\s*,)");
  const std::regex uncheckedLookup(R"(\bLoadResString\s*\()");
  const auto files = ProgramSources();
  for (const auto& f : files) {
    const std::string text = ReadFile(f);
    for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
      named[(*it)[1]] = uint32_t(std::stoul((*it)[2]));
  }
  std::set<uint32_t> used;
  for (const auto& f : files) {
    const std::string text = ReadFile(f);
    // Every lookup of the window goes through the checked one.
    EXPECT_FALSE(std::regex_search(text, uncheckedLookup)) << f << " looks texts up without the check";
    for (std::sregex_iterator it(text.begin(), text.end(), byNumber), end; it != end; ++it)
      used.insert(uint32_t(std::stoul((*it)[1])));
    // A box with id 0 shows the text it is given.
    for (std::sregex_iterator it(text.begin(), text.end(), boxById), end; it != end; ++it)
      if (const uint32_t id = uint32_t(std::stoul((*it)[1])); id != 0) used.insert(id);
    for (const std::regex* lookup : {&byName, &boxByName})
      for (std::sregex_iterator it(text.begin(), text.end(), *lookup), end; it != end; ++it) {
        const auto found = named.find((*it)[1]);
        ASSERT_NE(found, named.end()) << f << ": " << (*it)[1] << " is no string id of the program's headers";
        used.insert(found->second);
      }
  }
  // Ids that the code takes from its tables.
  for (uint32_t id : kScanPeriodStrings) used.insert(id);
  for (const ViewTabSet& set : kViewTabSets)
    for (int i = 0; i < set.count; ++i) used.insert(set.tabs[i].text);
  // The scan must see the lookups it is there for (the captions, the controls' texts, the boxes).
  for (uint32_t id : {1u, 26u, 49u, 50u, 51u, 62u, 118u, 254u, 261u, 263u, 313u, kStrUserListLoadedAgain,
                      kStrTestNoLongerListed})
    EXPECT_TRUE(used.count(id)) << id;
  for (uint32_t id : used) EXPECT_NE(FindAppString(id), nullptr) << "string " << id << " is in neither table";
}

TEST(WindowStrings, NamesGoIntoATextAsTheyAre) {
  struct C {
    uint32_t id;
    std::vector<std::u16string> values;
    std::u16string text;
  };
  const std::vector<C> cases = {
      {kStrUserNoLongerListed, {u"Ann"}, u"\"Ann\" is no longer in the user list."},
      // A name with a format in it stays that name.
      {kStrUserNoLongerListed, {u"100%s %d"}, u"\"100%s %d\" is no longer in the user list."},
      {kStrTestNoLongerListed, {u"T1", u"Module", u"M2"}, u"Test \"T1\" is no longer listed for Module \"M2\"."},
      // Too few values leave the places empty; too many are not used.
      {kStrNoLongerInSystems, {u"System"}, u"System \"\" is no longer in the system list."},
      {kStrChangeNotPerformed, {u"Why", u"unused"}, u"Why\r\nChange not performed."},
  };
  for (const C& c : cases) {
    const std::u16string text = AppStringWith(c.id, c.values);
    EXPECT_EQ(QString::fromStdU16String(text), QString::fromStdU16String(c.text)) << c.id;
  }
}

TEST(WindowStrings, TheEnginesTextsAreFoundBehindTheWindowsAndAnUnknownIdIsReported) {
  EXPECT_EQ(AppText(62), QStringLiteral("Orvalis CE Version 5"));  // the window's own
  EXPECT_EQ(AppText(1), QStringLiteral("Orvalis"));                 // the engine's
  EXPECT_EQ(AppText(92), QStringLiteral("Error: Cannot open serial port."));
  std::vector<uint32_t> reported;
  UnknownStringHandler previous = SetUnknownStringHandler([&](uint32_t id) { reported.push_back(id); });
  EXPECT_TRUE(AppText(999999).isEmpty());
  EXPECT_TRUE(AppString(0).empty());
  SetUnknownStringHandler(previous);
  EXPECT_EQ(reported, (std::vector<uint32_t>{999999, 0}));
}

TEST(Clock, TwelveHourTimeAndDate) {
  struct Case {
    uint16_t year, month, day, hour, minute, second;
    const char* date;
    const char* time;
  } cases[] = {
      {2024, 3, 5, 0, 0, 5, "2024/03/05", "12:00:05 AM"},   // midnight is 12
      {2024, 3, 5, 0, 59, 59, "2024/03/05", "12:59:59 AM"},
      {2024, 3, 5, 1, 2, 3, "2024/03/05", " 1:02:03 AM"},
      {2024, 12, 31, 11, 59, 59, "2024/12/31", "11:59:59 AM"},
      {2025, 1, 1, 12, 0, 0, "2025/01/01", "12:00:00 PM"},   // noon is 12
      {2025, 1, 1, 12, 30, 0, "2025/01/01", "12:30:00 PM"},
      {2025, 1, 1, 13, 5, 9, "2025/01/01", " 1:05:09 PM"},
      {2025, 10, 10, 23, 59, 59, "2025/10/10", "11:59:59 PM"},
      {1999, 1, 9, 9, 9, 9, "1999/01/09", " 9:09:09 AM"},
  };
  for (const Case& c : cases) {
    platform::SystemTime t{};
    t.wYear = c.year;
    t.wMonth = c.month;
    t.wDay = c.day;
    t.wHour = c.hour;
    t.wMinute = c.minute;
    t.wSecond = c.second;
    const ClockTexts texts = FormatClock(t);
    EXPECT_EQ(platform::ToUtf8(texts.date), c.date);
    EXPECT_EQ(platform::ToUtf8(texts.time), c.time);
  }
}

}  // namespace strings_test
