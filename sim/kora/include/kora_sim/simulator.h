// A simulated measurement module on a pseudo-terminal.
//
// The simulator answers the module's wire protocol the way the host library expects a module to:
// frames of start byte 0xA5, a byte the host sends as 0, command or reply type, length n, n data
// bytes and a big-endian 16-bit additive check sum. It presents one model of the model table with
// its identity EEPROM and info reply, records the channel set-up, streams 'X' scan packets at the
// set period with counts from per-channel signals, calibrates (busy for a while, answering status
// polls with the busy status), holds calibration registers, digital inputs, ID chips, main and
// user memory and flash sectors with a boot-monitor mode, and serves the streamed reads ('l', 'n',
// 'm'). Faults can be injected on demand. Every frame in both directions is logged.
//
// Typical use in a test:
//   kora_sim::Simulator sim({.modelRow = 25});
//   std::string slave = sim.Start();                  // or sim.Publish(root, 3) for dev/COM3
//   sim.SetSignal(0, kora_sim::Signal::Constant(1234));
//   ... drive the host side ...
//   auto log = sim.Log();
//
// Every member function is safe to call from any thread while the simulator runs.
// Module status values the simulator reports are the constants kStatus* below (see README.md).
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kora_sim/models.h"
#include "kora_sim/signal.h"

