/*
 * Carries the engine's calls to its host, either as one-way posts or as questions that block until
 * an answer comes. For a question, Begin hands out a HostReply, the host settles it with Complete,
 * and Finish waits for it and takes the answer. Cancel settles the outstanding reply as cancelled
 * and makes each later Begin return null. Settled replies are kept as spares and used again once
 * the host has let go of them. The table at the end records how each engine message is delivered
 * and what it is called.
 */
#include "engine/engine_host.h"

#include "engine/engine_messages.h"

namespace engine {

// The first of Complete and Cancel wins; a later call finds the state no longer Pending and is
// dropped. Value and text are set under the same lock as the state, so a waiter that sees Done
// sees both.
void HostReply::Complete(int64_t value, std::u16string text) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (state_ != State::Pending) return;
    state_ = State::Done;
    value_ = value;
    text_ = std::move(text);
  }
  // Notified after the lock is released, so the woken thread does not at once block on m_ again.
  cv_.notify_all();
}

// Stays false once an answer is in, even if Cancel is called afterwards.
bool HostReply::IsCancelled() const {
  std::lock_guard<std::mutex> lock(m_);
  return state_ == State::Cancelled;
}

void HostReply::Cancel() {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (state_ != State::Pending) return;
    state_ = State::Cancelled;
  }
  cv_.notify_all();
}

// Blocks with no time limit, so each reply must end in Complete or Cancel. The predicate covers an
// answer that arrived before the wait began, as well as spurious wakeups.
HostAnswer HostReply::Wait() {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return state_ != State::Pending; });
  HostAnswer answer;
  if (state_ == State::Cancelled) {
    answer.cancelled = true;
  } else {
    answer.value = value_;
    answer.text = text_;
  }
  return answer;
}

// Without a host the message is dropped silently. Cancellation is not consulted, so posts still go
// out after Cancel.
void HostChannel::Post(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (host_ != nullptr) host_->Post(message, wParam, lParam);
}

// Only for a reply nobody else holds: a host with an old copy could otherwise answer the next
// question with the previous result.
void HostReply::Rearm() {
  std::lock_guard<std::mutex> lock(m_);
  state_ = State::Pending;
  value_ = 0;
  text_.clear();
}

std::shared_ptr<HostReply> HostChannel::Begin() {
  std::lock_guard<std::mutex> lock(m_);
  // Tested under the same lock that Cancel takes. Either Begin sees cancelled_ here, or Cancel
  // finds the reply in pending_, so no question slips between the two and waits forever.
  if (cancelled_ || host_ == nullptr) return nullptr;
  std::shared_ptr<HostReply> reply;
  // Only this channel holds a spare once the host has dropped its copy; nobody can take a new one
  // from it then.
  for (std::shared_ptr<HostReply>& spare : spares_) {
    if (spare && spare.use_count() == 1) {
      // Moving it out empties the slot, so the same reply cannot be handed out twice.
      reply = std::move(spare);
      reply->Rearm();
      break;
    }
  }
  if (!reply) reply = std::make_shared<HostReply>();
  pending_ = reply;
  return reply;
}

HostAnswer HostChannel::Finish(const std::shared_ptr<HostReply>& reply) {
  // The wait runs without m_; holding it would lock out Cancel, the call that may have to end this
  // wait.
  HostAnswer answer = reply->Wait();
  std::lock_guard<std::mutex> lock(m_);
  // Cleared only if it is still this reply, so a newer question stays reachable for Cancel.
  if (pending_ == reply) pending_.reset();
  // The slots are filled in turn, and the reply formerly in this one is released. If the host
  // still holds that reply, its own shared_ptr keeps it alive.
  spares_[nextSpare_] = reply;
  nextSpare_ = (nextSpare_ + 1) % spares_.size();
  return answer;
}

HostAnswer HostChannel::Send(uint32_t message, uint64_t wParam, int64_t lParam) {
  return Call([&](std::shared_ptr<HostReply> reply) { host_->Send(message, wParam, lParam, std::move(reply)); });
}

HostAnswer HostChannel::MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  return Call([&](std::shared_ptr<HostReply> reply) { host_->ShowMessageBox(text, caption, flags, std::move(reply)); });
}

HostAnswer HostChannel::SelectFile(const FileSelectorRequest& request) {
  return Call([&](std::shared_ptr<HostReply> reply) { host_->SelectFile(request, std::move(reply)); });
}

void HostChannel::PlaySound(const char16_t* name, bool loop) {
  if (host_ != nullptr) host_->PlaySound(name, loop);
}

// Permanent for this channel as far as these methods go: none of them clears cancelled_. The local
// copy keeps the reply alive after m_ is released, even if Finish resets pending_ meanwhile.
void HostChannel::Cancel() {
  std::shared_ptr<HostReply> pending;
  {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = true;
    pending = pending_;
  }
  if (pending) pending->Cancel();
}

bool HostChannel::IsCancelled() const {
  std::lock_guard<std::mutex> lock(m_);
  return cancelled_;
}

// ---- Engine messages ----------------------------------------------------------------------------

