// Small drawing, message-box and input-panel helpers shared by the handheld program's windows, and
// the handheld screen that they lay themselves out on. All of them run on the GUI thread.
#pragma once
#include <QFont>
#include <QPoint>
#include <QSize>
#include <cstdint>

class QPainter;
class QWidget;

// Screen scale of the handheld: 1 on a screen narrower than 301 pixels, else 2. Every layout size
// of the program is a multiple of it. Set by COrvalisCeApp::InitInstance; 1 before that.
extern int g_screenScale;
int ScaleForScreenWidth(int width);

// The handheld screen that this program shows, in pixels: ORVALIS_SCREEN ("240x320", "480x640";
// any "WxH" from 120x160 to 2000x2000), else 240x320.
QSize HandheldScreenSize();

// Where the handheld screen's top-left corner lies on this machine's desktop: the main window's
// client origin once it exists (dialogs are placed relative to it), else 0,0.
void SetHandheldScreenWidget(QWidget* mainWindow);
QPoint HandheldScreenOrigin();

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

// "Tahoma" at `points` on the handheld screen (96 x scale dots per inch): pixel height
// points x dpi / 72, weight 700 when bold else 400. Tahoma is substituted by DejaVu Sans Condensed
// where it is not installed (InstallFontSubstitutions).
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
