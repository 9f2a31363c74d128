/*
 * Builds, places and paints the handheld's user interface with Qt, on a screen of 240 by 320
 * enlarged by g_screenScale. The Make functions take colours, fonts and scale from a ControlLook
 * and hand back a widget that belongs to the given parent. Placement rests on one shared widget
 * set through SetHandheldScreenWidget: menus, dialogs and message boxes are positioned from where
 * it is now. Without it the screen starts at the desktop's origin. The input panel keeps its own
 * state, apart from the widgets.
 */
#include "app/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/strings.h"
#include "platform/text.h"
#include "ui/dialog_service.h"
#include "ui/fonts.h"

int g_screenScale = 1;

// The view's size is passed on, so the text needs no terminating null. Only the pair "\r\n"
// becomes "\n"; a lone "\r" stays.
QString EditText(std::u16string_view text) {
  QString q = QString::fromUtf16(text.data(), qsizetype(text.size()));
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return q;
}

QString Str(uint32_t id) { return AppText(id); }

// Widget classes paint their background from different palette roles, so all three get the colour.
void SetBackground(QWidget* w, const QColor& colour) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  pal.setColor(QPalette::Base, colour);
  pal.setColor(QPalette::Button, colour);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// A widget without the property gives an invalid QVariant, which converts to 0, so 0 stands for
// both no id and no widget.
int ControlId(const QWidget* w) { return w != nullptr ? w->property("controlId").toInt() : 0; }

QLabel* MakeStatusBar(QWidget* parent, const QString& text, const ControlLook& look) {
  auto* bar = new QLabel(text, parent);
  bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  bar->setIndent(2 * look.scale);
  bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetBackground(bar, look.editColour);
  return bar;
}

QPushButton* MakeButton(QWidget* parent, const QString& text) {
  auto* b = new QPushButton(text, parent);
  // In a QDialog a push button is auto-default unless told otherwise, and Enter could then press
  // it.
  b->setAutoDefault(false);
  return b;
}

QCheckBox* MakeCheck(QWidget* parent, const QString& text, const ControlLook& look) {
  auto* c = new QCheckBox(text, parent);
  c->setFont(look.smallFont);
  SetBackground(c, look.staticColour);
  return c;
}

QComboBox* MakeDropDownList(QWidget* parent, int listHeight, const ControlLook& look) {
  auto* c = new QComboBox(parent);
  c->setEditable(false);
  const int item = QFontMetrics(look.font).height() + 2 * look.scale;
  // listHeight covers the closed combo as well as its open list, so the closed part is taken off
  // before dividing by the row height. At least one row stays visible, however small the height
  // given.
  c->setMaxVisibleItems(std::max(1, (listHeight - kClosedComboHeight * look.scale) / item));
  c->setProperty("listHeight", listHeight);
  return c;
}

QLabel* MakeStatic(QWidget* parent, const QString& text, bool right, bool bold, const ControlLook& look) {
  auto* l = new QLabel(text, parent);
  l->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  if (bold) l->setFont(look.boldFont);
  SetBackground(l, look.staticColour);
  return l;
}

QPlainTextEdit* MakeMultiLineEdit(QWidget* parent, bool right, const ControlLook& look) {
  auto* e = new QPlainTextEdit(parent);
  e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  if (right) {
    // defaultTextOption returns a copy, so the changed option has to be set back on the document.
    QTextOption option = e->document()->defaultTextOption();
    option.setAlignment(Qt::AlignRight);
    e->document()->setDefaultTextOption(option);
  }
  SetBackground(e, look.editColour);
  // The viewport and the scroll bar are widgets of their own and are coloured separately from the
  // edit.
  SetBackground(e->viewport(), look.editColour);
  SetBackground(e->verticalScrollBar(), look.editColour);
  return e;
}

// Widths up to 300 give 1 and wider ones 2: 240 gives 1, 480 gives 2.
int ScaleForScreenWidth(int width) { return width < 301 ? 1 : 2; }

