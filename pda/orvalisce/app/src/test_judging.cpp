// Test judging and the history files: the verdict of a finished test against its definition, the
// results screen (state 6), and the test-results and calibration-check histories.
#include "app/test_judging.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <algorithm>
#include <cmath>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "engine/cal_point.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/kora_exec.h"
#include "engine/stats_engine.h"
#include "korafile/test_spec.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

constexpr const char16_t* kTestResultsFolder = u"Orvalis\\Test Results\\";
constexpr const char16_t* kTestResultsFile = u"Test Results.hst";
constexpr const char16_t* kCalChecksFolder = u"Orvalis\\Cal Checks\\";
constexpr const char16_t* kCalCheckResultsFile = u"Cal Check Results.hst";

// The header names this many standard groups, whatever the standards of a check.
constexpr int kHeaderStandardGroups = 17;

std::u16string F(const char* format, double v) { return platform::Widen(platform::FormatC(format, v)); }
std::u16string D(long v) { return platform::Widen(platform::FormatC("%ld", v)); }

std::u16string Verdict(int passed) { return passed ? u"PASSED" : u"FAILED"; }


}  // namespace

// ---- Rules without a window ------------------------------------------------------------------------------

TestVerdict JudgeStatistics(float meanOfMeans, float meanOfRanges, double setpoint, double meanHighLimit,
                            double meanLowLimit, double rangeLimit) {
  TestVerdict v;
  v.meanOfMeans = meanOfMeans;
  v.meanOfRanges = meanOfRanges;
  const double mean = meanOfMeans;
  const double range = meanOfRanges;
  // Comparisons with a NaN are false: a mean or range that was never measured fails.
  v.meanPassed = (setpoint - meanLowLimit <= mean && mean <= setpoint + meanHighLimit) ? 1 : 0;
  v.rangePassed = range <= rangeLimit ? 1 : 0;
  return v;
}

const char16_t kTestResultsHeader[] =
    u"Date\tTime\tSystemSet\tSystemUnit\tOperator\tTest\tProcess\tKORA_ID\t"
#ifdef ORVALIS_OLDER_BUILD
    u"WaferPartNumber\tWaferSerialNumber\t"
#else
    u"SensorPartNumber\tSensorSerialNumber\t"
#endif
    u"Setpoint\tSettlingTime\tAveragingPeriod\tMeanHighLimit\tMean\tMeanLowLimit\tMeanResult\tRange\tRangeLimit\t"
    u"RangeResult\tScanPeriod\r";

std::u16string CalCheckResultsHeader() {
  std::u16string h = u"Cal Check Date\tCal Check Time\tLast Cal Date\tLast Cal Time\tKORA Serial #\tCal Pack Serial #";
  for (int i = 1; i <= kHeaderStandardGroups; ++i)
    h += platform::Widen(platform::FormatC("\tStandard %d\tReading %d\tDelta %d", i, i, i));
  return h + u"\r";
}

std::u16string FormatTestResultRecord(const TestResultFields& f) {
  const ClockTexts when = FormatClock(f.savedAt);
  const float s = f.setpoint;
  const float upper = float(f.meanHighLimit) + s;
  const float lower = s - float(f.meanLowLimit);
  const std::u16string fields[] = {
      when.date,
      when.time,
      f.track,
      f.module,
      f.operatorName,
      f.test,
      f.process,
      f.koraId,
      f.sensorPart,
      f.sensorSerial,
      F("%.6f", s),
      D(long(f.settleSeconds)),
      D(long(f.averageSeconds)),
      F("%.6f", upper),
      F("%.6f", f.verdict.meanOfMeans),
      F("%.6f", lower),
      Verdict(f.verdict.meanPassed),
      F("%.6f", f.verdict.meanOfRanges),
      F("%.6f", float(f.rangeLimit)),
      Verdict(f.verdict.rangePassed),
      D(long(f.scanPeriodMs)),
  };
  std::u16string line;
  for (size_t i = 0; i < std::size(fields); ++i) line += fields[i] + (i + 1 < std::size(fields) ? u"\t" : u"\r");
  return line;
}