namespace kora_sim {

// Module status bytes (data byte of a status reply: type 0, length 1).
inline constexpr uint8_t kStatusOk = 0;
inline constexpr uint8_t kStatusUnknownCommand = 1;  // not in this firmware's command set
inline constexpr uint8_t kStatusWrongMode = 2;       // not allowed now (monitor vs main firmware, scanning)
inline constexpr uint8_t kStatusBadArgument = 3;     // wrong data length or a value out of range
inline constexpr uint8_t kStatusNoDevice = 4;        // no ID chip at that bus position; protected flash sector
inline constexpr uint8_t kStatusInMonitor = 10;      // monitor start while already in the boot monitor
inline constexpr uint8_t kStatusBusy = 15;           // calibrating: ask again later

// The identity EEPROM (selector 7) as the simulator fills it from these fields; see
// Simulator::SetIdentityBlock for raw contents instead.
struct Identity {
  std::string serial = "KS000001";  // 8 characters (bytes 1 to 8)
  std::string partNumber;           // 11 characters (bytes 9 to 19); empty: the model's. Any other
                                    // text is presented as it is (say, one that no row matches)
  std::string revision = "A01";     // 3 characters (bytes 21 to 23)
  bool tFlag = true;                // byte 36 = 'T'
  bool gainCorrection = false;      // byte 38 = 1 (the host then reports -1)
  char buildLetter = 'B';           // bytes 50 to 52: letter and two numbers
  uint8_t buildNumber1 = 1;
  uint8_t buildNumber2 = 7;
  bool calibrationArgument = true;  // byte 58: 'F' when false
  std::string firmware = "3.21A";   // first 5 bytes of the info reply (command 0x47)
};

// The 255-byte identity block (byte 255 of the 256-byte EEPROM is 0xFF) of a model.
std::vector<uint8_t> BuildIdentityBlock(const Model& model, const Identity& identity);
// The info reply: the firmware text in 5 bytes, then 15 bytes of zero.
std::vector<uint8_t> BuildInfoReply(const Identity& identity);

struct FlashSector {
  uint32_t start = 0;
  uint32_t size = 0;
  bool flagged = false;  // protected: may not be erased or written
};

struct Options {
  int modelRow = 25;       // the model presented (1 to 26)
  Identity identity;
  bool pace = false;       // send at most 3840 bytes/s (38400 baud), else as fast as the line takes
  uint32_t calibrationBusyMs = 300;  // how long a calibration step keeps the module busy
  uint32_t restartMs = 0;  // silence after a reset, monitor start or return to the main firmware
  uint32_t defaultPeriodMs = 125;    // scan period before any period command
  uint32_t userMemorySectors = 16;   // of 32768 bytes each
  uint8_t streamPacketData = 250;    // data bytes per 'l', 'n' and 'm' packet (1 to 250)
  uint8_t waferIdReplyLength = 25;   // 13 to 25
  uint16_t monitorVersion = 0x0105;  // reply of command 0xF8
  uint32_t monitorValue = 0x00020000;
  std::vector<FlashSector> flashSectors;  // empty: sector 0 (64 KB, flagged) and sectors 1 to 7 of 64 KB
  size_t logLimit = 200000;          // frames kept in the log (the oldest go first)
  // The module's output buffer: a scan that does not fit behind the bytes still waiting for the
  // line is lost (an overrun, counted by ScansOverrun). Replies and streamed data always queue.
  size_t outputBufferBytes = 1024;
  // The four A/D readings of the '_' packet (command 0x5F): a healthy module's, its battery well
  // charged (the first reading) and off its charger (the second), unless a test asks otherwise.
  std::array<int16_t, 4> adReadings{850, 0, 0, 0};
};

// How the simulator lays out an 'X' packet and what it has been told.
struct ChannelCommand {
  uint8_t command = 0;  // 0x4D or 0x71
  std::vector<uint8_t> data;  // as received: channel, gain, 1, excitation, 0, 0, settle (16-bit)
  uint8_t channel() const { return data.size() > 0 ? data[0] : 0; }
  uint8_t gain() const { return data.size() > 1 ? data[1] : 0; }
  uint8_t excitation() const { return data.size() > 3 ? data[3] : 0; }
  uint16_t settle() const { return data.size() > 7 ? uint16_t(data[6] << 8 | data[7]) : 0; }
};
struct AuxCommand {
  uint8_t channel = 0;
  std::array<uint8_t, 4> settings{};
  // The host sets up a sensor through this command with the settings 1, 2, 1, x; such a channel
  // is scanned after the channels of the mask.
  bool IsSensor() const { return settings[0] == 1 && settings[1] == 2 && settings[2] == 1; }
};
struct SetupState {
  std::array<uint8_t, 5> mask{};          // last channel mask (command 0x55)
  std::vector<ChannelCommand> channels;   // channel commands since the last mask, in order
  std::vector<AuxCommand> aux;            // aux commands since the last mask, in order
  uint16_t periodMs = 0;                  // scan period in force
  uint8_t periodFlag = 0;                 // the period command's third byte
  bool periodSet = false;                 // a period command came since the last reset
  std::array<uint8_t, 4> startBytes{};    // data of the last start command
  bool scanning = false;
  bool monitor = false;                   // in the boot monitor
  std::vector<int> scanLayout;            // physical channel of each count of an 'X' packet

