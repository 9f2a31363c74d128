// The data display fed by a whole measurement on the simulated module over a pseudo-terminal: the
// list view shows the temperatures the module's thermocouples were put at, in the value format,
// "OFF" for the switched-off sensor, each in its channel's colour; the map and the chart draw the
// live measurement at both screen scales (screenshots among the test artefacts).
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include "app/data_display.h"
#include "app/ui_helpers.h"
#include "korafile/config_exports.h"
#include "korafile/wafer_config.h"
#include "app_fixture.h"
#include "dialogs_fixture.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"
#include "koracomm/thermocouple.h"
#include "setup_support.h"
#include "ui/fonts.h"

namespace display_sim_test {

using namespace exectest;

namespace {

constexpr int32_t kPort = 9;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::u16string kSensorId = u"2D1122334455";

// Four type-K thermocouples on the simulated module (the third switched off in the configuration)
// at whole degrees, so that the 0-digit format shows them whatever the conversion's last hundredths.
const std::vector<double> kHot = {150.0, 275.0, 300.0, 480.0};

// A plain measurement of those sensors by the real executive. The window's side of a sent scan is
// played by the host: it reads the snapshot while the worker waits for it.
class LiveMeasurement {
 public:
  // `shape` may rewrite the configuration file before the measurement reads it.
  void Start(CScanDataBuffer* ring, uint32_t periodMs, int scans,
             const std::function<void(const std::u16string& path)>& shape = {}) {
    EnsureQtApp();
    std::filesystem::create_directories(root_.path() / "Logs");
    SetWaferSelectMethod(0, true);
    ASSERT_TRUE(sim_.Publish(root_.path(), kPort)) << sim_.LastError();
    sim_.SetIdChip(1, kSensorRom);
    const std::vector<int> pins = sim_.model().PinMap();
    setuptest::CalSpec cal;
    cal.time = GetCurrentTime1904();
    cal.offset = 1000.0;
    cal.gain = 1e-7;
    ASSERT_EQ(setuptest::WriteCalibrationFile(u"\\Orvalis\\Calibrations\\KS000001.cal", cal), 0u);
    const kora_sim::Scaling scaling{1000.0, 1e-7, 0.0};
    const double coldJunction = 23.5;
    const std::u16string path = WriteConfigFile(
        u"tc.WAF", kSensorId, u"PN-TC", {Sensor(0, 3, 1, 1), Sensor(1, 3, 1, 1), Sensor(2, 3, 0, 1), Sensor(3, 3, 1, 1)});
    if (shape) shape(path);
    auto emf = [](double t) { return ThermocoupleEmf(t, kThermocoupleK); };
    for (size_t i = 0; i < kHot.size(); ++i)
      sim_.SetSignal(pins[i], kora_sim::Signal::Thermocouple(kHot[i], coldJunction, emf, scaling));
    sim_.SetSignal(sim_.model().ColdJunctionChannel(), kora_sim::Signal::Quantity(coldJunction / 1000.0, scaling));
    host_.onSend = [this](uint32_t message, uint64_t) -> std::optional<int64_t> {
      CKoraExec* e = current_.load();
      if (message == WM_KORA_NEW_SCAN && e != nullptr) {
        std::lock_guard<std::mutex> lock(m_);
        float cj = 0.0f;
        if (e->ReadScanSnapshot(&lastElapsed_, lastValues_.data(), &cj) == 0) ++scans_;
      }
      return 0;
    };
    exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host_, periodMs, ring,
                                        engine::kRawModeSensors, u"DISP_");
    current_ = exec_.get();
    ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 20000, scans)) << host_.Transcript();
  }
  ~LiveMeasurement() { Stop(); }
  void Stop() {
    current_ = nullptr;
    if (!exec_) return;
    exec_->Stop();
    EXPECT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();
    stopped_ = std::move(exec_);
  }
  CKoraExec& exec() { return exec_ ? *exec_ : *stopped_; }
  // The latest scan the window was sent, and how many it was sent.
  int Latest(uint32_t* elapsed, std::array<float, 80>* values) {
    std::lock_guard<std::mutex> lock(m_);
    if (elapsed != nullptr) *elapsed = lastElapsed_;
    if (values != nullptr) *values = lastValues_;
    return scans_;
  }

 private:
  DeviceRoot root_;
  kora_sim::Simulator sim_{[] {
    kora_sim::Options o;
    o.modelRow = 8;  // KM-0434-002: generation 2, cold junction on channel 34
    return o;
  }()};
  RecordingHost host_;
  std::atomic<CKoraExec*> current_{nullptr};
  std::mutex m_;
  uint32_t lastElapsed_ = 0;
  std::array<float, 80> lastValues_{};
  int scans_ = 0;
  std::unique_ptr<CKoraExec> exec_, stopped_;
};

}  // namespace

