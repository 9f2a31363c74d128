// What the executive's tests run it with: a main window that records every call and answers from a
// script, a clock the test controls, an in-memory module for faults the simulated module cannot
// easily give, and a device root of its own with configuration files and settings.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_host.h"
#include "engine/engine_messages.h"
#include "engine/helpers.h"
#include "engine/kora_exec.h"
#include "engine/module_access.h"
#include "engine/module_api.h"
#include "korafile/config_access.h"
#include "environment_guard.h"
#include "korafile/config_exports.h"
#include "wait_until.h"

namespace exectest {

using Bytes = std::vector<uint8_t>;

// ---- The recording main window ----------------------------------------------------------------------

struct HostCall {
  enum class Kind { Post, Send, MessageBox, SelectFile, Sound };
  Kind kind = Kind::Post;
  uint32_t message = 0;
  // For a file selector this holds the requested category instead of a message parameter.
  uint64_t wParam = 0;
  int64_t lParam = 0;
  std::u16string text;  // message box text, selector title, sound name
  uint32_t flags = 0;   // message box flags
  bool loop = false;    // sound

  HostCall() = default;
  // Fills the message fields; text, flags and loop keep their defaults, so the host methods for
  // boxes, selectors and sounds set those afterwards.
  explicit HostCall(Kind k, uint32_t m = 0, uint64_t w = 0, int64_t l = 0)
      : kind(k), message(m), wParam(w), lParam(l) {}
};

inline const char* KindName(HostCall::Kind k) {
  switch (k) {
    case HostCall::Kind::Post: return "post";
    case HostCall::Kind::Send: return "send";
    case HostCall::Kind::MessageBox: return "box";
    case HostCall::Kind::SelectFile: return "select";
    case HostCall::Kind::Sound: return "sound";
  }
  return "?";
}

// Replaces each UTF-16 unit of 128 or more with '?', so a character stored as a surrogate pair
// gives two question marks. The result is for reading, not for comparing texts.
inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

// Builds one transcript line: the kind, then the message name (or its decimal number when it has
// none) and the non-zero parameters, or the text for the other kinds. A post with wParam 3 and
// lParam 255 ends in " w=3 l=0xFF".
inline std::string Describe(const HostCall& c) {
  std::string s = KindName(c.kind);
  s += ' ';
  if (c.kind == HostCall::Kind::Post || c.kind == HostCall::Kind::Send) {
    const char* name = engine::EngineMessageName(c.message);
    s += name != nullptr ? name : std::to_string(c.message);
    if (c.wParam != 0) s += " w=" + std::to_string(c.wParam);
    if (c.lParam != 0) {
      char buf[32];
      // The cast prints the bits of a negative lParam, so -1 shows as sixteen F digits.
      std::snprintf(buf, sizeof buf, " l=0x%llX", static_cast<unsigned long long>(c.lParam));
      s += buf;
    }
  } else {
    // Long texts are cut to 40 units to keep one call on a short line; an empty text is fine here,
    // since substr at position 0 is valid.
    s += Narrow(c.text.substr(0, 40));
  }
  return s;
}

// Host methods run on the calling threads, record the call first and then ask the matching hook
// for an answer. The lock is held only while the lists are touched, not while a hook runs, so a
// hook may itself use Calls(), Count() or Find(). The hooks are read without the lock and so must
// not be replaced while other threads are calling.
class RecordingHost : public engine::EngineHost {
 public:
  // Set before the executive is made. The answer of a sent message; nullopt keeps the message
  // unanswered (as a window that has not come to it yet).
  std::function<std::optional<int64_t>(uint32_t message, uint64_t wParam)> onSend;
  // Runs after a post is recorded, on the posting thread.
  std::function<void(uint32_t message, uint64_t wParam, int64_t lParam)> onPost;
  // The button of a message box (default OK, or Yes for a question).
  std::function<int64_t(const std::u16string& text, uint32_t flags)> onMessageBox;
  // The chosen path, or nullopt for Cancel.
  std::function<std::optional<std::u16string>(const engine::FileSelectorRequest&)> onSelectFile;

