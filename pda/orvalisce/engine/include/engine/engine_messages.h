// The messages the measurement engine's worker gives the main window, numbered in the window's user
// range (0x400 + n). Most are posted (queued, the worker goes on at once); a few are sent (the
// worker waits until the window has handled them and takes its answer). wParam and lParam are 0
// unless a message says otherwise.
#pragma once
#include <cstdint>

namespace engine {

inline constexpr uint32_t kWmUser = 0x0400;

// How the worker hands a message to the window.
enum class Delivery { Post, Send };

}  // namespace engine

inline constexpr uint32_t WM_KORA_CONNECT_BEGIN = engine::kWmUser + 0;         // post: attaching starts
inline constexpr uint32_t WM_KORA_RESET_BEGIN = engine::kWmUser + 1;           // post: before the module reset
inline constexpr uint32_t WM_KORA_INITIALIZING = engine::kWmUser + 2;          // post: before the identification
inline constexpr uint32_t WM_KORA_CHECKING_SENSORS = engine::kWmUser + 3;      // post: before the sensor-ID poll
inline constexpr uint32_t WM_KORA_CALIBRATING = engine::kWmUser + 4;           // post: before the module calibrates
inline constexpr uint32_t WM_KORA_STARTING_SCANS = engine::kWmUser + 5;        // post: before scanning starts
inline constexpr uint32_t WM_KORA_NEW_SCAN = engine::kWmUser + 6;              // send: a new snapshot is ready
inline constexpr uint32_t WM_KORA_STOPPED = engine::kWmUser + 7;               // post: the session ended after Stop
inline constexpr uint32_t WM_KORA_ERROR = engine::kWmUser + 8;                 // post: lParam = error code
inline constexpr uint32_t WM_KORA_THREAD_FAILED = engine::kWmUser + 10;        // post: lParam = system error
inline constexpr uint32_t WM_KORA_CONFIG_FILE_MISSING = engine::kWmUser + 11;  // post: wParam = last error
inline constexpr uint32_t WM_KORA_CONFIG_INVALID = engine::kWmUser + 12;       // post
inline constexpr uint32_t WM_KORA_OHM_CAL_FILE_ERROR = engine::kWmUser + 17;   // post: lParam = error code
inline constexpr uint32_t WM_KORA_VOLT_CAL_FILE_ERROR = engine::kWmUser + 18;  // post: lParam = error code
inline constexpr uint32_t WM_KORA_ADAPTER_CAL_FILE_ERROR = engine::kWmUser + 19;  // post: lParam = error code
inline constexpr uint32_t WM_KORA_TEST_AVERAGING = engine::kWmUser + 20;       // post: a test has settled
inline constexpr uint32_t WM_KORA_TEST_DONE = engine::kWmUser + 21;            // post: settling + averaging passed
inline constexpr uint32_t WM_KORA_DATALOG_CREATE_FAILED = engine::kWmUser + 22;  // post
inline constexpr uint32_t WM_KORA_TIMED_DONE = engine::kWmUser + 25;           // post: the duration has passed
inline constexpr uint32_t WM_KORA_CALCHECK_STARTED = engine::kWmUser + 26;     // post
inline constexpr uint32_t WM_KORA_CALCHECK_DONE = engine::kWmUser + 27;        // post
inline constexpr uint32_t WM_KORA_CALIBRATION_STARTED = engine::kWmUser + 28;  // post
inline constexpr uint32_t WM_KORA_CALIBRATION_DONE = engine::kWmUser + 29;     // post
inline constexpr uint32_t WM_KORA_START_LOGGING = engine::kWmUser + 32;        // send: the window opens the datalog
inline constexpr uint32_t WM_KORA_ASK_CALIBRATE = engine::kWmUser + 33;        // send: wParam = calibration exists;
                                                                               // answer 0 calibrate, 1 check, 2 cancel
inline constexpr uint32_t WM_KORA_IDENTIFIED = engine::kWmUser + 37;           // post: attached and identified
inline constexpr uint32_t WM_KORA_DATALOG_WRITE_ERROR = engine::kWmUser + 38;  // post: lParam = error code
inline constexpr uint32_t WM_KORA_VOLT_CAL_EXPIRED = engine::kWmUser + 39;     // post: lParam = 0x30000038
inline constexpr uint32_t WM_KORA_OHM_CAL_EXPIRED = engine::kWmUser + 40;      // post: lParam = 0x30000038
inline constexpr uint32_t WM_KORA_ADAPTER_CAL_EXPIRED = engine::kWmUser + 41;  // post: lParam = 0x30000038
inline constexpr uint32_t WM_KORA_DATALOG_HEADER_FAILED = engine::kWmUser + 42;  // post
inline constexpr uint32_t WM_KORA_PORT_OPENED = engine::kWmUser + 45;          // send: after the port open attempt
inline constexpr uint32_t WM_KORA_PORT_OPENING = engine::kWmUser + 46;         // send: before the port is opened
inline constexpr uint32_t WM_KORA_CONNECT_END = engine::kWmUser + 47;          // post: the attachment ended

namespace engine {

// Answers of WM_KORA_ASK_CALIBRATE.
inline constexpr int64_t kAskCalibrateFull = 0;
inline constexpr int64_t kAskCalibrateCheck = 1;
inline constexpr int64_t kAskCalibrateCancel = 2;

// True for the numbers the engine gives the window (the others of the range are the window's own).
bool IsEngineMessage(uint32_t message);
// How the engine delivers one of its messages (Post for a number that is not an engine message).
Delivery EngineMessageDelivery(uint32_t message);
// The message's name as in this header ("WM_KORA_NEW_SCAN"), or null; for logs and test output.
const char* EngineMessageName(uint32_t message);

}  // namespace engine