  std::vector<int> MaskChannels() const;  // set bits, ascending
  // Whether the module measures physical channel `channel` as a resistance: the channel commands
  // apply in the order they came, a default command (channel 100) to every channel and any other
  // to its channel, and the last one that applies to `channel` decides by its excitation byte; a
  // channel set up as a sensor through the aux command measures a voltage, and so does one no
  // command applies to.
  bool MeasuresResistance(int channel) const;
};
struct CalibrationStep {
  uint8_t mode = 0;
  uint8_t argument = 0;
};

enum class Direction { ToModule, FromModule };
struct LogEntry {
  Direction direction = Direction::ToModule;
  std::chrono::steady_clock::time_point time;     // arrival; for output, its first byte on the line
  std::chrono::steady_clock::time_point endTime;  // for output, its last byte on the line
  std::vector<uint8_t> bytes;                     // as they crossed the line
  bool checksumOk = true;  // input: the frame was sound (a bad one gets no reply); output: sound frame
  bool sent = true;        // output: false when a fault dropped it (then `bytes` is what would have gone)
  std::string note;        // "garbage", "unsolicited", "incomplete", the fault applied, ...
  int type() const { return bytes.size() > 2 ? bytes[2] : -1; }  // command or reply type
};

enum class FaultKind {
  Garbage,           // `bytes` (default 00 13 42 FF 11, no start byte) go out before the frame
  GarbageWithStart,  // garbage holding a stray start byte (default 13 A5 02 7E)
  FlipBit,           // bit `bit` of byte `index` flipped (index -1: byte 4, or the last byte of an empty frame)
  WrongLength,       // the length byte changed by `delta` (the check sum is left as it was)
  Truncate,          // only the first `keep` bytes go out
  Drop,              // the frame does not go out
  Delay,             // the frame (and what follows it) goes out `delayMs` later; with
                     // `untilNextCommand`, it is held until the module hears its next command and
                     // goes out just before that command's answer (what follows is not held)
  Duplicate,         // the frame goes out twice; with `untilNextCommand`, the copy is held until
                     // the module hears its next command, as for Delay
  Replace,           // the frame's data become `bytes`, its length and check sum made to fit: a sound
                     // frame of the same type that says something else
};
enum class FaultTarget {
  Reply,       // echo and status replies to commands (optionally of one command only)
  Scan,        // 'X' scan packets
  StreamData,  // 'l', 'n' and 'm' data packets of streamed reads
  Any,         // any frame
};
struct Fault {
  FaultKind kind = FaultKind::Drop;
  FaultTarget target = FaultTarget::Reply;
  int command = -1;  // with target Reply: only replies to this command byte
  int times = 1;     // how many matching frames it spoils
  int skip = 0;      // matching frames let through untouched before it starts spoiling
  std::vector<uint8_t> bytes;
  int index = -1;
  int bit = 0;
  int delta = 1;
  size_t keep = 3;
  uint32_t delayMs = 500;
  // Delay and Duplicate: the frame (its copy) goes out when the module hears its next command,
  // the exact moment at which a late reply is taken for the reply to that command.
  bool untilNextCommand = false;
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // Stop
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Starts on a fresh pseudo-terminal and returns the path of its slave side ("/dev/pts/N"), or
  // an empty text on failure (see LastError). Starting a running simulator returns its path.
  std::string Start();
  // Starts (when not yet started) and publishes the slave as <deviceRoot>/dev/COM<port>, a
  // symbolic link replaced in one step. False on failure.
  bool Publish(const std::filesystem::path& deviceRoot, uint32_t port);
  // Stops the module's thread, closes the pseudo-terminal and removes the published link.
  void Stop();
  bool Running() const;
  std::string SlavePath() const;
  std::filesystem::path PublishedPath() const;  // empty when not published
  std::string LastError() const;

  // --- Model and identity
  // The model and the part number presented with it (the model's own; for SetModelByPartNumber
  // an 11-character text as given). Other identity fields stay. False when nothing matches.
  bool SetModel(int row);                         // row 1 to 26
  bool SetModelByPartNumber(const std::string& partNumber);
  const Model& model() const;
  void SetIdentity(const Identity& identity);     // rebuilds the identity block and info reply
  void SetIdentityBlock(std::vector<uint8_t> bytes);  // raw EEPROM contents (selector 7), up to 256
  void SetInfoReply(std::vector<uint8_t> bytes);      // raw data of the info reply
  void SetSecondEeprom(std::vector<uint8_t> bytes);   // selector 0 (default: serial and part number)

