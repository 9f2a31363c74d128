/*
 * Turns a datalog read on the PC into tab-separated text. HeaderText builds the attribute section
 * and the column-name line as one string, which the two header writers pass to a buffered output
 * or straight to a file. ConvertDatalogToText keeps the order the text needs: header, flush, then
 * one row at a time from the reader into a DatalogTextOutput until the data ends. Failures come
 * back as codes, and the conversion adds the stage at which it stopped.
 */
#include "interfac/datalog_text.h"

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "text_format.h"

using datalog_text::AppendF;
using datalog_text::Text;

namespace {

std::string HeaderText(const char* fileName, const char* comment, const COV3DataLogHeader& h) {
  // Arrays that are missing count as empty, so the text never reads past what exists.
  const uint32_t columnCount = h.columns != nullptr ? h.columnCount : 0;
  // The sensor count is signed in the header, so a negative one also becomes 0 here and cannot
  // turn into a huge size in the reserve below.
  const int32_t sensorCount = h.sensors != nullptr && h.numberOfSensors > 0 ? h.numberOfSensors : 0;
  const bool version2 = h.version >= 2;

  std::string t;
  // Only an estimate that saves reallocations; longer names simply make the string grow.
  t.reserve(2048 + 64 * size_t(columnCount) + 48 * size_t(sensorCount));
  t += "**ATTRIBUTES**\r\n";
  t += "*File Name\r\n";
  t += Text(fileName);
  t += "\r\n";
  t += "*Description\r\n";
  t += "From Orvalis S/N ";
  t += Text(h.moduleSerialNumber);
  t += " datafile ";
  t += Text(comment);
  t += "\r\n";
  // The raw seconds are written for version 2 and up only; the calendar date and time below come
  // from startTime, a separate field.
  if (version2) AppendF(t, "*DateSec\r\n%u\r\n", h.startTimeSeconds);
  const platform::SystemTime start = datalog_text::CalendarOf(h.startTime);
  AppendF(t, "*Date\r\n%04d/%02d/%02d\r\n", int(start.wYear), int(start.wMonth), int(start.wDay));
  AppendF(t, "*Time\r\n%02d:%02d:%02d\r\n", int(start.wHour), int(start.wMinute), int(start.wSecond));
  // Milliseconds become seconds with six decimals: 2500 gives "2.500000".
  AppendF(t, "*Sample Interval\r\n%f\r\n", double(h.sampleInterval) / 1000.0);
  t += "*Operator\r\n";
  t += Text(h.operatorName);
  t += "\r\n";
  t += "*Scale\r\n0\r\n";

  t += "*Column Scale Limits\r\n";
  // One identical line per column, so this section has as many lines as the descriptions below.
  // Without columns both sections are just their label and a blank line.
  for (uint32_t i = 0; i < columnCount; ++i) t += datalog_text::kScaleLimitsLine;
  t += "\r\n";
  t += "*Column Descriptions\r\n";
  for (uint32_t i = 0; i < columnCount; ++i) {
    const CDataLogColumn& c = h.columns[i];
    t += Text(c.name);
    t += '\t';
    t += Text(c.units);
    AppendF(t, "\t%d\r\n", int32_t(c.kind));
  }
  t += "\r\n";

  AppendF(t, "*First Sensor\r\n%d\r\n", h.firstSensor);
  AppendF(t, "*Number Of Sensors\r\n%d\r\n", h.numberOfSensors);
  AppendF(t, "*First Analog Aux\r\n%d\r\n", h.firstAnalogAux);
  AppendF(t, "*Number Of Analog Aux\r\n%d\r\n", h.numberOfAnalogAux);
  AppendF(t, "*First Digital Aux\r\n%d\r\n", h.firstDigitalAux);
  AppendF(t, "*Number Of Digital Aux\r\n%d\r\n", h.numberOfDigitalAux);
  AppendF(t, "*First Calc\r\n%d\r\n", h.firstCalc);
  AppendF(t, "*Number Of Calc\r\n%d\r\n", h.numberOfCalc);

  t += "*Wafer Sensor Positions\r\n";
  for (int32_t i = 0; i < sensorCount; ++i) {
    const CDataLogSensor& s = h.sensors[i];
    AppendF(t, "%f\t%f\t%d\r\n", double(s.radius), double(s.theta), s.thetaText);
  }
  t += "\r\n";
  AppendF(t, "*Wafer Size & Shape\r\n%f\t%f\t%f\t%ld\r\n\r\n", double(h.waferRadiusOrX), double(h.waferFlatCenter),
          double(h.waferWidthOrY), long(h.waferStyle));

  const struct {
    const char* label;
    const char* value;
  } wafer[] = {{"*Wafer Form Factor Code\r\n", h.waferFormFactorCode},
               {"*Wafer Type\r\n", h.waferType},
               {"*Wafer S/N\r\n", h.waferSerialNumber},
               {"*Wafer ID\r\n", h.waferId},
               {"*KORA S/N\r\n", h.moduleSerialNumber}};
  for (const auto& item : wafer) {
    t += item.label;
    t += Text(item.value);
    t += "\r\n";
  }
  t += "\r\n";

  if (version2) {
    t += "*KORA P/N\r\n";
    t += Text(h.modulePartNumber);
    t += "\r\n";
    // An optional item leaves out its label as well as its value when the string is null or empty,
    // unlike the wafer items above, whose labels stay.
    if (!Text(h.secondWaferId).empty()) {
      t += "*Wafer ID (2nd connector)\r\n";
      t += Text(h.secondWaferId);
      t += "\r\n";
    }
    if (!Text(h.adapterId).empty()) {
      t += "*Adapter ID\r\n";
      t += Text(h.adapterId);
      t += "\r\n";
    }
    const struct {
      const char* label;
      uint32_t seconds;
    } dates[] = {{"*Voltage Cal Date\r\n", h.voltageCalDate},
                 {"*Resistance Cal Date\r\n", h.resistanceCalDate},
                 {"*Adapter Cal Date\r\n", h.adapterCalDate}};
    for (const auto& d : dates) {
      // Zero means that there is no date, so no line is written; otherwise it would show as
      // 1904/1/1. A value of 86400, one day, gives "1904/1/2", without the zero padding that
      // "*Date" uses.
      if (d.seconds == 0) continue;
      const platform::SystemTime st = datalog_text::CalendarOf(datalog_text::FileTimeOfSeconds1904(d.seconds));
      t += d.label;
      AppendF(t, "%d/%d/%d\r\n", int(st.wYear), int(st.wMonth), int(st.wDay));
    }
  }

  t += "**DATA**\r\n";
  t += "TIME";
  // The tab goes before each name, so the line has no trailing tab and is plain "TIME" when there
  // are no columns. The names must keep the order of the values in a row.
  for (uint32_t i = 0; i < columnCount; ++i) {
    t += '\t';
    t += Text(h.columns[i].name);
  }
  t += "\r\n";
  return t;
}

}  // namespace

