/*
 * Plays the module's side of a serial line. Received hands bytes to Feed, which cuts them into
 * frames; Handle checks the module's state and passes a command to HandleMain or HandleMonitor.
 * Replies, stream packets and scans go through Enqueue, where injected faults may change, delay or
 * drop them, then through Push into a queue that WriteOutput drains. BeforeWait drives the timed
 * work and tells the line how long it may sleep. The public setters and getters take the mutex m
 * around the state they share with this.
 */
#include "kora_sim/simulator.h"

#include "sim_line/peer_line.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kora_sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kStart = 0xA5;
constexpr int kChannels = 40;            // five mask bytes
constexpr uint8_t kDefaultChannelSetting = 100;  // channel byte of a setting for every channel
// Four bytes of time stamp and one of flag leave 250 bytes, and at four bytes a count 62 fit with
// two to spare.
constexpr size_t kMaxScanCounts = 62;    // what 255 data bytes hold after time stamp and flag
constexpr size_t kPacedChunk = 16;       // bytes per paced write
// At 3840 bytes a second this is about 67 ms of line time, the longest delay that one write makes
// up for.
constexpr size_t kPacedBurst = 256;      // most bytes a paced write catches up at once
// One byte takes ten bit times, start and stop bit included, so 38400 baud carries 3840 bytes a
// second, about 260 microseconds each.
constexpr auto kPacedByte = std::chrono::nanoseconds(1'000'000'000LL / 3840);  // 38400 baud
constexpr auto kPartialFrameLimit = std::chrono::milliseconds(1000);
constexpr uint8_t kStatusProtected = 5;  // flash sector flagged
constexpr uint32_t kUserSector = 32768;

// Writes the low 16 bits and drops the rest: 0x12345 goes out as 0x23 0x45.
void PutBe16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 24));
  v.push_back(uint8_t(x >> 16));
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
// Neither reader checks bounds; callers test the size of the data first.
uint32_t Be16(const std::vector<uint8_t>& d, size_t at) { return uint32_t(d[at]) << 8 | d[at + 1]; }
uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// A plain byte sum kept modulo 65536. It depends on the values and not on their order, so two
// swapped bytes go unnoticed.
uint16_t Sum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return uint16_t(s);
}

// Layout is start byte, 0, type, data length, data, then the big-endian sum of all that precedes
// it. Type 0x57 without data gives A5 00 57 00 00 FC, as 0xA5 + 0x57 = 0xFC. The length is one
// byte, so data must not exceed 255 bytes.
std::vector<uint8_t> MakeFrame(uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + 6);
  f.push_back(kStart);
  f.push_back(0);
  f.push_back(type);
  f.push_back(uint8_t(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  uint16_t s = Sum(f.data(), f.size());
  PutBe16(f, s);
  return f;
}

bool SoundFrame(const std::vector<uint8_t>& f) {
  // Six bytes is a frame with no data. The size must agree exactly with the length byte, so a
  // truncated frame fails here before its sum is looked at.
  if (f.size() < 6 || f[0] != kStart || f.size() != size_t(f[3]) + 6) return false;
  return Sum(f.data(), f.size() - 2) == Be16(f, f.size() - 2);
}

// Lists codes for both modes and all generations; Handle and the two mode handlers narrow this
// down further.
bool KnownCommand(uint8_t c) {
  static const uint8_t known[] = {0x00, 0x40, 0x47, 0x4A, 0x4B, 0x4C, 0x4D, 0x4F, 0x54, 0x55, 0x56,
                                  0x57, 0x5B, 0x5F, 0x60, 0x64, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71,
                                  0xEB, 0xEC, 0xEE, 0xEF, 0xF0, 0xF2, 0xF5, 0xF6, 0xF8, 0xFE, 0xFF};
  return std::find(std::begin(known), std::end(known), c) != std::end(known);
}

std::vector<FlashSector> DefaultSectors() {
  std::vector<FlashSector> s;
  s.push_back({0, 0x10000, true});  // the boot monitor's own sector
  // Seven more sectors of 64 KiB follow the first. They aren't flagged, so the monitor's erase and
  // program commands accept them.
  for (uint32_t k = 1; k < 8; ++k) s.push_back({k * 0x10000, 0x10000, false});
  return s;
}

// Cuts text that is longer than the field and fills a shorter one with zeros, so a full field has
// no terminator. The block must already reach at + width.
void PutText(std::vector<uint8_t>& block, size_t at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) block[at + i] = i < text.size() ? uint8_t(text[i]) : 0;
}

// One entry of the output queue. A write may take just part of the bytes, so written keeps the
// progress and firstByte the start time for the log entry made at the end.
struct OutItem {
  std::vector<uint8_t> bytes;
  Clock::time_point notBefore;
  bool frame = true;  // a frame (else garbage or unsolicited bytes)
  bool scan = false;
  std::string note;
  size_t written = 0;
  Clock::time_point firstByte;
};

struct Chip {
  bool present = false;
  std::array<uint8_t, 6> rom{};
  std::vector<uint8_t> memory;
};

}  // namespace

// Fields sit at fixed offsets and the bytes between them stay 0. The serial number fills 1 to 8,
// the part number 9 to 19 and the revision 21 to 23. An empty part number in the identity means
// the model's own full number.
std::vector<uint8_t> BuildIdentityBlock(const Model& model, const Identity& id) {
  std::vector<uint8_t> b(255, 0);
  PutText(b, 1, id.serial, 8);
  PutText(b, 9, id.partNumber.empty() ? model.FullPartNumber() : id.partNumber, 11);
  PutText(b, 21, id.revision, 3);
  b[36] = id.tFlag ? 'T' : 'N';
  b[38] = id.gainCorrection ? 1 : 0;
  b[50] = uint8_t(id.buildLetter);
  b[51] = id.buildNumber1;
  b[52] = id.buildNumber2;
  b[58] = id.calibrationArgument ? 'Y' : 'F';
  return b;
}

std::vector<uint8_t> BuildInfoReply(const Identity& id) {
  std::vector<uint8_t> r(20, 0);
  PutText(r, 0, id.firmware, 5);
  return r;
}

std::vector<int> SetupState::MaskChannels() const {
  std::vector<int> out;
  for (int c = 0; c < kChannels; ++c)
    if (mask[size_t(c / 8)] & (1u << (c % 8))) out.push_back(c);
  return out;
}

bool SetupState::MeasuresResistance(int channel) const {
  // The settings apply in the order they came: a default command sets every channel, a channel's
  // own command that one.
  bool excited = false;
  for (const ChannelCommand& c : channels)
    if (c.channel() == kDefaultChannelSetting || c.channel() == channel) excited = c.excitation() != 0;
  // The aux path reads voltages.
  for (const AuxCommand& a : aux)
    if (a.channel == channel && a.IsSensor()) return false;
  return excited;
}