  // --- Signals and scans
  void SetSignal(int physicalChannel, Signal signal);  // channels 0 to 39
  void SetAllSignals(Signal signal);
  // What a channel reads while the set-up has the module measure it as a resistance
  // (SetupState::MeasuresResistance): a sensor has a resistance of its own besides what it gives
  // unexcited (a thermocouple's loop resistance beside its EMF). Without one the channel reads its
  // signal either way.
  void SetResistanceSignal(int physicalChannel, Signal signal);
  void SetAllResistanceSignals(Signal signal);
  // A signal for one position of the 'X' packet, over the one of its channel (for a channel that
  // the layout names twice, for example a cold-junction channel that is also an aux channel).
  void SetPositionSignal(int position, Signal signal);
  void ClearPositionSignals();
  // The physical channel of each count of an 'X' packet. Without one (nullopt), the layout is
  // the channels of the mask in ascending order, then the sensor channels of aux commands in the
  // order they came. A host whose channel list names one physical channel more than once gives
  // its list's channels here.
  void SetScanLayout(std::optional<std::vector<int>> layout);
  void SetScanFlag(uint8_t flag);  // flag byte of every 'X' packet (default 0)
  uint64_t ScansSent() const;      // 'X' packets on the line since the simulator started
  uint64_t ScansDropped() const;   // generated but not sent (faults, silence, overruns)
  uint64_t ScansOverrun() const;   // lost because the output buffer was full (the line too slow)

  // --- Module contents
  void SetDigitalInputs(uint8_t bits);  // bit k = input k (0 to 3)
  // An ID chip at bus position 0 to 3 with its 6-byte ROM code and memory image.
  void SetIdChip(int position, std::array<uint8_t, 6> rom, std::vector<uint8_t> memory = {});
  void RemoveIdChip(int position);
  void SetCalRegister(uint8_t reg, uint32_t a, uint32_t b);
  std::pair<uint32_t, uint32_t> CalRegister(uint8_t reg) const;
  // Main memory (28-bit addresses): bytes never loaded read as 0xFF.
  void LoadMainMemory(uint32_t address, const std::vector<uint8_t>& bytes);
  // User memory: 0xFF when erased; writes clear bits only, as flash does.
  void LoadUserMemory(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> UserMemory(uint32_t address, size_t count) const;
  void EraseUserMemory();
  std::vector<uint8_t> FlashSectorContents(int sector) const;
  void SetMonitorMode(bool monitor);
  void SetADReadings(std::array<int16_t, 4> readings);  // the '_' packet sent for command 0x5F

  // --- Behaviour
  void SetPacing(bool pace);
  void SetCalibrationBusyMs(uint32_t ms);
  void SetRestartMs(uint32_t ms);

  // --- State for assertions
  SetupState Setup() const;
  std::vector<CalibrationStep> Calibrations() const;
  void ClearCalibrations();
  bool Busy() const;

  // --- Faults
  void InjectFault(const Fault& fault);  // queued; each applies to the next frames it matches
  void ClearFaults();
  void SetSilent(bool silent);         // hears nothing (frames are logged, not acted on) and says nothing
  void SetBusyForever(bool busy);      // every command is answered with the busy status
  void SendUnsolicited(const std::vector<uint8_t>& bytes);  // goes out now, as if by itself
  // Holds one write of the user memory, so that a test can act while the host is writing it: the
  // next user-memory write command at `address` or above is taken but neither done nor answered,
  // and whatever else the host sends meanwhile goes unheard (its resends of the write included),
  // until ReleaseUserMemoryWrite, which does the held write and answers it. One write per call.
  void HoldUserMemoryWrite(uint32_t address);
  bool HoldingUserMemoryWrite() const;  // a write is held now
  // Ends the hold: the held write is done and answered; a hold still waiting for its write is
  // given up.
  void ReleaseUserMemoryWrite();
  // The module's end of the line goes away: the host's reads and writes fail. The published link
  // stays until Reopen, which makes a fresh pseudo-terminal (the link is pointed at it) and keeps
  // the module's state. Reopen returns the new slave path (empty on failure).
  void HangUp();
  std::string Reopen();

  // --- Frame log
  std::vector<LogEntry> Log() const;
  void ClearLog();
  // Polls `condition` (called without the simulator's lock) every few ms until it holds or
  // `timeoutMs` passed; returns whether it held.
  bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kora_sim
