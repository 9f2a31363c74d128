// Every window of the handheld program on the handheld's screen, at 240 x 320 and 480 x 640: each
// dialog, message box, menu and the main window's views opens for real (offscreen) and must lie
// inside the screen with all its controls inside it, each button wide and tall enough for its text,
// and no two controls over each other; where a layout has more rows than fit, it scrolls to them.
// Each control also has the screen's sizes: no text below the small font of that screen, check
// boxes, scroll bars and menus as large as the screen's scale makes them, map labels inside the map.
// The older build runs the same cases (tests/older/screen_fit_test.cpp).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/about_dialog.h"
#include "app/cal_check_results_dialog.h"
#include "app/cal_prompt_dialog.h"
#include "app/comment_dialogs.h"
#include "app/data_display.h"
#include "app/datalog_viewer.h"
#include "app/file_lists.h"
#include "app/file_management_dialog.h"
#include "app/main_window.h"
#include "app/map_view.h"
#include "app/pin_dialog.h"
#include "app/sensor_config_options_dialog.h"
#include "app/timed_setup_dialog.h"
#include "app/y_limit_dialog.h"
#include "datalogs_fixture.h"
#include "dialogs_fixture.h"
#include "engine/cal_point.h"
#include "korafile/config_access.h"
#include "measure_support.h"
#include "korafile/wafer_config.h"
#include "platform/text.h"
#include "ui/dialog_service.h"
#include "ui/fonts.h"

namespace screen_fit_test {

namespace {

struct Screen {
  const char* spec;
  int scale;
};
constexpr Screen kScreens[] = {{"240x320", 1}, {"480x640", 2}};

QRect ScreenRect(const COrvalisCeApp& app) { return QRect(app.mainWindow()->mapToGlobal(QPoint(0, 0)), app.mainWindow()->size()); }

QRect GlobalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

bool IsControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QListWidget*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTabBar*>(w) || qobject_cast<const QScrollArea*>(w);
}

// Pixel heights of the small and the normal font on a screen of scale s.
int SmallPixels(int s) { return ui::PointsToPixels(ui::points::kSmall, 96 * s); }
int NormalPixels(int s) { return ui::PointsToPixels(ui::points::kNormal, 96 * s); }

// The smallest rectangle around the pixels of `area` that `drawn` picks: the size of what the
// style drew there.
QSize DrawnSize(const QImage& shot, const QRect& area, const std::function<bool(QRgb)>& drawn) {
  int left = area.right() + 1, right = area.left() - 1, top = area.bottom() + 1, bottom = area.top() - 1;
  const QRect inside = area.intersected(shot.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (!drawn(shot.pixel(x, y))) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  return right < left ? QSize() : QSize(right - left + 1, bottom - top + 1);
}
// Pixels that differ from a background, and dark ones (an arrow's ink).
std::function<bool(QRgb)> Unlike(QRgb background) {
  return [background](QRgb p) {
    return std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
               std::abs(qBlue(p) - qBlue(background)) >
           30;
  };
}
bool Dark(QRgb p) { return qGray(p) < 128; }

// A check box's or radio button's indicator: where the style puts it, and as large as it is drawn.
void CheckIndicator(QAbstractButton& button, int s, const std::string& name) {
  QStyleOptionButton option;
  option.initFrom(&button);
  const bool radio = qobject_cast<QRadioButton*>(&button) != nullptr;
  const QRect place = button.style()->subElementRect(
      radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, &button);
  EXPECT_GE(std::min(place.width(), place.height()), 13 * s) << name << " indicator";
  const QSize drawn = DrawnSize(Grab(button), place, Unlike(button.palette().color(QPalette::Window).rgb()));
  EXPECT_GE(std::min(drawn.width(), drawn.height()), 12 * s) << name << " indicator drawn " << drawn.width() << "x"
                                                             << drawn.height();
}

// The sizes every shown control of a window (a menu included) has on a screen of scale s: text
// no smaller than that screen's small font, indicators and scroll bars grown with the scale.
void CheckSizes(QWidget& window, int s, const std::string& what) {
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  widgets.push_back(&window);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(&window) && w != &window) continue;
    if (w->window() != &window) continue;
    const std::string name = what + ": " + w->objectName().toStdString() + " (" + w->metaObject()->className() + ")";
    if (IsControl(w) || qobject_cast<QMenu*>(w) || qobject_cast<QHeaderView*>(w) || qobject_cast<QToolBar*>(w)) {
      EXPECT_GE(QFontInfo(w->font()).pixelSize(), SmallPixels(s)) << name << " text";
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)))
      CheckIndicator(*b, s, name);
    if (auto* bar = qobject_cast<QScrollBar*>(w)) {
      EXPECT_GE(bar->orientation() == Qt::Horizontal ? bar->height() : bar->width(), 13 * s) << name << " thickness";
    }
  }
}

