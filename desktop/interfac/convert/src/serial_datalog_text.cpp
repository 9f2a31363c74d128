/*
 * Writes the same kind of text from the older handheld's serial records. SerialHeaderText derives
 * the column layout from the wafer's channels: an optional reference column, the channels, then
 * the calculated columns. Scale limits, descriptions, acquire flags, index items and the
 * column-name line all follow that one order, and the values given to WriteSerialDatalogTextRow
 * must follow it too. SerialDatalogColumnCount gives the matching number of values.
 */
#include <new>
#include <string>

#include "interfac/datalog_text.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "text_format.h"

using datalog_text::AppendF;

namespace {

const char* const kCalculatedColumns[] = {"MIN", "MAX", "MEAN", "RANGE", "AVGMEAN", "AVGRNG", "WINDOW"};
// Must equal the number of names above: some loops run over this count, while the column-name line
// runs over the array itself.
constexpr int kCalculatedCount = 7;

bool IsThermocouple(int32_t method) { return method >= 0 && method < 8; }

bool HasReferenceColumn(const SerialDatalogWafer& w) {
  for (const SerialDatalogChannel& c : w.channels)
    if (IsThermocouple(c.method)) return true;
  return false;
}

std::string SerialHeaderText(const std::filesystem::path& outputFile, const SerialDatalogSpec& d,
                             const SerialDatalogWafer& w) {
  const bool reference = HasReferenceColumn(w);
  const bool allAux = w.configurationType == 2;
  const int32_t channels = int32_t(w.channels.size());
  // Column numbers start at 1 after TIME, so a reference column moves the first channel to 2.
  // Three thermocouples, not all aux, give f = 2, s = 3, a = 0: the calculated columns start at 5
  // and, being seven, end at 11, the full column count.
  const int32_t f = reference ? 2 : 1;
  // The channels count either all as sensors or all as analog aux, never as a mix, so s + a is
  // always the channel count.
  const int32_t s = allAux ? 0 : channels;
  const int32_t a = allAux ? channels : 0;

  std::string t;
  t.reserve(2048 + 96 * w.channels.size());
  t += "**ATTRIBUTES**\r\n";
  t += "*File Name\r\n";
  t += outputFile.filename().string();
  t += "\r\n";
  t += "*Description\r\nFrom Orvalis S/N ";
  t += w.serialNumber;
  t += " datafile ";
  t += d.datafileName;
  t += "\r\n";
  t += "*Date\r\n";
  t += d.dateText;
  t += "\r\n*Time\r\n";
  t += d.timeText;
  t += "\r\n";
  AppendF(t, "*Sample Interval\r\n%f\r\n", double(d.sampleIntervalMs) / 1000.0);
  t += "*Operator\r\n";
  t += d.operatorName;
  t += "\r\n";
  t += "*Scale\r\n0\r\n";

  t += "*Column Scale Limits\r\n";
  const size_t columnCount = SerialDatalogColumnCount(w);
  for (size_t i = 0; i < columnCount; ++i) t += datalog_text::kScaleLimitsLine;
  t += "\r\n";

  t += "*Column Descriptions\r\n";
  if (reference) t += "REF\tC\t0\r\n";
  for (const SerialDatalogChannel& c : w.channels) {
    t += c.name;
    if (allAux) {
      t += '\t';
      t += c.typeText;
      t += "\t10\r\n";
    } else {
      t += "\tC\t0\r\n";
    }
  }
  for (int i = 0; i < kCalculatedCount; ++i) {
    t += kCalculatedColumns[i];
    // The last name, WINDOW, gets empty units and kind 10; the others are in C with kind 0.
    t += i < kCalculatedCount - 1 ? "\tC\t0\r\n" : "\t\t10\r\n";
  }
  t += "\r\n";

  t += "*Acquired Channels\r\n";
  // One letter per column without separators, the calculated ones always F. With a reference and
  // three channels, the second not acquired, the line is "TTFTFFFFFFF".
  if (reference) t += 'T';
  for (const SerialDatalogChannel& c : w.channels) t += c.acquire ? 'T' : 'F';
  t.append(kCalculatedCount, 'F');
  t += "\r\n";

  AppendF(t, "*First Sensor\r\n%d\r\n", f);
  AppendF(t, "*Number Of Sensors\r\n%d\r\n", s);
  AppendF(t, "*First Analog Aux\r\n%d\r\n", f + s);
  AppendF(t, "*Number Of Analog Aux\r\n%d\r\n", a);
  // There are no digital aux columns, so this index equals that of the first calculated column.
  AppendF(t, "*First Digital Aux\r\n%d\r\n", f + s + a);
  t += "*Number Of Digital Aux\r\n0\r\n";
  AppendF(t, "*First Calc\r\n%d\r\n", f + s + a);
  AppendF(t, "*Number Of Calc\r\n%d\r\n", kCalculatedCount);

  t += "*Wafer Sensor Positions\r\n";
  // Aux channels have no wafer position, so the section then holds only its blank line.
  if (!allAux) {
    for (const SerialDatalogChannel& c : w.channels) AppendF(t, "%f\t%f\t%d\r\n", c.radius, c.theta, c.thetaText);
  }
  t += "\r\n";
  AppendF(t, "*Wafer Size & Shape\r\n%f\t%f\t%f\t%d\r\n\r\n", w.radiusOrX, w.flatCenter, w.widthOrY, int32_t(w.style));

  const struct {
    const char* label;
    const std::string& value;
  } items[] = {{"*Wafer Form Factor Code\r\n", w.formFactorCode},
               {"*Wafer Type\r\n", w.partNumber},
               {"*Wafer S/N\r\n", w.serialNumber},
               {"*Wafer ID\r\n", w.waferId},
               {"*KORA S/N\r\n", d.moduleSerialNumber}};
  for (const auto& item : items) {
    t += item.label;
    t += item.value;
    t += "\r\n";
  }
  t += "\r\n";

  t += "**DATA**\r\nTIME";
  if (reference) t += "\tREF";
  for (const SerialDatalogChannel& c : w.channels) {
    t += '\t';
    t += c.name;
  }
  for (const char* name : kCalculatedColumns) {
    t += '\t';
    t += name;
  }
  t += "\r\n";
  return t;
}

}  // namespace

size_t SerialDatalogColumnCount(const SerialDatalogWafer& wafer) {
  // One thermocouple is enough for the reference column: four channels with one among them give 1
  // + 4 + 7 = 12.
  return (HasReferenceColumn(wafer) ? 1 : 0) + wafer.channels.size() + kCalculatedCount;
}

uint32_t WriteSerialDatalogTextHeader(platform::File& file, const std::filesystem::path& outputFile,
                                      const SerialDatalogSpec& spec, const SerialDatalogWafer& wafer) {
  try {
    const std::string text = SerialHeaderText(outputFile, spec, wafer);
    return file.Write(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}

uint32_t WriteSerialDatalogTextRow(platform::File& file, uint32_t timeMs, const double* values, size_t count) {
  if (values == nullptr && count > 0) return WCE_DTLG_ERR_NULL_ARGUMENT;
  try {
    // Gathers the row in a small buffer; an error from AppendRow is kept there and returned by
    // Flush.
    DatalogTextOutput out(file, 0);
    out.AppendRow(timeMs, values, count);
    return out.Flush();
  } catch (const std::bad_alloc&) {
    return platform::kErrNotEnoughMemory;
  }
}
