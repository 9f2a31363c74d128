// The wafer map view on its own: outlines, sensor places, texts pinned inside the area, hit
// rectangles, rotation by tap, and what it paints (pixel probes on the back buffer and on a bigger
// target without one).
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "app/map_view.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app_fixture.h"
#include "korafile/wafer_config.h"
#include "platform/text.h"
#include "ui/fonts.h"

namespace map_view_test {

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const QRgb kOutlineGrey = qRgb(0x80, 0x80, 0x80);

struct Sensor {
  double radius, theta;
  std::u16string name;
};

struct Shape {
  WAFERSTYLE style = WAFERSTYLE_ROUND;
  double radiusOrX = 100.0, widthOrY = 0.0, notch = 0.0;
  float rotation = 0.0f;
};

std::unique_ptr<CWaferConfig> MakeConfig(const Shape& shape, const std::vector<Sensor>& sensors) {
  auto config = std::make_unique<CWaferConfig>();
  config->SetStyle(shape.style);
  config->SetRadiusOrX(shape.radiusOrX);
  config->SetWidthOrY(shape.widthOrY);
  config->SetFlatCenter(shape.notch);
  config->SetRotation(shape.rotation);
  std::vector<CSensorConfig> list(sensors.size());
  for (size_t i = 0; i < sensors.size(); ++i) {
    list[i].SetRadius(sensors[i].radius);
    list[i].SetTheta(sensors[i].theta);
    const std::u16string name = sensors[i].name.empty() ? u"T" + platform::Widen(std::to_string(i + 1)) : sensors[i].name;
    list[i].SetName(name.c_str());
  }
  config->SetSensors(int32_t(list.size()), list.data());
  return config;
}

// A map over the area (0, 0, 240, 240) of a window, with the owner's data the test sets.
class MapViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    values.fill(kNaN);
    Make(GdiRect{0, 0, 240, 240});
  }
  void Make(const GdiRect& rect, bool withBackBuffer = true) {
    buffer = withBackBuffer ? QImage(rect.Width() + 1, rect.Height() + 1, QImage::Format_RGB32) : QImage();
    if (withBackBuffer) buffer.fill(Qt::magenta);
    DataViewSetup setup;
    setup.rect = rect;
    setup.backBuffer = withBackBuffer ? &buffer : nullptr;
    setup.valueFormat = "%.1lf";
    setup.labels = &labels;
    setup.channelCount = &count;
    setup.values = values.data();
    labelFont = CreateTahomaFont(nullptr, ui::points::kSmall, true);
    map = std::make_unique<CMapView>();
    map->SetUp(setup, labelFont);
  }
  void Configure(const Shape& shape, const std::vector<Sensor>& sensors) {
    config = MakeConfig(shape, sensors);
    labels.clear();
    for (int i = 0; i < config->GetNSensors(); ++i) labels.emplace_back(config->GetSensor(i)->GetName());
    count = config->GetNSensors();
    map->SetWaferConfig(config.get());
  }
  QPoint Place(int sensor) const {
    QPoint at(-9999, -9999);
    EXPECT_TRUE(map->SensorPosition(sensor, &at)) << sensor;
    return at;
  }
  QFontMetrics Metrics() const { return QFontMetrics(PlainTextFont(labelFont)); }

  QImage buffer;
  QFont labelFont;
  std::vector<std::u16string> labels;
  int32_t count = 0;
  std::array<float, 80> values{};
  std::unique_ptr<CWaferConfig> config;
  std::unique_ptr<CMapView> map;
};

}  // namespace

