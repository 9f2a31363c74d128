/*
 * Runs a module session: commands, interruption, attach, reset and identification. The higher
 * steps go through Execute, which takes tries, time-out and reply rules from the command table and
 * leaves the reply in the shared command buffer, so data needed later must be copied before the
 * next command. BeginCall and EndCall bracket a call; Execute and Pause check for an interrupt in
 * between, which lets another thread cut long waits short.
 */
#include "module_device.h"

#include <algorithm>
#include <cstring>

#include "koracomm/temp_curve.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace kora {

CModuleDevice::CModuleDevice() = default;

CModuleDevice::~CModuleDevice() {
  // The reader reads only transport members, but it is stopped before anything of this session
  // goes away all the same.
  StopReader();
}

uint32_t CModuleDevice::Execute(uint8_t command, std::span<const uint8_t> args, const CommandOptions& options) {
  const CommandInfo* info = FindCommand(command);
  if (info == nullptr) return DAQ_ERR_UNEXPECTED_REPLY;
  if (args.size() > kMaxFrameData) return DAQ_ERR_FRAME_TOO_LONG;
  const uint16_t timeout = options.timeoutMs != 0 ? options.timeoutMs : info->timeoutMs;
  // At least one try, because with none the result would stay 0 and a reply that never came would
  // be judged.
  const int tries = std::max(1, int(options.tries != 0 ? options.tries : info->tries));

  uint32_t result = 0;
  uint8_t length = 0;
  uint8_t type = 0;
  replyLength_ = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (IsInterrupted()) return DAQ_ERR_ABORTED;
    // The reply comes back in this same buffer, so a failed try may have overwritten the
    // arguments.
    std::copy(args.begin(), args.end(), commandBuffer_.begin());
    length = uint8_t(args.size());
    type = 0;
    result = TransactCommand(command, commandBuffer_.data(), &length, &type, timeout, options.stream);
    if (result == 0) break;
  }
  if (result != 0) return result;
  replyLength_ = length;
  replyType_ = type;

  const bool echo = info->reply == ReplyKind::Echo || info->reply == ReplyKind::EchoExact;
  // Past this point nothing is retried: a refused or wrongly sized reply is final.
  result = CheckReplyStatus(result, type, command, echo);
  if (result != 0) return result;
  if (info->reply == ReplyKind::Echo && length < info->minLength) return info->shortCode;
  if (info->reply == ReplyKind::EchoExact) {
    const uint8_t expected = info->minLength != 0 ? info->minLength : options.exactLength;
    if (length != expected) return info->shortCode;
  }
  return 0;
}

uint32_t CModuleDevice::PollStatus() { return Execute(KORA_CMD_STATUS); }

void CModuleDevice::InterruptCall() {
  // Counted before the event is set, so that a pause it wakes finds the interrupt pending.
  ++interruptsAsked_;
  interruptEvent_.Set();
}

void CModuleDevice::BeginCall() { interruptsSeen_ = interruptsCleared_.load(); }

void CModuleDevice::EndCall() {
  // Clears only what the call saw. With one interrupt seen and a second asked for since, the
  // cleared count becomes 1 against 2 asked, and the second stays pending for the next call.
  interruptsCleared_ = interruptsSeen_.load();
  if (interruptsAsked_.load() != interruptsCleared_.load()) return;
  interruptEvent_.Reset();
  // One asked for between the check and the reset keeps its event.
  if (interruptsAsked_.load() != interruptsCleared_.load()) interruptEvent_.Set();
}

bool CModuleDevice::IsInterrupted() {
  const uint32_t asked = interruptsAsked_.load();
  if (asked == interruptsCleared_.load()) return false;
  // Stores the value compared above rather than a fresh load, so one arriving in between is not
  // marked as seen.
  interruptsSeen_ = asked;
  return true;
}