uint32_t WriteDatalogTextHeader(DatalogTextOutput& out, const char* fileName, const char* comment,
                                const COV3DataLogHeader& header) {
  if (header.GetReadResult() != 0) return WCE_DTLG_ERR_HEADER_NOT_READ;
  try {
    // Success may mean only that the text is buffered. A caller that must know whether the header
    // reached the file has to call Flush as well.
    return out.Append(HeaderText(fileName, comment, header));
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

uint32_t WriteDatalogTextHeader(platform::File& file, const char* fileName, const char* comment,
                                const COV3DataLogHeader& header) {
  if (header.GetReadResult() != 0) return WCE_DTLG_ERR_HEADER_NOT_READ;
  try {
    const std::string text = HeaderText(fileName, comment, header);
    // The text is complete before the single write, so running out of memory while building it
    // leaves the file untouched.
    return file.Write(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

uint32_t WriteDatalogTextRow(DatalogTextOutput& out, uint32_t columnCount, uint32_t timeMs, const float* values) {
  // Null is accepted only with zero columns, where the row is just its time.
  if (values == nullptr && columnCount > 0) return WCE_DTLG_ERR_NULL_ARGUMENT;
  return out.AppendRow(timeMs, values, columnCount);
}

uint32_t WriteDatalogTextRow(platform::File& file, uint32_t columnCount, uint32_t timeMs, const float* values) {
  if (values == nullptr && columnCount > 0) return WCE_DTLG_ERR_NULL_ARGUMENT;
  try {
    // The row is gathered first, so that an ordinary row goes out in one write.
    DatalogTextOutput out(file, 0);
    // The result can be ignored because the output keeps its first error and Flush returns it. The
    // requested capacity of 0 is raised to the output's minimum, which holds the time, 256 values
    // and the line end.
    out.AppendRow(timeMs, values, columnCount);
    return out.Flush();
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

DatalogTextResult ConvertDatalogToText(platform::File& text, const char* fileName, const char* comment,
                                       const COV3DataLogHeader& header, CWceDatalogFile& reader,
                                       const DatalogTextProgress& progress, uint32_t progressIntervalMs) {
  DatalogTextResult result;
  // Returns a copy of the result with the rows counted so far, so a failure part way still tells
  // how many were converted.
  auto fail = [&](DatalogTextStage stage, uint32_t code) {
    result.stage = stage;
    result.code = code;
    return result;
  };
  try {
    DatalogTextOutput out(text);
    if (uint32_t r = WriteDatalogTextHeader(out, fileName, comment, header)) return fail(DatalogTextStage::Header, r);
    // Flushing here makes a failed header write show up as stage Header; left in the buffer, it
    // would surface later as a Write failure among the rows.
    if (uint32_t r = out.Flush()) return fail(DatalogTextStage::Header, r);

    // The reader's own column count sizes the row buffer, whatever the header object says. A log
    // may have no columns: its rows are just their times.
    if (!reader.IsHeaderRead()) return fail(DatalogTextStage::Read, WCE_DTLG_ERR_HEADER_NOT_READ);
    const uint32_t columns = reader.GetColumnCount();
    // This return comes before the first progress call, so a log without rows reports no progress
    // at all.
    if (reader.GetRowCount() == 0) return result;  // no whole row: the header and column line only
    std::vector<float> values(columns);
    if (uint32_t r = reader.SeekToDataRow(0)) return fail(DatalogTextStage::Read, r);

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(progressIntervalMs);
    auto lastReport = Clock::now();
    // Remembers the last position passed on, so that the final report is not a repeat of it.
    uint32_t reported = reader.GetFilePointer();
    if (progress) progress(reported);

    for (;;) {
      uint32_t time = 0;
      uint32_t r = reader.ReadDataRows(values.data(), &time, 1);
      if (r == platform::kErrHandleEof || r == WCE_DTLG_ERR_OUTSIDE_DATA) break;  // the data is exhausted
      if (r != 0) {
        // What was converted so far stays in the text.
        out.Flush();
        return fail(DatalogTextStage::Read, r);
      }
      // An error here can belong to earlier rows, since the file is written only when the buffer
      // has no room for more.
      if (uint32_t w = out.AppendRow(time, values.data(), columns)) return fail(DatalogTextStage::Write, w);
      ++result.rows;
      if (progress) {
        auto now = Clock::now();
        // With an interval of 0 this holds after every row. The steady clock keeps the spacing
        // right when the system time is changed.
        if (now - lastReport >= interval) {
          lastReport = now;
          reported = reader.GetFilePointer();
          progress(reported);
        }
      }
    }
    if (uint32_t w = out.Flush()) return fail(DatalogTextStage::Write, w);
    // Sent only after the flush succeeded, and skipped when the loop has already reported this
    // position.
    if (progress && reader.GetFilePointer() != reported) progress(reader.GetFilePointer());
    return result;
  } catch (const std::bad_alloc&) {
    // The stage is judged by the row count alone: before the first counted row it is Header,
    // afterwards Write. The output has already been destroyed at this point, and its destructor
    // tried to write the rows it still held.
    return fail(result.rows == 0 ? DatalogTextStage::Header : DatalogTextStage::Write, platform::kErrNotEnoughMemory);
  }
}