namespace {

struct MessageInfo {
  uint32_t message;
  Delivery delivery;
  const char* name;
};

// A new message needs a row here: without one, IsEngineMessage denies it and its delivery falls
// back to Post, even if it was meant to wait for the host.
constexpr MessageInfo kMessages[] = {
    {WM_KORA_CONNECT_BEGIN, Delivery::Post, "WM_KORA_CONNECT_BEGIN"},
    {WM_KORA_RESET_BEGIN, Delivery::Post, "WM_KORA_RESET_BEGIN"},
    {WM_KORA_INITIALIZING, Delivery::Post, "WM_KORA_INITIALIZING"},
    {WM_KORA_CHECKING_SENSORS, Delivery::Post, "WM_KORA_CHECKING_SENSORS"},
    {WM_KORA_CALIBRATING, Delivery::Post, "WM_KORA_CALIBRATING"},
    {WM_KORA_STARTING_SCANS, Delivery::Post, "WM_KORA_STARTING_SCANS"},
    {WM_KORA_NEW_SCAN, Delivery::Send, "WM_KORA_NEW_SCAN"},
    {WM_KORA_STOPPED, Delivery::Post, "WM_KORA_STOPPED"},
    {WM_KORA_ERROR, Delivery::Post, "WM_KORA_ERROR"},
    {WM_KORA_THREAD_FAILED, Delivery::Post, "WM_KORA_THREAD_FAILED"},
    {WM_KORA_CONFIG_FILE_MISSING, Delivery::Post, "WM_KORA_CONFIG_FILE_MISSING"},
    {WM_KORA_CONFIG_INVALID, Delivery::Post, "WM_KORA_CONFIG_INVALID"},
    {WM_KORA_OHM_CAL_FILE_ERROR, Delivery::Post, "WM_KORA_OHM_CAL_FILE_ERROR"},
    {WM_KORA_VOLT_CAL_FILE_ERROR, Delivery::Post, "WM_KORA_VOLT_CAL_FILE_ERROR"},
    {WM_KORA_ADAPTER_CAL_FILE_ERROR, Delivery::Post, "WM_KORA_ADAPTER_CAL_FILE_ERROR"},
    {WM_KORA_TEST_AVERAGING, Delivery::Post, "WM_KORA_TEST_AVERAGING"},
    {WM_KORA_TEST_DONE, Delivery::Post, "WM_KORA_TEST_DONE"},
    {WM_KORA_DATALOG_CREATE_FAILED, Delivery::Post, "WM_KORA_DATALOG_CREATE_FAILED"},
    {WM_KORA_TIMED_DONE, Delivery::Post, "WM_KORA_TIMED_DONE"},
    {WM_KORA_CALCHECK_STARTED, Delivery::Post, "WM_KORA_CALCHECK_STARTED"},
    {WM_KORA_CALCHECK_DONE, Delivery::Post, "WM_KORA_CALCHECK_DONE"},
    {WM_KORA_CALIBRATION_STARTED, Delivery::Post, "WM_KORA_CALIBRATION_STARTED"},
    {WM_KORA_CALIBRATION_DONE, Delivery::Post, "WM_KORA_CALIBRATION_DONE"},
    {WM_KORA_START_LOGGING, Delivery::Send, "WM_KORA_START_LOGGING"},
    {WM_KORA_ASK_CALIBRATE, Delivery::Send, "WM_KORA_ASK_CALIBRATE"},
    {WM_KORA_IDENTIFIED, Delivery::Post, "WM_KORA_IDENTIFIED"},
    {WM_KORA_DATALOG_WRITE_ERROR, Delivery::Post, "WM_KORA_DATALOG_WRITE_ERROR"},
    {WM_KORA_VOLT_CAL_EXPIRED, Delivery::Post, "WM_KORA_VOLT_CAL_EXPIRED"},
    {WM_KORA_OHM_CAL_EXPIRED, Delivery::Post, "WM_KORA_OHM_CAL_EXPIRED"},
    {WM_KORA_ADAPTER_CAL_EXPIRED, Delivery::Post, "WM_KORA_ADAPTER_CAL_EXPIRED"},
    {WM_KORA_DATALOG_HEADER_FAILED, Delivery::Post, "WM_KORA_DATALOG_HEADER_FAILED"},
    {WM_KORA_PORT_OPENED, Delivery::Send, "WM_KORA_PORT_OPENED"},
    {WM_KORA_PORT_OPENING, Delivery::Send, "WM_KORA_PORT_OPENING"},
    {WM_KORA_CONNECT_END, Delivery::Post, "WM_KORA_CONNECT_END"},
};

// Returns a pointer into the constant table, valid for the whole run, or null for an unlisted
// message.
const MessageInfo* Find(uint32_t message) {
  for (const MessageInfo& m : kMessages)
    if (m.message == message) return &m;
  return nullptr;
}

}  // namespace

bool IsEngineMessage(uint32_t message) { return Find(message) != nullptr; }

// An unlisted message gives Post as well, so the result alone does not show whether the message is
// known.
Delivery EngineMessageDelivery(uint32_t message) {
  const MessageInfo* m = Find(message);
  return m != nullptr ? m->delivery : Delivery::Post;
}

// Null for an unlisted message, so check before printing it. The text is a literal and must not be
// freed.
const char* EngineMessageName(uint32_t message) {
  const MessageInfo* m = Find(message);
  return m != nullptr ? m->name : nullptr;
}

}  // namespace engine