bool CModuleDevice::Pause(uint32_t ms) {
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    if (IsInterrupted()) return false;
    const uint32_t elapsed = platform::TicksSince(start, platform::GetTickCount());
    if (elapsed >= ms) return true;
    if (!platform::SleepUnlessStopped(ms - elapsed, &interruptEvent_)) return true;
    // Woken: by an interrupt, looked at above, or by the event of one already cleared.
    if (!IsInterrupted()) {
      // A leftover event could wake the loop again and again without an interrupt pending. The
      // check after the reset restores the event for an interrupt that came in between.
      interruptEvent_.Reset();
      if (interruptsAsked_.load() != interruptsCleared_.load()) interruptEvent_.Set();
    }
  }
}

uint32_t CModuleDevice::Identify() {
  const uint8_t readIdentity[] = {7, 0, uint8_t(kIdentityBlockSize)};
  uint32_t r = Execute(KORA_CMD_READ_EEPROM, readIdentity, {.exactLength = uint8_t(kIdentityBlockSize)});
  if (r != 0) return r;
  // Copied out because the info command reuses the buffer that ReplyData points into.
  std::array<uint8_t, kIdentityBlockSize> identity{};
  std::copy_n(ReplyData().begin(), kIdentityBlockSize, identity.begin());

  r = Execute(KORA_CMD_GET_INFO);
  if (r != 0) return r;
  descriptor_.Parse(identity, ReplyData());
  return 0;
}

uint32_t CModuleDevice::AwaitModuleAndIdentify() {
  const uint32_t start = platform::GetTickCount();
  uint32_t r = 0;
  do {
    r = PollStatus();
    if (!Pause(kStatusPollPauseMs)) return DAQ_ERR_ABORTED;
    if (r == 0) return IdentifyStoppingAScan();
  } while (platform::TicksSince(start, platform::GetTickCount()) < kAttachLimitMs);
  return r;
}

uint32_t CModuleDevice::IdentifyStoppingAScan() {
  const uint32_t scansBefore = StrayScanCount();
  const uint32_t r = Identify();
  // A module still scanning for a session that ended without stopping it (a crash, a cut cable,
  // a detach) refuses identification in its scanning mode, or answers with scans only.
  const bool leftScanning = r == KORA_STATUS_ERROR + KORA_STATUS_WRONG_MODE || StrayScanCount() != scansBefore;
  if (r == 0 || !leftScanning || IsInterrupted()) return r;
  // If the stop fails, the caller gets the code of the identification, not that of the stop.
  if (StopScanning() != 0) return r;
  return Identify();
}

uint32_t CModuleDevice::Reset(bool wait) {
  uint32_t r = Execute(KORA_CMD_RESET);
  if (r != 0 || !wait) return r;
  // 20 rounds of 500 ms give the module about 10 s plus the time of the polls; then the last
  // poll's code is returned.
  for (int round = 0; round < kResetPollRounds; ++round) {
    r = PollStatus();
    if (!Pause(kStatusPollPauseMs)) return DAQ_ERR_ABORTED;
    // A module that streams is up and running.
    if (r == DAQ_ERR_STREAMING) r = 0;
    if (r == 0) break;
  }
  return r;
}

uint32_t CModuleDevice::ReadSecondIdentity(std::array<char, 9>& serial, std::array<char, 12>& partNumber) {
  serial.fill(0);
  partNumber.fill(0);
  constexpr uint8_t kCount = 23;
  const uint8_t readSecond[] = {0, 0, kCount};
  const uint32_t r = Execute(KORA_CMD_READ_EEPROM, readSecond, {.exactLength = kCount});
  if (r != 0) return r;
  const std::span<const uint8_t> reply = ReplyData();
  // Only bytes 0 to 18 of the 23 are used; the last element of each text keeps the zero from fill.
  for (size_t i = 0; i < 8; ++i) serial[i] = char(reply[i]);
  for (size_t i = 0; i < 11; ++i) partNumber[i] = char(reply[8 + i]);
  return 0;
}

uint32_t CModuleDevice::SetTempCurveCal(const CTempCurveSet* curves) { return ReplaceTempCurveSet(tempCurves_, curves); }

}  // namespace kora