// Reads a size such as "480x640" from the environment. Both numbers must be there with nothing
// after the second, so "480x640px" falls back to 240 by 320, as does a size out of range.
QSize HandheldScreenSize() {
  const QSize fallback(240, 320);
  const char* env = std::getenv("ORVALIS_SCREEN");
  if (env == nullptr || *env == 0) return fallback;
  char* end = nullptr;
  long w = std::strtol(env, &end, 10);
  if (end == env || (*end != 'x' && *end != 'X')) return fallback;
  const char* second = end + 1;
  long h = std::strtol(second, &end, 10);
  if (end == second || *end != 0) return fallback;
  // The range is checked while the values are still long, so the casts to int below cannot
  // overflow.
  if (w < 120 || h < 160 || w > 2000 || h > 2000) return fallback;
  return QSize(int(w), int(h));
}

namespace {
// QPointer turns null by itself when the widget is destroyed, which sends the functions below to
// their fallbacks instead of a dangling pointer.
QPointer<QWidget> g_screenWidget;

QString FromWide(const char16_t* text) { return text ? QString::fromUtf16(text) : QString(); }
}  // namespace

void SetHandheldScreenWidget(QWidget* mainWindow) {
  g_screenWidget = mainWindow;
  if (mainWindow == nullptr) {
    ui::SetBoxScreen(nullptr);
    return;
  }
  // The lambda captures nothing and works out the rectangle and font when called, so a box follows
  // a window that has moved or been resized since.
  ui::SetBoxScreen([] { return ui::BoxScreen{HandheldScreenRect(), CreateTahomaFont(nullptr, ui::points::kNormal, false)}; });
}

QPoint HandheldScreenOrigin() {
  if (g_screenWidget) return g_screenWidget->mapToGlobal(QPoint(0, 0));
  return QPoint(0, 0);
}

QRect HandheldScreenRect() {
  if (g_screenWidget) return QRect(HandheldScreenOrigin(), g_screenWidget->size());
  return QRect(QPoint(0, 0), QSize(240 * g_screenScale, 320 * g_screenScale));
}

// Clamps the frame to the screen. QRect::right() is left plus width minus 1, hence the + 1: on a
// screen from 0 to 239, a frame 100 wide at 200 moves to 140. The outer max wins when the frame is
// larger than the screen, so its top left corner stays visible.
void KeepInsideHandheldScreen(QWidget* window) {
  if (window == nullptr) return;
  const QRect screen = HandheldScreenRect();
  const QRect frame = window->frameGeometry();
  const int x = std::max(screen.left(), std::min(frame.left(), screen.right() + 1 - frame.width()));
  const int y = std::max(screen.top(), std::min(frame.top(), screen.bottom() + 1 - frame.height()));
  if (x != frame.left() || y != frame.top()) window->move(window->pos() + QPoint(x - frame.left(), y - frame.top()));
}

namespace {
// Qt opens a menu, and a submenu beside its parent, anywhere on this machine's desktop; the
// handheld's menus stay on its screen, a submenu overlapping its parent where there is no room
// beside it.
class KeepOnHandheldScreen : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show) KeepInsideHandheldScreen(static_cast<QWidget*>(watched));
    // Returning false lets the menu go on to handle its own Show event.
    return false;
  }
};
}  // namespace

void KeepMenuOnHandheldScreen(QMenu* menu) {
  // The filter is a child of the menu and is deleted with it. Another call for the same menu would
  // add a second filter.
  if (menu != nullptr) menu->installEventFilter(new KeepOnHandheldScreen(menu));
}