// The module's whole state plus the line callbacks. The model pointer refers to the static table
// and is never null after construction.
struct Simulator::Impl final : simline::PeerLine {
  Options opt;
  const Model* model = nullptr;
  Identity identity;
  std::vector<uint8_t> eeprom7, eeprom0, info;

  std::array<Signal, kChannels> signals;
  // An empty entry means the channel's ordinary signal is used even when resistance is measured.
  std::array<std::optional<Signal>, kChannels> resistanceSignals;
  // Keyed by place in the scan, not by channel, and stronger than both signals above.
  std::map<int, Signal> positionSignals;
  std::optional<std::vector<int>> layoutOverride;
  uint8_t scanFlag = 0;

  SetupState setup;
  uint64_t scanIndex = 0;
  Clock::time_point nextScan;
  uint64_t scansSent = 0, scansDropped = 0, scansOverrun = 0;

  uint8_t digitals = 0;
  std::array<Chip, 4> chips;
  std::array<std::pair<uint32_t, uint32_t>, 256> calRegs{};
  // A page exists once LoadMainMemory has touched it; addresses without a page read as 0xFF.
  std::map<uint32_t, std::vector<uint8_t>> mainPages;  // 4096-byte pages
  std::vector<uint8_t> userMem;
  std::vector<FlashSector> sectors;
  // One buffer for each entry of sectors, at the same index.
  std::vector<std::vector<uint8_t>> flash;
  std::array<int16_t, 4> ad{};

  // Until this time commands are answered with the busy status.
  Clock::time_point busyUntil{};
  // Until this time commands are ignored without an answer, as during a restart.
  Clock::time_point quietUntil{};
  bool busyForever = false;
  bool silent = false;
  // A user-memory write held for a test (HoldUserMemoryWrite).
  struct WriteHold {
    bool armed = false;    // the next write at `from` or above is held
    uint32_t from = 0;
    bool holding = false;  // `command` is held
    std::vector<uint8_t> command;
  } writeHold;
  std::vector<CalibrationStep> cals;
  std::deque<Fault> faults;

  std::deque<OutItem> out;
  // Total size of the items in out. An item counts in full until its last byte is written, and
  // each change to out must be matched here, because GenerateScan relies on it to detect an
  // overrun.
  size_t outBytes = 0;
  // Frames held back by a fault until the module hears its next command.
  struct Held {
    std::vector<uint8_t> frame;
    bool scan = false;
    std::string note;
  };
  std::vector<Held> held;
  Clock::time_point lineFreeAt{};
  // The frame being received, starting with its start byte; inStart is when that byte came. Empty
  // means the next byte should open a frame.
  std::vector<uint8_t> in;
  Clock::time_point inStart{};
  std::deque<LogEntry> log;

  explicit Impl(Options o) : PeerLine(B38400), opt(std::move(o)) {
    model = FindModelByRow(opt.modelRow);
    // An unknown row falls back to row 25, so the rest can use the model without a null check.
    if (model == nullptr) model = FindModelByRow(25);
    identity = opt.identity;
    RebuildIdentity();
    userMem.assign(size_t(opt.userMemorySectors) * kUserSector, 0xFF);
    ad = opt.adReadings;
    sectors = opt.flashSectors.empty() ? DefaultSectors() : opt.flashSectors;
    for (const auto& s : sectors) flash.emplace_back(s.size, 0xFF);
    // A memory packet puts a sequence byte and a four-byte address before its data, and 250 + 5 is
    // the 255 a frame can hold. Zero is replaced too, since the packet count divides by this
    // value.
    if (opt.streamPacketData == 0 || opt.streamPacketData > 250) opt.streamPacketData = 250;
    opt.waferIdReplyLength = std::clamp<uint8_t>(opt.waferIdReplyLength, 13, 25);
    ResetSetup();
  }

  // Replaces all three blocks, including bytes set through SetIdentityBlock, SetInfoReply or
  // SetSecondEeprom. Those calls therefore have to come after a change of model or identity.
  void RebuildIdentity() {
    eeprom7 = BuildIdentityBlock(*model, identity);
    // The block has 255 bytes; this one brings it to the 256 that an EEPROM read may address.
    eeprom7.push_back(0xFF);
    info = BuildInfoReply(identity);
    eeprom0.assign(256, 0xFF);
    PutText(eeprom0, 0, identity.serial, 8);
    PutText(eeprom0, 8, identity.partNumber.empty() ? model->FullPartNumber() : identity.partNumber, 11);
  }

  // Puts the setup back to defaults but carries the monitor flag over, as Restart sets it just
  // before calling this.
  void ResetSetup() {
    bool monitor = setup.monitor;
    setup = SetupState{};
    setup.monitor = monitor;
    setup.periodMs = uint16_t(opt.defaultPeriodMs);
  }

  // ---------------------------------------------------------------- log
  void AddLog(LogEntry e) {
    log.push_back(std::move(e));
    while (log.size() > opt.logLimit && !log.empty()) log.pop_front();
  }

  // ---------------------------------------------------------------- output
  static bool Matches(const Fault& f, FaultTarget cls, int command) {
    if (f.target == FaultTarget::Any) return true;
    if (f.target != cls) return false;
    return cls != FaultTarget::Reply || f.command < 0 || f.command == command;
  }

