// The simulated wafer that prepare_device_root lays out, as the Sensors' Map tab and the datalog
// viewer's Map draw it at both screen scales: no sensor's text (its value, or its label) runs into
// another's. The texts' rectangles are those the map itself keeps for taps after drawing them, in
// the program's own data display and at the viewer's map area with the viewer's font.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data_display.h"
#include "app/datalog_viewer.h"
#include "app/display_drawing.h"
#include "app/main_window.h"
#include "app/map_view.h"
#include "app/orvalisce_app.h"
#include "app/ui_helpers.h"
#include "app_fixture.h"
#include "child_process.h"
#include "dialogs_fixture.h"
#include "engine/stats_engine.h"
#include "korafile/config_exports.h"
#include "korafile/wafer_config.h"
#include "ui/fonts.h"

namespace site_map_test {

namespace {

namespace fs = std::filesystem;

struct Screen {
  const char* size;
  int scale;
};
const Screen kScreens[] = {{"240x320", 1}, {"480x640", 2}};

// The models whose sensor counts the simulated wafer comes in: 34 sensors (the default model) and
// 17.
struct Model {
  const char* partNumber;
  int sensors;
};
const Model kModels[] = {{"KM-0434-301", 34}, {"KM-0217-301", 17}};

// The widest value the simulated wafer shows at the default precision: every digit is as wide as
// any other, and its temperatures are all of three digits and one decimal.
constexpr float kWidestValue = 188.8f;

struct Texts {
  const char* what;
  uint32_t mapMode;  // 0 values, 1 labels
};
const Texts kTexts[] = {{"values", 0}, {"labels", 1}};

struct WaferDeleter {
  void operator()(CWaferConfig* c) const { DisposeWaferConfig(c); }
};
using Wafer = std::unique_ptr<CWaferConfig, WaferDeleter>;

// Writes the site's device root for the model with the tool scripts/run uses, and reads back the
// wafer configuration it wrote there.
Wafer PreparedWafer(const fs::path& root, const char* partNumber) {
  ChildProcess prepare;
  const fs::path tool = fs::path(ProgramPath()).parent_path() / "prepare_device_root";
  EXPECT_TRUE(prepare.Start(tool.string(), {"--root", root.string(), "--sim-dir", (root.parent_path() / "sim").string(),
                                            "--model", partNumber}));
  EXPECT_TRUE(prepare.WaitFinished(60000));
  EXPECT_EQ(prepare.ExitCode(), 0) << prepare.Output() << prepare.Errors();
  CWaferConfig* config = nullptr;
  EXPECT_EQ(ReadWaferConfigFile(u"\\Storage Card\\Orvalis\\Wafer Configs\\SIM-WAFER.WAF", &config), 0u);
  return Wafer(config);
}

std::string Describe(const GdiRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// Every pair of the first `count` texts the map drew whose rectangles share a pixel.
std::vector<std::string> Overlaps(const CMapView& map, int count) {
  std::vector<std::string> found;
  for (int i = 0; i < count; ++i) {
    const GdiRect a = map.HitRect(i);
    for (int j = i + 1; j < count; ++j) {
      const GdiRect b = map.HitRect(j);
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
        found.push_back("sensors " + std::to_string(i + 1) + " " + Describe(a) + " and " + std::to_string(j + 1) +
                        " " + Describe(b));
    }
  }
  return found;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

class SiteMap : public ::testing::TestWithParam<Model> {};

TEST_P(SiteMap, NoTwoTextsOfTheLiveMapOverlapAtEitherScale) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.size);
    AppWithCard env(screen.size);
    ASSERT_EQ(g_screenScale, screen.scale);
    Wafer wafer = PreparedWafer(env.device.root(), GetParam().partNumber);
    ASSERT_NE(wafer, nullptr);
    ASSERT_EQ(wafer->GetNSensors(), GetParam().sensors);
    CDataDisplay& display = *env.app->dataDisplay;
    display.SetWaferConfig(wafer.get());
    ASSERT_EQ(display.channelCount(), GetParam().sensors);
    std::vector<float> values(size_t(GetParam().sensors), kWidestValue);
    display.SetMeasuring(1);
    display.SetViewMode(kViewMap);
    for (const Texts& texts : kTexts) {
      SCOPED_TRACE(texts.what);
      display.SetMapMode(texts.mapMode);
      display.SetScanData(GetParam().sensors, values.data(), CStatsSnapshot(), 0);
      QImage target(display.backBuffer().size(), QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&target);
      display.Paint(&painter);
      EXPECT_EQ(Lines(Overlaps(display.mapView(), GetParam().sensors)), "");
    }
    display.SetMeasuring(0);
  }
}

TEST_P(SiteMap, NoTwoTextsOfTheViewersMapOverlapAtEitherScale) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.size);
    AppWithCard env(screen.size);
    const int s = screen.scale;
    Wafer wafer = PreparedWafer(env.device.root(), GetParam().partNumber);
    ASSERT_NE(wafer, nullptr);
    // The viewer at the screen's size, and its map page: the square map as wide as the page, above
    // its scroll bar, as the viewer lays it out.
    CDatalogViewer viewer(env.app->mainWindow(), 240 * s, 320 * s, env.app->storageCard);
    viewer.show();
    const int w = viewer.pageWidget()->width(), h = viewer.pageWidget()->height() - 35 * s;
    const int side = std::min(w, h);
    ASSERT_GT(side, 200 * s);
    QImage page(w, h, QImage::Format_ARGB32_Premultiplied);
    int32_t count = GetParam().sensors;
    std::vector<std::u16string> labels;
    for (int i = 0; i < count; ++i) labels.push_back(wafer->GetSensor(i)->GetName());
    std::vector<float> values(size_t(count), kWidestValue);
    DataViewSetup setup;
    setup.rect = GdiRect{(w - side) / 2, 0, (w - side) / 2 + side - 1, side - 1};
    setup.scale = s;
    setup.valueFormat = "%.1f";
    setup.labels = &labels;
    setup.channelCount = &count;
    setup.values = values.data();
    CMapView map;
    map.SetUp(setup, PlainTextFont(CreateTahomaFont(&viewer, ui::points::kSmall, true)));
    map.SetWaferConfig(wafer.get());
    for (const Texts& texts : kTexts) {
      SCOPED_TRACE(texts.what);
      map.SetMapMode(texts.mapMode);
      QPainter painter(&page);
      map.Draw(&painter);
      EXPECT_EQ(Lines(Overlaps(map, count)), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SiteMap, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) {
                           std::string name = info.param.partNumber;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace

}  // namespace site_map_test
