// One module session: the transport (CPacketPort, which is a CSerialPort), the module's
// identification and the session state that the set-up, calibration and scanning code keeps.
//
// Extension points for the code built on a session:
//  - Execute runs one command of the command table: its tries, reply time-out and reply rules
//    (status, echo of at least k bytes, echo of exactly k bytes) come from the table; the reply's
//    data stay in the command buffer (ReplyData) until the next command.
//  - TransactCommand (CPacketPort) is the single transaction under Execute, for callers that need
//    their own retry loop (a start that leaves streaming between tries, streamed reads).
//  - ReadStreamPacket / StopStreaming (CPacketPort) take the records that the reader stores while
//    the session streams; TakeStreamPacket fills the session's stream packet buffer.
//  - Descriptor() is what identification learned (model, pin map, aux channels).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "channel_list.h"
#include "kora_protocol.h"
#include "module_descriptor.h"
#include "packet_port.h"
#include "platform/sync.h"
#include "scan_decode.h"

struct KoraChannelSetup;

class CTempCurveSet;

namespace kora {

// Overrides of a command-table row for one Execute.
struct CommandOptions {
  uint16_t timeoutMs = 0;   // 0: the table's reply time-out
  uint8_t tries = 0;        // 0: the table's tries
  bool stream = false;      // switch to streaming when the reply arrives
  uint8_t exactLength = 0;  // EchoExact rows without a fixed length: the length asked for
};

class CModuleDevice : public CPacketPort {
 public:
  static constexpr size_t kCommandBufferSize = 256;
  static constexpr uint16_t kInitialScanPeriodMs = 500;
  static constexpr uint32_t kAttachLimitMs = 20000;
  static constexpr uint32_t kStatusPollPauseMs = 500;
  static constexpr int kResetPollRounds = 20;

  CModuleDevice();
  ~CModuleDevice() override;

  // One command through the command table: up to the row's tries of TransactCommand (data built
  // afresh for each), repeated while the transaction fails; then the reply is judged by the row
  // (CheckReplyStatus, then the echo length rule). A byte that is not in the table gives
  // DAQ_ERR_UNEXPECTED_REPLY without sending anything.
  uint32_t Execute(uint8_t command, std::span<const uint8_t> args = {}, const CommandOptions& options = {});
  // The data of the last reply (valid after a successful Execute).
  std::span<const uint8_t> ReplyData() const { return {commandBuffer_.data(), replyLength_}; }
  uint8_t ReplyType() const { return replyType_; }

  // One status poll (command 0x00, one transaction): 0 when the module reports status 0.
  uint32_t PollStatus();

  // Identity EEPROM and info reply, then the parse into the descriptor. A failing command leaves
  // the descriptor as it was.
  uint32_t Identify();
  // Identify; when that meets a module still scanning (a wrong-mode status, or scans instead of
  // the reply), the scan is stopped once (the stop command with its tries) and the module
  // identified again.
  uint32_t IdentifyStoppingAScan();
  // The attach step after the port is open: status polls 500 ms apart until one succeeds, then
  // identification (IdentifyStoppingAScan); polls fail for at most 20 s (the last poll's code is
  // returned).
  uint32_t AwaitModuleAndIdentify();
  // The reset command; with `wait`, status polls (a session that streams counts as answering).
  uint32_t Reset(bool wait);
  // Serial number (bytes 0 to 7) and part number (bytes 8 to 18) of the second EEPROM.
  uint32_t ReadSecondIdentity(std::array<char, 9>& serial, std::array<char, 12>& partNumber);

  // Keeps a deep copy of `curves` (null clears the held set). 0 or CALTABLE_ERR_NO_MEMORY.
  uint32_t SetTempCurveCal(const CTempCurveSet* curves);
  const CTempCurveSet* GetTempCurveSet() const { return tempCurves_.get(); }

  CModuleDescriptor& Descriptor() { return descriptor_; }
  const CModuleDescriptor& Descriptor() const { return descriptor_; }
  bool IsIdentified() const { return descriptor_.GetDeviceType() != 0; }