  // Recording comes before the hook, so code inside onPost already finds this post in Calls().
  void Post(uint32_t message, uint64_t wParam, int64_t lParam) override {
    Record(HostCall(HostCall::Kind::Post, message, wParam, lParam));
    if (onPost) onPost(message, wParam, lParam);
  }
  void Send(uint32_t message, uint64_t wParam, int64_t lParam, std::shared_ptr<engine::HostReply> reply) override {
    Record(HostCall(HostCall::Kind::Send, message, wParam, lParam));
    // Without an onSend hook a sent message is answered with 0 at once, so the sender does not
    // wait for the test.
    std::optional<int64_t> answer = int64_t(0);
    if (onSend) answer = onSend(message, wParam);
    if (answer) {
      reply->Complete(*answer);
    } else {
      std::lock_guard<std::mutex> lock(m_);
      // An unanswered reply is kept here so the test can fetch it through Held() and complete it
      // when it likes, or leave it pending to try the sender's timeout and stop paths.
      held_.push_back(std::move(reply));
      // Record() notified before the reply was in the list, so WaitForHeld() needs this second
      // wake-up to see the new size.
      cv_.notify_all();
    }
  }
  // A recorded call has no field for the caption, so captions go to a list of their own, in the
  // order in which the boxes were shown.
  void ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                      std::shared_ptr<engine::HostReply> reply) override {
    HostCall c(HostCall::Kind::MessageBox);
    c.text = text;
    c.flags = flags;
    Record(c);
    {
      std::lock_guard<std::mutex> lock(m_);
      captions_.push_back(caption);
    }
    int64_t button = (flags & engine::kMessageBoxYesNo) != 0 ? engine::kIdYes : engine::kIdOk;
    // The hook replaces the default button completely, and the flags are passed so that it can
    // tell a question from a notice.
    if (onMessageBox) button = onMessageBox(text, flags);
    reply->Complete(button);
  }
  // Completes with 0 and the path for a choice, or with -1 and no path for Cancel. With no hook
  // set the choice stays empty, so the selector counts as cancelled.
  void SelectFile(const engine::FileSelectorRequest& request, std::shared_ptr<engine::HostReply> reply) override {
    HostCall c(HostCall::Kind::SelectFile);
    c.text = request.title;
    c.wParam = request.category;
    Record(c);
    std::optional<std::u16string> chosen;
    if (onSelectFile) chosen = onSelectFile(request);
    if (chosen)
      reply->Complete(0, *chosen);
    else
      reply->Complete(-1);
  }
  void PlaySound(const char16_t* name, bool loop) override {
    HostCall c(HostCall::Kind::Sound);
    // A null name is recorded as empty text, because a string cannot be built from a null pointer.
    c.text = name != nullptr ? name : u"";
    c.loop = loop;
    Record(c);
  }

  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // recording.
  std::vector<HostCall> Calls() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  size_t CallCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_.size();
  }
  std::vector<std::u16string> Captions() const {
    std::lock_guard<std::mutex> lock(m_);
    return captions_;
  }
  // Posts and sends only.
  std::vector<HostCall> Messages() const {
    std::vector<HostCall> out;
    for (const HostCall& c : Calls())
      if (c.kind == HostCall::Kind::Post || c.kind == HostCall::Kind::Send) out.push_back(c);
    return out;
  }
  // Counts posts and sends of the message together; use Steps() where the difference matters.
  size_t Count(uint32_t message) const {
    size_t n = 0;
    for (const HostCall& c : Messages()) n += c.message == message;
    return n;
  }
  // Gives the earliest match as a copy, so its parameters stay readable after more calls arrive.
  std::optional<HostCall> Find(uint32_t message) const {
    for (const HostCall& c : Messages())
      if (c.message == message) return c;
    return std::nullopt;
  }
  // Shares ownership of the replies with the list. Completing one does not take it out, so the
  // size counts replies ever held, not those still pending.
  std::vector<std::shared_ptr<engine::HostReply>> Held() const {
    std::lock_guard<std::mutex> lock(m_);
    return held_;
  }
  // Returns true as soon as the total of held replies reaches count, also when that was so before
  // the call, and false when ms runs out first.
  bool WaitForHeld(size_t count, uint32_t ms) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return held_.size() >= count; });
  }
  // The condition runs with m_ held and gets the live list. It must work on its argument alone:
  // calling Calls(), Count() or another locking method of this host from inside it would deadlock,
  // since the mutex is not recursive.
  bool WaitFor(const std::function<bool(const std::vector<HostCall>&)>& condition, uint32_t ms) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return condition(calls_); });
  }
  // Counts from the start of the recording, not from this call. To wait for a second occurrence
  // pass count 2; with count 1 an old message satisfies the wait at once.
  bool WaitForMessage(uint32_t message, uint32_t ms, size_t count = 1) const {
    return WaitFor(
        [&](const std::vector<HostCall>& calls) {
          size_t n = 0;
          for (const HostCall& c : calls)
            n += (c.kind == HostCall::Kind::Post || c.kind == HostCall::Kind::Send) && c.message == message;
          return n >= count;
        },
        ms);
  }
  std::string Transcript() const {
    std::string s;
    for (const HostCall& c : Calls()) s += Describe(c) + "\n";
    return s;
  }

 private:
  // Appending and notifying under one lock means a waiter in WaitFor() either sees the new call
  // when it checks or is woken by it, so no call is missed.
  void Record(HostCall c) {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }

  // Mutable, together with the condition variable, so that the const readers and waiters can lock.
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<HostCall> calls_;
  std::vector<std::u16string> captions_;
  std::vector<std::shared_ptr<engine::HostReply>> held_;
};

