// How the measurement engine reaches the main window: an interface the window implements (no
// window-system code in the engine), and the engine's own end of it, which makes every call that
// waits for the window cancellable.
//
// Posted messages are queued in order and never block. Everything that waits for the window (sent
// messages, message boxes, the configuration selector) is handed over with a HostReply: the host
// queues the work for its own thread and returns at once; when the work is done it calls
// HostReply::Complete. The engine waits on the reply, and gives up on it when the measurement is
// stopped or the executive destroyed; a host that has not begun the work by then sees
// HostReply::IsCancelled and skips it.
//
// The contract between the executive (kora_exec.h) and the window, which the window relies on:
//  - Who calls. The worker thread makes nearly every call; a few posts come from the thread that
//    calls the executive's operations (WM_KORA_STOPPED from Stop when no worker runs, the datalog's
//    failures from OpenDatalog). Every call of the host only queues: it never waits for the window
//    and never calls back into the executive.
//  - Order. Posts, sends, message boxes and the selector reach the window in the order the worker
//    made them: the host keeps them in one queue. A WM_KORA_NEW_SCAN is never handled before the
//    WM_KORA_STARTING_SCANS posted ahead of it, nor a sent WM_KORA_PORT_OPENED before the
//    WM_KORA_CONNECT_BEGIN.
//  - While a send waits, the window may call the executive's operations on its own thread (read the
//    snapshot, open the datalog); the worker holds none of its locks across the wait. The window
//    may also give up on a reply itself (HostReply::Cancel): the engine then goes on as if the
//    measurement's window had not answered (a cancelled calibration prompt cancels the run).
//  - Lifetime. The host outlives the executive: calls can come until the executive's destructor
//    has returned, and none after it. Messages still queued then reach the window after it has
//    deleted the executive, and the window ignores them.
//  - The end. After Stop, WM_KORA_STOPPED is the last message of the executive and comes exactly
//    once. Deleting an executive whose worker has not ended (it measures, or idles after its run)
//    makes the worker post WM_KORA_STOPPED before the destructor returns; deleting one whose worker
//    ended by itself after a failure, or after WM_KORA_STOPPED was heard, posts nothing.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace engine {

// The outcome of a call that waited for the window.
struct HostAnswer {
  bool cancelled = false;  // the engine gave up on the call (stop or destruction); value is 0
  int64_t value = 0;       // the window's result
  std::u16string text;     // a text result (the selector's chosen path)
};

// One call that waits for the window, shared by the engine and the host.
class HostReply {
 public:
  HostReply() = default;
  HostReply(const HostReply&) = delete;
  HostReply& operator=(const HostReply&) = delete;

  // The host: the call has been handled. Any thread; only the first Complete or Cancel counts.
  void Complete(int64_t value, std::u16string text = {});
  // True once the engine has given up on the call: the host should not handle it any more.
  bool IsCancelled() const;

  // The engine: gives up on the call (wakes Wait).
  void Cancel();
  // The engine: waits until the call is completed or cancelled.
  HostAnswer Wait();
  // The engine: makes a finished reply pending again for its next call, keeping the storage of its
  // text. Only for a reply nobody else holds any more.
  void Rearm();

 private:
  enum class State { Pending, Done, Cancelled };
  mutable std::mutex m_;
  std::condition_variable cv_;
  State state_ = State::Pending;
  int64_t value_ = 0;
  std::u16string text_;
};

// Message-box buttons and flags, and the buttons' results.
inline constexpr uint32_t kMessageBoxOk = 0x0;
inline constexpr uint32_t kMessageBoxYesNo = 0x4;
inline constexpr uint32_t kMessageBoxIconExclamation = 0x30;
inline constexpr uint32_t kMessageBoxSetForeground = 0x10000;
inline constexpr uint32_t kMessageBoxTopMost = 0x40000;
inline constexpr int64_t kIdOk = 1;
inline constexpr int64_t kIdCancel = 2;
inline constexpr int64_t kIdYes = 6;
inline constexpr int64_t kIdNo = 7;

// The shell's full-screen function, which the file chooser calls to hide the shell's bars again
// after it closes. The engine only hands it on.
using FullScreenFn = std::function<void()>;

// The file chooser for a configuration: category (2, sensor configurations), title, the shell's
// full-screen function and the storage root whose folders are listed.
struct FileSelectorRequest {
  uint32_t category = 2;
  std::u16string title;
  std::u16string storageRoot;
  FullScreenFn fullScreen;
};

// What the main window offers the engine.
class EngineHost {
 public:
  virtual ~EngineHost() = default;

  // Queues a message for the main window; any thread; in order; never blocks.
  virtual void Post(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
  // A sent message: the window handles it on its thread and completes `reply` with its result.
  // Must not wait for the handling.
  virtual void Send(uint32_t message, uint64_t wParam, int64_t lParam, std::shared_ptr<HostReply> reply) = 0;
  // A message box over the main window; completes `reply` with the button (kIdOk, kIdYes, kIdNo).
  virtual void ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                              std::shared_ptr<HostReply> reply) = 0;
  // The modal file chooser; completes `reply` with 0 and the chosen full path (a handheld path),
  // or with -1 when the user cancelled.
  virtual void SelectFile(const FileSelectorRequest& request, std::shared_ptr<HostReply> reply) = 0;
  // Plays the named sound resource asynchronously (looped when asked); a null or empty name stops
  // the sound that plays. Never blocks.
  virtual void PlaySound(const char16_t* name, bool loop) = 0;
};

// The engine's end: every call to the host goes through here. After Cancel, the call in progress
// ends at once with `cancelled`, and so does every later waiting call (without reaching the host);
// posts still go through.
class HostChannel {
 public:
  explicit HostChannel(EngineHost* host) : host_(host) {}
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  void Post(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
  HostAnswer Send(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
  HostAnswer MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags);
  HostAnswer SelectFile(const FileSelectorRequest& request);
  void PlaySound(const char16_t* name, bool loop);

  // Gives up on the call in progress and on every later one. Any thread.
  void Cancel();
  bool IsCancelled() const;

 private:
  // A reply for the next call: one of the last two again when the host has let go of it (the
  // window drops its copy just after answering), so that the scans' messages do not allocate;
  // null when cancelled.
  std::shared_ptr<HostReply> Begin();
  HostAnswer Finish(const std::shared_ptr<HostReply>& reply);
  template <typename Start>
  HostAnswer Call(Start&& start) {
    std::shared_ptr<HostReply> reply = Begin();
    if (!reply) return HostAnswer{.cancelled = true, .value = 0, .text = {}};
    // The host only queues the work; a Cancel that comes meanwhile reaches the reply, which the
    // host looks at before it handles the work.
    start(reply);
    return Finish(reply);
  }

  EngineHost* host_;
  mutable std::mutex m_;
  std::shared_ptr<HostReply> pending_;
  std::array<std::shared_ptr<HostReply>, 2> spares_;
  size_t nextSpare_ = 0;
  bool cancelled_ = false;
};

}  // namespace engine