  // Runs a finished frame through the injected faults and queues the result. Matching faults act
  // in the order they were injected and can add up on one frame. Their effects are collected first
  // and carried out after the loop, so a drop wins over a delay or a copy whichever came first.
  void Enqueue(std::vector<uint8_t> frame, FaultTarget cls, int command, bool scan = false) {
    Clock::time_point notBefore = Clock::now();
    std::vector<uint8_t> garbage;
    std::string notes;
    bool drop = false, dup = false, hold = false, holdCopy = false;
    for (auto it = faults.begin(); it != faults.end();) {
      Fault& f = *it;
      if (!Matches(f, cls, command)) {
        ++it;
        continue;
      }
      // A skip of 2 lets two matching frames pass and hits the third. Skipped frames don't use up
      // times.
      if (f.skip > 0) {
        --f.skip;
        ++it;
        continue;
      }
      switch (f.kind) {
        case FaultKind::Garbage:
          // One buffer serves both garbage kinds, so with two such faults on a frame the later
          // one's bytes are sent.
          garbage = f.bytes.empty() ? std::vector<uint8_t>{0x00, 0x13, 0x42, 0xFF, 0x11} : f.bytes;
          notes += "garbage before;";
          break;
        case FaultKind::GarbageWithStart:
          garbage = f.bytes.empty() ? std::vector<uint8_t>{0x13, kStart, 0x02, 0x7E} : f.bytes;
          notes += "garbage with start byte before;";
          break;
        case FaultKind::FlipBit: {
          // Without an index the first data byte is hit, or the last byte of the check sum if the
          // frame has no data. The sum isn't recomputed, so the frame arrives damaged.
          size_t i = f.index >= 0 ? size_t(f.index) : (frame.size() > 6 ? 4 : frame.size() - 1);
          if (i < frame.size()) frame[i] ^= uint8_t(1u << (f.bit & 7));
          notes += "flipped bit;";
          break;
        }
        case FaultKind::WrongLength:
          // Only the length byte changes. With a positive delta the receiver waits for bytes that
          // don't come, or takes them from the next frame.
          if (frame.size() > 3) frame[3] = uint8_t(frame[3] + f.delta);
          notes += "wrong length;";
          break;
        case FaultKind::Truncate:
          if (f.keep < frame.size()) frame.resize(f.keep);
          notes += "truncated;";
          break;
        case FaultKind::Drop:
          drop = true;
          notes += "dropped;";
          break;
        case FaultKind::Delay:
          if (f.untilNextCommand) {
            hold = true;
            notes += "held for the next command;";
          } else {
            notBefore += std::chrono::milliseconds(f.delayMs);
            notes += "delayed;";
          }
          break;
        case FaultKind::Duplicate:
          if (f.untilNextCommand) {
            holdCopy = true;
            notes += "copy held for the next command;";
          } else {
            dup = true;
            notes += "duplicated;";
          }
          break;
        case FaultKind::Replace:
          if (frame.size() > 2) {
            const size_t n = std::min<size_t>(f.bytes.size(), 255);
            // Keeps the frame type and builds a new length and sum, so the replacement arrives as
            // a sound frame with other content. Data beyond 255 bytes is cut to fit the length
            // byte.
            frame = MakeFrame(frame[2], std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + long(n)));
          }
          notes += "replaced;";
          break;
      }
      // Erasing moves the iterator to the next fault, so the loop must not advance it again.
      if (--f.times <= 0) {
        it = faults.erase(it);
      } else {
        ++it;
      }
    }
    // The frame is still logged, with sent false, so a test can see what was lost. Returning here
    // also discards garbage and copies meant for it.
    if (drop) {
      LogEntry e;
      e.direction = Direction::FromModule;
      e.time = e.endTime = Clock::now();
      e.checksumOk = SoundFrame(frame);
      e.sent = false;
      e.note = notes;
      e.bytes = std::move(frame);
      AddLog(std::move(e));
      if (scan) ++scansDropped;
      return;
    }
    // Garbage goes out now even if the frame itself is held back. It is queued as neither frame
    // nor scan, so it doesn't count as a sent scan.
    if (!garbage.empty()) Push(std::move(garbage), notBefore, false, false, "garbage");
    if (hold) {
      held.push_back({std::move(frame), scan, notes + "late;"});
      return;
    }
    if (holdCopy) held.push_back({frame, scan, notes + "late copy;"});
    // The copy is queued with the scan flag too, so a duplicated scan counts twice in scansSent.
    if (dup) Push(frame, notBefore, true, scan, notes);
    Push(std::move(frame), notBefore, true, scan, notes);
  }

  // What a fault held back goes out now, ahead of the answer to the command just heard.
  void ReleaseHeld(Clock::time_point now) {
    // Goes straight to Push, since the faults were already applied when the frame was held; a
    // second pass through Enqueue could hold it again.
    for (Held& h : held) Push(std::move(h.frame), now, true, h.scan, std::move(h.note));
    held.clear();
  }

  // The one way into the output queue. Times in the queue never decrease from front to back, which
  // lets WriteOutput look at the front item alone.
  void Push(std::vector<uint8_t> bytes, Clock::time_point notBefore, bool frame, bool scan, std::string note) {
    if (Master() < 0) {  // nobody on the line: the bytes go nowhere
      if (scan) ++scansDropped;
      return;
    }
    // A later item never overtakes a delayed one.
    if (!out.empty() && out.back().notBefore > notBefore) notBefore = out.back().notBefore;
    outBytes += bytes.size();
    out.push_back(OutItem{std::move(bytes), notBefore, frame, scan, std::move(note), 0, {}});
  }

  void Reply(uint8_t command, const std::vector<uint8_t>& data) {
    Enqueue(MakeFrame(command, data), FaultTarget::Reply, command);
  }
  // A status frame has type 0 whatever it answers. The command is passed separately so that a
  // fault aimed at that command still finds its status reply.
  void Status(uint8_t command, uint8_t status) {
    Enqueue(MakeFrame(0, {status}), FaultTarget::Reply, command);
  }

  // Writes what the line takes now; returns the time of the next attempt (or max when idle).
  Clock::time_point WriteOutput(Clock::time_point now, bool& wantPollOut) {
    wantPollOut = false;
    while (!out.empty() && Master() >= 0) {
      OutItem& item = out.front();
      // The front item isn't due yet, so those behind it aren't either.
      if (now < item.notBefore) return item.notBefore;
      size_t left = item.bytes.size() - item.written;
      size_t chunk = left;
      if (opt.pace) {
        if (now < lineFreeAt) return lineFreeAt;
        // The line has been free since it finished the last bytes or since this item was ready,
        // whichever is later. This thread wakes late (the poll rounds up to whole milliseconds, a
        // loaded machine adds more): what the line would have carried meanwhile goes now, so a
        // busy line keeps its full rate instead of losing the wake-up latency on every chunk.
        const Clock::time_point freeSince = std::max(lineFreeAt, item.notBefore);
        const auto owed = size_t((now - freeSince) / kPacedByte);
        // Waking 2.1 ms after the line became free, it owes 8 bytes, so up to 16 + 8 = 24 are
        // written. The line then counts as taken for 24 bytes from freeSince and not from now,
        // which is how the lost time is made up.
        chunk = std::min({left, kPacedChunk + owed, kPacedBurst});
        lineFreeAt = freeSince;
      }
      ssize_t n = ::write(Master(), item.bytes.data() + item.written, chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // The line takes nothing more for now. The item stays at the front with its progress,
          // and the caller waits for the line to become writable, not for a time.
          wantPollOut = true;
          return Clock::time_point::max();
        }
        // The line is gone: what was queued is lost, as on a cut cable.
        out.clear();
        outBytes = 0;
        break;
      }
      if (item.written == 0) item.firstByte = now;
      item.written += size_t(n);
      // Charges the bytes that were really taken, so a short write doesn't cost line time for the
      // rest.
      if (opt.pace) lineFreeAt += kPacedByte * n;
      if (item.written == item.bytes.size()) {
        LogEntry e;
        e.direction = Direction::FromModule;
        e.time = item.firstByte;
        e.endTime = Clock::now();
        e.checksumOk = item.frame && SoundFrame(item.bytes);
        e.note = item.note;
        e.bytes = std::move(item.bytes);
        if (item.scan) ++scansSent;
        // The bytes have moved into the log entry, so the size must come from there, and before
        // AddLog moves them on. After pop_front the item reference is no longer valid.
        outBytes -= e.bytes.size();
        out.pop_front();
        AddLog(std::move(e));
      }
      // A fresh time lets the pacing test see how long the write took.
      now = Clock::now();
    }
    return Clock::time_point::max();
  }

  // ---------------------------------------------------------------- scans
  std::vector<int> Layout() const {
    std::vector<int> l;
    if (layoutOverride) {
      l = *layoutOverride;
    } else {
      l = setup.MaskChannels();
      for (const auto& a : setup.aux)
        if (a.IsSensor()) l.push_back(a.channel);
    }
    if (l.size() > kMaxScanCounts) l.resize(kMaxScanCounts);
    return l;
  }

  void GenerateScan() {
    // The index advances even when the scan is lost below, so the host sees a gap in the time
    // stamps and the signals move on as if it had been sent.
    uint64_t k = scanIndex++;
    std::vector<uint8_t> data;
    // The first scan is stamped one period after the start: with 100 ms the stamps run 100, 200,
    // 300. The value wraps at 32 bits.
    PutBe32(data, uint32_t((k + 1) * setup.periodMs));
    data.push_back(scanFlag);
    std::vector<int> layout = Layout();
    for (size_t p = 0; p < layout.size(); ++p) {
      // An override may name channels outside 0 to 39; they are brought to the nearest valid one
      // so that the arrays are never read out of range.
      int ch = std::clamp(layout[p], 0, kChannels - 1);
      auto ps = positionSignals.find(int(p));
      const std::optional<Signal>& ohms = resistanceSignals[size_t(ch)];
      const Signal* signal = &signals[size_t(ch)];
      // A signal set for the position wins. Next comes the resistance signal if the channel is set
      // up for resistance, and the ordinary one serves the rest.
      if (ps != positionSignals.end())
        signal = &ps->second;
      else if (ohms.has_value() && setup.MeasuresResistance(ch))
        signal = &*ohms;
      const int32_t count = signal->CountAt(k, ch);
      PutBe32(data, uint32_t(count));
    }
    if (silent) {
      ++scansDropped;
      return;
    }
    std::vector<uint8_t> frame = MakeFrame('X', data);
    // The module's output buffer is small: a scan that does not fit behind what is still waiting
    // for the line is lost (an overrun), so that replies never queue behind seconds of scans.
    if (outBytes + frame.size() > opt.outputBufferBytes) {
      ++scansDropped;
      ++scansOverrun;
      return;
    }
    Enqueue(std::move(frame), FaultTarget::Scan, 'X', true);
  }

  // Makes up for late wake-ups by producing one scan for each period that has passed. If nextScan
  // is 250 ms ago at a period of 100 ms, three scans are made. Adding the period to nextScan and
  // not to now keeps the rate from drifting.
  Clock::time_point ServiceScans(Clock::time_point now) {
    if (!setup.scanning) return Clock::time_point::max();
    // A period of 0 would keep the loop below from ever ending.
    auto period = std::chrono::milliseconds(std::max<uint16_t>(setup.periodMs, 1));
    while (setup.scanning && now >= nextScan) {
      GenerateScan();
      nextScan += period;
    }
    return nextScan;
  }

  // ---------------------------------------------------------------- input
  void Feed(const uint8_t* p, size_t n, Clock::time_point now) {
    for (size_t i = 0; i < n; ++i) {
      if (in.empty()) {
        if (p[i] != kStart) {
          LogEntry e;
          e.direction = Direction::ToModule;
          e.time = e.endTime = now;
          e.bytes = {p[i]};
          e.checksumOk = false;
          e.note = "noise";
          // Noise bytes in a row go into one log entry, so that a burst doesn't push useful
          // entries out of the log.
          if (!log.empty() && log.back().note == "noise" && log.back().direction == Direction::ToModule)
            log.back().bytes.push_back(p[i]);
          else
            AddLog(std::move(e));
          continue;
        }
        inStart = now;
      }
      in.push_back(p[i]);
      // The length is known from the fourth byte on. Four bytes ahead of the data and two of check
      // sum make the six that are added.
      if (in.size() >= 4 && in.size() == size_t(in[3]) + 6) {
        std::vector<uint8_t> frame;
        // Swapping leaves in empty, ready for the next frame, before the command runs.
        frame.swap(in);
        bool ok = SoundFrame(frame);
        LogEntry e;
        e.direction = Direction::ToModule;
        e.time = e.endTime = now;
        e.checksumOk = ok;
        e.bytes = frame;
        if (!ok) e.note = "bad check sum";
        AddLog(std::move(e));
        // Held frames go ahead of the new answer, so the host receives a late reply to its
        // previous command first. A module that wouldn't hear the command doesn't release them.
        if (ok && !silent && now >= quietUntil) ReleaseHeld(now);
        // Passes on the data alone, without the four leading bytes and the check sum.
        if (ok) Handle(frame[2], std::vector<uint8_t>(frame.begin() + 4, frame.end() - 2), now);
      }
    }
  }

  // Gives up a frame that isn't complete one second after its first byte. Otherwise a damaged
  // length byte would make the next commands vanish into the unfinished frame.
  void ExpirePartial(Clock::time_point now) {
    if (!in.empty() && now - inStart >= kPartialFrameLimit) {
      LogEntry e;
      e.direction = Direction::ToModule;
      e.time = inStart;
      e.endTime = now;
      e.checksumOk = false;
      e.note = "incomplete";
      e.bytes.swap(in);
      AddLog(std::move(e));
    }
  }

  // ---------------------------------------------------------------- commands
  void Restart(Clock::time_point now, bool toMonitor) {
    setup.monitor = toMonitor;
    ResetSetup();
    busyUntil = {};
    quietUntil = now + std::chrono::milliseconds(opt.restartMs);
  }

  // Decides whether a command is heard before what it means. Silence, restart and a held write
  // swallow it without an answer; a busy module answers with the busy status; an unknown code, or
  // one foreign to the model's generation, gets the unknown-command status. What remains goes to
  // the handler for the current mode.
  void Handle(uint8_t cmd, const std::vector<uint8_t>& d, Clock::time_point now) {
    if (silent || now < quietUntil) return;
    // Busy with the held write: nothing else is heard until it is done.
    if (writeHold.holding) return;
    // The size test comes before Be32, which doesn't check bounds. The hold disarms itself, so one
    // write is caught for each call of HoldUserMemoryWrite.
    if (writeHold.armed && cmd == 0x6F && !setup.monitor && d.size() >= 4 && Be32(d, 0) >= writeHold.from) {
      writeHold.armed = false;
      writeHold.holding = true;
      writeHold.command = d;
      return;
    }
    if (busyForever || now < busyUntil) {
      Status(cmd, kStatusBusy);
      return;
    }
    // Channels are set up with 0x4D before generation 3 and with 0x71 from generation 3 on, where
    // 0x4F exists as well.
    if (!KnownCommand(cmd) || (cmd == 0x71 && model->generation < 3) || (cmd == 0x4D && model->generation >= 3) ||
        (cmd == 0x4F && model->generation < 3)) {
      Status(cmd, kStatusUnknownCommand);
      return;
    }
    if (setup.monitor) {
      HandleMonitor(cmd, d, now);
    } else {
      HandleMain(cmd, d, now);
    }
  }

  // 0x00, 0xFE and 0xFF aren't listed because both modes answer them.
  static bool IsMonitorCommand(uint8_t c) { return c == 0xEB || c == 0xEC || c == 0xEE || c == 0xEF || c == 0xF0 ||
                                                   c == 0xF2 || c == 0xF5 || c == 0xF6 || c == 0xF8; }

  void HandleMain(uint8_t cmd, const std::vector<uint8_t>& d, Clock::time_point now) {
    auto bad = [&] { Status(cmd, kStatusBadArgument); };
    if (IsMonitorCommand(cmd)) {
      Status(cmd, kStatusWrongMode);
      return;
    }
    // A running scan leaves room for the stop command, the status query, the A/D reading and the
    // three restarts; other commands have to wait until 0x57 has stopped it.
    if (setup.scanning && cmd != 0x00 && cmd != 0x40 && cmd != 0x57 && cmd != 0x5F && cmd != 0xFE && cmd != 0xFF) {
      Status(cmd, kStatusWrongMode);
      return;
    }
    switch (cmd) {
      case 0x00:
        Status(cmd, kStatusOk);
        return;
      case 0x40:
        Status(cmd, kStatusOk);
        Restart(now, false);
        return;
      case 0xFF:
        Status(cmd, kStatusOk);
        Restart(now, true);
        return;
      case 0xFE:
        Status(cmd, kStatusOk);
        Restart(now, false);
        return;
      case 0x47:
        Reply(cmd, info);
        return;
      case 0x4A: {
        if (d.size() != 2) return bad();
        uint8_t mode = d[0];
        // Mode 100 belongs to type 4, modes 101 and 102 to the other types. The model's cold
        // junction channel number is accepted as a mode too.
        bool valid = (mode == 100 && model->deviceType == 4) || ((mode == 101 || mode == 102) && model->deviceType != 4) ||
                     mode == model->ColdJunctionChannel();
        if (!valid) return bad();
        cals.push_back({mode, d[1]});
        Status(cmd, kStatusOk);
        // The OK goes out at once and the busy time follows, so a host learns that calibration is
        // over by asking until the busy status stops.
        busyUntil = now + std::chrono::milliseconds(opt.calibrationBusyMs);
        return;
      }
      case 0x4B:
        if (d.size() != 9) return bad();
        calRegs[d[0]] = {Be32(d, 1), Be32(d, 5)};
        Status(cmd, kStatusOk);
        return;
      case 0x4C: {
        if (d.size() != 1) return bad();
        // The reply is 9 bytes: a zero, then the two values in the order 0x4B stored them.
        std::vector<uint8_t> r{0};
        PutBe32(r, calRegs[d[0]].first);
        PutBe32(r, calRegs[d[0]].second);
        Reply(cmd, r);
        return;
      }
      case 0x4D:
      case 0x71:
        if (d.size() != 8 || (d[0] >= kChannels && d[0] != kDefaultChannelSetting) || d[1] > 3) return bad();
        // Settings are appended and never replace one another, because MeasuresResistance needs
        // their order.
        setup.channels.push_back({cmd, d});
        Status(cmd, kStatusOk);
        return;
      case 0x4F:
        if (d.size() != 5 || d[0] >= kChannels) return bad();
        setup.aux.push_back({d[0], {d[1], d[2], d[3], d[4]}});
        Status(cmd, kStatusOk);
        return;
      case 0x54: {
        if (d.size() != 3) return bad();
        // Two bytes 03 E8 mean 1000 ms. Periods below 10 ms are refused, and the number format
        // ends at 65535.
        uint32_t period = Be16(d, 0);
        if (period < 10) return bad();
        setup.periodMs = uint16_t(period);
        setup.periodFlag = d[2];
        setup.periodSet = true;
        Status(cmd, kStatusOk);
        return;
      }
      case 0x55:
        if (d.size() != 5) return bad();
        std::copy(d.begin(), d.end(), setup.mask.begin());
        // A new mask clears the channel and aux settings, so a host has to send the mask first and
        // the settings after it.
        setup.channels.clear();
        setup.aux.clear();
        Status(cmd, kStatusOk);
        return;
      case 0x56: {
        if (d.size() != 4) return bad();
        // An empty layout is refused, since its scans would carry no counts.
        if (Layout().empty()) return bad();
        std::copy(d.begin(), d.end(), setup.startBytes.begin());
        Status(cmd, kStatusOk);
        setup.scanning = true;
        // Restarting the index makes time stamps and signals begin anew. The first scan is due one
        // full period from now, which agrees with its stamp.
        scanIndex = 0;
        nextScan = now + std::chrono::milliseconds(std::max<uint16_t>(setup.periodMs, 1));
        return;
      }
      case 0x57:
        setup.scanning = false;
        Status(cmd, kStatusOk);
        return;
      case 0x5B:
        Reply(cmd, {uint8_t(digitals & 0x0F)});
        return;
      case 0x5F: {
        // Answered in the stream, not as a reply the host waits for.
        std::vector<uint8_t> r;
        for (int16_t v : ad) PutBe16(r, uint16_t(v));
        Enqueue(MakeFrame(0x5F, r), FaultTarget::StreamData, cmd);
        return;
      }
      case 0x60:
        Reply(cmd, WaferIdReply());
        return;
      case 0x64: {
        if (d.size() != 3 || (d[0] != 7 && d[0] != 0)) return bad();
        // Device 7 holds the identity block, device 0 the second EEPROM.
        const auto& rom = d[0] == 7 ? eeprom7 : eeprom0;
        size_t at = d[1], count = d[2];
        // Offset and count may reach the end of the 256 bytes but not pass it: 250 and 6 are fine,
        // 250 and 7 are refused.
        if (at + count > rom.size()) return bad();
        Reply(cmd, std::vector<uint8_t>(rom.begin() + long(at), rom.begin() + long(at + count)));
        return;
      }
      // Answers with a header frame, then sends the data in numbered packets. The header repeats
      // address and length and gives the number of frames, itself included. Each packet carries
      // its number and its own address, so a host can tell which one is missing.
      case 0x6C:
      case 0x6E: {
        if (d.size() != 6) return bad();
        uint32_t addr = Be32(d, 0), len = Be16(d, 4);
        // The sum is taken in 64 bits; in 32 bits a high address could wrap round to a small value
        // and pass.
        if (cmd == 0x6E && uint64_t(addr) + len > userMem.size()) return bad();
        if (cmd == 0x6C && (addr >> 28) != 0) return bad();
        uint32_t per = opt.streamPacketData;
        // With 250 bytes a packet, a length of 600 gives 1 + 3 = 4 frames, holding 250, 250 and
        // 100 bytes. A length of 0 gives the header alone.
        uint32_t count = 1 + (len + per - 1) / per;
        // The count travels in one byte, as does the packet number.
        if (count > 255) return bad();
        std::vector<uint8_t> h{0};
        PutBe32(h, addr);
        PutBe16(h, len);
        h.push_back(uint8_t(count));
        Reply(cmd, h);
        for (uint32_t seq = 1, off = 0; seq < count; ++seq) {
          uint32_t n = std::min(per, len - off);
          std::vector<uint8_t> p{uint8_t(seq)};
          PutBe32(p, addr + off);
          for (uint32_t i = 0; i < n; ++i)
            p.push_back(cmd == 0x6E ? userMem[addr + off + i] : MainByte(addr + off + i));
          Enqueue(MakeFrame(cmd, p), FaultTarget::StreamData, cmd);
          off += n;
        }
        return;
      }
      case 0x6D: {
        if (d.size() != 6) return bad();
        uint32_t chip = Be16(d, 0), addr = Be16(d, 2), len = Be16(d, 4);
        if (chip > 3 || !chips[chip].present) {
          Status(cmd, kStatusNoDevice);
          return;
        }
        // Packets here carry a sequence byte and a two-byte address, and 3 + 252 again makes 255.
        uint32_t per = std::min<uint32_t>(opt.streamPacketData, 252);
        uint32_t count = 1 + (len + per - 1) / per;
        if (count > 255) return bad();
        std::vector<uint8_t> h{0};
        PutBe16(h, addr);
        PutBe16(h, len);
        h.push_back(uint8_t(count));
        Reply(cmd, h);
        const auto& mem = chips[chip].memory;
        for (uint32_t seq = 1, off = 0; seq < count; ++seq) {
          uint32_t n = std::min(per, len - off);
          std::vector<uint8_t> p{uint8_t(seq)};
          PutBe16(p, (addr + off) & 0xFFFF);
          for (uint32_t i = 0; i < n; ++i) {
            // Chip addresses wrap at 64 KiB, so the byte after 0xFFFF is read from 0. Beyond the
            // memory the chip was given, reads return 0xFF.
            uint32_t a = (addr + off + i) & 0xFFFF;
            p.push_back(a < mem.size() ? mem[a] : 0xFF);
          }
          Enqueue(MakeFrame(cmd, p), FaultTarget::StreamData, cmd);
          off += n;
        }
        return;
      }
      case 0x6F: {
        if (d.size() < 5) return bad();
        uint32_t addr = Be32(d, 0), count = d[4];
        // The declared count must match the data exactly, with at most 32 bytes in one write.
        if (count > 32 || d.size() != 5 + count || uint64_t(addr) + count > userMem.size()) return bad();
        // Works like flash memory: a write can clear bits but not set them. Writing 0x0F over 0xF0
        // leaves 0x00, so the sector must be erased to 0xFF before new content can be stored.
        for (uint32_t i = 0; i < count; ++i) userMem[addr + i] &= d[5 + i];
        Status(cmd, kStatusOk);
        return;
      }
      case 0x70: {
        if (d.size() != 3 || d[0] >= 3) return bad();
        uint32_t sector = Be16(d, 1);
        if (uint64_t(sector + 1) * kUserSector > userMem.size()) return bad();
        // Erases one sector of 32 KiB; sector 2 covers 65536 to 98303.
        std::fill(userMem.begin() + long(sector * kUserSector), userMem.begin() + long((sector + 1) * kUserSector), 0xFF);
        Status(cmd, kStatusOk);
        return;
      }
      default:
        Status(cmd, kStatusUnknownCommand);
        return;
    }
  }

  // Sector numbers come as one byte or as a big-endian 16-bit number.
  static bool SectorArg(const std::vector<uint8_t>& d, uint32_t& sector) {
    if (d.size() == 1) sector = d[0];
    else if (d.size() == 2) sector = Be16(d, 0);
    else return false;
    return true;
  }

  // Handles commands while the boot monitor runs. It works on the flash sectors and leaves user
  // memory alone; main-mode commands fall through to the wrong-mode status.
  void HandleMonitor(uint8_t cmd, const std::vector<uint8_t>& d, Clock::time_point now) {
    auto bad = [&] { Status(cmd, kStatusBadArgument); };
    uint32_t sector = 0;
    switch (cmd) {
      case 0x00:
        Status(cmd, kStatusOk);
        return;
      case 0xFF:
        // The monitor is already running, so this reports it and doesn't restart.
        Status(cmd, kStatusInMonitor);
        return;
      // Both commands leave the monitor and start the main program.
      case 0xFE:
      case 0xEB:
        Status(cmd, kStatusOk);
        Restart(now, false);
        return;
      case 0xEC:
        Status(cmd, kStatusOk);
        return;
      case 0xF8: {
        std::vector<uint8_t> r;
        PutBe16(r, opt.monitorVersion);
        PutBe32(r, opt.monitorValue);
        Reply(cmd, r);
        return;
      }
      case 0xEE: {
        if (!SectorArg(d, sector) || sector >= sectors.size()) return bad();
        std::vector<uint8_t> r;
        PutBe32(r, sectors[sector].start);
        PutBe32(r, sectors[sector].size);
        r.push_back(sectors[sector].flagged ? 1 : 0);
        Reply(cmd, r);
        return;
      }
      case 0xEF: {
        if (!SectorArg(d, sector) || sector >= sectors.size()) return bad();
        const auto& f = flash[sector];
        uint32_t sum = 0, trailer = 0;
        bool blank = true;
        for (size_t i = 0; i < f.size(); ++i) {
          if (f[i] != 0xFF) blank = false;
          // Sums all but the last four bytes, which hold the expected sum in big-endian order. A
          // blank sector of 64 KiB adds up to 65532 * 255 = 16710660 while its trailer reads
          // 0xFFFFFFFF, so it fails the comparison; the separate blank byte tells this from
          // damaged content.
          if (i + 4 < f.size()) sum += f[i];  // the trailer is not summed
        }
        if (f.size() >= 4) trailer = Be32(f, f.size() - 4);
        std::vector<uint8_t> r;
        PutBe32(r, sum);
        PutBe32(r, trailer);
        r.push_back(sum == trailer ? 1 : 0);
        r.push_back(blank ? 1 : 0);
        Reply(cmd, r);
        return;
      }
      case 0xF0: {
        if (!SectorArg(d, sector) || sector >= sectors.size()) return bad();
        Reply(cmd, {0, 0});
        return;
      }
      case 0xF2:
        if (!SectorArg(d, sector) || sector >= sectors.size()) return bad();
        if (sectors[sector].flagged) {
          Status(cmd, kStatusProtected);
          return;
        }
        std::fill(flash[sector].begin(), flash[sector].end(), 0xFF);
        Status(cmd, kStatusOk);
        return;
      case 0xF5:
      case 0xF6: {
        if (d.size() < 6) return bad();
        sector = Be16(d, 0);
        uint32_t offset = Be32(d, 2);
        if (sector >= sectors.size()) return bad();
        size_t count = d.size() - 6;
        // 0xF5 programs exactly one 16-bit word, 0xF6 any even number of bytes that fits in the
        // frame.
        if (cmd == 0xF5 && count != 2) return bad();
        if ((offset & 1) || (count & 1) || uint64_t(offset) + count > sectors[sector].size) return bad();
        // Protection is tested after the arguments, so a wrong offset in a flagged sector reports
        // the argument.
        if (sectors[sector].flagged) {
          Status(cmd, kStatusProtected);
          return;
        }
        // As in user memory, programming can only clear bits until the sector is erased.
        for (size_t i = 0; i < count; ++i) flash[sector][offset + i] &= d[6 + i];
        Status(cmd, kStatusOk);
        return;
      }
      default:
        Status(cmd, kStatusWrongMode);
        return;
    }
  }

  // Looks the page up with find, which unlike operator[] adds no empty page for an address that is
  // merely read.
  uint8_t MainByte(uint32_t addr) const {
    auto it = mainPages.find(addr / 4096);
    return it == mainPages.end() ? 0xFF : it->second[addr % 4096];
  }

  std::vector<uint8_t> WaferIdReply() const {
    std::vector<uint8_t> r(25, 0);
    // The fourth chip starts at 19 and not at 18 because byte 18 holds the mask.
    const size_t at[4] = {0, 6, 12, 19};
    uint8_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      if (chips[size_t(k)].present) {
        std::copy(chips[size_t(k)].rom.begin(), chips[size_t(k)].rom.end(), r.begin() + long(at[k]));
      } else {
        // A set bit means the chip is absent: with chips 0 and 2 present the mask is 0x0A.
        mask |= uint8_t(1u << k);
      }
    }
    r[18] = mask;
    // Cutting happens last, so a length of 18 or less leaves out the mask and the fourth chip.
    r.resize(opt.waferIdReplyLength);
    return r;
  }

  // ---------------------------------------------------------------- line
  // What was under way on a line goes with it.
  void LineClosed() override {
    // Setup, faults and log are left as they are, so a module that was scanning goes on doing so
    // without a line.
    out.clear();
    outBytes = 0;
    held.clear();
    in.clear();
  }

  // Does the work that is due and returns how many milliseconds the line may wait, or -1 if
  // nothing is timed. Scans are made before the output is written, so a new one can leave in the
  // same round.
  int BeforeWait(bool& wantWrite) override {
    auto now = Clock::now();
    ExpirePartial(now);
    Clock::time_point next = ServiceScans(now);
    next = std::min(next, WriteOutput(Clock::now(), wantWrite));
    // Wakes up in time to give up an unfinished frame even if no more bytes arrive.
    if (!in.empty()) next = std::min(next, inStart + kPartialFrameLimit);
    if (busyUntil > now) next = std::min(next, busyUntil);
    if (next == Clock::time_point::max()) return -1;
    // The cast cuts fractions, so 1 is added: 3.4 ms becomes 4. Without it the thread would wake
    // too early and spin on a wait of 0. The cap of 1000 ms bounds a sleep with a distant
    // deadline.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return int(std::clamp<long long>(ms, 0, 1000));
  }

  void Received(const uint8_t* bytes, size_t count) override { Feed(bytes, count, Clock::now()); }
};