// The checks every window passes: inside the screen; its shown controls inside it (never cut by its
// edge), buttons as wide and tall as their texts, no two sibling controls over each other; and the
// sizes of the screen's scale.
void CheckWindow(QWidget& window, const QRect& screen, const std::string& what) {
  SCOPED_TRACE(what);
  CheckSizes(window, ScaleForScreenWidth(screen.width()), what);
  // The window's own area: the offscreen platform adds a frame of its own around it, which the
  // handheld's dialogs do not have.
  const QRect frame = GlobalRect(&window);
  EXPECT_TRUE(screen.contains(frame)) << "window " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height() << " on a screen of " << screen.width() << "x" << screen.height();
  const QRect inside = GlobalRect(&window);
  std::vector<QWidget*> controls;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window) || !IsControl(w) || w->window() != &window) continue;
    // A control inside a scrolling area is checked against the area's view, not the window.
    bool scrolled = false;
    for (QWidget* p = w->parentWidget(); p != nullptr && p != &window; p = p->parentWidget())
      if (qobject_cast<QScrollArea*>(p) || qobject_cast<QAbstractScrollArea*>(p)) scrolled = true;
    if (scrolled) continue;
    controls.push_back(w);
    const std::string name = w->objectName().toStdString() + " (" + w->metaObject()->className() + ")";
    EXPECT_TRUE(inside.contains(GlobalRect(w))) << name << " reaches past the window";
    if (auto* b = qobject_cast<QPushButton*>(w); b != nullptr && !b->text().isEmpty()) {
      const QFontMetrics fm(b->font());
      QString text = b->text();
      text.remove(QLatin1Char('&'));
      EXPECT_GE(b->width(), fm.horizontalAdvance(text) + 4) << name << " cuts \"" << text.toStdString() << "\"";
      EXPECT_GE(b->height(), fm.height()) << name << " is lower than its text";
    }
  }
  for (size_t i = 0; i < controls.size(); ++i)
    for (size_t j = i + 1; j < controls.size(); ++j) {
      if (controls[i]->parentWidget() != controls[j]->parentWidget()) continue;
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " and " << controls[j]->objectName().toStdString() << " overlap";
    }
}

// Shows a dialog without its modal loop, lets it place itself, checks it and closes it.
void ShowAndCheck(QDialog& dialog, const COrvalisCeApp& app, const std::string& what) {
  dialog.show();
  ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
  QCoreApplication::processEvents();
  CheckWindow(dialog, ScreenRect(app), what);
  dialog.close();
}

// A check of 17 standards, the most a check holds.
const CCalPoint& SeventeenStandards() {
  static CCalPoint point;
  static bool made = false;
  if (!made) {
    std::vector<float> standards, readings;
    for (int k = 0; k < 17; ++k) {
      standards.push_back(100.0f + 10.0f * float(k));
      readings.push_back(100.2f + 10.0f * float(k));
    }
    point.nominalResistance = 100.0f;
    point.SetResistances(int32_t(standards.size()), standards.data());
    point.SetReadings(int32_t(readings.size()), readings.data());
    made = true;
  }
  return point;
}

// ---- The dialogs, each at both scales ------------------------------------------------------------

struct DialogCase {
  const char* name;
  std::function<std::unique_ptr<QDialog>(AppWithCard&)> open;
};

