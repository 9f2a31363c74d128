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
#include <cstdint>
#include <memory>
#include <span>

#include "kora_protocol.h"
#include "module_descriptor.h"
#include "packet_port.h"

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
  // The attach step after the port is open: status polls 500 ms apart until one succeeds, then
  // identification; polls fail for at most 20 s (the last poll's code is returned).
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

  // The session's buffer for the record last taken from the stream ring (258 bytes and more).
  uint32_t TakeStreamPacket(size_t* length = nullptr) { return ReadStreamPacket(streamPacket_.data(), length); }
  std::span<const uint8_t> StreamPacket() const { return streamPacket_; }

 private:
  CModuleDescriptor descriptor_;
  std::unique_ptr<CTempCurveSet> tempCurves_;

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
};

}  // namespace kora