// -------------------------------------------------------------------- Simulator

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stops the line while impl_ still exists, since its callbacks use the state in there.
Simulator::~Simulator() { Stop(); }

std::string Simulator::Start() { return impl_->Start(); }
bool Simulator::Publish(const std::filesystem::path& deviceRoot, uint32_t port) {
  return impl_->Publish(deviceRoot, port);
}
void Simulator::Stop() { impl_->Stop(); }
bool Simulator::Running() const { return impl_->Running(); }
std::string Simulator::SlavePath() const { return impl_->SlavePath(); }
std::filesystem::path Simulator::PublishedPath() const { return impl_->PublishedPath(); }
std::string Simulator::LastError() const { return impl_->LastError(); }

bool Simulator::SetModel(int row) {
  const Model* m = FindModelByRow(row);
  if (m == nullptr) return false;
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->model = m;
  // With the part number cleared, the identity shows the new model's own number and not one left
  // from the old model.
  impl_->identity.partNumber.clear();
  impl_->RebuildIdentity();
  return true;
}
bool Simulator::SetModelByPartNumber(const std::string& partNumber) {
  const Model* m = FindModelByPartNumber(partNumber);
  if (m == nullptr) return false;
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->model = m;
  // A complete number is kept as given. For a different length the model's full number is used.
  impl_->identity.partNumber = partNumber.size() == 11 ? partNumber : std::string();
  impl_->RebuildIdentity();
  return true;
}
const Model& Simulator::model() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  // The reference points into the static table, so it stays valid after the lock is released and
  // doesn't follow a later SetModel.
  return *impl_->model;
}
void Simulator::SetIdentity(const Identity& identity) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->identity = identity;
  impl_->RebuildIdentity();
}
void Simulator::SetIdentityBlock(std::vector<uint8_t> bytes) {
  // A short block is filled with 0xFF and a long one cut, so the range check of the EEPROM read
  // holds.
  bytes.resize(256, 0xFF);
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->eeprom7 = std::move(bytes);
}
void Simulator::SetInfoReply(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->info = std::move(bytes);
}
void Simulator::SetSecondEeprom(std::vector<uint8_t> bytes) {
  bytes.resize(256, 0xFF);
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->eeprom0 = std::move(bytes);
}