// A non-null text wins and stringId is then ignored, so callers with their own text pass 0 as the
// id.
void ShowMessage(QWidget* window, uint32_t stringId, const char16_t* text) {
  // The string loader shares one buffer, so each text is copied before the next one is loaded.
  const QString body = text ? FromWide(text) : AppText(stringId);
  const QString caption = AppText(49);
  ui::ShowMessageBox(window, body, caption, ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
}

// Mode 0 ends the text at x, mode 1 centres it on x, and other values start it there: for text 30
// wide at x 100, left is 70, 85 or 100. With bottom set, y is the lower edge of the line instead
// of the upper one.
void DrawTextAligned(QPainter& dc, const char16_t* text, int x, int y, int mode, bool bottom) {
  if (text == nullptr) return;
  const QString s = QString::fromUtf16(text);
  const QFontMetrics fm(dc.font());
  const int width = fm.horizontalAdvance(s);
  const int height = fm.height();
  int left = x;
  if (mode == 0) {
    left = x - width;
  } else if (mode == 1) {
    left = x - width / 2;
  }
  const int top = bottom ? y - height : y;
  // drawText takes the baseline, so the ascent is added to the top edge.
  dc.drawText(QPoint(left, top + fm.ascent()), s);
}

// The format must take exactly one double. NaN and magnitudes from 1e11 up, infinities included,
// give the fallback, or string 118 when there is none.
std::u16string NumberText(double value, const char16_t* fallback, const char* format) {
  if (std::isnan(value) || !(std::fabs(value) < 1e11)) return fallback ? std::u16string(fallback) : AppString(118);
  char buffer[128];
  platform::SnprintfC(buffer, sizeof buffer, format ? format : "%0.3lf", value);
  return platform::Widen(buffer);
}

void DrawNumber(QPainter& dc, double value, int x, int y, const char16_t* fallback, const char* format, int mode,
                bool bottom) {
  const std::u16string text = NumberText(value, fallback, format);
  DrawTextAligned(dc, text.c_str(), x, y, mode, bottom);
}

void InstallFontSubstitutions() { ui::InstallFontSubstitutions(); }

int HandheldDpi() { return 96 * g_screenScale; }

QFont CreateTahomaFont(QWidget* /*window*/, int points, bool bold) {
  return ui::MakeFont(QString::fromLatin1(ui::kTahoma), points, HandheldDpi(), bold);
}

// Centres by the widget's own size: 200 by 100 at scale 1 lands at (20, 110) from the screen's
// origin. A dialog taller than the screen starts at its top edge.
void CenterDialog(QWidget* window) {
  if (window == nullptr) return;
  const int s = g_screenScale;
  const QSize size = window->size();
  const int x = (240 * s - size.width()) / 2;
  const int y = size.height() > 320 * s ? 0 : (320 * s - size.height()) / 2;
  QPoint at = HandheldScreenOrigin() + QPoint(x, y);
  // A child widget is moved in its parent's coordinates, so the global point is converted first.
  if (window->parentWidget() != nullptr && !window->isWindow()) at = window->parentWidget()->mapFromGlobal(at);
  // A window is moved by its frame: the frame the desktop adds goes outside the place, so that the
  // dialog's own area is where the handheld puts it.
  if (window->isWindow()) at -= window->geometry().topLeft() - window->frameGeometry().topLeft();
  window->move(at);
}

namespace {
enum class InputMethod { Keyboard, LetterRecognizer, Other };
InputMethod g_inputMethod = InputMethod::Other;
bool g_panelShown = false;

// Null when the application object is absent or is not a GUI one; callers then only keep the state
// flags.
QInputMethod* PlatformInputMethod() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::inputMethod() : nullptr;
}
}  // namespace

int IsKeyboardInputMethod() { return g_inputMethod == InputMethod::Keyboard ? 1 : 0; }

void SetInputMethod(int keyboard) { g_inputMethod = keyboard ? InputMethod::Keyboard : InputMethod::LetterRecognizer; }

void ShowInputPanel(int show) {
  if (show) {
    // Other lasts only until a method is set or the panel is first shown, which settles on the
    // keyboard.
    if (g_inputMethod == InputMethod::Other) g_inputMethod = InputMethod::Keyboard;
    g_panelShown = true;
    if (auto* im = PlatformInputMethod()) im->show();
  } else if (g_panelShown) {
    g_panelShown = false;
    if (auto* im = PlatformInputMethod()) im->hide();
  }
}

bool IsInputPanelShown() { return g_panelShown; }

QRect InputPanelArea() {
  const int s = g_screenScale;
  return QRect(0, 340 * s - 80 * s, 240 * s, 80 * s);
}