const DialogCase kDialogs[] = {
    {"PIN keypad", [](AppWithCard& e) { return std::make_unique<CPinDlg>(e.app->mainWindow(), 0); }},
    {"timed set-up", [](AppWithCard& e) { return std::make_unique<CTimedSetupDlg>(e.app->mainWindow(), *e.app); }},
    {"About", [](AppWithCard& e) { return std::make_unique<CAboutDlg>(e.app->mainWindow(), *e.app); }},
    {"Sensor Config Options",
     [](AppWithCard& e) { return std::make_unique<CSensorConfigOptionsDlg>(e.app->mainWindow(), e.app->storageCard); }},
    {"Perform Calibration", [](AppWithCard& e) { return std::make_unique<CCalPromptDlg>(e.app->mainWindow(), 1); }},
    {"Perform Calibration, nothing to check",
     [](AppWithCard& e) { return std::make_unique<CCalPromptDlg>(e.app->mainWindow(), 0); }},
    {"comment", [](AppWithCard& e) { return std::make_unique<CCommentDlg>(e.app.get(), e.app->mainWindow(), 1); }},
    {"rename", [](AppWithCard& e) { return std::make_unique<CRenameFileDlg>(nullptr, e.app->mainWindow()); }},
    {"Select a File",
     [](AppWithCard& e) { return std::make_unique<CSelectFileDlg>(e.app->mainWindow(), e.app->storageCard, 0); }},
    {"Select Sensor File",
     [](AppWithCard& e) {
       return std::make_unique<CSelectFileDlg>(e.app->mainWindow(), e.app->storageCard, 2, Str(214));
     }},
    {"File Management", [](AppWithCard& e) { return std::make_unique<CFileManagementDlg>(e.app->mainWindow(), *e.app); }},
    {"Y limit", [](AppWithCard& e) {
       return std::make_unique<CYLimitDlg>(e.app->mainWindow(), u"Maximum Y", 0, 123.4, QPoint(200, 10));
     }},
    {"zoom", [](AppWithCard& e) { return std::make_unique<CYLimitDlg>(e.app->mainWindow(), u"Custom", 1.0, QPoint(5, 300)); }},
    {"Cal Check Results", [](AppWithCard& e) {
       return std::make_unique<CCalCheckResultsDlg>(e.app->mainWindow(), SeventeenStandards());
     }},
};

TEST(ScreenFitDialogs, EveryDialogLiesOnTheScreenWithAllItsControls) {
  for (const Screen& screen : kScreens) {
    AppWithCard env(screen.spec);
    for (const DialogCase& c : kDialogs) {
      std::unique_ptr<QDialog> dialog = c.open(env);
      ShowAndCheck(*dialog, *env.app, std::string(c.name) + " at " + screen.spec);
      // A drawn title fits the dialog's width (the titles are drawn centred, so a wide one is cut on
      // both sides).
      if (auto* h = dynamic_cast<HandheldDialog*>(dialog.get()); h != nullptr && !h->title().isEmpty()) {
        EXPECT_LE(QFontMetrics(h->titleFont()).horizontalAdvance(h->title()), h->width())
            << c.name << " at " << screen.spec;
      }
    }
  }
}

TEST(ScreenFitDialogs, CalCheckResultsScrollsToEveryRowAboveItsUnitsAndOk) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    AppWithCard env(screen.spec);
    CCalCheckResultsDlg dialog(env.app->mainWindow(), SeventeenStandards());
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
    QScrollArea* area = dialog.rowsArea();
    ASSERT_NE(area, nullptr);
    const auto* units = dialog.findChild<QLabel*>(QStringLiteral("units"));
    ASSERT_NE(units, nullptr);
    // The rows end above "degrees Celsius" and OK: 17 rows do not fit there, so they scroll.
    EXPECT_LE(area->geometry().bottom(), units->geometry().top());
    EXPECT_LE(area->geometry().bottom(), dialog.okButton()->geometry().top());
    QScrollBar* bar = area->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), 0);
    // At the end of the scroll the last row and its rule show whole inside the area.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QImage shot = Grab(*area->viewport());
    const int s = screen.scale;
    const int lastRuleInPage = (5 + 14 * 16) * s + QFontMetrics(CreateTahomaFont(nullptr, 10, false)).height();
    const int lastRuleShown = lastRuleInPage - bar->value();
    ASSERT_LT(lastRuleShown, shot.height());
    EXPECT_TRUE(HasColour(shot, QRect(0, lastRuleShown, shot.width(), 1), qRgb(0x80, 0x80, 0x80), 0));
    // The last number " 17:" is drawn in black above its rule.
    EXPECT_TRUE(HasColour(shot, QRect(40 * s, lastRuleShown - 12 * s, 36 * s, 12 * s), qRgb(0, 0, 0), 40));
    SaveArtefact(Grab(dialog), std::string("screen_fit_cal_check_") + screen.spec + ".png");
  }
}