void Simulator::SetSignal(int physicalChannel, Signal signal) {
  if (physicalChannel < 0 || physicalChannel >= kChannels) return;
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->signals[size_t(physicalChannel)] = std::move(signal);
}
void Simulator::SetAllSignals(Signal signal) {
  std::lock_guard<std::mutex> lk(impl_->m);
  for (auto& s : impl_->signals) s = signal;
}
void Simulator::SetResistanceSignal(int physicalChannel, Signal signal) {
  if (physicalChannel < 0 || physicalChannel >= kChannels) return;
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->resistanceSignals[size_t(physicalChannel)] = std::move(signal);
}
void Simulator::SetAllResistanceSignals(Signal signal) {
  std::lock_guard<std::mutex> lk(impl_->m);
  for (auto& s : impl_->resistanceSignals) s = signal;
}
void Simulator::SetPositionSignal(int position, Signal signal) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->positionSignals[position] = std::move(signal);
}
void Simulator::ClearPositionSignals() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->positionSignals.clear();
}
void Simulator::SetScanLayout(std::optional<std::vector<int>> layout) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Without a value the layout follows the mask and aux settings again.
  impl_->layoutOverride = std::move(layout);
}
void Simulator::SetScanFlag(uint8_t flag) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->scanFlag = flag;
}
uint64_t Simulator::ScansSent() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->scansSent;
}
uint64_t Simulator::ScansDropped() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->scansDropped;
}
uint64_t Simulator::ScansOverrun() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->scansOverrun;
}

