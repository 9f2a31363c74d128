// The list view: a Channel/Value table, one row per channel in the channel's colour. The rows the
// display holds start at the list's first row (the display's scroll bar moves it when there are more
// channels than rows); a row that would be cut by the rectangle's foot is not drawn, nor hit.
#include <QPainter>
#include <algorithm>

#include "app/data_views.h"
#include "app/strings.h"
#include "app/ui_helpers.h"

CDataView::~CDataView() = default;

int DrawableChannels(const DataViewSetup& setup) {
  if (setup.channelCount == nullptr || setup.labels == nullptr) return 0;
  const int count = std::min<int>(*setup.channelCount, int(setup.labels->size()));
  return std::clamp(count, 0, 80);
}

int ListHeaderTop(const GdiRect& rect) { return rect.top - 2; }

std::array<int, 2> ListHeaderRules(const GdiRect& rect, int scale) {
  const int y = rect.top + kListRowHeight * scale;
  return {y - 1, y};
}

ListRowPlace ListRowPlacement(const GdiRect& rect, int scale, int row) {
  const int s = scale, L = rect.left, T = rect.top;
  return {L + kListLabelRight * s, L + kListValueRight * s, T + kListRowHeight * s * (row + 1) + 2,
          T + kListRowHeight * s * (row + 2) + 3};
}

int ListRowsShown(const GdiRect& rect, int scale) {
  // Row i's rule lies at T + 13 s (i + 2) + 3: the rows whose rule is still inside (the bottom edge
  // is outside).
  return std::max(0, (rect.bottom - 1 - rect.top - 3) / (kListRowHeight * scale) - 1);
}

int ListHitTest(const GdiRect& rect, int scale, int count, int y) {
  const int rowHeight = kListRowHeight * scale;
  const int d = y - (rect.top + rowHeight);
  if (d < 0 || count <= 0 || d >= rowHeight * count) return -1;
  return d / rowHeight;
}

void CListView::Draw(QPainter* target) {
  const bool black = blackBackground_ != 0;
  ViewPainter painter(target, setup_.backBuffer, setup_.rect, black, setup_.valueFont);
  QPainter* dc = painter.dc();
  if (dc == nullptr) return;
  const GdiRect& r = setup_.rect;
  const int s = setup_.scale;
  dc->setPen(PlainTextColour(black));
  const std::u16string channel = AppString(267), value = AppString(268);
  DrawTextAligned(*dc, channel.c_str(), r.left + kListLabelRight * s, ListHeaderTop(r), 0, false);
  DrawTextAligned(*dc, value.c_str(), r.left + kListValueRight * s, ListHeaderTop(r), 0, false);
  dc->setPen(DashedRulePen());
  for (int y : ListHeaderRules(r, s)) DrawRule(*dc, r.left, r.right, y);

  const std::u16string off = AppString(5);
  const int count = DrawableChannels(setup_);
  const int shown = ListRowsShown(r, s);
  for (int row = 0; row < shown && firstRow_ + row < count; ++row) {
    const int i = firstRow_ + row;
    const ListRowPlace place = ListRowPlacement(r, s, row);
    dc->setPen(ChannelColour(i, black));
    DrawTextAligned(*dc, (*setup_.labels)[size_t(i)].c_str(), place.labelX, place.textTop, 0, false);
    const double v = setup_.values != nullptr ? double(setup_.values[i]) : NAN;
    const std::u16string text = NumberText(v, off.c_str(), setup_.valueFormat);
    DrawTextAligned(*dc, text.c_str(), place.valueX, place.textTop, 0, false);
    dc->setPen(DashedRulePen());
    DrawRule(*dc, r.left, r.right, place.ruleY);
  }
}

int CListView::HitTest(int /*x*/, int y) const {
  const int count = setup_.channelCount != nullptr ? std::clamp<int>(*setup_.channelCount, 0, 80) : 0;
  const int rows = std::clamp(count - firstRow_, 0, ListRowsShown(setup_.rect, setup_.scale));
  const int row = ListHitTest(setup_.rect, setup_.scale, rows, y);
  return row < 0 ? -1 : firstRow_ + row;
}
