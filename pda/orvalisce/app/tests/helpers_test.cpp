// The drawing, font, placement, message-box and input-panel helpers, and the program's pictures.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <clocale>
#include <cmath>
#include <limits>
#include <set>

#include "app/bitmaps.h"
#include "app/ui_helpers.h"
#include "app/handheld_dialog.h"
#include "app_fixture.h"
#include "ui/dialog_service.h"

namespace helpers_test {

namespace {

// The shared canvas for drawn and reference images. QImage equality needs the same size and
// matching pixels, so both sides of a comparison must start from this one picture.
QImage Blank() {
  QImage image(300, 120, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  return image;
}

// Sets the global screen scale to 1 as a side effect, so a caller that needs another scale must
// set it after this call. At that scale 9 points make a 12-pixel font.
QFont TestFont() {
  g_screenScale = 1;
  return CreateTahomaFont(nullptr, 9, false);
}

// Draws `text` with its top-left corner exactly at (left, top), the way the helpers must.
QImage Reference(const QString& text, int left, int top) {
  QImage image = Blank();
  QPainter p(&image);
  p.setFont(TestFont());
  p.setPen(Qt::black);
  // drawText at a point takes the baseline, not the top of the text, so the ascent is added to
  // move down from the wanted top edge.
  p.drawText(QPoint(left, top + QFontMetrics(p.font()).ascent()), text);
  return image;
}

}  // namespace

TEST(DrawTextAligned, PlacesTextByModeAndBottom) {
  EnsureQtApp();
  const QString text = QStringLiteral("Wafer 12");
  const QFontMetrics fm(TestFont());
  const int w = fm.horizontalAdvance(text), h = fm.height();
  const int x = 150, y = 60;
  // Mode 0 ends the text at x, mode 1 centres it on x and mode 2 starts it there. With bottom set,
  // y is the lower edge, so the top lies one font height above it.
  struct Case {
    int mode;
    bool bottom;
    int left;
    int top;
  } cases[] = {
      {0, false, x - w, y}, {1, false, x - w / 2, y}, {2, false, x, y},
      {0, true, x - w, y - h}, {1, true, x - w / 2, y - h}, {2, true, x, y - h},
  };
  for (const Case& c : cases) {
    QImage image = Blank();
    {
      QPainter p(&image);
      p.setFont(TestFont());
      p.setPen(Qt::black);
      DrawTextAligned(p, u"Wafer 12", x, y, c.mode, c.bottom);
    }
    EXPECT_EQ(image, Reference(text, c.left, c.top)) << "mode " << c.mode << " bottom " << c.bottom;
    // Two blank images would also be equal, so this proves that something was drawn at all.
    EXPECT_NE(image, Blank());
  }
  // A null text must leave the canvas as it was.
  QImage untouched = Blank();
  {
    QPainter p(&untouched);
    DrawTextAligned(p, nullptr, x, y, 0, false);
  }
  EXPECT_EQ(untouched, Blank());
}

// Values must lie strictly between -1e11 and 1e11: 99999999999 is still printed, while -1e11
// itself is refused, as are NaN and the infinities. A null fallback means the standard
// out-of-range text, and a null format gives three decimals, so 1.23456 shows as 1.235. The double
// nearest -273.15 is slightly closer to zero, hence -273.1 and not -273.2.
TEST(DrawNumber, FormatsInRangeValuesAndFallsBackOutsideIt) {
  EnsureQtApp();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char16_t* fallback;
    const char* format;
    QString shown;
  } cases[] = {
      {1.23456, nullptr, nullptr, QStringLiteral("1.235")},
      {-273.15, nullptr, "%0.1lf", QStringLiteral("-273.1")},
      {99999999999.0, nullptr, "%0.0lf", QStringLiteral("99999999999")},
      {nan, nullptr, nullptr, QStringLiteral("Value out of range")},
      {inf, u"---", nullptr, QStringLiteral("---")},
      {-inf, u"---", nullptr, QStringLiteral("---")},
      {2e11, u"over", nullptr, QStringLiteral("over")},
      {-1e11, nullptr, nullptr, QStringLiteral("Value out of range")},
  };
  // Numbers keep their '.' whatever the locale says.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string the pointer leads to.
  const std::string saved = old ? old : "C";
  // German writes a decimal comma, so formatting that followed the locale would draw 1,235 and
  // differ from the reference.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  for (const Case& c : cases) {
    QImage image = Blank();
    {
      QPainter p(&image);
      p.setFont(TestFont());
      p.setPen(Qt::black);
      // Mode 2 without bottom makes (20, 30) the top-left corner, which is where the reference
      // image puts its text.
      DrawNumber(p, c.value, 20, 30, c.fallback, c.format, 2, false);
    }
    EXPECT_EQ(image, Reference(c.shown, 20, 30)) << c.shown.toStdString();
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_ALL, saved.c_str());
}