void Simulator::SetDigitalInputs(uint8_t bits) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->digitals = bits;
}
void Simulator::SetIdChip(int position, std::array<uint8_t, 6> rom, std::vector<uint8_t> memory) {
  if (position < 0 || position > 3) return;
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->chips[size_t(position)] = Chip{true, rom, std::move(memory)};
}
void Simulator::RemoveIdChip(int position) {
  if (position < 0 || position > 3) return;
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->chips[size_t(position)] = Chip{};
}
void Simulator::SetCalRegister(uint8_t reg, uint32_t a, uint32_t b) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->calRegs[reg] = {a, b};
}
std::pair<uint32_t, uint32_t> Simulator::CalRegister(uint8_t reg) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->calRegs[reg];
}
void Simulator::LoadMainMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lk(impl_->m);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Addresses wrap at 28 bits, the range whose start addresses the main-memory read accepts.
    uint32_t a = (address + uint32_t(i)) & 0x0FFFFFFF;
    auto& page = impl_->mainPages[a / 4096];
    // The lookup above creates a missing page empty; it must be filled before it is indexed, and
    // MainByte relies on full-sized pages.
    if (page.empty()) page.assign(4096, 0xFF);
    page[a % 4096] = bytes[i];
  }
}
void Simulator::LoadUserMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Bytes beyond the end are left out. Unlike the write command this stores the values as they
  // are, without an erase first.
  for (size_t i = 0; i < bytes.size() && address + i < impl_->userMem.size(); ++i)
    impl_->userMem[address + i] = bytes[i];
}
std::vector<uint8_t> Simulator::UserMemory(uint32_t address, size_t count) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  std::vector<uint8_t> r;
  // Returns fewer than count bytes where the range runs past the end.
  for (size_t i = 0; i < count && address + i < impl_->userMem.size(); ++i) r.push_back(impl_->userMem[address + i]);
  return r;
}
void Simulator::EraseUserMemory() {
  std::lock_guard<std::mutex> lk(impl_->m);
  std::fill(impl_->userMem.begin(), impl_->userMem.end(), 0xFF);
}
std::vector<uint8_t> Simulator::FlashSectorContents(int sector) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  if (sector < 0 || size_t(sector) >= impl_->flash.size()) return {};
  return impl_->flash[size_t(sector)];
}
void Simulator::SetMonitorMode(bool monitor) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->setup.monitor = monitor;
  // Changes the mode at once, without the quiet time or the fresh setup that a restart brings.
  if (monitor) impl_->setup.scanning = false;
}
void Simulator::SetADReadings(std::array<int16_t, 4> readings) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->ad = readings;
}