// The messages of a transcript as (kind, message) pairs, sounds left out.
using Step = std::pair<HostCall::Kind, uint32_t>;
// Message boxes and file selectors are left out as well, and the parameters are dropped, so a test
// can compare the bare order of messages with an expected list.
inline std::vector<Step> Steps(const std::vector<HostCall>& calls) {
  std::vector<Step> out;
  for (const HostCall& c : calls)
    if (c.kind == HostCall::Kind::Post || c.kind == HostCall::Kind::Send) out.emplace_back(c.kind, c.message);
  return out;
}
// With S() this keeps expected lists short: {S(a), P(b)} means a was sent and then b was posted.
inline Step P(uint32_t m) { return {HostCall::Kind::Post, m}; }
inline Step S(uint32_t m) { return {HostCall::Kind::Send, m}; }

// ---- A clock the test controls ---------------------------------------------------------------------

// Every sleep advances the clock by its length at once (and lets a millisecond pass for the other
// threads), so the executive's waits of seconds take no time.
class VirtualClock : public engine::EngineClock {
 public:
  uint32_t TickCount() override { return now_.load(); }
  // Returns true when the wake event ended the sleep and false when the time passed, which is how
  // the sleeping code tells a stop request from a timeout.
  bool Sleep(uint32_t ms, platform::Event* wake) override {
    // An event that is already set ends the sleep before the clock moves, so no virtual time is
    // spent on it.
    if (wake != nullptr && wake->IsSet()) return true;
    // The full length is added up front: from the start value 1000, Sleep(5000) makes TickCount()
    // return 6000 after about a millisecond of real time.
    now_ += ms;
    // One real millisecond gives other threads a chance to signal the event. When they do, the
    // result is true although the clock has already moved by the whole length.
    if (wake != nullptr) return wake->Wait(1) == platform::WaitResult::Signaled;
    LetTimePass(1);
    return false;
  }
  // Moves the time on without a sleep, to make a timeout or an age fall due. It does not wake a
  // thread that is inside Sleep().
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  // Atomic because the test and the threads under test use it together. The unsigned count wraps
  // past 32 bits, so intervals have to be taken as unsigned differences.
  std::atomic<uint32_t> now_{1000};
};

// ---- An in-memory module -------------------------------------------------------------------------

constexpr uint32_t kErrAborted = 0x3000000F;
// What a buffered read returns while the configuration gives no scans.
constexpr uint32_t kErrNoData = 0x30000016;
// What the memory object returns for a bus position without a chip and for writing or erasing user
// memory.
constexpr uint32_t kErrNoDevice = 0x31000004;

