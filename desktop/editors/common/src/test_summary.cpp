// The summaries the test editor shows beside its buttons. Their texts are the test editor's own
// (its string table numbers beside each); the numbers go through printf in the C locale, so a
// German desktop still shows "2.500".

#include "editors/test_def.h"
#include "platform/text.h"

namespace desktop {
namespace {

constexpr const char* kLineEnd = "\r\n";

// Matches exact values only and returns null for the rest, which leaves the wording to the caller.
const char* ScanPeriodName(int ms) {
  struct Named {
    int ms;
    const char* name;
  };
  // Only these have names; 125, 250, 2500 and 120000 ms, which the parameters dialog offers, show
  // as plain milliseconds.
  static constexpr Named kNames[] = {{200, "200 msec"},  {500, "500 msec"}, {1000, "1 sec"},
                                     {2000, "2 sec"},    {5000, "5 sec"},   {10000, "10 sec"},
                                     {30000, "30 sec"},  {60000, "1 min"},  {300000, "5 min"}};
  for (const auto& n : kNames)
    if (n.ms == ms) return n.name;
  return nullptr;
}

void AddYesNoLine(std::string& out, const char* label, int yes) {
  out += label;
  out += yes ? "YES" : "NO";  // 7, 8
  out += kLineEnd;
}

}  // namespace

// Always gives five lines; an empty comment leaves its label alone, without quotes.
std::string CTestDefinition::GetCommentsSummary() const {
  struct Line {
    const char* label;
    // Refers to the member without copying it, which works because the table does not outlive the
    // call.
    const std::string& comment;
  };
  const Line lines[] = {{"Pre-Test: ", startComment_},                       // 1
                        {"PASSED Mean Tolerance Check: ", okMeanComment_},   // 2
                        {"FAILED Mean Tolerance Check: ", badMeanComment_},  // 3
                        {"PASSED Range Tolerance Check:", okRangeComment_},  // 4, without the space
                        {"FAILED Range Tolerance Check: ", badRangeComment_}};  // 5
  std::string out;
  for (const auto& line : lines) {
    out += line.label;
    if (!line.comment.empty()) out += "'" + line.comment + "'";
    out += kLineEnd;
  }
  return out;
}

// The process and setpoint values are shown only when the module's own are not used, so the text
// has nine to eleven lines.
std::string CTestDefinition::GetParametersSummary(int tcMode) const {
  std::string out;
  AddYesNoLine(out, tcMode ? "Use System Process: " : "Use Module Process: ", useChuckProcess_);  // 46 / 6
  if (!useChuckProcess_) out += "Process: " + process_ + kLineEnd;                                // 9
  // The cast makes the argument match %lu on platforms where uint32_t is not an unsigned long.
  out += platform::FormatC("Settling Time: %1lu secs", static_cast<unsigned long>(settlingTime_)) + kLineEnd;  // 10
  out += platform::FormatC("Averaging Time: %1lu secs", static_cast<unsigned long>(averagingPeriod_)) + kLineEnd;  // 11
  AddYesNoLine(out, tcMode ? "Use System Setpoint: " : "Use Module Setpoint: ", useChuckSetpoint_);  // 47 / 12
  if (!useChuckSetpoint_) out += "Setpoint: " + platform::FormatC("%01.3lf", setpoint_) + kLineEnd;  // 13, 19
  out += "Tolerance on Average Mean Value:\r\n";                                                  // 14
  // The literal is split after \xB0 because a hex escape takes every hex digit that follows, and
  // "C" is one. Joined, it would read as \xB0C and lose the letter.
  out += platform::FormatC("\t%01.3lf \xB0" "C Above Setpoint\r\n", meanHighLimit_);              // 15
  out += platform::FormatC("\t%01.3lf \xB0" "C Below Setpoint", meanLowLimit_) + kLineEnd;        // 16
  out += "Tolerance on Average Range Value: " + platform::FormatC("%01.3lf \xB0" "C", rangeLimit_) + kLineEnd;  // 17, 18
  const char* name = ScanPeriodName(scanPeriod_);
  // The formatted temporary lives until the end of the full expression, by which time its text has
  // been appended. A period of 2000 gives "2 sec", 2500 gives "2500 msec".
  out += std::string("Scan Period: ") + (name ? name : platform::FormatC("%d msec", scanPeriod_).c_str()) + kLineEnd;  // 206
  return out;
}

std::string CTestDefinition::GetWafersSummary() const {
  if (allowAnyWafer_) return "Test can be used with ALL wafers.";  // 172, a text without a line end
  // Only one list is shown: part numbers when any serial number is allowed, otherwise the serial
  // entries. The other may hold entries that do not appear.
  const auto& list = allowAnySerialNum_ ? partNums_ : serialNums_;
  if (list.empty()) return std::string("No wafers selected yet.") + kLineEnd;  // 207
  std::string out;
  for (const auto& entry : list) out += entry + kLineEnd;
  return out;
}

std::string CTestDefinition::GetChucksSummary(int tcMode) const {
  // Comes before the look at rows_, since rows can remain stored while any module is allowed.
  if (allowAnyChuck_)
    return std::string(tcMode ? "Test can be used on ALL systems." : "Test can be used on ALL modules.") + kLineEnd;  // 187 / 171
  if (rows_.empty())
    return std::string(tcMode ? "No systems selected yet." : "No modules selected yet.") + kLineEnd;  // 192 / 173
  std::string out;
  // A row that the embedded list no longer covers yields a blank line, so there is still one line
  // per row.
  for (int32_t row : rows_) out += GetChuckDisplayName(row) + kLineEnd;
  return out;
}

// Walks the systems, taking each one's module count off the index until it falls inside one. With
// systems of 2 and 3 modules, row 3 passes the first, leaves 1, and names the second system's
// second module. A system without modules takes up no index.
std::string CTestDefinition::GetChuckDisplayName(int32_t row) const {
  if (row < 0) return {};
  size_t left = static_cast<size_t>(row);
  for (const auto& entry : tracks_) {
    if (left < entry.modules.size()) return entry.system.GetName() + " -- " + entry.modules[left].GetName();
    left -= entry.modules.size();
  }
  return {};
}

}  // namespace desktop