TEST(ScreenFitDialogs, TheYLimitSpinShowsItsArrows) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    AppWithCard env(screen.spec);
    CYLimitDlg dialog(env.app->mainWindow(), u"Maximum Y", 0, 50.0, QPoint(100, 100));
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
    for (QPushButton* b : {dialog.stepUp(), dialog.stepDown()}) {
      const QImage shot = Grab(*b);
      // The arrow: dark pixels in the middle of the half, where a cut "+" or "-" left none.
      const QRect middle(shot.width() / 4, 1, shot.width() / 2, std::max(1, shot.height() - 2));
      int dark = 0;
      for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x)
          if (qGray(shot.pixel(x, y)) < 100) ++dark;
      EXPECT_GE(dark, 2 * screen.scale) << b->objectName().toStdString();
    }
  }
}

// ---- Message boxes ---------------------------------------------------------------------------------

TEST(ScreenFitBoxes, EveryKindOfBoxKeepsItsButtonsOnTheScreen) {
  const uint32_t kinds[] = {ui::kBoxFlagOk | ui::kBoxFlagIconExclamation, ui::kBoxFlagOkCancel | ui::kBoxFlagIconQuestion,
                            ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion, ui::kBoxFlagYesNoCancel | ui::kBoxFlagIconQuestion,
                            0x2 | ui::kBoxFlagIconError, 0x5};
  const QString texts[] = {
      QStringLiteral("Unable to perform data logging because of insufficient free storage space.\r\n\r\nPlease "
                     "transfer some files to your PC."),
      QStringLiteral("Unable to open \\Storage Card\\Orvalis\\Wafer Configs\\A_very_long_configuration_file_name_"
                     "without_spaces.cfg"),
      QStringLiteral("OK")};
  for (const Screen& screen : kScreens) {
    AppWithCard env(screen.spec);
    for (uint32_t flags : kinds)
      for (const QString& text : texts) {
        auto box = ui::BuildMessageBox(ui::BoxFromFlags(env.app->mainWindow(), text, Str(1), flags));
        box->show();
        ASSERT_TRUE(WaitUntil([&] { return box->isVisible(); }));
        QCoreApplication::processEvents();
        const std::string what = std::string(screen.spec) + " flags " + std::to_string(flags) + " " + text.left(20).toStdString();
        CheckWindow(*box, ScreenRect(*env.app), what);
        for (QAbstractButton* b : box->buttons()) {
          EXPECT_TRUE(b->isVisible()) << what;
          EXPECT_TRUE(ScreenRect(*env.app).contains(GlobalRect(b))) << what << " " << b->text().toStdString();
        }
        // The whole text shows: the label is as tall as its wrapped text needs.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
          EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what;
        }
        box->close();
      }
  }
}

// ---- Menus -----------------------------------------------------------------------------------------

// A menu in the window's font at the screen's scale, each item as tall as its text and its submenu
// arrows drawn as large as the scale makes them.
void CheckMenuSizes(QMenu& menu, int s, const std::string& what) {
  EXPECT_GE(QFontInfo(menu.font()).pixelSize(), NormalPixels(s)) << what;
  const QImage shot = Grab(menu);
  for (QAction* a : menu.actions()) {
    if (a->isSeparator()) continue;
    const QRect item = menu.actionGeometry(a);
    EXPECT_GE(item.height(), QFontMetrics(menu.font()).height()) << what << " " << a->text().toStdString();
    if (a->menu() == nullptr) continue;
    // The arrow at the item's right end: its dark ink spans the scale's pixels.
    const QRect end(item.right() - 20 * s, item.top() + 1, 18 * s, item.height() - 2);
    const QSize arrow = DrawnSize(shot, end, Dark);
    EXPECT_GE(arrow.height(), 4 * s) << what << " " << a->text().toStdString() << " arrow";
  }
}

