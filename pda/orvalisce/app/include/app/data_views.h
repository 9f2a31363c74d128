// The data display's list, statistics and status views, and the base they share with the map and
// chart views. The display manager (data_display.h) owns them and hands each its geometry, fonts,
// back buffer and pointers to its own channel count, values, labels and value format in one set-up
// call; a view owns none of them, so what the display changes shows at the view's next paint.
//
// The layouts are plain functions (rows, positions, texts, hit tests) that tests call without a
// window; Draw only paints what they give.
#pragma once
#include <QFont>
#include <QImage>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/display_drawing.h"
#include "engine/stats_engine.h"

class QPainter;
class QWidget;

// What the display hands a view in its set-up call.
struct DataViewSetup {
  QWidget* window = nullptr;
  GdiRect rect;             // the drawing rectangle
  int scale = 1;            // the display scale s: 1 below 301 pixels of screen width, else 2
  QFont valueFont;
  QImage* backBuffer = nullptr;
  const char* valueFormat = nullptr;                // such as "%.1lf"
  const std::vector<std::u16string>* labels = nullptr;
  const int32_t* channelCount = nullptr;
  const float* values = nullptr;                    // 80 channel values
};

// The channels a view may draw: the display's count, but never more labels than the configuration
// made nor more than the 80 values a scan holds.
int DrawableChannels(const DataViewSetup& setup);

class CDataView {
 public:
  virtual ~CDataView();
  void SetBlackBackground(uint32_t black) { blackBackground_ = black; }
  uint32_t GetBlackBackground() const { return blackBackground_; }

 protected:
  uint32_t blackBackground_ = 1;
};



// ---- List view ----------------------------------------------------------------------------------------
// Where row i of the list goes: label right-aligned at labelX, value right-aligned at valueX, both
// with their top at textTop; the dashed rule under the row at ruleY.
struct ListRowPlace {
  int labelX, valueX, textTop, ruleY;
};
inline constexpr int kListRowHeight = 13;          // times the scale
inline constexpr int kListLabelRight = 90;         // times the scale, from the left
inline constexpr int kListValueRight = 190;
int ListHeaderTop(const GdiRect& rect);
// The two rows of the double rule under the header.
std::array<int, 2> ListHeaderRules(const GdiRect& rect, int scale);
ListRowPlace ListRowPlacement(const GdiRect& rect, int scale, int row);
// The row under y, or -1 on the header and below the last of `count` rows. x is not looked at: the
// display has checked that the tap lies in its area.
int ListHitTest(const GdiRect& rect, int scale, int count, int y);

// How many whole rows (text and the rule under it) the rectangle holds below the header.
int ListRowsShown(const GdiRect& rect, int scale);

// A configuration may have more channels than the rows the display holds: the list then starts at a
// first row that the display's scroll bar moves; rows are placed, and hit, counted from it.
class CListView : public CDataView {
 public:
  void SetUp(const DataViewSetup& setup) { setup_ = setup; }
  // Draws the table into the back buffer and copies it to `dc` (null: the back buffer alone).
  void Draw(QPainter* dc);
  int HitTest(int x, int y) const;
  void SetFirstRow(int row) { firstRow_ = std::max(0, row); }
  int FirstRow() const { return firstRow_; }

 private:
  DataViewSetup setup_;
  int firstRow_ = 0;
};

// ---- Statistics view --------------------------------------------------------------------------------
inline constexpr int kStatsRowCount = 9;
struct StatsRowText {
  uint32_t labelString;  // string id of the row's label
  std::u16string value;
};
// The nine rows of a snapshot: the numeric rows in the value format (fallback string 78), the sensor
// rows the label of the channel (string 79 "None" for an index outside the labels and the channel
// count, the engine's "no channel" 0x7fffffff included), and the window as h:mm:ss.
std::array<StatsRowText, kStatsRowCount> StatsRows(const CStatsSnapshot& snapshot, const char* format,
                                                   const std::vector<std::u16string>* labels, int channelCount);
// Row k: the label right-aligned at labelX and the value at valueX, their tops at textTop.
struct StatsRowPlace {
  int labelX, valueX, textTop;
};
StatsRowPlace StatsRowPlacement(const GdiRect& rect, int scale, int row);

class CStatsView : public CDataView {
 public:
  void SetUp(const DataViewSetup& setup) { setup_ = setup; }
  void TakeSnapshot(const CStatsSnapshot& snapshot) { snapshot_ = snapshot; }
  const CStatsSnapshot& snapshot() const { return snapshot_; }
  void Draw(QPainter* dc);

 private:
  DataViewSetup setup_;
  CStatsSnapshot snapshot_;
};

// ---- Device status panel ----------------------------------------------------------------------------
// This machine's memory as the handheld reports its own: the load in percent (used of total), the
// total and the available physical memory in bytes. Read from /proc/meminfo; zeros when unreadable.
struct MemoryFigures {
  uint32_t loadPercent = 0;
  uint64_t totalBytes = 0;
  uint64_t availableBytes = 0;
};
MemoryFigures ReadMemoryFigures();
// The same from the text of a meminfo file (MemTotal and MemAvailable, in kB).
MemoryFigures ParseMemInfo(const std::string& text);

inline constexpr int kStatusRowCount = 6;
struct StatusRowText {
  std::u16string label, value;
};
std::array<StatusRowText, kStatusRowCount> StatusRows(uint16_t battery, uint16_t linePower, const MemoryFigures& memory);
struct StatusRowPlace {
  int labelX, valueX, textTop;
};
StatusRowPlace StatusRowPlacement(const GdiRect& rect, int scale, int row);

class CDeviceStatusPanel : public CDataView {
 public:
  static constexpr size_t kTextChars = 20;
  void SetUp(const DataViewSetup& setup) { setup_ = setup; }
  // Stores the two figures and a copy of each text, cut to 20 characters (null: empty).
  void SetStatusInfo(uint16_t battery, uint16_t linePower, const char16_t* serial, const char16_t* revision,
                     const char16_t* firmware, const char16_t* partNumber);
  void Draw(QPainter* dc);

  uint16_t battery() const { return battery_; }
  uint16_t linePower() const { return linePower_; }
  // 0 serial number, 1 revision, 2 firmware, 3 part number: kept, not drawn.
  const std::u16string& text(int i) const { return texts_[size_t(i)]; }

 private:
  DataViewSetup setup_;
  std::array<std::u16string, 4> texts_;
  uint16_t battery_ = 0;
  uint16_t linePower_ = 0;
};