std::u16string FormatCalCheckRecord(const CalCheckFields& f, const CCalPoint& point) {
  const ClockTexts checked = FormatClock(f.checkedAt);
  // The calibration date is shown as stored, without a time-zone shift.
  platform::SystemTime lastCal;
  if (!platform::FileTimeToSystemTime(platform::FileTimeFromSeconds1904(f.lastCalSeconds1904), lastCal))
    lastCal = platform::SystemTime{};
  const ClockTexts last = FormatClock(lastCal);
  std::u16string line = checked.date + u"\t" + checked.time + u"\t" + last.date + u"\t" + last.time + u"\t" +
                        f.moduleSerial + u"\t" + f.calPackSerial;
  // A reading for every standard: a point with fewer readings than standards ends its groups there.
  const int32_t groups = std::min(point.GetResistanceCount(), point.GetReadingCount());
  for (int32_t i = 0; i < groups; ++i) {
    const float standard = point.GetResistances()[i];
    const float reading = point.GetReadings()[i];
    const float delta = reading - standard;
    line += F("\t%f", standard) + F("\t%f", reading) + F("\t%f", delta);
  }
  return line + u"\r";
}

uint32_t AppendHistoryRecord(const std::u16string& handheldPath, const std::u16string& header,
                             const std::u16string& record) {
  const auto path = platform::MapDevicePath(std::u16string_view(handheldPath));
  if (!path) return platform::kErrInvalidName;
  // A history folder removed behind the program's back is made again, with the program's folder
  // above it, as choosing the storage root makes them; never the card's own folder, whose
  // appearing would stand for a card put in.
  const std::filesystem::path folder = path->parent_path();
  if (!platform::DirectoryExists(folder) && platform::DirectoryExists(folder.parent_path().parent_path())) {
    platform::CreateDirectory(folder.parent_path());
    platform::CreateDirectory(folder);
  }
  platform::File file;
  if (const uint32_t e = file.Open(*path, platform::kReadWrite, platform::kShareNone, platform::Disposition::OpenAlways))
    return e;
  uint64_t start = 0;
  uint32_t e = file.Seek(0, platform::SeekFrom::End, &start);
  // A file whose last line was cut (by a card pulled mid-write, or a copy cut short) would join
  // the new record onto it: the record then starts on a line of its own.
  bool lineOpen = false;
  if (e == 0 && start > 0) {
    char last = 0;
    size_t got = 0;
    e = file.Seek(-1, platform::SeekFrom::End);
    if (e == 0) e = file.Read(&last, 1, &got);
    if (e == 0 && got == 1) lineOpen = last != '\r' && last != '\n';
    if (e == 0) e = file.Seek(0, platform::SeekFrom::End, &start);
  }
  if (e == 0) {
    // The record is written whole or not at all: a failed write leaves the file as it was.
    const std::u16string text = (start == 0 ? header : std::u16string()) + (lineOpen ? u"\r" : u"") + record;
    e = WriteAsciiText(file, text.c_str());
    if (e != 0 && file.Seek(int64_t(start), platform::SeekFrom::Begin) == 0) file.SetEnd();
  }
  file.Close();
  return e;
}

// ---- The window ------------------------------------------------------------------------------------------

void COrvalisCeApp::JudgeTest() {
  const CCeTestSpec* test = CurrentTestSpec();
  CKoraExec* exec = Executive();
  if (exec == nullptr || test == nullptr) {
    testVerdict.meanPassed = testVerdict.rangePassed = 0;
    return;
  }
  CStatsSnapshot stats;
  exec->GetStatistics(stats);
  testVerdict = JudgeStatistics(stats.meanOfMeans, stats.meanOfRanges, test->GetSetpoint(), test->GetMeanHighLimit(),
                                test->GetMeanLowLimit(), test->GetRangeLimit());
}

void COrvalisCeApp::ShowTestResults() {
  const CCeTestSpec* test = CurrentTestSpec();
  if (test == nullptr) return;
  // Multi-line edits break lines at LF; the definition's comments carry CR LF.
  auto show = [](QPlainTextEdit* edit, const char16_t* text) {
    if (edit == nullptr) return;
    QString t = QString::fromStdU16String(Str16(text));
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    edit->setPlainText(t);
  };
  show(meanComment, testVerdict.meanPassed ? test->GetOkMeanComment() : test->GetBadMeanComment());
  show(rangeComment, testVerdict.rangePassed ? test->GetOkRangeComment() : test->GetBadRangeComment());
  InvalidateMainWindow();
}