// The pixel size is points * 96 * scale / 72, cut to a whole number at the very end. 8 points give
// 10.67, so 10, at scale 1, but 21.33, so 21, at scale 2; doubling the cut value would give 20.
TEST(CreateTahomaFont, SizesFollowTheHandheldScreen) {
  EnsureQtApp();
  struct Case {
    int scale, points;
    bool bold;
    int pixels;
  } cases[] = {{1, 8, false, 10}, {1, 9, false, 12}, {1, 9, true, 12}, {2, 8, false, 21}, {2, 9, true, 24}, {2, 16, true, 42}};
  for (const Case& c : cases) {
    g_screenScale = c.scale;
    const QFont f = CreateTahomaFont(nullptr, c.points, c.bold);
    EXPECT_EQ(f.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(f.pixelSize(), c.pixels) << c.points << " pt at scale " << c.scale;
    EXPECT_EQ(f.weight(), c.bold ? QFont::Bold : QFont::Normal);
    // The font object repeats what was asked for, while QFontInfo tells which installed font was
    // really matched. Tahoma is requested by name and drawn with a substitute.
    const QFontInfo info(f);
    EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans Condensed"));
    EXPECT_EQ(info.bold(), c.bold);
  }
  g_screenScale = 1;
}

// The screen is 240 x 320 times the scale. A 100 x 80 window at scale 1 lands at ((240 - 100) / 2,
// (320 - 80) / 2) = (70, 120). One 400 high would get a negative top, so it is held at 0 while its
// left edge is still centred.
TEST(CenterDialog, CentresOnTheHandheldScreenOrTopsTallWindows) {
  EnsureQtApp();
  SetHandheldScreenWidget(nullptr);
  struct Case {
    int scale, w, h;
    QPoint at;
  } cases[] = {
      {1, 100, 80, {70, 120}}, {1, 240, 320, {0, 0}}, {1, 100, 400, {70, 0}},
      {2, 100, 80, {190, 280}}, {2, 300, 641, {90, 0}}, {2, 480, 200, {0, 220}},
  };
  for (const Case& c : cases) {
    g_screenScale = c.scale;
    QWidget dialog;
    dialog.resize(c.w, c.h);
    CenterDialog(&dialog);
    EXPECT_EQ(dialog.pos(), c.at) << c.w << "x" << c.h << " at scale " << c.scale;
  }
  g_screenScale = 1;
}

// A size needs exactly two numbers with x or X between them. Malformed text and sizes outside the
// accepted limits, such as 10x10 and 99999x640, give 240 x 320. Width and height are not swapped:
// 640x480 stays landscape.
TEST(HandheldScreen, SizeFromTheEnvironmentAndScaleFromItsWidth) {
  struct Case {
    const char* env;
    QSize size;
  } cases[] = {{nullptr, {240, 320}}, {"480x640", {480, 640}}, {"240X320", {240, 320}}, {"300x400", {300, 400}},
               {"640x480", {640, 480}}, {"abc", {240, 320}}, {"480x", {240, 320}}, {"480x640x2", {240, 320}},
               {"10x10", {240, 320}}, {"99999x640", {240, 320}}};
  {
    EnvironmentGuard screen("ORVALIS_SCREEN", std::nullopt);
    for (const Case& c : cases) {
      screen.Set(c.env ? std::optional<std::string>(c.env) : std::nullopt);
      EXPECT_EQ(HandheldScreenSize(), c.size) << (c.env ? c.env : "(unset)");
    }
  }
  EXPECT_EQ(ScaleForScreenWidth(240), 1);
  // 300 is the last width at scale 1, and one pixel more switches to scale 2.
  EXPECT_EQ(ScaleForScreenWidth(300), 1);
  EXPECT_EQ(ScaleForScreenWidth(301), 2);
  EXPECT_EQ(ScaleForScreenWidth(480), 2);
}

// The steps build on one another: what is expected at a line depends on the method and visibility
// left by the calls above it, so they cannot be reordered.
TEST(InputPanel, MethodAndVisibility) {
  EnsureQtApp();
  // Another method than the two: showing the panel selects the keyboard.
  EXPECT_EQ(IsKeyboardInputMethod(), 0);
  ShowInputPanel(1);
  EXPECT_EQ(IsKeyboardInputMethod(), 1);
  EXPECT_TRUE(IsInputPanelShown());
  ShowInputPanel(0);
  EXPECT_FALSE(IsInputPanelShown());
  // The letter recognizer stays selected when the panel is shown again.
  SetInputMethod(0);
  EXPECT_EQ(IsKeyboardInputMethod(), 0);
  ShowInputPanel(1);
  EXPECT_EQ(IsKeyboardInputMethod(), 0);
  EXPECT_TRUE(IsInputPanelShown());
  ShowInputPanel(0);
  // Hiding twice must leave the panel hidden, which a call that merely toggled it would not do.
  ShowInputPanel(0);
  EXPECT_FALSE(IsInputPanelShown());
  SetInputMethod(1);
  EXPECT_EQ(IsKeyboardInputMethod(), 1);
}

// A null text shows the program string with the given id; a text passed in replaces it, and its CR
// LF pairs become single line feeds.
TEST(ShowMessage, CaptionIconButtonAndText) {
  EnsureQtApp();
  struct Case {
    uint32_t id;
    const char16_t* text;
    QString expected;
  } cases[] = {
      {118, nullptr, QStringLiteral("Value out of range")},
      {118, u"Line one\r\n\r\nLine two", QStringLiteral("Line one\n\nLine two")},
  };
  QWidget owner;
  for (const Case& c : cases) {
    // A new answerer for each case, so its list holds just the box this case raised.
    ui::ScriptedAnswerer answers;
    ShowMessage(&owner, c.id, c.text);
    ASSERT_EQ(answers.boxes.size(), 1u);
    const ui::MessageBoxRequest& box = answers.boxes[0];
    EXPECT_EQ(box.parent, &owner);
    EXPECT_EQ(box.caption, QStringLiteral("Orvalis"));
    EXPECT_EQ(box.text, c.expected);
    EXPECT_EQ(box.icon, ui::BoxIcon::Warning);
    EXPECT_EQ(box.buttons, ui::BoxButtons::Ok);
  }
}

// The level is percent * 17 / 100 cut to a whole number and held within 0 to 17. 5.8 gives 0.986,
// so 0, and 5.9 gives 1.003, so 1. NaN has no integer value and must come out as 0.
TEST(Bitmaps, GaugeLevelsAndPictureNumbers) {
  struct Level {
    double percent;
    int level;
  } levels[] = {{100, 17}, {99.9, 16}, {5.8, 0}, {5.9, 1}, {0, 0}, {-3, 0}, {250, 17}, {50, 8},
                {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Level& l : levels) EXPECT_EQ(GaugeLevel(l.percent), l.level) << l.percent;
  // At scale 2 the id is 353 - level throughout. At scale 1 it is 166 - level for levels 1 to 16,
  // but level 0 is 149 and level 17 is 166, so one formula does not cover both scales. Levels
  // outside the range use the nearest end.
  struct Id {
    int level, scale;
    uint32_t id;
  } ids[] = {{0, 1, 149}, {1, 1, 165}, {8, 1, 158}, {16, 1, 150}, {17, 1, 166},
             {0, 2, 353}, {1, 2, 352}, {17, 2, 336}, {-1, 1, 149}, {40, 2, 336}};
  for (const Id& i : ids) EXPECT_EQ(GaugeBitmapId(i.level, i.scale), i.id) << i.level << "@" << i.scale;
}

TEST(Bitmaps, EveryPictureHasItsSizeAndTransparency) {
  EnsureQtApp();
  g_screenScale = 1;
  struct Size {
    uint32_t id;
    QSize size;
  } sizes[] = {{107, {229, 116}}, {213, {458, 232}}, {186, {15, 25}}, {191, {15, 25}}};
  for (const Size& s : sizes) EXPECT_EQ(LoadAppBitmap(s.id).size(), s.size) << s.id;
  // Equal pictures collapse into one entry, so 18 entries at the end mean that no two levels share
  // an image.
  std::set<QByteArray> distinct;
  for (uint32_t id = 149; id <= 166; ++id) {
    QImage g = LoadAppBitmap(id);
    ASSERT_EQ(g.size(), QSize(30, 25)) << id;
    EXPECT_EQ(qAlpha(g.pixel(29, 0)), 0) << "the notched corner shows the background, " << id;
    // This QByteArray constructor copies the pixels, which is needed because the image is gone
    // after this pass of the loop.
    distinct.insert(QByteArray(reinterpret_cast<const char*>(g.constBits()), int(g.sizeInBytes())));
  }
  EXPECT_EQ(distinct.size(), 18u) << "each level looks different";
  for (uint32_t id = 336; id <= 353; ++id) EXPECT_EQ(LoadAppBitmap(id).size(), QSize(60, 50)) << id;
  // The filled part of the card's window grows with the level, at both scales.
  for (int scale : {1, 2}) {
    // -1 marks that there is no earlier level to compare with. From level 1 on, the white area
    // must shrink strictly, so two neighbouring levels with equal fill fail.
    int previous = -1;
    for (int level = 0; level <= 17; ++level) {
      const QImage g = LoadAppBitmap(GaugeBitmapId(level, scale));
      const int white = CountColour(g, g.rect(), qRgb(255, 255, 255), 0);
      if (previous >= 0) { EXPECT_LT(white, previous) << "level " << level << " at scale " << scale; }
      previous = white;
    }
  }
  EXPECT_NE(LoadAppBitmap(186), LoadAppBitmap(191));
  // 148, 167, 335 and 354 lie just outside the two gauge ranges, so a range check that is off by
  // one shows up here.
  for (uint32_t unknown : {0u, 148u, 167u, 197u, 198u, 335u, 354u, 355u}) EXPECT_TRUE(LoadAppBitmap(unknown).isNull()) << unknown;
}

TEST(HandheldDialog, FixedSizeFromDialogUnitsCentredOnTheFrameColourWithItsTitle) {
  EnsureQtApp();
  const int saved = g_screenScale;
  // Indexed by scale, so slot 0 stays unused.
  QSize sizes[3];
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    g_screenScale = scale;
    const QSize base = HandheldDialog::DialogBaseUnits();
    EXPECT_GT(base.width(), 0);
    EXPECT_GT(base.height(), 0);
    HandheldDialog dialog(nullptr, 120, 80, QStringLiteral("About"));
    // Dialog units are quarters of the base width and eighths of the base height; adding 2 and 4
    // before dividing rounds to the nearest pixel. The title adds nothing to the size, its band
    // lying inside this area.
    const QSize expected((120 * base.width() + 2) / 4, (80 * base.height() + 4) / 8);
    EXPECT_EQ(dialog.size(), expected);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // fixed
    // The left edge, 10, is the value here that can need rounding: a base width of 7 gives 70 / 4
    // = 17.5, which becomes 72 / 4 = 18.
    EXPECT_EQ(HandheldDialog::DialogRect(10, 16, 40, 8),
              QRect((10 * base.width() + 2) / 4, (16 * base.height() + 4) / 8, (40 * base.width() + 2) / 4,
                    (8 * base.height() + 4) / 8));
    sizes[scale] = dialog.size();
    EXPECT_EQ(dialog.look().scale, scale);
    // The title is 18 points, which makes 24 pixels at scale 1 and 48 at scale 2.
    EXPECT_EQ(dialog.titleFont().pixelSize(), 18 * 96 * scale / 72);
    EXPECT_TRUE(dialog.titleFont().bold());
    dialog.show();
    // Centred on the handheld screen (its origin is 0,0 without a main window): the dialog's own area,
    // any frame the desktop adds lying outside it.
    EXPECT_EQ(dialog.geometry().topLeft(), QPoint((240 * scale - dialog.width()) / 2, (320 * scale - dialog.height()) / 2));
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb blue = qRgb(81, 81, 255);
    EXPECT_EQ(shot.pixel(1, shot.height() - 2), blue);
    // The title is drawn centred in the band at the top; below it and at its sides, the frame colour.
    const QRect band(0, 0, dialog.width(), dialog.TitleHeight());
    EXPECT_GT(CountColour(shot, band, qRgb(0, 0, 0), 60), 0);
    // The count must equal the strip's whole area, so a single title pixel in the left margin
    // fails.
    EXPECT_EQ(CountColour(shot, QRect(0, 0, 3 * scale, band.height()), blue), 3 * scale * band.height());
    EXPECT_EQ(CountColour(shot, QRect(0, band.bottom() + 1, dialog.width(), 10), blue), dialog.width() * 10);
    shot.save(QString::fromStdString((ArtefactDir() / ("handheld_dialog_scale" + std::to_string(scale) + ".png")).string()));
    // Without a title there is no band and nothing is drawn at the top.
    HandheldDialog plain(nullptr, 120, 80);
    EXPECT_EQ(plain.TitleHeight(), 0);
    plain.show();
    const QImage plainShot = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The titled dialog's band is reused here, which works because both dialogs have the same
    // units and so the same width.
    EXPECT_EQ(CountColour(plainShot, band, blue), band.width() * band.height());
  }
  // The same units give about twice the pixels at scale 2 (the font's pixel sizes are whole numbers:
  // 8 points are 10 pixels at scale 1 and 21 at scale 2).
  EXPECT_NEAR(sizes[2].width(), 2 * sizes[1].width(), 0.15 * sizes[2].width());
  EXPECT_NEAR(sizes[2].height(), 2 * sizes[1].height(), 0.15 * sizes[2].height());
  // The scale is global, so it is given back as it was found.
  g_screenScale = saved;
}

}  // namespace helpers_test
