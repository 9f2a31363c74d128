// The chart view of the data display: every channel's history from the scan-history ring, one
// trace per channel, in strip or scope mode, with an automatic or fixed Y scale and a readout of the
// value under a tap.
//
// Until the chart is drawn here it paints its background alone; the display calls it only through
// this interface.
#pragma once
#include <cstdint>

#include "app/data_views.h"

class CScanDataBuffer;
class QLabel;
class QWidget;

class CChartView : public CDataView {
 public:
  // The ring, the Clear button (never painted over), the scan period and the readout bar with the
  // view's common set-up.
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
  void Draw(QPainter* dc);
  // 0 maximum label, 1 minimum label, 2 plot band, -1 none.
  int HitTest(int x, int y) const;
  void ShowReadout(int x, int y);

 private:
  DataViewSetup setup_;
  CScanDataBuffer* ring_ = nullptr;
  QWidget* excluded_ = nullptr;
  QLabel* readoutBar_ = nullptr;
  uint32_t scanPeriodMs_ = 0;
  uint32_t strip_ = 1;
  uint32_t autoScale_ = 1;
  float fixedMinimum_ = 0.0f, fixedMaximum_ = 1.0f;
  float currentMinimum_ = 0.0f, currentMaximum_ = 1.0f;
};