TEST(DisplayOnTheSimulator, TheListShowsTheModulesTemperaturesInTheValueFormat) {
  CScanDataBuffer ring(241);
  LiveMeasurement live;
  live.Start(&ring, 500, 3);
  if (::testing::Test::HasFatalFailure()) return;
  CKoraExec& exec = live.exec();

  // What the window does with the scan: the statistics and the display.
  uint32_t elapsed = 0;
  std::array<float, 80> values{};
  ASSERT_GE(live.Latest(&elapsed, &values), 1);
  CStatsSnapshot stats;
  exec.GetStatistics(stats);
  const QFont font = CreateTahomaFont(nullptr, ui::points::kNormal, true);
  CDataDisplay display(nullptr, GdiRect{0, 0, 240, 240}, 0, &ring, font, nullptr, 500, nullptr);
  display.SetViewMode(kViewList);
  display.SetWaferConfig(exec.GetWaferConfig());
  display.SetScanData(exec.GetChannelCount(), values.data(), stats, elapsed - elapsed % 50);
  display.SetMeasuring(1);
  live.Stop();

  ASSERT_EQ(display.channelCount(), 4);
  EXPECT_NEAR(display.values()[0], 150.0, 0.06);
  EXPECT_NEAR(display.values()[1], 275.0, 0.06);
  EXPECT_TRUE(std::isnan(display.values()[2]));
  EXPECT_NEAR(display.values()[3], 480.0, 0.06);

  // The same list drawn from the exact temperatures looks the same, pixel for pixel: the list shows
  // "150", "275", "OFF", "480".
  CDataDisplay reference(nullptr, GdiRect{0, 0, 240, 240}, 0, &ring, font, nullptr, 500, nullptr);
  reference.SetViewMode(kViewList);
  reference.SetWaferConfig(exec.GetWaferConfig());
  const float exact[4] = {150.0f, 275.0f, std::numeric_limits<float>::quiet_NaN(), 480.0f};
  reference.SetScanData(4, exact, stats, 1000);
  reference.SetMeasuring(1);
  EXPECT_EQ(display.backBuffer(), reference.backBuffer());
  // And differs from one that shows another number.
  const float other[4] = {151.0f, 275.0f, std::numeric_limits<float>::quiet_NaN(), 480.0f};
  reference.SetScanData(4, other, stats, 1500);
  EXPECT_NE(display.backBuffer(), reference.backBuffer());
  EXPECT_EQ(display.labels(), (std::vector<std::u16string>{u"S1", u"S2", u"S3", u"S4"}));
}