// Module calls pass through Enter(), which logs the name, blocks if told to, and picks the
// scripted result. On success the getters answer from the configuration, while the setters keep
// copies of their arguments for the test to read back. Everything that changes is guarded by m_;
// the configuration is fixed at construction and read without it.
class FakeModule : public engine::IKoraModule {
 public:
  struct Config {
    uint32_t generation = 3;
    uint32_t deviceType = 4;
    uint32_t acquisitionType = 0;
    uint32_t logicalChannels = 34;
    uint32_t physicalChannels = 34;
    int32_t gainCorrection = 0;
    std::string serial = "KS000042";
    std::string partNumber = "KM-0434-30";
    std::string revision = "A01";
    std::string firmware = "3.21A";
    std::string sensorId;   // role 1
    std::string adapterId;  // role 3
    std::map<uint32_t, Bytes> chips;  // ID-chip memory by bus position
    // The key must be the exact name passed to Enter(), which can be shorter than the method's:
    // buffered reads go by "ReadBufferedScan".
    std::map<std::string, uint32_t> failures;  // call name -> result
    // Takes one of the same names. The interruption is remembered, so after Interrupt() the named
    // call no longer waits but still returns the aborted result.
    std::string blockIn;  // a call that waits until Interrupt (then DAQ_ERR_ABORTED)
    // Left at 0, each buffered read that gets past Enter() reports that there is no data.
    uint32_t scanEveryMs = 0;  // > 0: every buffered read gives a scan, stamped this much after the last
    bool bankSwitch = false;
    bool dualBank = false;
    std::array<int16_t, 4> adReadings{};  // the older build's A/D readings
  };

  FakeModule() = default;
  explicit FakeModule(Config config) : config_(std::move(config)) {}

