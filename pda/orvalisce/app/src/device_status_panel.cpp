// The device status panel (the information view): battery, line power and the memory figures.
#include <QPainter>
#include <fstream>
#include <sstream>

#include "app/data_views.h"
#include "app/ui_helpers.h"
#include "platform/text.h"

// Only lines that begin with one of the two keys count, and a repeated key overwrites the earlier
// figure. The kB figures become bytes: 1000 kB in total with 250 kB available gives 1024000 and
// 256000 bytes and a load of 75 percent.
MemoryFigures ParseMemInfo(const std::string& text) {
  uint64_t totalKb = 0, availableKb = 0;
  bool haveAvailable = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto value = [&](const char* key, uint64_t& out) {
      const size_t n = std::char_traits<char>::length(key);
      // The colon is part of the key, so a longer key that merely starts alike does not match. A
      // line shorter than the key compares unequal.
      if (line.compare(0, n, key) != 0) return false;
      out = uint64_t(platform::ParseLongC(line.c_str() + n));
      return true;
    };
    value("MemTotal:", totalKb);
    if (value("MemAvailable:", availableKb)) haveAvailable = true;
  }
  MemoryFigures m;
  // Leaves before the load is worked out, which divides by the total.
  if (totalKb == 0) return m;
  // A missing available line counts as nothing available, a load of 100. A figure above the total
  // is cut to the total, a load of 0; uncut, the unsigned subtraction below would wrap round.
  if (!haveAvailable || availableKb > totalKb) availableKb = haveAvailable ? totalKb : 0;
  m.totalBytes = totalKb * 1024;
  m.availableBytes = availableKb * 1024;
  m.loadPercent = uint32_t((totalKb - availableKb) * 100 / totalKb);
  return m;
}

MemoryFigures ReadMemoryFigures() {
  std::ifstream file("/proc/meminfo");
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  return ParseMemInfo(text.str());
}

std::array<StatusRowText, kStatusRowCount> StatusRows(uint16_t battery, uint16_t linePower, const MemoryFigures& m) {
  auto whole = [](double v) { return platform::Widen(platform::FormatC("%.0lf", v)); };
  // Without a total there is no share to give: 0 rather than a division by zero.
  const double availPercent = m.totalBytes != 0 ? double(m.availableBytes) * 100.0 / double(m.totalBytes) : 0.0;
  return {{
      {u"Battery:", whole(battery)},
      {u"Line Power:", whole(linePower)},
      {u"Memory Load:", whole(m.loadPercent)},
      {u"total Memory:", whole(double(m.totalBytes))},
      {u"avail Memory:", whole(double(m.availableBytes))},
      {u"% avail Memory:", platform::Widen(platform::FormatC("%.1lf", availPercent))},
  }};
}

// At scale 2 with the area at 0, 0, row 3 has its label at x 200, its value at x 220 and its top
// at 20 + 108 = 128.
StatusRowPlace StatusRowPlacement(const GdiRect& rect, int scale, int row) {
  const int s = scale;
  return {rect.left + 100 * s, rect.left + 110 * s, rect.top + 10 * s + 18 * s * row};
}

void CDeviceStatusPanel::SetStatusInfo(uint16_t battery, uint16_t linePower, const char16_t* serial,
                                       const char16_t* revision, const char16_t* firmware, const char16_t* partNumber) {
  battery_ = battery;
  linePower_ = linePower;
  const char16_t* given[4] = {serial, revision, firmware, partNumber};
  // The texts are copied, so the caller's strings need not outlive the call. A null pointer gives
  // an empty text.
  for (size_t i = 0; i < 4; ++i) {
    texts_[i] = given[i] != nullptr ? std::u16string(given[i]) : std::u16string();
    if (texts_[i].size() > kTextChars) texts_[i].resize(kTextChars);
  }
}

void CDeviceStatusPanel::Draw(QPainter* target) {
  const bool black = blackBackground_ != 0;
  ViewPainter painter(target, setup_.backBuffer, setup_.rect, black, setup_.valueFont);
  QPainter* dc = painter.dc();
  if (dc == nullptr) return;
  const GdiRect& r = setup_.rect;
  // Memory is read afresh on each drawing; battery and line power are those last given to
  // SetStatusInfo.
  const auto rows = StatusRows(battery_, linePower_, ReadMemoryFigures());
  const int textHeight = QFontMetrics(dc->font()).height();
  for (int k = 0; k < kStatusRowCount; ++k) {
    const StatusRowPlace place = StatusRowPlacement(r, setup_.scale, k);
    // Set again for each row, because the rule of the row before left the dashed pen in place.
    dc->setPen(PlainTextColour(black));
    DrawTextAligned(*dc, rows[size_t(k)].label.c_str(), place.labelX, place.textTop, 0, false);
    DrawTextAligned(*dc, rows[size_t(k)].value.c_str(), place.valueX, place.textTop, 2, false);
    dc->setPen(DashedRulePen());
    DrawRule(*dc, r.left, r.right, place.textTop + textHeight);
  }
}