// Opens the main menu through the Menu button's own call, then every submenu in turn as the keyboard
// opens it, checking each on the screen.
void CheckMenus(COrvalisCeApp& app, const std::string& what, int* menusSeen) {
  QTimer::singleShot(0, [&app, what, menusSeen] {
    auto* top = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (top == nullptr) {
      ADD_FAILURE() << what << ": no menu";
      return;
    }
    std::function<void(QMenu*, const std::string&)> walk = [&](QMenu* menu, const std::string& path) {
      WaitUntil([&] { return menu->isVisible(); });
      ++*menusSeen;
      CheckWindow(*menu, ScreenRect(app), what + " " + path);
      CheckMenuSizes(*menu, app.screenScale, what + " " + path);
      EXPECT_LE(menu->height(), ScreenRect(app).height()) << what << " " << path;
      for (QAction* a : menu->actions()) {
        QMenu* sub = a->menu();
        if (sub == nullptr) continue;
        menu->setActiveAction(a);
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(menu, &right);
        if (!WaitUntil([&] { return sub->isVisible(); }, 20000)) {
          ADD_FAILURE() << what << ": " << a->text().toStdString() << " did not open";
          continue;
        }
        walk(sub, path + ">" + a->text().toStdString());
        QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
        QApplication::sendEvent(sub, &left);
        WaitUntil([&] { return !sub->isVisible(); }, 2000);
      }
    };
    walk(top, "menu");
    top->close();
  });
  app.ShowMainMenu();
}

TEST(ScreenFitMenus, TheMenuAndEverySubmenuStayOnTheScreen) {
  for (const Screen& screen : kScreens) {
    measuretest::SilentHost silent;
    AppWithCard env(screen.spec);
    COrvalisCeApp& app = *env.app;
    app.loggedOn = 1;
    app.loggedOnUser = 1;
    // Ready: the longest menu with Measure, Averaging, Scan Period, Files, Settings, Utilities.
    app.uiState = kUiReady;
    int seen = 0;
    CheckMenus(app, std::string("ready at ") + screen.spec, &seen);
    EXPECT_GE(seen, 7);
    // Measuring on the map: Display and its Precision submenu.
    ASSERT_NE(measuretest::StartStagedMeasurement(app, silent), nullptr);
    app.uiState = kUiMeasuring;
    seen = 0;
    CheckMenus(app, std::string("measuring at ") + screen.spec, &seen);
    EXPECT_GE(seen, 5);
    app.StopMeasurement();
  }
}

// ---- The main window's own controls and the display's views ---------------------------------------

std::unique_ptr<CWaferConfig> Sensors(int count) {
  auto config = std::make_unique<CWaferConfig>();
  std::vector<CSensorConfig> sensors(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) sensors[size_t(i)].SetName(platform::Widen("T" + std::to_string(i + 1)).c_str());
  config->SetSensors(count, sensors.data());
  return config;
}

TEST(ScreenFitMainWindow, ModuleValuesStayClearOfTheirLabelsAndOnTheScreen) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    AppWithCard env(screen.spec);
    COrvalisCeApp& app = *env.app;
    app.makerValue->setText(QStringLiteral("Acme Litho"));
    app.offsetValue->setText(QStringLiteral("-12.50"));
    app.setpointValue->setText(QStringLiteral("165.00"));
    const std::pair<QLabel*, QLabel*> pairs[] = {{app.makerLabel, app.makerValue},
                                                 {app.modelLabel, app.modelValue},
                                                 {app.processLabel, app.processValue},
                                                 {app.offsetLabel, app.offsetValue},
                                                 {app.setpointLabel, app.setpointValue}};
    for (auto [label, value] : pairs) {
      label->show();
      value->show();
      const std::string name = value->objectName().toStdString();
      // Inside the window; the value not under its label nor under the next one.
      EXPECT_TRUE(app.mainWindow()->rect().contains(value->geometry())) << name;
      EXPECT_TRUE(app.mainWindow()->rect().contains(label->geometry())) << name;
      for (auto [otherLabel, otherValue] : pairs) {
        (void)otherValue;
        if (otherLabel->y() == value->y()) {
          EXPECT_FALSE(otherLabel->geometry().intersects(value->geometry())) << name;
        }
      }
      // The label's text ends inside its box; the value's starts apart from it and ends inside its own.
      const QFontMetrics labelFm(label->font()), valueFm(value->font());
      EXPECT_LE(labelFm.horizontalAdvance(label->text()), label->width()) << name;
      EXPECT_GE(value->indent(), 2 * screen.scale) << name;
      EXPECT_LE(value->indent() + valueFm.horizontalAdvance(value->text()), value->width()) << name;
    }
  }
}