  // What was called, in order, by name.
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  std::vector<engine::KoraChannelRecord> Channels() const {
    std::lock_guard<std::mutex> lock(m_);
    return channels_;
  }
  std::vector<std::vector<double>> Coefficients() const {
    std::lock_guard<std::mutex> lock(m_);
    return coefs_;
  }
  // One SetScalingFactors call, cut down to its sizes and a single sample cell of each table,
  // which is enough to tell which calibration was loaded.
  struct ScalingCall {
    int32_t selector, channelCount, rowStride, gainCodeCount;
    double middle;
    double offset, gain, addend;  // of channel 0 at gain code 0
  };
  std::vector<ScalingCall> Scaling() const {
    std::lock_guard<std::mutex> lock(m_);
    return scaling_;
  }
  std::vector<double> ColdJunctionCoefs() const {
    std::lock_guard<std::mutex> lock(m_);
    return cjc_;
  }
  int32_t Period() const {
    std::lock_guard<std::mutex> lock(m_);
    return period_;
  }
  bool Blocked() const {
    std::lock_guard<std::mutex> lock(m_);
    return blocked_;
  }
  // Waits until a thread is really inside the call named by blockIn. Interrupting or stopping
  // after this returns true tests the blocked case, not a race with the thread's arrival.
  bool WaitUntilBlocked(uint32_t ms) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return blocked_; });
  }
  // Successful opens less detaches and failed attachments; a value other than 0 after a shutdown
  // means that a session was not given back.
  size_t OpenSessions() const {
    std::lock_guard<std::mutex> lock(m_);
    return open_;
  }

  uint32_t OpenSerialPort(int32_t, uint32_t* session) override {
    uint32_t r = Enter("OpenSerialPort");
    if (r == 0) {
      std::lock_guard<std::mutex> lock(m_);
      *session = ++lastSession_;
      // The count rises together with the new session number. Numbers start at 101 and are not
      // reused, so a stale one can be told from a current one.
      ++open_;
    }
    return r;
  }
  uint32_t CompleteAttachment(uint32_t) override {
    uint32_t r = Enter("CompleteAttachment");
    if (r != 0) {
      std::lock_guard<std::mutex> lock(m_);
      // A failed attachment ends the session here, so the count expects no Detach() after it; a
      // further one would take the unsigned count below zero.
      --open_;
    }
    return r;
  }
  uint32_t Detach(uint32_t) override {
    // The session is counted as closed even when the scripted result is a failure.
    uint32_t r = Enter("Detach");
    std::lock_guard<std::mutex> lock(m_);
    --open_;
    return r;
  }
  uint32_t Reset(uint32_t, int32_t) override { return Enter("Reset"); }
  // Each text buffer needs room for its maximum length and a terminator. The three byte outputs
  // are left unwritten, and after a scripted failure none of the outputs is touched.
  uint32_t Identify(uint32_t, char* serial, char* partNumber, char* revision, char* firmware, uint32_t* tFlag,
                    int32_t* gainCorrection, uint8_t*, uint8_t*, uint8_t*) override {
    uint32_t r = Enter("Identify");
    if (r != 0) return r;
    Copy(serial, config_.serial, engine::kKoraSerialChars);
    Copy(partNumber, config_.partNumber, engine::kKoraPartNumberChars);
    Copy(revision, config_.revision, engine::kKoraRevisionChars);
    Copy(firmware, config_.firmware, engine::kKoraFirmwareChars);
    *tFlag = 1;
    *gainCorrection = config_.gainCorrection;
    return 0;
  }
  uint32_t GetGeneration(uint32_t, uint32_t* v) override { return Value("GetGeneration", config_.generation, v); }
  uint32_t GetDeviceType(uint32_t, uint32_t* v) override { return Value("GetDeviceType", config_.deviceType, v); }
  uint32_t GetAcquisitionType(uint32_t, uint32_t* v) override {
    return Value("GetAcquisitionType", config_.acquisitionType, v);
  }
  uint32_t GetNumLogicalChannels(uint32_t, uint32_t* v) override {
    return Value("GetNumLogicalChannels", config_.logicalChannels, v);
  }
  uint32_t GetNumPhysicalChannels(uint32_t, uint32_t* v) override {
    return Value("GetNumPhysicalChannels", config_.physicalChannels, v);
  }
  uint32_t GetWaferID(uint32_t, char* r1, char* r2, char* r3, char* r4) override {
    uint32_t r = Enter("GetWaferID");
    // The texts are emptied before the result is checked, so a failed call leaves empty strings
    // and not old content. Roles 2 and 4 stay empty on success too, and a null pointer skips its
    // role.
    for (char* p : {r1, r2, r3, r4})
      if (p != nullptr) p[0] = 0;
    if (r != 0) return r;
    if (r1 != nullptr) Copy(r1, config_.sensorId, engine::kKoraWaferIdChars);
    if (r3 != nullptr) Copy(r3, config_.adapterId, engine::kKoraWaferIdChars);
    return 0;
  }
  uint32_t CheckDualBankADCs(uint32_t, uint32_t* v) override {
    return Value("CheckDualBankADCs", config_.dualBank ? 1 : 0, v);
  }
  // Pin i on physical channel i + 1.
  uint32_t GetPinsToChannels(uint32_t, uint8_t* channels) override {
    uint32_t r = Enter("GetPinsToChannels");
    if (r != 0) return r;
    // Stops at the smaller of the channel count and the size of the map. With 34 channels, entries
    // 0 to 33 become 1 to 34 and the rest of the caller's buffer is left alone.
    for (uint32_t i = 0; i < config_.logicalChannels && i < uint32_t(engine::kKoraPinMapBytes); ++i)
      channels[i] = uint8_t(i + 1);
    return 0;
  }
  // Copies the records and the coefficients they point to, since the caller's arrays may be gone
  // by the time the test looks. A scripted failure keeps the previous setup.
  uint32_t ConfigureChannels(uint32_t, int32_t count, const engine::KoraChannelRecord* records,
                             const double* const* coefficients) override {
    uint32_t r = Enter("ConfigureChannels");
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(m_);
    channels_.assign(records, records + count);
    coefs_.clear();
    for (int32_t i = 0; i < count; ++i) {
      const double* c = coefficients[i];
      // A channel without coefficients may have a null pointer; the count is then taken as 0 and
      // the list is empty, whatever coefCount says.
      coefs_.emplace_back(c, c + (c != nullptr ? records[i].coefCount : 0));
    }
    return 0;
  }
  uint32_t CheckBankswitchMode(uint32_t, uint32_t* v) override {
    return Value("CheckBankswitchMode", config_.bankSwitch ? 1 : 0, v);
  }
  uint32_t SetScanPeriod(uint32_t, int32_t periodMs) override {
    uint32_t r = Enter("SetScanPeriod");
    std::lock_guard<std::mutex> lock(m_);
    // A failed call leaves the earlier period in place.
    if (r == 0) period_ = periodMs;
    return r;
  }
  uint32_t SetScalingFactors(uint32_t, const double* offsets, const double* gains, const double* addends,
                             int32_t channelCount, int32_t rowStride, int32_t gainCodeCount, double middle,
                             int32_t selector) override {
    uint32_t r = Enter("SetScalingFactors");
    std::lock_guard<std::mutex> lock(m_);
    ScalingCall call{selector, channelCount, rowStride, gainCodeCount, middle, 0.0, 0.0, 0.0};
    // The cell of channel 0 at gain code 0 (the second row of each table).
    if (offsets != nullptr && gains != nullptr && addends != nullptr && channelCount > 0) {
      // Each row is channelCount wide, so the second row begins at that index: with 34 channels it
      // is element 34. The tables must therefore hold more than channelCount values.
      call.offset = offsets[channelCount];
      call.gain = gains[channelCount];
      call.addend = addends[channelCount];
    }
    // Recorded even when the result is a failure, so a test can see what was attempted.
    scaling_.push_back(call);
    return r;
  }
  uint32_t SetCJCcoefs(uint32_t, const double* coefficients, int32_t count) override {
    uint32_t r = Enter("SetCJCcoefs");
    std::lock_guard<std::mutex> lock(m_);
    // A null pointer or a count of zero or less gives an empty list in place of an invalid range.
    cjc_.assign(coefficients, coefficients + (coefficients != nullptr && count > 0 ? count : 0));
    return r;
  }
  uint32_t Calibrate(uint32_t) override { return Enter("Calibrate"); }
  uint32_t StartScanning(uint32_t) override { return Enter("StartScanning"); }
  uint32_t StopScanning(uint32_t) override { return Enter("StopScanning"); }
  uint32_t ReadBufferedScan_TempCurve(uint32_t, uint32_t* timeStamp, uint8_t*, double* values, double*, int32_t*,
                                      int32_t*, double* coldJunction, uint16_t*) override {
    // Reads are polled over and over, so they are kept out of the call log, which would otherwise
    // be buried in them.
    uint32_t r = Enter("ReadBufferedScan", /*log=*/false);
    if (r != 0) return r;
    if (config_.scanEveryMs == 0) return kErrNoData;
    std::lock_guard<std::mutex> lock(m_);
    // The stamp is raised before it is handed out: with scanEveryMs 250 the reads give 250, 500,
    // 750 and so on, whatever the clock says.
    scanStamp_ += config_.scanEveryMs;
    *timeStamp = scanStamp_;
    // Channel i reads 1000 + i.
    for (size_t i = 0; i < channels_.size(); ++i) values[i] = 1000.0 + double(i);
    *coldJunction = 25.0;
    return 0;
  }
  // The returned object keeps a reference to this module and must not outlive it.
  std::unique_ptr<IModuleMemory> Memory(uint32_t) override { return std::make_unique<Memory_>(*this); }
  // Sets a lasting flag, so an interruption that arrives just before the blocking call is not
  // lost.
  void Interrupt(uint32_t) override {
    std::lock_guard<std::mutex> lock(m_);
    interrupted_ = true;
    cv_.notify_all();
  }