void COrvalisCeApp::PaintTestResults(QPainter& dc) {
  const int s = screenScale;
  const QRect area = displayRect;
  dc.fillRect(area, backgroundBrush);
  dc.setBackgroundMode(Qt::TransparentMode);
  dc.setPen(Qt::black);
  const CCeTestSpec* test = CurrentTestSpec();
  const double setpoint = test != nullptr ? test->GetSetpoint() : 0.0;
  const double upper = test != nullptr ? setpoint + test->GetMeanHighLimit() : NAN;
  const double lower = test != nullptr ? setpoint - test->GetMeanLowLimit() : NAN;
  const double rangeLimit = test != nullptr ? test->GetRangeLimit() : NAN;
  const int x0 = area.left(), y0 = area.top();
  auto label = [&](uint32_t id, int row, const QFont& font) {
    dc.setFont(font);
    const std::u16string text = AppString(id);
    DrawTextAligned(dc, text.c_str(), x0 + 110 * s, y0 + row * s, 0, false);
  };
  auto value = [&](double v, int row, const QFont& font) {
    dc.setFont(font);
    DrawNumber(dc, v, x0 + 120 * s, y0 + row * s, nullptr, nullptr, 2, false);
  };
  auto verdict = [&](int passed, int row) {
    dc.setFont(font9Bold);
    const std::u16string text = AppString(passed ? 116 : 117);
    DrawTextAligned(dc, text.c_str(), x0 + 130 * s, y0 + row * s, 0, false);
  };
  label(119, 0, font9);
  value(upper, 0, font9);
  label(120, 14, font9);
  value(testVerdict.meanOfMeans, 14, font9Bold);
  label(121, 28, font9);
  value(lower, 28, font9);
  verdict(testVerdict.meanPassed, 42);
  label(123, 135, font9Bold);
  value(rangeLimit, 135, font9);
  label(122, 149, font9Bold);
  value(testVerdict.meanOfRanges, 149, font9Bold);
  verdict(testVerdict.rangePassed, 163);
}

#ifndef ORVALIS_OLDER_BUILD
std::u16string COrvalisCeApp::HistoryFolder(const char16_t* relative) const { return StoragePath(relative); }
#endif

uint32_t COrvalisCeApp::WriteTestResult() {
  const CCeTestSpec* test = CurrentTestSpec();
  if (test == nullptr) return 0;  // no test, no line
  const std::u16string folder = HistoryFolder(kTestResultsFolder);
  if (folder.empty()) return kNoCard;
  TestResultFields f;
  f.savedAt = localClock ? localClock() : platform::GetLocalTime();
  // What the test ran on and who ran it, as its set-up took them: the list and the log-on may have
  // changed since.
  const MeasuredOn& on = currentTest.on;
  f.track = Str16(on.TrackName());
  f.module = Str16(on.ModuleName());
  f.operatorName = currentTest.operatorName;
  f.test = Str16(test->GetName());
  // The test set-up put the module's setpoint and process into the definition when it uses them;
  // without a module there are none.
  f.process = test->GetUseChuckProcess() && !on.module ? std::u16string() : Str16(test->GetProcess());
  f.setpoint = test->GetUseChuckSetpoint() && !on.module ? 0.0f : float(test->GetSetpoint());
  size_t n = 0;
  while (n < std::size(moduleSerialNumber) && moduleSerialNumber[n] != 0) ++n;
  f.koraId.assign(moduleSerialNumber, n);
  f.sensorPart = sensorPartNumber;
  f.sensorSerial = sensorSerialNumber;
  f.settleSeconds = test->GetSettleTime();
  f.averageSeconds = test->GetAverageTime();
  f.meanHighLimit = test->GetMeanHighLimit();
  f.meanLowLimit = test->GetMeanLowLimit();
  f.rangeLimit = test->GetRangeLimit();
  f.verdict = testVerdict;
  f.scanPeriodMs = engine::TestScanPeriodMs(*test);
  return AppendHistoryRecord(folder + kTestResultsFile, kTestResultsHeader, FormatTestResultRecord(f));
}

uint32_t COrvalisCeApp::WriteCalCheckResult() {
  const std::u16string folder = HistoryFolder(kCalChecksFolder);
  if (folder.empty()) return kNoCard;
  CalCheckFields f;
  f.checkedAt = localClock ? localClock() : platform::GetLocalTime();
  if (CKoraExec* exec = Executive()) {
    f.lastCalSeconds1904 = exec->GetCalDate(1);
    f.moduleSerial = exec->GetModuleSerialNumber();
    f.calPackSerial = exec->GetSensorId();
  } else {
    f.lastCalSeconds1904 = ohmCalDate;
    f.moduleSerial = Str16(calCheckPoint.GetModuleSerialNumber());
  }
  return AppendHistoryRecord(folder + kCalCheckResultsFile, CalCheckResultsHeader(), FormatCalCheckRecord(f, calCheckPoint));
}

void COrvalisCeApp::ShowHistoryError(uint32_t error) {
  CloseMenu();
  // No card: the program's own "no card" text.
  const std::u16string why = error == kNoCard ? AppString(313) : std::u16string(ErrorText(error));
  const std::u16string text = u"Unable to save the results.\r\n" + why;
  ShowMessage(mainWnd, 0, text.c_str());
}