TEST(ScreenFitMainWindow, EveryControlAndDropDownListTakesTheScreensScale) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    AppWithCard env(screen.spec);
    COrvalisCeApp& app = *env.app;
    const int s = screen.scale;
    // The log-on screen, then the selection screen, then the test set-up with its two check boxes
    // ticked and not.
    CheckSizes(*app.mainWindow(), s, "log-on");
    app.usersCombo->hide();
    app.ShowSelectionControls(1);
    CheckSizes(*app.mainWindow(), s, "selection");
    app.ShowSelectionControls(0);
    for (QWidget* w : std::initializer_list<QWidget*>{app.startTestButton, app.cancelTestButton, app.logTestDataCheck,
                                                      app.logSettlingDataCheck, app.testStartComment, app.testSummary})
      w->show();
    CheckSizes(*app.mainWindow(), s, "test set-up");
    app.logTestDataCheck->setChecked(true);
    CheckSizes(*app.mainWindow(), s, "test set-up, logging");
    SaveArtefact(Grab(*app.mainWindow()), std::string("screen_fit_set_up_") + screen.spec + ".png");
    // A drop-down list in the window's font, its rows as tall as their text.
    app.ShowTestSetup(0);
    app.usersCombo->show();
    app.usersCombo->showPopup();
    QAbstractItemView* list = app.usersCombo->view();
    ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }));
    EXPECT_GE(QFontInfo(list->font()).pixelSize(), NormalPixels(s));
    ASSERT_GT(app.usersCombo->count(), 0);
    EXPECT_GE(list->visualRect(list->model()->index(0, 0)).height(), QFontMetrics(list->font()).height());
    CheckSizes(*list->window(), s, "users list");
    app.usersCombo->hidePopup();
  }
}

TEST(ScreenFitMainWindow, MapLabelsStayInsideTheMapAtTheWafersEdge) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    measuretest::SilentHost silent;
    AppWithCard env(screen.spec);
    COrvalisCeApp& app = *env.app;
    CDataDisplay& display = *app.dataDisplay;
    // A round wafer with sensors on its rim all round and pairs close together at the right, where
    // the widest texts meet the edge.
    constexpr int kCount = 24;
    auto config = std::make_unique<CWaferConfig>();
    std::vector<CSensorConfig> sensors(kCount);
    for (int i = 0; i < kCount; ++i) {
      sensors[size_t(i)].SetName(platform::Widen("TC" + std::to_string(i + 1)).c_str());
      const bool pair = i >= 16;
      sensors[size_t(i)].SetTheta(pair ? -20.0 + 5.0 * (i - 16) : 22.5 * i);
      korafile::config::SetRadius(sensors[size_t(i)], pair ? (i % 2 ? 95.0 : 75.0) : 100.0);
    }
    config->SetSensors(kCount, sensors.data());
    config->SetStyle(WAFERSTYLE_ROUND);
    config->SetRadiusOrX(100.0);
    std::vector<float> values(kCount);
    for (int i = 0; i < kCount; ++i) values[size_t(i)] = 178.8f + 0.1f * float(i);
    ASSERT_NE(measuretest::StartStagedMeasurement(app, silent), nullptr);
    display.SetViewMode(kViewMap);
    display.SetPrecision(3);
    app.DisplaySetWaferConfig(config.get());
    app.DisplaySetScanData(kCount, values.data(), CStatsSnapshot{}, 1000);
    app.DisplaySetMeasuring(1);
    for (uint32_t mode : {0u, 1u}) {
      display.SetMapMode(mode);
      app.mainWindow()->PaintNow();
      const GdiRect r = display.rect();
      const QRect map(r.left, r.top, std::min(r.Width(), app.clientWidth), r.Height());
      for (int i = 0; i < kCount; ++i) {
        const GdiRect hit = display.mapView().HitRect(i);
        EXPECT_TRUE(map.contains(QRect(QPoint(hit.left, hit.top), QPoint(hit.right, hit.bottom))))
            << "label " << i << " mode " << mode << " at " << hit.left << "," << hit.top << " " << hit.right << ","
            << hit.bottom;
      }
    }
    SaveArtefact(Grab(*app.mainWindow()), std::string("screen_fit_map_") + screen.spec + ".png");
    app.DisplaySetMeasuring(0);
    app.StopMeasurement();
  }
}