#ifdef ORVALIS_OLDER_BUILD
  // The older library's A/D readings: the triggers are counted as calls, the readings are the
  // config's.
  uint32_t TriggerAdRead(uint32_t) override { return Enter("TriggerAdRead", /*log=*/false); }
  uint32_t GetAdReadings(uint32_t, int16_t* ad0, int16_t* ad1, int16_t* ad2, int16_t* ad3) override {
    const uint32_t r = Enter("GetAdReadings", /*log=*/false);
    if (r != 0) return r;
    int16_t* outputs[] = {ad0, ad1, ad2, ad3};
    for (size_t i = 0; i < 4; ++i)
      if (outputs[i] != nullptr) *outputs[i] = config_.adReadings[i];
    return 0;
  }
#endif

 private:
  // Being nested, it can use the module's private Enter() and configuration, so its logged reads
  // land in the same call list.
  class Memory_ : public IModuleMemory {
   public:
    explicit Memory_(FakeModule& m) : m_(m) {}
    uint32_t ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) override {
      m_.Enter("ReadIdChipMemory");
      auto it = m_.config_.chips.find(chip);
      if (it == m_.config_.chips.end()) return kErrNoDevice;
      for (uint32_t i = 0; i < length; ++i)
        buffer[i] = address + i < it->second.size() ? it->second[address + i] : 0xFF;
      return 0;
    }
    uint32_t ReadMainMemory(uint32_t, uint32_t count, uint8_t* buffer) override {
      m_.Enter("ReadMainMemory");
      std::memset(buffer, 0xFF, count);
      return 0;
    }
    uint32_t UserMemRead(uint32_t, uint32_t count, uint8_t* buffer) override {
      std::memset(buffer, 0xFF, count);
      return 0;
    }
    uint32_t UserMemWrite(uint32_t, uint32_t, const uint8_t*) override { return kErrNoDevice; }
    uint32_t UserMemErase(uint32_t, uint32_t) override { return kErrNoDevice; }
    uint32_t GetOnboardCalAddress(uint32_t* address) override {
      *address = 0xFFFFFFFF;
      return 0;
    }
    uint32_t SetTempCurveCal(const CTempCurveSet*) override { return 0; }

   private:
    FakeModule& m_;
  };

  // Cuts the text to max characters and adds the terminator, so out must have max + 1 bytes.
  static void Copy(char* out, const std::string& text, size_t max) {
    size_t n = std::min(text.size(), max);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  }
  // Common body of the single-value getters; on failure the caller's variable keeps its old value.
  uint32_t Value(const char* name, uint32_t value, uint32_t* out) {
    uint32_t r = Enter(name);
    if (r == 0) *out = value;
    return r;
  }
  // The name is logged before the call blocks, so a test sees the call while it hangs. A name
  // found neither in blockIn nor in failures succeeds with 0.
  uint32_t Enter(const std::string& name, bool log = true) {
    std::unique_lock<std::mutex> lock(m_);
    if (log) calls_.push_back(name);
    if (name == config_.blockIn) {
      blocked_ = true;
      cv_.notify_all();
      // Waiting releases the lock, which lets Interrupt() and the test's readers in while this
      // call is stuck.
      cv_.wait(lock, [&] { return interrupted_; });
      blocked_ = false;
      return kErrAborted;
    }
    auto it = config_.failures.find(name);
    return it != config_.failures.end() ? it->second : 0;
  }

  Config config_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::vector<engine::KoraChannelRecord> channels_;
  std::vector<std::vector<double>> coefs_;
  std::vector<ScalingCall> scaling_;
  std::vector<double> cjc_;
  int32_t period_ = 0;
  uint32_t scanStamp_ = 0;
  uint32_t lastSession_ = 100;
  size_t open_ = 0;
  bool blocked_ = false;
  bool interrupted_ = false;
};