  // ---- Channel set-up and scanning (scanning.cpp)
  uint32_t ConfigureChannels(int32_t count, const KoraChannelSetup* records, const double* const* coefficients);
  uint32_t SetScanPeriod(int32_t periodMs);
  uint32_t SendSetup();
  // The start command, up to 3 tries. A try whose answer was lost may have started the module:
  // a retry answered with the wrong-mode status then counts as started. After a retried start,
  // the wrong-mode answers of the retries that may follow in the stream, and one copy of the
  // start's own answer, are dropped by ReadScan rather than read as failed scans.
  uint32_t StartScanning();
  uint32_t StopScanning();
  uint32_t ConfigureAuxChannel(int32_t channel, int32_t a, int32_t b, int32_t c, int32_t d);
  uint32_t SetTriggering(uint32_t source, uint32_t mode);
  uint8_t TriggerSourceUsed() const { return triggerSourceUsed_; }
  uint8_t TriggerModeUsed() const { return triggerModeUsed_; }
  uint32_t ReadDigitals(std::array<uint32_t, 4>& inputs);
  bool IsBankSwitchMode() const;
  uint16_t GetScanPeriod() const { return scanPeriodMs_; }
  const CChannelList& Channels() const { return channels_; }
  // A set-up sequence clears the calibrated state; the end of a calibration sets it.
  bool IsCalibrated() const { return calibrated_; }
  void NoteCalibrationEnded(uint32_t tick) {
    calibrated_ = true;
    calibrationEndTick_ = tick;
  }

  // Cuts the session's call short, from any thread: its further commands and pauses fail at once
  // with DAQ_ERR_ABORTED, so a caller that gives up on the module (an executive being deleted) is
  // not held for an attach's or a calibration's whole limit. An interrupt that comes between two
  // calls is kept for the next one: it stays pending until a call has seen it (a command or a
  // pause of that call ended on it), and the end of that call clears it.
  void InterruptCall();
  // Brackets one export call (the export frame).
  void BeginCall();
  void EndCall();
  // True while an interrupt is pending; the call in progress then counts as having seen it.
  bool IsInterrupted();
  // Pauses up to `ms`; false (at once or part way) when the session is interrupted.
  bool Pause(uint32_t ms);

  // ---- Scan conversion (scan_decode.cpp, scanning.cpp)
  ScanConversion& Conversion() { return conversion_; }
  // Takes the oldest streamed record and decodes it into `out` (values and coldJunction required).
  // After a start, the stale answers to the start command that it may leave in the stream are
  // dropped (StartScanning).
  uint32_t ReadScan(const ScanOutputs& out);

#ifdef ORVALIS_OLDER_BUILD
  // Asks the module for its microcontroller's four A/D readings, which come in the stream and
  // are taken by ReadScan in place of a scan; no reply is waited for.
  uint32_t TriggerAdRead() { return SendWithoutReply(KORA_CMD_TRIGGER_AD_READ); }
  // The readings of the last A/D record (0 before any).
  const std::array<int16_t, 4>& AdReadings() const { return adReadings_; }
#endif

  // The session's buffer for the record last taken from the stream ring (258 bytes and more).
  uint32_t TakeStreamPacket(size_t* length = nullptr) { return ReadStreamPacket(streamPacket_.data(), length); }
  std::span<const uint8_t> StreamPacket() const { return streamPacket_; }

 private:
  CModuleDescriptor descriptor_;
  std::unique_ptr<CTempCurveSet> tempCurves_;
  CChannelList channels_;
  ScanConversion conversion_;

  // Scanning state kept for the set-up and start code (values at construction).
  uint16_t scanPeriodMs_ = kInitialScanPeriodMs;
  std::array<uint8_t, 4> startBytes_{2, 0, 0, 0};  // mode 2, trigger source, 0, trigger mode
  uint8_t triggerSourceUsed_ = 0;
  uint8_t triggerModeUsed_ = 0;
  bool calibrated_ = false;
  uint32_t calibrationEndTick_ = 0;

  // Data of the command being sent and, after the transaction, its reply.
  std::array<uint8_t, kCommandBufferSize> commandBuffer_{};
  uint8_t replyLength_ = 0;
  uint8_t replyType_ = 0;
  std::array<uint8_t, CStreamRing::kMaxRecordSize + 2> streamPacket_{};

  // Interrupts asked for (any thread), seen by the call in progress, and cleared by the end of a
  // call that saw them; counters, so that one that comes after a call has seen an earlier one is
  // not cleared with it.
  bool IsStrayStartAnswer(std::span<const uint8_t> record);
#ifdef ORVALIS_OLDER_BUILD
  // An A/D record taken by ReadScan: its readings kept, and what the read returns for it.
  uint32_t TakeAdRecord(std::span<const uint8_t> record);
  std::array<int16_t, 4> adReadings_{};
#endif

  std::atomic<uint32_t> interruptsAsked_{0};
  std::atomic<uint32_t> interruptsSeen_{0};
  std::atomic<uint32_t> interruptsCleared_{0};
  platform::Event interruptEvent_{true, false};

  // Status records that a retried start may leave in the stream (see StartScanning): copies of
  // the start's own answer, and the wrong-mode answers of its retries.
  int strayStartAnswers_ = 0;
  int strayWrongModeAnswers_ = 0;
};

}  // namespace kora