TEST(ScreenFitMainWindow, TheListScrollsToEveryChannel) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    measuretest::SilentHost silent;
    AppWithCard env(screen.spec);
    COrvalisCeApp& app = *env.app;
    CDataDisplay& display = *app.dataDisplay;
    const auto config = Sensors(34);
    std::vector<float> values(34);
    for (int i = 0; i < 34; ++i) values[size_t(i)] = 20.0f + float(i);
    ASSERT_NE(measuretest::StartStagedMeasurement(app, silent), nullptr);
    display.SetViewMode(kViewList);
    app.DisplaySetWaferConfig(config.get());
    app.DisplaySetScanData(34, values.data(), CStatsSnapshot{}, 1000);
    app.DisplaySetMeasuring(1);
    QScrollBar* bar = display.listScrollBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    const GdiRect r = display.rect();
    const int s = screen.scale, shown = ListRowsShown(r, s);
    EXPECT_TRUE(r.ToQRect().contains(bar->geometry()));
    EXPECT_EQ(bar->maximum(), 34 - shown);
    // The last shown row's rule lies inside the display: no cut row.
    EXPECT_LT(ListRowPlacement(r, s, shown - 1).ruleY, r.bottom);
    // At the end of the scroll the last channel is the last row, and a tap on it finds it.
    bar->setValue(bar->maximum());
    const ListRowPlace last = ListRowPlacement(r, s, shown - 1);
    EXPECT_EQ(display.HitTestChannel(r.left + 10, last.textTop + 2), 33);
    EXPECT_EQ(display.HitTestChannel(r.left + 10, ListRowPlacement(r, s, 0).textTop + 2), 34 - shown);
    // Another view hides the bar; the list brings it back.
    display.SetViewMode(kViewChart);
    EXPECT_FALSE(bar->isVisible());
    display.SetViewMode(kViewList);
    EXPECT_TRUE(bar->isVisible());
    app.DisplaySetMeasuring(0);
    EXPECT_FALSE(bar->isVisible());
    app.StopMeasurement();
  }
}

TEST(ScreenFitMainWindow, TheChartsLowerLabelsLieAboveTheReadoutBar) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    measuretest::SilentHost silent;
    AppWithCard env(screen.spec);
    COrvalisCeApp& app = *env.app;
    CDataDisplay& display = *app.dataDisplay;
    const auto config = Sensors(4);
    std::vector<float> values{20.0f, 21.0f, 22.0f, 23.0f};
    ASSERT_NE(measuretest::StartStagedMeasurement(app, silent), nullptr);
    display.SetViewMode(kViewChart);
    app.DisplaySetWaferConfig(config.get());
    for (uint32_t ms = 0; ms <= 5000; ms += 500) app.DisplaySetScanData(4, values.data(), CStatsSnapshot{}, ms);
    app.DisplaySetMeasuring(1);
    // Fixed limits: the limit labels show whatever the history holds.
    display.SetYLimits(0, 30.0, 10.0);
    app.DisplaySetScanData(4, values.data(), CStatsSnapshot{}, 5000);
    // Nothing of the log-on state over the display.
    app.usersCombo->hide();
    QLabel* bar = app.displayStatusBar;
    ASSERT_TRUE(bar->isVisible());
    app.mainWindow()->PaintNow();
    const QImage shot = Grab(*app.mainWindow());
    // "min: ..." at the right and "et: -..." at the left, white on black, just above the bar.
    const int s = screen.scale;
    const int band = QFontMetrics(CreateTahomaFont(nullptr, 9, true)).height() + 2 * s;
    const QRect above(0, bar->geometry().top() - band, display.rect().Width(), band);
    EXPECT_TRUE(HasColour(shot, QRect(above.left(), above.top(), 60 * s, above.height()), qRgb(255, 255, 255), 40));
    EXPECT_TRUE(HasColour(shot, QRect(above.right() - 100 * s, above.top(), 100 * s, above.height()), qRgb(255, 255, 255), 40));
    // The plot's lowest tap zone (the minimum label) ends above the bar too.
    EXPECT_EQ(display.HitTestChart(display.rect().right - 5, bar->geometry().top() + 2), -1);
    EXPECT_EQ(display.HitTestChart(display.rect().right - 5, bar->geometry().top() - 5), 1);
    SaveArtefact(shot, std::string("screen_fit_chart_") + screen.spec + ".png");
    app.DisplaySetMeasuring(0);
    app.StopMeasurement();
  }
}

