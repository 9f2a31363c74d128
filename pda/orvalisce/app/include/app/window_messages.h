// Message numbers of the handheld program's main window. The program's own messages keep their
// numbers (the user range starting at 0x400) because they also travel between instances of the
// program and from the engine; the platform messages that the window reacts to keep theirs too, so
// that one dispatch (COrvalisCeApp::MainWindowProc) sees every kind in one numbering.
#pragma once
#include <cstdint>

namespace winmsg {
inline constexpr uint32_t kUser = 0x0400;
inline constexpr uint32_t kDestroy = 0x0002;
inline constexpr uint32_t kActivate = 0x0006;
// A control's notice: wParam the control id (low word) and the notice (high word); for the view
// tabs' selection change lParam is the view of the chosen tab.
inline constexpr uint32_t kNotify = 0x004E;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kCommand = 0x0111;
inline constexpr uint32_t kTimer = 0x0113;
inline constexpr uint32_t kLButtonDown = 0x0201;
// Button state change (pushed look on or off) of a button control.
inline constexpr uint32_t kButtonSetState = 0x00F3;
// Notification codes that arrive in the high word of a command's first parameter.
inline constexpr uint32_t kButtonClicked = 0;
inline constexpr uint32_t kComboSelChange = 1;
// Notice of the tab control: the user chose another tab.
inline constexpr uint32_t kTabSelChange = 1;

// First parameter of a command: control id in the low word, notification code in the high word.
constexpr uint64_t CommandParam(uint32_t id, uint32_t code) { return uint64_t((code << 16) | (id & 0xFFFF)); }
constexpr uint64_t NotifyParam(uint32_t id, uint32_t code) { return CommandParam(id, code); }
constexpr uint32_t NotifyControl(uint64_t w) { return uint32_t(w & 0xFFFF); }
constexpr uint32_t NotifyCode(uint64_t w) { return uint32_t((w >> 16) & 0xFFFF); }
// Position of a tap: x in the low word, y in the high word (both signed 16-bit).
constexpr int64_t PointParam(int x, int y) { return int64_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16)); }
constexpr int PointX(int64_t l) { return int16_t(uint16_t(uint32_t(l) & 0xFFFF)); }
constexpr int PointY(int64_t l) { return int16_t(uint16_t(uint32_t(l) >> 16)); }
}  // namespace winmsg

// Between instances: a second start without keyword asks the running one to come to the front.
inline constexpr uint32_t WM_ORVALIS_ACTIVATE = winmsg::kUser + 14;
// "NEWUSERS": reload the user list.
inline constexpr uint32_t WM_ORVALIS_NEW_USERS = winmsg::kUser + 15;
// "NEWSYSTEMS", or the file management after a test definition was deleted: reload systems and tests.
inline constexpr uint32_t WM_ORVALIS_NEW_SYSTEMS = winmsg::kUser + 16;
// Sent by the timed set-up dialog: start the timed measurement with the choices it stored.
inline constexpr uint32_t WM_ORVALIS_START_TIMED = winmsg::kUser + 24;
// The window to itself after a calibration run: take the point and pair or store it.
inline constexpr uint32_t WM_ORVALIS_CAL_POINT = winmsg::kUser + 30;
// Posted by InitInstance to itself: bring the window to the front once the loop runs.
inline constexpr uint32_t WM_ORVALIS_BRING_TO_FRONT = winmsg::kUser + 31;
// Outcomes of a calibration: refused or cancelled; first point stored; file written; failed
// (wParam = the error code).
inline constexpr uint32_t WM_ORVALIS_CAL_CANCELLED = winmsg::kUser + 34;
inline constexpr uint32_t WM_ORVALIS_CAL_FIRST_POINT = winmsg::kUser + 35;
inline constexpr uint32_t WM_ORVALIS_CAL_FILE_UPDATED = winmsg::kUser + 36;
inline constexpr uint32_t WM_ORVALIS_CAL_RETRY = winmsg::kUser + 48;
// The calibration store of a pair has ended on its own thread (lParam = the store's number).
inline constexpr uint32_t WM_ORVALIS_CAL_STORED = winmsg::kUser + 51;
// Sent by the calibration store when the module's record is damaged: the window asks whether a new
// one is to be written (the result is the box's Yes or No).
inline constexpr uint32_t WM_ORVALIS_CAL_RECORD_DAMAGED = winmsg::kUser + 52;
// A storage card was mounted (lParam 1) or removed (lParam 0).
inline constexpr uint32_t WM_ORVALIS_STORAGE_CHANGED = winmsg::kUser + 49;

// Timers of the main window.
inline constexpr uint32_t kHousekeepingTimerId = 11;        // 500 ms: clock, gauge, memory split, battery
inline constexpr uint32_t kHousekeepingTimerMs = 500;
inline constexpr uint32_t kPortOpeningTimerId = 4660;       // 250 ms while the serial port is opened
inline constexpr uint32_t kPortOpeningTimerMs = 250;
