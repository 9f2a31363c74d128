// Small drawing, message-box, control-building and input-panel helpers shared by the handheld
// program's windows and dialogs, and the handheld screen that they lay themselves out on. All of them
// run on the GUI thread.
#pragma once
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The text of a string id (the window's table, then the engine's; app/strings.h).
QString Str(uint32_t id);

// The handheld's multi-line texts hold their lines as CR LF; Qt's edits hold LF alone.
QString EditText(std::u16string_view text);
// The engine's texts may be null: they read as empty.
inline std::u16string Str16(const char16_t* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// ---- Building controls ------------------------------------------------------------------------------
// How the controls of a window look: the screen scale, the fonts and the colours of static and edit
// controls (the main window's and every dialog's, so that all of them look alike).
struct ControlLook {
  int scale = 1;
  QFont font;       // Tahoma 9 point
  QFont boldFont;   // Tahoma 9 point bold
  QFont smallFont;  // Tahoma 8 point
  QColor staticColour = QColor(81, 81, 255);
  QColor editColour = QColor(192, 192, 192);
};

// Fills a widget's background (window, base and button roles) with one colour.
void SetBackground(QWidget* w, const QColor& colour);

// Gives a control its id (the id of the commands it sends), its name (tests and screenshots find it
// by that), its place and whether it shows.
template <class T>
T* Place(T* w, int id, const char* name, QRect rect, bool visible) {
  w->setObjectName(QString::fromLatin1(name));
  w->setProperty("controlId", id);
  w->setGeometry(rect);
  w->setVisible(visible);
  return w;
}
// The id that Place gave a control.
int ControlId(const QWidget* w);

// A sunken status bar with its text indented, on the edit colour.
QLabel* MakeStatusBar(QWidget* parent, const QString& text, const ControlLook& look);
// A push button that never becomes the default button.
QPushButton* MakeButton(QWidget* parent, const QString& text);
// An automatic check box in the small font on the static colour.
QCheckBox* MakeCheck(QWidget* parent, const QString& text, const ControlLook& look);
// A drop-down list: the closed box as high as a button (20 x scale), its list reaching `listHeight`.
QComboBox* MakeDropDownList(QWidget* parent, int listHeight, const ControlLook& look);
inline constexpr int kClosedComboHeight = 20;  // times the scale
// A static text, left- or right-aligned, in the bold font when asked, on the static colour.
QLabel* MakeStatic(QWidget* parent, const QString& text, bool right, bool bold, const ControlLook& look);
// A multi-line edit with a vertical scroll bar, wrapped, right-aligned when asked, on the edit colour.
QPlainTextEdit* MakeMultiLineEdit(QWidget* parent, bool right, const ControlLook& look);

// Screen scale of the handheld: 1 on a screen narrower than 301 pixels, else 2. Every layout size
// of the program is a multiple of it. Set by COrvalisCeApp::InitInstance; 1 before that.
extern int g_screenScale;
int ScaleForScreenWidth(int width);

// The handheld screen that this program shows, in pixels: ORVALIS_SCREEN ("240x320", "480x640";
// any "WxH" from 120x160 to 2000x2000), else 240x320.
QSize HandheldScreenSize();

// Where the handheld screen's top-left corner lies on this machine's desktop: the main window's
// client origin once it exists (dialogs are placed relative to it), else 0,0. While the main window
// exists, message boxes keep within its screen and use the handheld's font.
void SetHandheldScreenWidget(QWidget* mainWindow);
QPoint HandheldScreenOrigin();
// The handheld screen on this machine's desktop: the main window's client area once it exists, else
// 240 x 320 times the scale at the origin.
QRect HandheldScreenRect();
// Moves a window (a menu, a pop-up) by the least distance that puts it inside the handheld screen;
// one larger than the screen keeps its top-left corner on the screen.
void KeepInsideHandheldScreen(QWidget* window);

// Keeps a menu, whenever it opens, inside the handheld screen (KeepInsideHandheldScreen).
void KeepMenuOnHandheldScreen(QMenu* menu);

// A modal box over `window` with `text`, or the string of `stringId` when text is null; captioned
// with the product name (string 49), an OK button and the exclamation icon, brought to the front.
void ShowMessage(QWidget* window, uint32_t stringId, const char16_t* text);

// Draws text at x - width (mode 0, right-aligned), x - width / 2 (mode 1, centred) or x (mode 2,
// left); y is its top, or its bottom when `bottom` is set. Null text draws nothing.
void DrawTextAligned(QPainter& dc, const char16_t* text, int x, int y, int mode, bool bottom);

// Draws a number with a printf format (null: "%0.3lf", always with '.' as the decimal point). A NaN
// or a magnitude of 1e11 or more draws `fallback` instead, or string 118 "Value out of range" when
// fallback is null.
void DrawNumber(QPainter& dc, double value, int x, int y, const char16_t* fallback, const char* format, int mode,
                bool bottom);
// The text DrawNumber draws.
std::u16string NumberText(double value, const char16_t* fallback, const char* format);

// "Tahoma" at `points` on the handheld screen (96 x scale dots per inch): pixel height
// points x dpi / 72, weight 700 when bold else 400. Tahoma is substituted by DejaVu Sans Condensed
// where it is not installed (InstallFontSubstitutions). Sizes: ui::points in ui/fonts.h.
QFont CreateTahomaFont(QWidget* window, int points, bool bold);
// Asks for the substitution once, before the first font is made.
void InstallFontSubstitutions();
// Dots per inch of the handheld screen at the current scale.
int HandheldDpi();

// Moves a window to the middle of the handheld screen (240 x 320 times the scale), or to its top
// when it is taller than the screen.
void CenterDialog(QWidget* window);

// The input panel of the handheld: which input method is current (the keyboard, the letter
// recognizer, or another one) and whether the panel shows. Showing it goes to the platform's input
// method of this desktop.
int IsKeyboardInputMethod();
// 1 selects the keyboard, 0 the letter recognizer.
void SetInputMethod(int keyboard);
// Show: select the keyboard when neither of the two is current, then show the panel. Hide: hide it
// when it shows.
void ShowInputPanel(int show);
bool IsInputPanelShown();
// The input panel's area on the handheld screen while it shows: the main window places the panel
// with its bottom edge at y = 340 (times the screen scale here), 80 pixels high (times the scale).
QRect InputPanelArea();