TEST(DisplayOnTheSimulator, TheMapAndTheChartDrawTheLiveMeasurementAtBothScales) {
  // One ring for both scales: the larger plot's width.
  CScanDataBuffer ring(481);
  LiveMeasurement live;
  // A round wafer of radius 100 with its notch at the bottom: the centre and three sensors at 60
  // towards the right, the top and the left.
  live.Start(&ring, 125, 12, [](const std::u16string& path) {
    CWaferConfig* config = nullptr;
    ASSERT_EQ(ReadWaferConfigFile(path.c_str(), &config), 0u);
    config->SetStyle(WAFERSTYLE_ROUND);
    config->SetRadiusOrX(100.0);
    config->SetFlatCenter(270.0);
    for (int i = 0; i < 4; ++i) {
      config->GetSensor(i)->SetRadius(i == 0 ? 0.0 : 60.0);
      config->GetSensor(i)->SetTheta(double(i - 1) * 90.0);
    }
    ASSERT_EQ(WriteWaferConfigFile(path.c_str(), config), 0u);
    DisposeWaferConfig(config);
  });
  if (::testing::Test::HasFatalFailure()) return;
  CKoraExec& exec = live.exec();

  const int savedScale = g_screenScale;
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    g_screenScale = s;
    const int D = 240 * s;
    const QFont font = CreateTahomaFont(nullptr, ui::points::kNormal, true);
    CDataDisplay display(nullptr, GdiRect{0, 0, D, D}, 1, &ring, font, nullptr, 125, nullptr);
    display.SetBlackBackground(1);
    display.SetWaferConfig(exec.GetWaferConfig());
    // SetWaferConfig starts the history again (its one empty record); the worker refills it while
    // the display draws: a dozen scans, as many as the measurement was started with.
    const auto records = [&ring] {
      ring.Lock();
      const int32_t n = ring.GetFilledCount();
      ring.Unlock();
      return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return records() >= 1 + 12; }, 30000)) << records() << " records";
    std::array<float, 80> values{};
    live.Latest(nullptr, &values);
    CStatsSnapshot stats;
    exec.GetStatistics(stats);

    display.SetViewMode(kViewMap);
    display.SetMeasuring(1);
    display.SetScanData(exec.GetChannelCount(), values.data(), stats, 1000);
    const QImage map = display.backBuffer().convertToFormat(QImage::Format_RGB32);
    SaveArtefact(map, "live_map_s" + std::to_string(s) + ".png");
    EXPECT_TRUE(HasColour(map, QRect(0, 0, D, D), qRgb(0x80, 0x80, 0x80), 0));
    const CMapView& view = display.mapView();
    QPoint centre;
    ASSERT_TRUE(view.SensorPosition(0, &centre));
    // The centre of a D + 1 pixel area: (D + 1) / 2 - 1.
    EXPECT_EQ(centre, QPoint(D / 2 - 1, D / 2 - 1));
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(HasColour(map, view.HitRect(i).ToQRect(), ChannelColour(i, true).rgb(), 0));
    }
    // The switched-off sensor shows "OFF", the others their temperatures with one decimal.
    const QFontMetrics fm(PlainTextFont(CreateTahomaFont(nullptr, ui::points::kSmall, true)));
    EXPECT_EQ(view.HitRect(2).Width(), fm.horizontalAdvance(QStringLiteral("OFF")));
    EXPECT_EQ(view.HitRect(3).Width(), fm.horizontalAdvance(QStringLiteral("480.0")));

    display.SetViewMode(kViewChart);
    display.SetScanData(exec.GetChannelCount(), values.data(), stats, 5000);
    const QImage chart = display.backBuffer().convertToFormat(QImage::Format_RGB32);
    SaveArtefact(chart, "live_chart_s" + std::to_string(s) + ".png");
    const CChartView& plot = display.chartView();
    double maximum = 0, minimum = 0;
    EXPECT_EQ(display.GetYLimits(&maximum, &minimum), 1u);
    EXPECT_NEAR(maximum, 480.0, 0.5);
    EXPECT_NEAR(minimum, 150.0, 0.5);
    // The middle channel's trace at its temperature near the right edge, where the newest scans
    // are; the coolest and the hottest lie on the limit lines, which are drawn over them; none for
    // the switched-off channel.
    const int y = plot.YOf(float(kHot[1]));
    EXPECT_TRUE(HasColour(chart, QRect(D - 6, y - 1, 5, 3), ChannelColour(1, false).rgb(), 0));
    EXPECT_FALSE(HasColour(chart, QRect(0, 0, D / 2, D), ChannelColour(1, false).rgb(), 0));
    for (double t : {kHot[0], kHot[3]})
      EXPECT_TRUE(HasColour(chart, QRect(D / 2, plot.YOf(float(t)), 1, 1), qRgb(0xC0, 0xC0, 0xC0), 0)) << t;
    EXPECT_EQ(CountColour(chart, QRect(0, 0, D, D), ChannelColour(2, false).rgb(), 0), 0);
  }
  g_screenScale = savedScale;
  live.Stop();
  EXPECT_GE(live.Latest(nullptr, nullptr), 12);
}

}  // namespace display_sim_test