// ---- A device root of the test's own -------------------------------------------------------------------

class DeviceRoot {
 public:
  DeviceRoot() : root_(Fresh()), deviceRoot_("ORVALIS_DEVICE_ROOT", root_.string()) {}
  ~DeviceRoot() {
    // The error-code form is used because an exception must not leave a destructor; a tree that
    // cannot be removed is simply left behind.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  // Two random numbers in the name keep test processes running side by side apart. The folders are
  // made here because opening a file for writing does not create its parent folder.
  static std::filesystem::path Fresh() {
    std::random_device rd;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("engine-exec-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "Orvalis" / "Wafer Configs");
    std::filesystem::create_directories(root / "Orvalis" / "Ohm Files");
    std::filesystem::create_directories(root / "Orvalis" / "Calibrations");
    return root;
  }

  // Must stay declared before deviceRoot_, whose initialiser reads this path; members are
  // initialised in the order of their declaration.
  std::filesystem::path root_;
  EnvironmentGuard deviceRoot_;
};

struct SensorSpec {
  int32_t pin = 0;
  int32_t method = -1;
  int32_t gain = 0;
  int acquire = 1;
  std::vector<double> coefs;
};
// The arguments run pin, method, acquire, gain, which is not the order of the fields: Sensor(5, 2,
// 1, 3) acquires with gain 3.
inline SensorSpec Sensor(int32_t pin, int32_t method = -1, int acquire = 1, int32_t gain = 0,
                         std::vector<double> coefs = {}) {
  SensorSpec s;
  s.pin = pin;
  s.method = method;
  s.acquire = acquire;
  s.gain = gain;
  s.coefs = std::move(coefs);
  return s;
}

// A configuration file in "\Orvalis\Wafer Configs\" of the device root (storage root "\").
inline std::u16string WriteConfigFile(const std::u16string& name, const std::u16string& waferId,
                                      const std::u16string& partNumber, const std::vector<SensorSpec>& sensors,
                                      const std::u16string& serial = u"SN-1",
                                      const std::u16string& folder = u"\\Orvalis\\Wafer Configs\\") {
  CWaferConfig* config = nullptr;
  EXPECT_EQ(AllocateBlankWaferConfig(&config, int32_t(sensors.size())), 0u);
  for (size_t i = 0; i < sensors.size(); ++i) {
    CSensorConfig* s = config->GetSensor(int32_t(i));
    // The name is S plus one character counted up from '1': S1 to S9 for the first nine sensors,
    // and then the characters that follow '9'.
    s->SetName((u"S" + std::u16string(1, char16_t(u'1' + i))).c_str());
    s->SetPin(sensors[i].pin);
    s->SetMethod(_tagDaqMethod(sensors[i].method));
    s->SetGain(sensors[i].gain);
    s->SetAcquire(sensors[i].acquire);
    // A sensor without coefficients keeps what the blank configuration gave it.
    if (!sensors[i].coefs.empty()) s->SetCoefs(int32_t(sensors[i].coefs.size()), sensors[i].coefs.data());
    // Radii of 0, 10, 20 and so on give each sensor a position of its own.
    korafile::config::SetRadius(*s, 10.0 * double(i));
  }
  config->SetWaferID(waferId.c_str());
  config->SetPartNumber(partNumber.c_str());
  config->SetSerialNumber(serial.c_str());
  // The folder is joined without adding a separator, so it must end in a backslash. The result is
  // a device path, in the form in which the engine's functions take it.
  const std::u16string path = folder + name;
  EXPECT_EQ(WriteWaferConfigFile(path.c_str(), config), 0u);
  DisposeWaferConfig(config);
  return path;
}

// An ohm file in "\Orvalis\Ohm Files\".
inline void WriteOhmFile(const std::filesystem::path& root, const std::string& name, const std::string& id,
                         const std::vector<float>& values, float nominal) {
  // Takes the host path of the root, unlike WriteConfigFile(). Binary mode keeps the "\r\n" line
  // ends exactly as written.
  std::ofstream f(root / "Orvalis" / "Ohm Files" / name, std::ios::binary);
  f << values.size() << "\r\n";
  for (float v : values) f << v << "\r\n";
  f << "ID=" << id << "\r\nNOMINALRESISTANCE=" << nominal << "\r\nCALDATE=2024/01/15\r\n";
}

// Current calibrations of a module in "\Orvalis\Calibrations\": voltage (".cal" and ".aux") and
// resistance (".rtd"), identity tables of 4 x 2 x 80 values dated now.
inline void WriteCurrentCalibrations(const std::u16string& moduleSerial) {
  // 4 x 2 x 80 makes 640 cells per table. Offset 0, gain 1 and addend 0 leave a reading unchanged,
  // so tests can expect raw values to come through.
  std::vector<double> offsets(640, 0.0), gains(640, 1.0), addends(640, 0.0);
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  // Dated at the moment of writing, so the files do not count as expired under a calibration life
  // counted in days.
  data.calTime = GetCurrentTime1904();
  // Copies at most 19 characters into the zeroed field; the file name below still takes the whole
  // serial number.
  for (size_t i = 0; i < moduleSerial.size() && i < 19; ++i) data.baseID[i] = moduleSerial[i];
  // The structure only points at the local vectors, so they have to live until the last file is
  // written.
  data.table1 = offsets.data();
  data.table2 = gains.data();
  data.table3 = addends.data();
  data.a = 4;
  data.b = 2;
  data.c = 80;
  for (const char16_t* extension : {u".cal", u".aux", u".rtd"}) {
    const std::u16string path = u"\\Orvalis\\Calibrations\\" + moduleSerial + extension;
    EXPECT_EQ(WriteCalFile(path.c_str(), &data), 0u);
  }
}

// Gives "(none)" when no configuration is loaded, so a comparison fails with a readable text and
// not with a null pointer.
inline std::u16string PartNumberOf(const CKoraExec& exec) {
  CWaferConfig* c = exec.GetWaferConfig();
  return c != nullptr ? std::u16string(c->GetPartNumber()) : u"(none)";
}

}  // namespace exectest
