// The chart view of the data display: every channel's history from the scan-history ring, one
// trace per channel, in strip mode (the newest scan at the right edge) or scope mode (a sweep that
// overwrites from the left), with an automatic or fixed Y scale, the limits and the time span as
// labels, and a readout of the time and value under a tap.
//
// The plot rectangle is the set-up's rectangle with its right and bottom edges counted in (a
// rectangle 0, 0, D, D is D + 1 columns wide), and the ring has one record per column. Every pass
// over the ring (rescale, draw) holds the ring's lock for its whole length, so the worker's pushes
// never tear a pass.
//
// The handheld's arithmetic is kept (single-precision scaling, truncating conversions); where it
// leaves a case open: a margin of 0 (every value 0) becomes 1.0, and a scaling without any value in
// the history, or one whose offset or scale comes out infinite, keeps the previous scale and hides
// the limit labels. A value far outside the plot is drawn at a far but finite pixel.
#pragma once
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "app/data_views.h"

class CScanDataBuffer;
class QLabel;
class QWidget;

class CChartView : public CDataView {
 public:
  // Zones of a tap: the maximum label, the minimum label, the plot band.
  static constexpr int kZoneMaximum = 0;
  static constexpr int kZoneMinimum = 1;
  static constexpr int kZonePlot = 2;

  // The ring, the Clear button (never painted over), the scan period and the readout bar with the
  // view's common set-up. The ring and the readout bar may be null.
  void SetUp(const DataViewSetup& setup, CScanDataBuffer* ring, QWidget* excluded, uint32_t scanPeriodMs,
             QLabel* readoutBar);
  void SetStripMode(uint32_t strip) { strip_ = strip; }
  uint32_t GetStripMode() const { return strip_; }
  void SetScanPeriod(uint32_t ms) { scanPeriodMs_ = ms; }
  uint32_t GetScanPeriod() const { return scanPeriodMs_; }
  // Fits the Y scale to the history (auto) or to the fixed limits.
  void Rescale();
  // With a fixed scale the maximum is kept at least 1 above the minimum.
  void SetYLimits(uint32_t autoScale, double maximum, double minimum);
  // The limits of the last scaling; returns the auto-scale flag.
  uint32_t GetYLimits(double* maximum, double* minimum) const;
  // Draws the chart into the back buffer and copies it to `dc` (null: the back buffer alone).
  // Nothing is drawn while the owner's channel count is 0.
  void Draw(QPainter* dc);
  // 0 maximum label, 1 minimum label, 2 plot band, -1 none.
  int HitTest(int x, int y) const;
  // Shows ReadoutText in the readout bar.
  void ShowReadout(int x, int y);
  // "time: -" and how long before the newest scan the tapped column was recorded, then the value
  // at the tapped height: "time: -0:00:00.5  y: 21.37".
  QString ReadoutText(int x, int y) const;

  // The span label at the bottom left: "et: -" and the plot's width in scans (strip mode) or the
  // sweep's position (scope mode) as time.
  std::u16string ElapsedText() const;

  // Read-outs of the scaling and geometry.
  float YOffset() const { return yOffset_; }
  float YScale() const { return yScale_; }
  // Whether the limit labels show: not after an automatic scaling that found no value.
  bool LimitLabelsShown() const { return labelsShown_; }
  // The row of a value: bottom - (int)((v - offset) x scale), kept to a finite pixel.
  int YOf(float v) const;
  int PlotWidth() const { return width_; }
  int PlotHeight() const { return height_; }
  // The ring's newest record as of the last draw.
  int32_t HeadIndex() const { return head_; }

 private:
  // The traces, clipped to `clip` (window coordinates).
  void DrawTraces(QPainter& dc, const QRect& clip);

  DataViewSetup setup_;
  CScanDataBuffer* ring_ = nullptr;
  // The Clear button is a child widget over the chart, so the chart's drawing never covers it.
  QWidget* excluded_ = nullptr;
  QLabel* readoutBar_ = nullptr;
  int32_t head_ = 0;
  uint32_t scanPeriodMs_ = 0;
  float fixedMinimum_ = 0.0f, fixedMaximum_ = 1.0f;
  uint32_t autoScale_ = 1;
  std::vector<QPoint> points_;
  float currentMinimum_ = 0.0f, currentMaximum_ = 1.0f;
  float yOffset_ = 25.0f, yScale_ = 48.0f;
  uint32_t strip_ = 1;
  bool labelsShown_ = true;
  int width_ = 0, height_ = 0;
};
