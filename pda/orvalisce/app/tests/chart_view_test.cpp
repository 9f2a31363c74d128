// The chart view on its own, over a scan-history ring of its own: scaling, the traces in strip and
// scope mode, gaps, the limit and span labels, the tap zones and the readout.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "app/chart_view.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app_fixture.h"
#include "engine/scan_buffer.h"
#include "ui/fonts.h"

namespace chart_view_test {

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const QRgb kAxisGrey = qRgb(0xC0, 0xC0, 0xC0);

// A chart over the area (0, 0, 240, 240): 241 columns and a ring of 241 records, as the main
// window makes them at scale 1.
class ChartViewTest : public ::testing::Test {
 protected:
  static constexpr int kD = 240;
  void SetUp() override {
    EnsureQtApp();
    ring = std::make_unique<CScanDataBuffer>(kD + 1);
    buffer = QImage(kD + 1, kD + 1, QImage::Format_RGB32);
    buffer.fill(Qt::magenta);
    labels = {u"T1", u"T2", u"T3", u"T4"};
    DataViewSetup setup;
    setup.rect = GdiRect{0, 0, kD, kD};
    setup.valueFont = CreateTahomaFont(nullptr, ui::points::kNormal, true);
    setup.backBuffer = &buffer;
    setup.valueFormat = "%.1lf";
    setup.labels = &labels;
    setup.channelCount = &count;
    readout = std::make_unique<QLabel>();
    chart.SetUp(setup, ring.get(), nullptr, 500, readout.get());
  }
  // Pushes records whose channel c holds values[c].
  void Push(const std::vector<float>& values, int times = 1) {
    for (int i = 0; i < times; ++i) ring->Push(int32_t(values.size()), values.data(), nullptr);
  }
  // Whether column x of the back buffer holds a pixel of channel c's trace.
  bool TraceIn(int x, int channel = 0) const {
    return HasColour(buffer, QRect(x, 0, 1, kD), ChannelColour(channel, false).rgb(), 0);
  }
  // The columns from..to (inclusive) that hold trace pixels.
  std::vector<int> TraceColumns(int channel = 0) const {
    std::vector<int> columns;
    for (int x = 0; x < kD; ++x)
      if (TraceIn(x, channel)) columns.push_back(x);
    return columns;
  }

  std::unique_ptr<CScanDataBuffer> ring;
  QImage buffer;
  std::vector<std::u16string> labels;
  int32_t count = 1;
  std::unique_ptr<QLabel> readout;
  CChartView chart;
};

std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int x = first; x <= last; ++x) v.push_back(x);
  return v;
}

}  // namespace