void Simulator::SetPacing(bool pace) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->opt.pace = pace;
  // Wakes the line so that waiting output is planned anew with the changed pacing.
  impl_->Wake();
}
void Simulator::SetCalibrationBusyMs(uint32_t ms) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->opt.calibrationBusyMs = ms;
}
void Simulator::SetRestartMs(uint32_t ms) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->opt.restartMs = ms;
}

SetupState Simulator::Setup() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  SetupState s = impl_->setup;
  // The layout is worked out for this copy, so it shows what the next scan would hold.
  s.scanLayout = impl_->Layout();
  return s;
}
std::vector<CalibrationStep> Simulator::Calibrations() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->cals;
}
void Simulator::ClearCalibrations() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->cals.clear();
}
bool Simulator::Busy() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->busyForever || Clock::now() < impl_->busyUntil;
}

void Simulator::InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // A fault that would act zero times is left out; Enqueue counts down after acting, so it would
  // otherwise strike once.
  if (fault.times > 0) impl_->faults.push_back(fault);
}
void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->faults.clear();
}
// Holds the next write whose start address is at or above the given one, without an answer, until
// ReleaseUserMemoryWrite is called.
void Simulator::HoldUserMemoryWrite(uint32_t address) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->writeHold.armed = true;
  impl_->writeHold.from = address;
}