// ---- The datalog viewer ----------------------------------------------------------------------------

TEST(ScreenFitViewer, TheListPagesTimeHeadingSitsAboveItsRule) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    AppWithCard env(screen.spec);
    const int s = screen.scale;
    const auto log = env.card() / "Orvalis" / "Logs" / "run.log";
    WriteTestLog(log, TestLog{});
    CDatalogViewer viewer(env.app->mainWindow(), 240 * s, 320 * s, env.app->storageCard);
    viewer.show();
    ASSERT_TRUE(viewer.OpenPath(platform::Widen("\\Storage Card\\Orvalis\\Logs\\run.log")));
    CheckWindow(viewer, ScreenRect(*env.app), "viewer");
    viewer.SelectPage(viewer::kListPage);
    viewer.Snapshot();
    const QImage page = Grab(*viewer.pageWidget());
    // The first rule's row holds the grey rule and the background between its dashes alone, no
    // pixel of the heading's white text.
    const QRect rule(0, 15 * s - 1, 120 * s, 1);
    EXPECT_EQ(CountColour(page, rule, qRgb(255, 255, 255), 16), 0);
    EXPECT_TRUE(HasColour(page, QRect(60 * s, 0, 60 * s, 15 * s - 1), qRgb(255, 255, 255), 16));
    SaveArtefact(page, std::string("screen_fit_viewer_list_") + screen.spec + ".png");
  }
}

TEST(ScreenFitViewer, EveryPageAndMenuTakesTheScreensScale) {
  for (const Screen& screen : kScreens) {
    SCOPED_TRACE(screen.spec);
    AppWithCard env(screen.spec);
    const int s = screen.scale;
    WriteTestLog(env.card() / "Orvalis" / "Logs" / "run.log", TestLog{});
    CDatalogViewer viewer(env.app->mainWindow(), 240 * s, 320 * s, env.app->storageCard);
    viewer.show();
    ASSERT_TRUE(viewer.OpenPath(platform::Widen("\\Storage Card\\Orvalis\\Logs\\run.log")));
    const char* names[] = {"map", "list", "chart", "table", "info"};
    for (int page = 0; page < viewer::kPageCount; ++page) {
      viewer.SelectPage(page);
      QCoreApplication::processEvents();
      CheckWindow(viewer, ScreenRect(*env.app), std::string("viewer ") + names[page]);
    }
    // The Open button's picture grows with the screen like the texts beside it.
    EXPECT_GE(viewer.menuButton(viewer::kCmdOpen)->iconSize().height(), 16 * s);
    // Each menu as it drops from its button (Zoom on the chart page, where it is enabled).
    const std::pair<int, QMenu* (CDatalogViewer::*)() const> menus[] = {
        {viewer::kCmdFileMenu, &CDatalogViewer::fileMenu},
        {viewer::kCmdEditMenu, &CDatalogViewer::editMenu},
        {viewer::kCmdZoomMenu, &CDatalogViewer::zoomMenu},
        {viewer::kCmdDisplayMenu, &CDatalogViewer::displayMenu}};
    viewer.SelectPage(viewer::kChartPage);
    for (const auto& [command, menuOf] : menus) {
      viewer.OnCommand(command);
      QMenu* menu = (viewer.*menuOf)();
      ASSERT_NE(menu, nullptr);
      ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
      const std::string what = "viewer menu " + std::to_string(command);
      CheckWindow(*menu, ScreenRect(*env.app), what);
      CheckMenuSizes(*menu, s, what);
      menu->close();
      ASSERT_TRUE(WaitUntil([&] { return !menu->isVisible(); }));
    }
  }
}

}  // namespace

}  // namespace screen_fit_test