TEST_F(MapViewTest, RoundOutlineLeavesTheNotchGapClosedByAVAtNineTenths) {
  // Area 241 pixels wide: centre 119, half extent 119.5.
  struct Case {
    double notch;
    QPoint p0, p355, p356;
  } cases[] = {
      // Point 0 at 2 degrees, point 355 at 357, the tip at 0.9 x 119.5 to the right.
      {0.0, {238, 114}, {238, 125}, {226, 119}},
      // At 90 degrees the circle starts at 92: its y 119 - 119.43 truncates toward zero, to 0.
      {90.0, {114, 0}, {125, 0}, {119, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notch);
    Configure(Shape{WAFERSTYLE_ROUND, 100.0, 0.0, c.notch, 0.0f}, {{0, 0, u""}});
    ASSERT_EQ(map->OutlineCount(), 358);
    EXPECT_EQ(map->CentreX(), 119);
    EXPECT_EQ(map->CentreY(), 119);
    EXPECT_EQ(map->Outline()[0], c.p0);
    EXPECT_EQ(map->Outline()[355], c.p355);
    EXPECT_EQ(map->Outline()[356], c.p356);
    EXPECT_EQ(map->Outline()[357], map->Outline()[0]);
    EXPECT_FLOAT_EQ(map->ScaleSize(), 100.0f);
  }
}

TEST_F(MapViewTest, RectangleSwapsItsSidesOffTheUprightRotations) {
  struct Case {
    float rotation;
    std::array<QPoint, 5> points;
  } cases[] = {
      // 200 wide, 100 high: the scale is the larger side.
      {0.0f, {{{0, 60}, {238, 60}, {238, 178}, {0, 178}, {0, 60}}}},
      {180.0f, {{{0, 60}, {238, 60}, {238, 178}, {0, 178}, {0, 60}}}},
      {90.0f, {{{60, 0}, {178, 0}, {178, 238}, {60, 238}, {60, 0}}}},
      {45.0f, {{{60, 0}, {178, 0}, {178, 238}, {60, 238}, {60, 0}}}},
      {270.0f, {{{60, 0}, {178, 0}, {178, 238}, {60, 238}, {60, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    Configure(Shape{WAFERSTYLE_RECTANGLE, 200.0, 100.0, 0.0, c.rotation}, {{0, 0, u""}});
    ASSERT_EQ(map->OutlineCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(map->Outline()[i], c.points[size_t(i)]) << i;
    EXPECT_FLOAT_EQ(map->ScaleSize(), 200.0f);
  }
  // SetRotation rebuilds the outline.
  map->SetRotation(0.0f);
  EXPECT_EQ(map->Outline()[1], QPoint(238, 60));
}

TEST_F(MapViewTest, SensorPlacesTruncateTowardZero) {
  Configure(Shape{WAFERSTYLE_ROUND, 100.0, 0.0, 0.0, 0.0f},
            {{0, 0, u""}, {100, 0, u""}, {50, 90, u""}, {100, 180, u""}, {100, 270, u""}});
  // 3.1415926535 / 180 is a little small: 180 and 270 degrees land just short of their sines and
  // cosines of 0, and the truncation moves them a pixel.
  const QPoint expected[] = {{119, 119}, {238, 119}, {119, 59}, {0, 118}, {118, 238}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Place(i), expected[i]) << i;
    // Before the first draw a sensor answers taps 10 pixels across and 5 up and down.
    EXPECT_EQ(map->HitRect(i), (GdiRect{expected[i].x() - 10, expected[i].y() - 5, expected[i].x() + 10,
                                        expected[i].y() + 5}));
  }
  // The rotation turns every place: a quarter turn puts the sensor at 0 degrees straight up.
  map->SetRotation(90.0f);
  EXPECT_EQ(Place(1), QPoint(119, 0));
}

TEST_F(MapViewTest, BeforeTheFirstDrawATapHitsWithinTenByFiveRightAndBottomEdgesOutside) {
  Configure(Shape{}, {{0, 0, u""}});
  struct Case {
    int x, y, hit;
  } cases[] = {{119, 119, 0}, {109, 114, 0}, {128, 123, 0}, {129, 119, -1}, {119, 124, -1},
               {108, 119, -1}, {119, 113, -1}, {128, 124, -1}};
  for (const Case& c : cases) EXPECT_EQ(map->HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(MapViewTest, ANaNShowsOffInValueModeAndTheLabelInLabelMode) {
  Configure(Shape{}, {{0, 0, u"Centre"}, {60, 0, u""}});
  values[0] = kNaN;
  values[1] = 21.25f;
  const QFontMetrics fm = Metrics();
  struct Case {
    uint32_t mode;
    QString text0, text1;
  } cases[] = {{0, QStringLiteral("OFF"), QStringLiteral("21.2")}, {1, QStringLiteral("Centre"), QStringLiteral("T2")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    map->SetMapMode(c.mode);
    map->Draw(nullptr);
    // Each text is centred on its place and becomes its hit rectangle.
    const GdiRect r0 = map->HitRect(0), r1 = map->HitRect(1);
    EXPECT_EQ(r0.Width(), fm.horizontalAdvance(c.text0));
    EXPECT_EQ(r1.Width(), fm.horizontalAdvance(c.text1));
    EXPECT_EQ(r0.Height(), fm.height());
    EXPECT_EQ(r0.left, 119 - fm.horizontalAdvance(c.text0) / 2);
    EXPECT_EQ(r0.top, 119 - fm.height() / 2);
    // Drawn in the channel's colour on black.
    EXPECT_TRUE(HasColour(buffer, r0.ToQRect(), ChannelColour(0, true).rgb(), 0));
    EXPECT_TRUE(HasColour(buffer, r1.ToQRect(), ChannelColour(1, true).rgb(), 0));
  }
  // Other modes are ignored.
  map->SetMapMode(2);
  EXPECT_EQ(map->GetMapMode(), 1u);
}

TEST_F(MapViewTest, TextsArePinnedInsideTheAreaAndOneWiderThanItToTheRight) {
  const std::u16string wide(60, u'W');
  Configure(Shape{}, {{100, 180, u"Left"}, {100, 0, u"Right"}, {100, 90, u"Top"}, {100, 270, u"Bottom"},
                      {0, 0, wide}});
  map->SetMapMode(1);
  map->Draw(nullptr);
  const QFontMetrics fm = Metrics();
  ASSERT_GT(fm.horizontalAdvance(QString::fromStdU16String(wide)), 240);
  EXPECT_EQ(map->HitRect(0).left, 0);
  // The right rule leaves one pixel: x + width + 1 reaches the right edge (240).
  EXPECT_EQ(map->HitRect(1).right, 239);
  EXPECT_EQ(map->HitRect(2).top, 0);
  EXPECT_EQ(map->HitRect(3).bottom, 239);
  EXPECT_EQ(map->HitRect(4).right, 239);
  EXPECT_LT(map->HitRect(4).left, 0);
  // The texts are drawn: each near-edge label's colour shows inside its rectangle.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(HasColour(buffer, map->HitRect(i).ToQRect(), ChannelColour(i, true).rgb(), 0)) << i;
}

TEST_F(MapViewTest, ATapInOverlappingTextsSelectsTheLowerIndex) {
  Configure(Shape{}, {{90, 90, u"A"}, {0, 0, u"First"}, {4, 0, u"Second"}});
  map->SetMapMode(1);
  map->Draw(nullptr);
  const GdiRect a = map->HitRect(1), b = map->HitRect(2);
  ASSERT_LT(b.left, a.right);
  const int x = std::max(a.left, b.left), y = std::max(a.top, b.top);
  EXPECT_EQ(map->HitTest(x, y), 1);
  EXPECT_EQ(map->HitTest(b.right - 1, y), 2);
  EXPECT_EQ(map->HitTest(0, 239), -1);
}

TEST_F(MapViewTest, TapRotationSnapsStyleZeroToQuarterTurnsAndTurnsRoundWafersFreely) {
  struct Case {
    WAFERSTYLE style;
    double notch;
    int x, y;
    float rotation;
  } cases[] = {
      // Straight right of a round wafer with notch 0: the notch already points there.
      {WAFERSTYLE_ROUND, 0.0, 230, 120, 0.0f},
      {WAFERSTYLE_ROUND, 0.0, 120, 230, 270.0f},
      {WAFERSTYLE_ROUND, 0.0, 10, 120, 180.0f},
      {WAFERSTYLE_ROUND, 0.0, 120, 10, 90.0f},
      {WAFERSTYLE_ROUND, 90.0, 230, 120, 270.0f},
      {WAFERSTYLE_ROUND, 0.0, 220, 20, 45.0f},
      // Style 0: quarter turns, the snap truncating toward zero.
      {WAFERSTYLE_RECTANGLE, 0.0, 230, 120, 90.0f},
      {WAFERSTYLE_RECTANGLE, 0.0, 130, 10, 180.0f},
      {WAFERSTYLE_RECTANGLE, 0.0, 110, 130, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " " << c.notch << " " << c.x << "," << c.y);
    Configure(Shape{c.style, 100.0, 100.0, c.notch, 0.0f}, {{50, 0, u""}});
    map->RotateTowards(c.x, c.y);
    // The handheld's 1/pi (0.31831015504887655) is a little large: a quarter turn reads 90.00008.
    EXPECT_NEAR(map->GetRotation(), c.rotation, 1e-3);
  }
  // Any tap on a style 0 substrate gives one of the four quarter turns.
  Configure(Shape{WAFERSTYLE_RECTANGLE, 100.0, 50.0, 30.0, 0.0f}, {{50, 0, u""}});
  for (int y = 0; y < 240; y += 7) {
    for (int x = 0; x < 240; x += 7) {
      map->RotateTowards(x, y);
      const float r = map->GetRotation();
      EXPECT_TRUE(r == 0.0f || r == 90.0f || r == 180.0f || r == 270.0f) << x << "," << y << ": " << r;
    }
  }
}

TEST_F(MapViewTest, PaintsTheGreyOutlineOnTheBackgroundAndNothingOutsideItsArea) {
  for (uint32_t black : {1u, 0u}) {
    SCOPED_TRACE(black);
    Configure(Shape{}, {{0, 0, u""}});
    values[0] = 20.0f;
    map->SetBlackBackground(black);
    map->Draw(nullptr);
    const QRgb background = black ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    // The outline passes through (or beside, as the aliased line meets its end points) each of its
    // points.
    for (int i : {0, 90, 180, 270, 356}) {
      const QPoint p = map->Outline()[i];
      EXPECT_TRUE(HasColour(buffer, QRect(p.x() - 1, p.y() - 1, 3, 3), kOutlineGrey, 0)) << i;
    }
    // The background inside the circle away from the text.
    EXPECT_EQ(buffer.pixel(60, 60), background);
    EXPECT_EQ(buffer.pixel(119, 30), background);
  }

  // Without a back buffer the map draws straight into the target, clipped to its area, however far
  // its texts reach.
  Make(GdiRect{20, 30, 120, 130}, false);
  Configure(Shape{}, {{100, 0, u"RightEdgeLabel"}, {100, 180, std::u16string(40, u'M')}, {100, 90, u"T"}});
  map->SetMapMode(1);
  QImage target(200, 200, QImage::Format_RGB32);
  target.fill(Qt::magenta);
  {
    QPainter dc(&target);
    map->Draw(&dc);
  }
  const QRgb marker = QColor(Qt::magenta).rgb();
  int outside = 0, inside = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool in = x >= 20 && x < 120 && y >= 30 && y < 130;
      if (in && target.pixel(x, y) == marker) ++inside;
      if (!in && target.pixel(x, y) != marker) ++outside;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(inside, 0);
  EXPECT_TRUE(HasColour(target, QRect(20, 30, 100, 100), kOutlineGrey, 0));
}

TEST_F(MapViewTest, NothingIsDrawnWithoutChannels) {
  Configure(Shape{}, {{0, 0, u""}});
  count = 0;
  map->Draw(nullptr);
  EXPECT_EQ(buffer.pixel(10, 10), QColor(Qt::magenta).rgb());
}

TEST_F(MapViewTest, AScaleSizeThatIsNoSizeDrawsTheBackgroundAlone) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Shape shape;
  } cases[] = {
      // A rectangle without height, upright: scale 0.
      {{WAFERSTYLE_RECTANGLE, 200.0, 0.0, 0.0, 0.0f}},
      {{WAFERSTYLE_RECTANGLE, 200.0, 0.0, 0.0, 180.0f}},
      {{WAFERSTYLE_ROUND, 0.0, 0.0, 0.0, 0.0f}},
      {{WAFERSTYLE_ROUND, -50.0, 0.0, 0.0, 0.0f}},
      {{WAFERSTYLE_ROUND, nan, 0.0, 0.0, 0.0f}},
      {{WAFERSTYLE_ROUND, inf, 0.0, 0.0, 0.0f}},
      {{WAFERSTYLE_RECTANGLE, 1e300, -1e300, 0.0, 0.0f}},
      {{WAFERSTYLE_ROUND, 100.0, 0.0, nan, 0.0f}},
      {{WAFERSTYLE_ROUND, 100.0, 0.0, 0.0, std::numeric_limits<float>::infinity()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shape.style << " " << c.shape.radiusOrX << " " << c.shape.widthOrY << " "
                                    << c.shape.notch << " " << c.shape.rotation);
    buffer.fill(Qt::magenta);
    Configure(c.shape, {{50, 0, u""}, {0, 0, u""}});
    values[0] = values[1] = 1.0f;
    map->Draw(nullptr);
    EXPECT_EQ(map->OutlineCount(), 0);
    EXPECT_FALSE(map->SensorPosition(0, nullptr));
    EXPECT_EQ(CountColour(buffer, QRect(0, 0, 240, 240), qRgb(0, 0, 0), 0), 240 * 240);
    EXPECT_EQ(map->HitTest(119, 119), -1);
    map->RotateTowards(10, 10);
  }
  // Turned a quarter, the rectangle without height has its other side to scale by.
  Configure(Shape{WAFERSTYLE_RECTANGLE, 200.0, 0.0, 0.0, 90.0f}, {{0, 0, u""}});
  EXPECT_EQ(map->OutlineCount(), 5);
  EXPECT_FLOAT_EQ(map->ScaleSize(), 200.0f);
}

TEST_F(MapViewTest, ASensorWhosePlaceIsNoPixelIsLeftOut) {
  Configure(Shape{}, {{1e30, 0, u""}, {std::numeric_limits<double>::quiet_NaN(), 0, u""}, {0, std::numeric_limits<double>::infinity(), u""}, {0, 0, u""}});
  EXPECT_FALSE(map->SensorPosition(0, nullptr));
  EXPECT_FALSE(map->SensorPosition(1, nullptr));
  EXPECT_TRUE(map->SensorPosition(3, nullptr));
  values.fill(5.0f);
  map->Draw(nullptr);
  EXPECT_EQ(map->HitTest(119, 119), 3);
}

// Random substrates and sensors with every kind of float a damaged file could hold (the sanitizer
// build checks each float-to-int conversion of the map): whatever comes in, the map's pixels are
// finite and near the screen, and drawing, hit tests and tap rotation stay defined.
TEST_F(MapViewTest, RandomGeometryGivesOnlyDefinedPixels) {
  std::mt19937 random(20261215);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3.4028235e38, -3.4028235e38,
                             1e38, 1e9, -1e9, 1e-30, 100.0, 360.0, 720.0};
  auto anyDouble = [&]() -> double {
    switch (random() % 3) {
      case 0: return specials[random() % std::size(specials)];
      case 1: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(random);
      default: return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random), int(random() % 260) - 130);
    }
  };
  const WAFERSTYLE styles[] = {WAFERSTYLE_ROUND, WAFERSTYLE_RECTANGLE, WAFERSTYLE(2), WAFERSTYLE(-1)};
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    Shape shape{styles[random() % 4], anyDouble(), anyDouble(), anyDouble(), float(anyDouble())};
    if (random() % 4 == 0) shape.rotation = float(90 * (random() % 4));
    std::vector<Sensor> sensors(random() % 81);
    for (Sensor& s : sensors) s = Sensor{anyDouble(), anyDouble(), u""};
    Configure(shape, sensors);
    for (int i = 0; i < count; ++i) values[size_t(i)] = float(anyDouble());
    map->SetMapMode(random() % 2);
    map->Draw(nullptr);
    for (int i = 0; i < map->OutlineCount(); ++i) {
      ASSERT_LT(std::abs(map->Outline()[i].x()), 1000000);
      ASSERT_LT(std::abs(map->Outline()[i].y()), 1000000);
    }
    for (int i = 0; i < map->SensorCount(); ++i) {
      QPoint at;
      if (map->SensorPosition(i, &at)) {
        ASSERT_LT(std::abs(at.x()) + std::abs(at.y()), 2000000);
      }
    }
    const int x = int(random() % 400) - 80, y = int(random() % 400) - 80;
    const int hit = map->HitTest(x, y);
    ASSERT_GE(hit, -1);
    ASSERT_LT(hit, int(sensors.size()));
    map->RotateTowards(x, y);
    // A notch angle that is no number leaves the rotation as it was.
    const float r = map->GetRotation();
    if (std::isfinite(float(shape.notch))) {
      ASSERT_TRUE(r >= 0.0f && r < 360.0f) << r;
    }
    map->SetRotation(float(anyDouble()));
  }
}

}  // namespace map_view_test
