// The data display: the live views of the main window during a measurement. It keeps the latest
// scan (up to 80 channel values), the statistics snapshot and the sensor labels of the running
// measurement, and draws one of five views (map, list, chart, statistics, information) into the
// square area at the main window's top-left corner: into its back buffer first, then onto the
// window in one copy, so the area never flickers. The view settings live in the registry.
//
// Everything here runs on the GUI thread; the main window feeds it from the engine's messages.
#pragma once
#include <QFont>
#include <QPointer>
#include <QScrollBar>
#include <QImage>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/chart_view.h"
#include "app/data_views.h"
#include "app/map_view.h"

class CScanDataBuffer;
class CWaferConfig;
class OrvalisMainWindow;
class QLabel;
class QPushButton;

// Views by number, as the registry, the tabs and the menus give them.
enum DataViewMode : uint32_t { kViewMap = 0, kViewList = 1, kViewChart = 2, kViewStatistics = 3, kViewInfo = 4 };

// The value format for a precision: "%." + digits + "lf". A precision outside the Precision menu's
// 0..3 is bounded to it, so the format always fits its 10 characters.
int BoundedPrecision(int64_t digits);
std::array<char, 10> BuildValueFormat(int digits);

// Whether a scan at `elapsedMs` is drawn: scans are drawn at multiples of 50 ms (every second scan
// at 125 ms, every scan at 250 ms and longer) so that drawing keeps up with the fastest period.
constexpr bool ScanIsDrawn(uint32_t elapsedMs) { return elapsedMs % 50 == 0; }
// Whether the chart's Y scale (a pass over the whole history) is fitted again at this scan.
constexpr bool ScanRescalesChart(uint32_t elapsedMs) { return elapsedMs % 5000 == 0; }

class CDataDisplay {
 public:
  // `rect` is the display area (the main window passes 0, 0, D, D); `ring` the scan history whose
  // capacity is the area's width; `valueFont` is the display's from now on. `window`, the ring,
  // the Clear button and the readout bar may be null (tests without a window).
  CDataDisplay(OrvalisMainWindow* window, const GdiRect& rect, int precision, CScanDataBuffer* ring,
               const QFont& valueFont, QPushButton* clearButton, uint32_t scanPeriodMs, QLabel* readoutBar);
  virtual ~CDataDisplay();
  CDataDisplay(const CDataDisplay&) = delete;
  CDataDisplay& operator=(const CDataDisplay&) = delete;

  // The latest scan: the snapshot goes to the statistics view, the first min(count, 80) values are
  // kept, and the view is drawn when the scan's elapsed time says so (ScanIsDrawn).
  void SetScanData(int32_t count, const float* values, const CStatsSnapshot& statistics, uint32_t elapsedMs);
  // Draws the current view onto `dc`, or onto the window when null; nothing while no measurement
  // shows data, nor for a view number outside 0..4.
  void Paint(QPainter* dc);
  void SetViewMode(uint32_t mode);
  uint32_t GetViewMode() const { return viewMode_; }
  uint32_t GetMapMode() const { return map_.GetMapMode(); }
  uint32_t GetStripMode() const { return chart_.GetStripMode(); }
  float GetRotation() const { return map_.GetRotation(); }
  // 1 from the first scan of a measurement until it ends.
  void SetMeasuring(uint32_t measuring);
  uint32_t IsMeasuring() const { return hasData_; }
  void SetPrecision(int digits);
  int GetPrecision() const { return precision_; }
  void SetMapMode(uint32_t mode);
  void SetStripMode(uint32_t strip);
  void SetBlackBackground(uint32_t black);
  uint32_t GetBlackBackground() const { return blackBackground_; }
  // The measurement's sensor names become the labels, its sensor count the channel count; the map
  // takes its outline and places; the scan history starts again. Null clears the labels.
  void SetWaferConfig(const CWaferConfig* config);
  // Fills the area with the frame colour and shows it.
  void ClearDisplayArea();
  // Empties the scan history and repaints (the Clear button).
  void ClearChart();
  void SaveRotation();
  void RestoreRotation();
  // In the map view only: turns the map towards a tap and repaints.
  void RotateTo(int x, int y);
  // The channel under a tap: -1 unless taps are on and the point lies in the area; the map's and
  // the list's answer in those views, -1 in the others.
  int HitTestChannel(int x, int y) const;
  // The chart's zone under a tap (0 maximum label, 1 minimum label, 2 plot band), -1 in other views.
  int HitTestChart(int x, int y) const;
  void SetYLimits(uint32_t autoScale, double maximum, double minimum);
  uint32_t GetYLimits(double* maximum, double* minimum) const;
  void SetScanPeriod(uint32_t ms);
  void ShowReadout(int x, int y);
  void SetStatusInfo(uint16_t battery, uint16_t linePower, const char16_t* serial, const char16_t* revision,
                     const char16_t* firmware, const char16_t* partNumber);
  void SetTapEnabled(uint32_t enabled) { tapEnabled_ = enabled; }

  // Read-outs for the window and for checking.
  const GdiRect& rect() const { return rect_; }
  const QImage& backBuffer() const { return backBuffer_; }
  int32_t channelCount() const { return channelCount_; }
  const float* values() const { return values_.data(); }
  uint32_t elapsedMs() const { return elapsedMs_; }
  const char* valueFormat() const { return valueFormat_.data(); }
  const std::vector<std::u16string>& labels() const { return labels_; }
  const CStatsView& statsView() const { return stats_; }
  const CDeviceStatusPanel& statusPanel() const { return info_; }
  const CChartView& chartView() const { return chart_; }
  const CMapView& mapView() const { return map_; }
  const CListView& listView() const { return list_; }
  // The list view's scroll bar at the display's right edge: it shows while the list view shows
  // more channels than rows.
  QScrollBar* listScrollBar() const { return listScroll_; }

 private:
  void DrawView(QPainter* dc);
  void ShowChartControls(bool show);
  void UpdateListScroll();

  QColor frameColour_;
  uint32_t blackBackground_ = 1;
  QFont mapFont_;
  QLabel* readoutBar_ = nullptr;
  float savedRotation_ = 0.0f;
  QPushButton* clearButton_ = nullptr;
  QPointer<QScrollBar> listScroll_;
  uint32_t tapEnabled_ = 1;
  uint32_t elapsedMs_ = 0;
  QFont valueFont_;
  CScanDataBuffer* ring_ = nullptr;
  CDeviceStatusPanel info_;
  int precision_ = 1;
  std::vector<std::u16string> labels_;
  CChartView chart_;
  CListView list_;
  GdiRect rect_;
  int width_ = 0, height_ = 0;
  std::array<float, 80> values_;
  int32_t channelCount_ = 0;
  uint32_t hasData_ = 0;
  uint32_t viewMode_ = kViewMap;
  OrvalisMainWindow* window_ = nullptr;
  QImage backBuffer_;
  CMapView map_;
  CStatsView stats_;
  std::array<char, 10> valueFormat_{};
};