bool Simulator::HoldingUserMemoryWrite() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->writeHold.holding;
}

// Lets the held write run as if it had just arrived, or disarms a hold that hasn't caught one yet.
void Simulator::ReleaseUserMemoryWrite() {
  std::lock_guard<std::mutex> lk(impl_->m);
  Impl::WriteHold& hold = impl_->writeHold;
  hold.armed = false;
  if (!hold.holding) return;
  // Must be cleared before Handle, which ignores commands while a write is held. The armed flag is
  // cleared above for a like reason: Handle would catch the same write again.
  hold.holding = false;
  const std::vector<uint8_t> command = std::move(hold.command);
  // The write passes the usual tests again, so a module that has since become silent or busy
  // doesn't carry it out.
  impl_->Handle(0x6F, command, Clock::now());
  impl_->Wake();
}

void Simulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->silent = silent;
}
void Simulator::SetBusyForever(bool busy) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->busyForever = busy;
}
void Simulator::SendUnsolicited(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Goes past Enqueue, so injected faults don't touch these bytes, and the log never marks them as
  // having a sound check sum.
  impl_->Push(bytes, Clock::now(), false, false, "unsolicited");
  impl_->Wake();
}
void Simulator::HangUp() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->CloseLine();
  impl_->Wake();
}
std::string Simulator::Reopen() {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->ReopenLine();
}

std::vector<LogEntry> Simulator::Log() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return std::vector<LogEntry>(impl_->log.begin(), impl_->log.end());
}
void Simulator::ClearLog() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->log.clear();
}
// Polls every 5 ms without holding the mutex, so the condition may call the locking getters. It is
// tested before the deadline, so a timeout of 0 still tests it once.
bool Simulator::WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kora_sim