TEST_F(ChartViewTest, AutoScaleFitsEveryChannelsHistoryWithAMargin) {
  struct Case {
    const char* name;
    std::vector<float> values;
    int times;
    float minimum, maximum, offset, top;
  } cases[] = {
      // Every value equal: the margin is half the value, the scale spans 10 to 30.
      {"all 20", {20.0f, 20.0f, 20.0f}, 5, 20.0f, 20.0f, 10.0f, 30.0f},
      // Every value 0: a margin of 1 keeps the scale finite.
      {"all 0", {0.0f, 0.0f, 0.0f}, 5, 0.0f, 0.0f, -1.0f, 1.0f},
      {"spread", {0.0f, 100.0f, 50.0f}, 3, 0.0f, 100.0f, -10.0f, 110.0f},
      // NaNs are passed over; the fourth channel lies beyond the count and is not looked at.
      {"gaps", {kNaN, 5.0f, 15.0f, 1000.0f}, 4, 5.0f, 15.0f, 4.0f, 16.0f},
      {"negative", {-20.0f, -20.0f, -20.0f}, 2, -20.0f, -20.0f, -30.0f, -10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ring->Reset();
    count = 3;
    Push(c.values, c.times);
    chart.Rescale();
    double maximum = 0, minimum = 0;
    EXPECT_EQ(chart.GetYLimits(&maximum, &minimum), 1u);
    EXPECT_FLOAT_EQ(float(minimum), c.minimum);
    EXPECT_FLOAT_EQ(float(maximum), c.maximum);
    EXPECT_FLOAT_EQ(chart.YOffset(), c.offset);
    EXPECT_NEAR(chart.YOffset() + float(chart.PlotHeight()) / chart.YScale(), c.top, 1e-4);
    EXPECT_TRUE(std::isfinite(chart.YScale()));
    EXPECT_TRUE(chart.LimitLabelsShown());
  }
}

TEST_F(ChartViewTest, AutoScaleSeesTheWholeWrappedRing) {
  // 300 records through a ring of 241: the oldest 60 are gone, the rest are fitted.
  for (int i = 0; i < 300; ++i) Push({float(i)});
  chart.Rescale();
  double maximum = 0, minimum = 0;
  chart.GetYLimits(&maximum, &minimum);
  EXPECT_EQ(minimum, 59.0);
  EXPECT_EQ(maximum, 299.0);
}

TEST_F(ChartViewTest, AHistoryWithoutValuesKeepsTheScaleAndHidesTheLabels) {
  Push({10.0f}, 3);
  chart.Rescale();
  const float offset = chart.YOffset(), scale = chart.YScale();
  // No value at all; then the float range's two ends, whose margin is infinite.
  for (bool extremes : {false, true}) {
    SCOPED_TRACE(extremes);
    ring->Reset();
    Push({kNaN}, 5);
    if (extremes) {
      Push({FLT_MAX, -FLT_MAX});
      count = 2;
    }
    chart.Rescale();
    EXPECT_FALSE(chart.LimitLabelsShown());
    EXPECT_EQ(chart.YOffset(), offset);
    EXPECT_EQ(chart.YScale(), scale);
    double maximum = 0, minimum = 0;
    chart.GetYLimits(&maximum, &minimum);
    EXPECT_EQ(maximum, 10.0);
    chart.Draw(nullptr);
  }
}

TEST_F(ChartViewTest, FixedLimitsKeepTheMaximumAboveTheMinimum) {
  struct Case {
    double maximum, minimum, expectedMaximum;
  } cases[] = {{5.0, 5.0, 6.0}, {5.0, 10.0, 11.0}, {50.0, -5.0, 50.0}, {5.5, 5.0, 6.0}};
  for (const Case& c : cases) {
    chart.SetYLimits(0, c.maximum, c.minimum);
    double maximum = 0, minimum = 0;
    EXPECT_EQ(chart.GetYLimits(&maximum, &minimum), 0u);
    EXPECT_EQ(maximum, c.expectedMaximum) << c.maximum << " " << c.minimum;
    EXPECT_EQ(minimum, c.minimum);
  }
  // Back to automatic: the history decides again.
  Push({3.0f}, 2);
  chart.SetYLimits(1, 0, 0);
  double maximum = 0, minimum = 0;
  EXPECT_EQ(chart.GetYLimits(&maximum, &minimum), 1u);
  EXPECT_EQ(maximum, 3.0);
}

TEST_F(ChartViewTest, StripModeDrawsOnlyTheRightmostColumnsOfAShortHistory) {
  // After the reset the ring holds one empty record, then 20 scans: 21 records end at column 240
  // (just outside the area, as on the handheld's screen).
  ring->Reset();
  Push({50.0f}, 20);
  chart.SetYLimits(0, 100.0, 0.0);
  chart.Draw(nullptr);
  EXPECT_EQ(TraceColumns(), Range(221, kD - 1));
  const int y = chart.YOf(50.0f);
  EXPECT_EQ(buffer.pixel(230, y), ChannelColour(0, false).rgb());
  EXPECT_EQ(chart.HeadIndex(), 20);
}

TEST_F(ChartViewTest, ScopeModeSweepsFromTheLeftAndLeavesTheHeadColumnOut) {
  chart.SetStripMode(0);
  chart.SetYLimits(0, 100.0, 0.0);
  ring->Reset();
  Push({50.0f}, 20);
  chart.Draw(nullptr);
  // Records 1..19 in their columns; the newest (20) is the sweep's mark, drawn as the axis line.
  EXPECT_EQ(TraceColumns(), Range(1, 19));
  EXPECT_TRUE(HasColour(buffer, QRect(20, 0, 1, kD), kAxisGrey, 0));

  // Wrapped: the sweep has come round to record 40; both sides of it are drawn.
  Push({50.0f}, 261);
  ASSERT_EQ(ring->GetWriteIndex(), 40);
  chart.Draw(nullptr);
  std::vector<int> expected = Range(0, 39);
  for (int x : Range(41, kD - 1)) expected.push_back(x);
  EXPECT_EQ(TraceColumns(), expected);
  EXPECT_FALSE(TraceIn(40));
  EXPECT_TRUE(HasColour(buffer, QRect(40, 0, 1, kD), kAxisGrey, 0));
}

TEST_F(ChartViewTest, ANaNBreaksATraceAndALoneSampleIsNotDrawn) {
  chart.SetYLimits(0, 100.0, 0.0);
  ring->Reset();
  // Records 1..9: three values, a gap, a lone value, a gap, three values.
  for (float v : {40.0f, 40.0f, 40.0f, kNaN, 40.0f, kNaN, 40.0f, 40.0f, 40.0f}) Push({v});
  chart.Draw(nullptr);
  // Record k sits in column 241 - 10 + k.
  const int first = kD + 1 - 10;
  EXPECT_TRUE(TraceIn(first + 1));
  EXPECT_TRUE(TraceIn(first + 2));
  EXPECT_FALSE(TraceIn(first + 4));
  EXPECT_FALSE(TraceIn(first + 5));
  EXPECT_FALSE(TraceIn(first + 6));
  EXPECT_TRUE(TraceIn(first + 7));
  EXPECT_TRUE(TraceIn(first + 8));
}

TEST_F(ChartViewTest, EachChannelHasItsPenAndChannelsPastTheTwentySixthRepeatThem) {
  labels.assign(30, u"T");
  count = 30;
  std::vector<float> values(30);
  for (int c = 0; c < 30; ++c) values[size_t(c)] = float(c) * 3.0f;
  Push(values, 10);
  chart.SetYLimits(0, 100.0, -10.0);
  chart.Draw(nullptr);
  for (int c : {0, 5, 25, 27}) {
    SCOPED_TRACE(c);
    const int y = chart.YOf(float(c) * 3.0f);
    EXPECT_EQ(buffer.pixel(235, y), ChannelColour(c % 26, false).rgb());
  }
}

TEST_F(ChartViewTest, LimitLabelsShowBelowTenToTheTenAndTheSpanInTheCorner) {
  Push({5.0f}, 3);
  const QRect maxLabel(kD - 180, 0, 180, 20), minLabel(kD - 180, kD - 20, 180, 20);
  const QRgb white = qRgb(255, 255, 255);
  chart.SetYLimits(0, 50.0, 0.0);
  chart.Draw(nullptr);
  EXPECT_TRUE(HasColour(buffer, maxLabel, white, 0));
  EXPECT_TRUE(HasColour(buffer, minLabel, white, 0));
  chart.SetYLimits(0, 2e10, 0.0);
  chart.Draw(nullptr);
  EXPECT_FALSE(HasColour(buffer, maxLabel, white, 0));
  EXPECT_TRUE(HasColour(buffer, minLabel, white, 0));

  struct Case {
    uint32_t strip;
    uint32_t period;
    const char16_t* text;
  } cases[] = {
      // Strip: the plot's 241 columns; scope: the sweep's 3 records (the head is record 3).
      {1, 500, u"et: -0:02:00.5"},
      {1, 5000, u"et: -0:20:05.0"},
      {0, 500, u"et: -0:00:01.5"},
  };
  for (const Case& c : cases) {
    chart.SetStripMode(c.strip);
    chart.SetScanPeriod(c.period);
    chart.Draw(nullptr);
    EXPECT_EQ(chart.ElapsedText(), c.text);
  }
}

TEST_F(ChartViewTest, TapZonesAreTheTwoLabelsAndTheBandBetween) {
  struct Case {
    int x, y, zone;
  } cases[] = {
      {kD - 180, 0, 0},  {kD - 1, 19, 0},   {kD - 181, 0, -1},     {kD, 5, -1},       {kD - 100, kD - 20, 1},
      {kD - 1, kD - 1, 1}, {kD - 100, kD, -1}, {0, 20, 2},        {kD - 1, kD - 21, 2}, {10, 10, -1},
      {10, kD - 10, -1}, {-1, 100, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(chart.HitTest(c.x, c.y), c.zone) << c.x << "," << c.y;
}

TEST_F(ChartViewTest, TheReadoutGivesTheTimeBackAndTheValueUnderTheTap) {
  Push({20.0f}, 5);
  chart.Rescale();  // offset 10, 241 pixels for 20 units
  struct Case {
    uint32_t strip;
    int x, y;
    const char* text;
  } cases[] = {
      // Strip: the rightmost column is one scan back.
      {1, kD, kD, "time: -0:00:00.5  y: 10.00"},
      {1, 0, 0, "time: -0:02:00.5  y: 29.92"},
      // Scope with the head at record 5: before it, columns back to it; after it, a whole sweep less.
      {0, 4, kD, "time: -0:00:00.5  y: 10.00"},
      {0, 6, kD, "time: -0:02:00.0  y: 10.00"},
  };
  for (const Case& c : cases) {
    chart.SetStripMode(c.strip);
    chart.Draw(nullptr);
    chart.ShowReadout(c.x, c.y);
    EXPECT_EQ(readout->text().toStdString(), c.text) << c.strip << " " << c.x;
  }
}

TEST_F(ChartViewTest, NothingIsDrawnWithoutChannels) {
  count = 0;
  Push({1.0f}, 3);
  chart.Draw(nullptr);
  EXPECT_EQ(buffer.pixel(100, 100), QColor(Qt::magenta).rgb());
}

// Rings of all-equal, all-NaN, float-range-end and random values, with random fixed limits (the
// sanitizer build checks each float-to-int conversion of the chart): the scale stays finite and
// positive, and drawing, tap zones and the readout stay defined.
TEST_F(ChartViewTest, RandomHistoriesAndLimitsKeepTheScaleFinite) {
  std::mt19937 random(151226);
  const float specials[] = {0.0f, -0.0f, kNaN, std::numeric_limits<float>::infinity(), -FLT_MAX, FLT_MAX, 1e10f, 2e10f,
                            -1e-30f, 20.0f};
  auto anyFloat = [&]() -> float {
    if (random() % 2 == 0) return specials[random() % std::size(specials)];
    return std::uniform_real_distribution<float>(-1e6f, 1e6f)(random);
  };
  labels.assign(80, u"T");
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    ring->Reset();
    count = int32_t(random() % 81);
    const int kind = int(random() % 4);
    const float same = anyFloat();
    const int records = int(random() % 600);
    std::vector<float> values(80);
    for (int k = 0; k < records; ++k) {
      for (float& v : values) {
        v = kind == 0 ? same : kind == 1 ? kNaN : kind == 2 ? (random() % 2 ? FLT_MAX : -FLT_MAX) : anyFloat();
      }
      Push(values);
    }
    if (random() % 3 == 0)
      chart.SetYLimits(0, double(anyFloat()), double(anyFloat()));
    else
      chart.SetYLimits(1, 0.0, 0.0);
    chart.SetStripMode(random() % 2);
    chart.SetScanPeriod(uint32_t(random()));
    chart.Draw(nullptr);
    ASSERT_TRUE(std::isfinite(chart.YOffset()));
    ASSERT_TRUE(std::isfinite(chart.YScale()) && chart.YScale() > 0.0f);
    const int x = int(random() % 500) - 100, y = int(random() % 500) - 100;
    ASSERT_GE(chart.HitTest(x, y), -1);
    ASSERT_FALSE(chart.ReadoutText(x, y).isEmpty());
    ASSERT_FALSE(chart.ElapsedText().empty());
  }
}

}  // namespace chart_view_test
