// The statistics view: the nine figures of the statistics engine's latest snapshot in a fixed table.
#include <QFontMetrics>
#include <QPainter>
#include <cmath>

#include "app/data_views.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "engine/helpers.h"

namespace {

// Label string of each row, in row order.
constexpr uint32_t kStatsLabels[kStatsRowCount] = {70, 72, 77, 71, 76, 73, 74, 75, 80};

std::u16string SensorText(int32_t index, const std::vector<std::u16string>* labels, int channelCount) {
  // The engine says 0x7fffffff when no channel qualified; any index that names no label is "None".
  const int known = labels != nullptr ? std::min<int>(channelCount, int(labels->size())) : 0;
  if (index < 0 || index >= known) return AppString(79);
  return (*labels)[size_t(index)];
}

}  // namespace

std::array<StatsRowText, kStatsRowCount> StatsRows(const CStatsSnapshot& snap, const char* format,
                                                   const std::vector<std::u16string>* labels, int channelCount) {
  const std::u16string unable = AppString(78);
  auto number = [&](float v) { return NumberText(double(v), unable.c_str(), format); };
  // The window in whole seconds as h:mm:ss; a negative or absurd length shows as 0.
  const double windowMs = double(snap.windowSeconds) * 1000.0;
  // Converting a double outside the range of uint32_t is undefined, and 4.0e9 lies just below its
  // maximum of 4294967295. A window of 90.5 seconds gives 90500, while NaN or infinity gives 0.
  const uint32_t ms = (std::isfinite(windowMs) && windowMs > 0 && windowMs < 4.0e9) ? uint32_t(windowMs) : 0;
  // Paired by position with kStatsLabels: moving a value here means moving its label there too.
  const std::u16string values[kStatsRowCount] = {
      number(snap.mean),
      number(snap.max),
      SensorText(snap.maxIndex, labels, channelCount),
      number(snap.min),
      SensorText(snap.minIndex, labels, channelCount),
      number(snap.range),
      number(snap.meanOfMeans),
      number(snap.meanOfRanges),
      std::u16string(FormatElapsedTime(ms, false)),
  };
  std::array<StatsRowText, kStatsRowCount> rows;
  for (int k = 0; k < kStatsRowCount; ++k) rows[size_t(k)] = {kStatsLabels[k], values[k]};
  return rows;
}

// Rows are 20 units apart and begin 20 below the top of the rectangle. At scale 2 with the
// rectangle at 0, 0, row 3 has its label at x 300, its value at x 440 and its text top at 40 + 120
// = 160.
StatsRowPlace StatsRowPlacement(const GdiRect& rect, int scale, int row) {
  const int s = scale;
  const int g = rect.top + 20 * s;
  return {rect.left + 150 * s, rect.left + 220 * s, g + 20 * s * row};
}

void CStatsView::Draw(QPainter* target) {
  const bool black = blackBackground_ != 0;
  ViewPainter painter(target, setup_.backBuffer, setup_.rect, black, setup_.valueFont);
  QPainter* dc = painter.dc();
  if (dc == nullptr) return;
  const GdiRect& r = setup_.rect;
  // Measured on the painter's current font, so the rule drawn at this distance below the text top
  // follows the font's height.
  const int textHeight = QFontMetrics(dc->font()).height();
  // Without a channel count the limit in SensorText is 0, and both sensor rows read "None".
  const int count = setup_.channelCount != nullptr ? *setup_.channelCount : 0;
  const auto rows = StatsRows(snapshot_, setup_.valueFormat, setup_.labels, count);
  for (int k = 0; k < kStatsRowCount; ++k) {
    const StatsRowPlace place = StatsRowPlacement(r, setup_.scale, k);
    // Set anew for each row, because the rule of the row before left its dashed pen in place.
    dc->setPen(PlainTextColour(black));
    const std::u16string label = AppString(rows[size_t(k)].labelString);
    DrawTextAligned(*dc, label.c_str(), place.labelX, place.textTop, 0, false);
    DrawTextAligned(*dc, rows[size_t(k)].value.c_str(), place.valueX, place.textTop, 0, false);
    dc->setPen(DashedRulePen());
    DrawRule(*dc, r.left, r.right, place.textTop + textHeight);
  }
}
