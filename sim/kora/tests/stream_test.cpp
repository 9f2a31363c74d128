// Scan streams, streamed reads, memories, the boot monitor with its flash, and paced output.
#include <cmath>
#include <optional>
#include <thread>

#include "wire_fixture.h"
#include "wait_until.h"

namespace stream_test {

using namespace wire;
using kora_sim::Signal;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Reads frames until one of `type` comes; the others (scans in flight) are counted.
Bytes ReadUntilType(Host& host, uint8_t type, int* skipped = nullptr) {
  for (int i = 0; i < 1000; ++i) {
    Bytes f = host.ReadFrame();
    if (f.empty() || f[2] == type) return f;
    if (skipped) ++*skipped;
  }
  return {};
}

Bytes ScanData(uint32_t stamp, uint8_t flag, std::initializer_list<int32_t> counts) {
  Bytes d = Cat({Be32(stamp), {flag}});
  for (int32_t c : counts) {
    Bytes b = Be32(uint32_t(c));
    d.insert(d.end(), b.begin(), b.end());
  }
  return d;
}

class ScanTest : public SimTest {
 protected:
  void Begin(const Bytes& mask, uint16_t period, const Bytes& start = {2, 0, 0, 0}) {
    ASSERT_EQ(host.Transact(0x55, mask), Status(0));
    ASSERT_EQ(host.Transact(0x54, Cat({Be16(period), {1}})), Status(0));
    ASSERT_EQ(host.Transact(0x56, start), Status(0));
  }
};

TEST_F(ScanTest, ScansComeAtTheSetPeriodWithCountsInLayoutOrder) {
  sim->SetSignal(0, Signal::Constant(1000));
  sim->SetSignal(2, Signal::Ramp(5, 3));
  sim->SetSignal(34, Signal::Constant(-7));
  sim->SetScanFlag(0x40);
  auto t0 = Clock::now();
  Begin({0x05, 0, 0, 0, 0x04}, 20);
  for (uint32_t k = 0; k < 10; ++k) {
    Bytes f = host.ReadFrame();
    EXPECT_EQ(f, Frame('X', ScanData((k + 1) * 20, 0x40, {1000, int32_t(5 + 3 * k), -7}))) << "scan " << k;
  }
  EXPECT_GE(MsSince(t0), 190) << "ten scans of 20 ms cannot come sooner";
  kora_sim::SetupState s = sim->Setup();
  EXPECT_TRUE(s.scanning);
  EXPECT_EQ(s.startBytes, (std::array<uint8_t, 4>{2, 0, 0, 0}));
  EXPECT_GE(sim->ScansSent(), 10u);

  // Set-up commands are refused while scanning; the status reply comes in the stream.
  host.Command(0x55, {1, 0, 0, 0, 0});
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(kora_sim::kStatusWrongMode));

  // Scans were stamped by the module's clock, and none goes on the line before its time: the tenth
  // leaves no sooner than ten periods after the start command arrived. (A late wake-up may send a
  // scan late and the next one sooner, so the spacing of two scans proves nothing.)
  auto log = sim->Log();
  std::optional<Clock::time_point> started;
  std::vector<Clock::time_point> times;
  for (const auto& e : log) {
    if (e.direction == kora_sim::Direction::ToModule && e.type() == 0x56 && !started) started = e.time;
    if (e.direction == kora_sim::Direction::FromModule && e.type() == 'X') times.push_back(e.time);
  }
  ASSERT_TRUE(started.has_value());
  ASSERT_GE(times.size(), 10u);
  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(times[9] - *started).count();
  EXPECT_GE(span, 10 * 20 - 5);

  host.Command(0x57);
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(0));
  EXPECT_TRUE(host.ReadFor(200).empty()) << "no scan after the stop reply";
  EXPECT_FALSE(sim->Setup().scanning);

  // A new start counts time again from the start, with the trigger bytes it carries.
  ASSERT_EQ(host.Transact(0x56, {2, 3, 0, 1}), Status(0));
  EXPECT_EQ(host.ReadFrame(), Frame('X', ScanData(20, 0x40, {1000, 5, -7})));
  EXPECT_EQ(sim->Setup().startBytes, (std::array<uint8_t, 4>{2, 3, 0, 1}));
  host.Command(0x57);
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(0));
}

TEST_F(ScanTest, AuxSensorsFollowTheMaskAndAGivenLayoutMayNameAChannelTwice) {
  // A type-5 module with aux channels 34, 36 and 38; the cold junction is also on 34. The host's
  // list for a thermocouple on pin 1: channel 0, aux 34 (battery), cold junction 34, 36, 38.
  ASSERT_TRUE(sim->SetModel(5));
  sim->SetSignal(0, Signal::Constant(10));
  sim->SetSignal(34, Signal::Constant(34));
  sim->SetSignal(36, Signal::Constant(36));
  sim->SetSignal(38, Signal::Constant(38));
  sim->SetScanLayout(std::vector<int>{0, 34, 34, 36, 38});
  sim->SetPositionSignal(1, Signal::Constant(111));  // the battery monitor's reading of 34
  sim->SetPositionSignal(2, Signal::Constant(222));  // the cold junction's reading of 34
  Begin({0x01, 0, 0, 0, 0x54}, 50);
  EXPECT_EQ(host.ReadFrame(), Frame('X', ScanData(50, 0, {10, 111, 222, 36, 38})));
  host.Command(0x57);
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(0));

  // Without a given layout: mask channels ascending, then sensors set up through aux commands.
  sim->SetScanLayout(std::nullopt);
  sim->ClearPositionSignals();
  ASSERT_TRUE(sim->SetModel(25));
  ASSERT_EQ(host.Transact(0x55, {0x01, 0, 0, 0, 0x04}), Status(0));
  ASSERT_EQ(host.Transact(0x4F, {36, 1, 2, 1, 0}), Status(0));
  ASSERT_EQ(host.Transact(0x4F, {38, 1, 0, 0, 0}), Status(0));  // an aux setting, not a sensor
  ASSERT_EQ(host.Transact(0x4F, {6, 1, 2, 1, 1}), Status(0));
  ASSERT_EQ(host.Transact(0x56, {2, 0, 0, 0}), Status(0));
  EXPECT_EQ(host.ReadFrame(), Frame('X', ScanData(50, 0, {10, 34, 36, 0})));
  host.Command(0x57);
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(0));
}

TEST_F(ScanTest, AChannelReadsItsResistanceWhileItsSettingExcitesIt) {
  // Each sensor gives a voltage unexcited and a resistance of its own when excited (channel 4 has
  // no resistance of its own: it reads its one signal either way).
  for (int c : {0, 2, 4, 6}) sim->SetSignal(c, Signal::Constant(c + 1));
  for (int c : {0, 2, 6}) sim->SetResistanceSignal(c, Signal::Constant(100 + c));
  // The default setting excites, over channel 0's own setting before it; channel 2 has a setting
  // of its own after it that does not; channel 6 is a sensor on the aux path, read as a voltage.
  ASSERT_EQ(host.Transact(0x55, {0x15, 0, 0, 0, 0}), Status(0));
  ASSERT_EQ(host.Transact(0x71, {0, 1, 1, 0, 0, 0, 0, 160}), Status(0));
  ASSERT_EQ(host.Transact(0x71, {100, 3, 1, 1, 0, 0, 0, 160}), Status(0));
  ASSERT_EQ(host.Transact(0x71, {2, 1, 1, 0, 0, 0, 0, 160}), Status(0));
  ASSERT_EQ(host.Transact(0x4F, {6, 1, 2, 1, 1}), Status(0));
  ASSERT_EQ(host.Transact(0x54, Cat({Be16(40), {1}})), Status(0));
  const kora_sim::SetupState s = sim->Setup();
  EXPECT_TRUE(s.MeasuresResistance(0));
  EXPECT_FALSE(s.MeasuresResistance(2));
  EXPECT_TRUE(s.MeasuresResistance(4));
  EXPECT_FALSE(s.MeasuresResistance(6));
  ASSERT_EQ(host.Transact(0x56, {2, 0, 0, 0}), Status(0));
  EXPECT_EQ(host.ReadFrame(), Frame('X', ScanData(40, 0, {100, 3, 5, 7})));
  host.Command(0x57);
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(0));

  // A channel's own setting that excites it; a new mask forgets the settings: nothing excites.
  ASSERT_EQ(host.Transact(0x55, {0x15, 0, 0, 0, 0}), Status(0));
  ASSERT_EQ(host.Transact(0x71, {100, 3, 1, 0, 0, 0, 0, 160}), Status(0));
  ASSERT_EQ(host.Transact(0x71, {2, 1, 1, 1, 0, 0, 0, 160}), Status(0));
  ASSERT_EQ(host.Transact(0x56, {2, 0, 0, 0}), Status(0));
  EXPECT_EQ(host.ReadFrame(), Frame('X', ScanData(40, 0, {1, 102, 5})));
  host.Command(0x57);
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(0));
  ASSERT_EQ(host.Transact(0x55, {0x15, 0, 0, 0, 0}), Status(0));
  EXPECT_FALSE(sim->Setup().MeasuresResistance(0));
  EXPECT_FALSE(sim->Setup().MeasuresResistance(2));
}

// A made-up thermocouple, not linear, so that cold-junction compensation matters.
double Emf(double c) { return 40e-6 * c + 3e-8 * c * c; }
double EmfInverse(double v) { return (-40e-6 + std::sqrt(40e-6 * 40e-6 + 4 * 3e-8 * v)) / (2 * 3e-8); }

TEST_F(ScanTest, TemperatureSourcesGiveCountsTheHostTurnsBackIntoTheTemperature) {
  const kora_sim::Scaling volts{8388608.0, 2.5 / 128 * 1.1920928955078125e-7, 0.0};
  sim->SetSignal(0, Signal::Thermocouple(250.0, 23.5, Emf, volts));
  // A platinum resistance at 100 degrees on the host's default resistance table (gain code 1).
  auto rtd = [](double c) { return 100.0 * (1 + 0.00385 * c); };
  sim->SetSignal(2, Signal::Temperature(100.0, rtd, kora_sim::Scaling::DefaultResistance(1)));
  Begin({0x05, 0, 0, 0, 0}, 30);
  Bytes f = host.ReadFrame();
  ASSERT_EQ(f.size(), 6u + 5 + 8);
  auto count = [&](int p) {
    size_t at = 4 + 5 + 4 * size_t(p);
    return int32_t(uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3]);
  };
  // The host: scaled = (count - offset) x gain + addend; temperature = inverse(emf(cold) + scaled).
  double scaled = volts.QuantityFor(count(0));
  EXPECT_NEAR(EmfInverse(Emf(23.5) + scaled), 250.0, 0.01);
  double ohms = kora_sim::Scaling::DefaultResistance(1).QuantityFor(count(1));
  EXPECT_NEAR(ohms, 138.5, 1e-3);
  EXPECT_NEAR(count(1), 800000 + 138.5 / (1.25 * 1.1920928955078125e-7), 1.0);
  host.Command(0x57);
  EXPECT_EQ(ReadUntilType(host, 0x00), Status(0));
}

TEST(SignalSources, NoiseIsReproducibleAndBounded) {
  Signal a = Signal::Noise(1000, 50, 7), b = Signal::Noise(1000, 50, 7), c = Signal::Noise(1000, 50, 8);
  int differ = 0, distinct = 0;
  for (uint64_t k = 0; k < 500; ++k) {
    int32_t v = a.CountAt(k, 3);
    EXPECT_EQ(v, b.CountAt(k, 3));
    EXPECT_GE(v, 950);
    EXPECT_LE(v, 1050);
    if (v != c.CountAt(k, 3)) ++differ;
    if (k > 0 && v != a.CountAt(k - 1, 3)) ++distinct;
  }
  EXPECT_GT(differ, 400);
  EXPECT_GT(distinct, 400);
  EXPECT_EQ(Signal::Ramp(INT32_MAX, 1).CountAt(1, 0), INT32_MIN) << "a ramp wraps in 32 bits";
  EXPECT_EQ((kora_sim::Scaling{0, 1e-10, 0}.CountFor(1.0)), INT32_MAX) << "limited to the 32-bit range";
}

TEST_F(SimTest, StreamedReadsSendAHeaderThenNumberedPackets) {
  Bytes user(600);
  for (size_t i = 0; i < user.size(); ++i) user[i] = uint8_t(i * 7 + 3);
  sim->LoadUserMemory(100, user);
  host.Command(0x6E, Cat({Be32(100), Be16(600)}));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{0}, Be32(100), Be16(600), {4}})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{1}, Be32(100), Bytes(user.begin(), user.begin() + 250)})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{2}, Be32(350), Bytes(user.begin() + 250, user.begin() + 500)})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{3}, Be32(600), Bytes(user.begin() + 500, user.end())})));

  // Main memory: what was never loaded reads as erased flash.
  sim->LoadMainMemory(0x10000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  host.Command(0x6C, Cat({Be32(0xFFFE), Be16(16)}));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6C, Cat({{0}, Be32(0xFFFE), Be16(16), {2}})));
  EXPECT_EQ(host.ReadFrame(),
            Frame(0x6C, Cat({{1}, Be32(0xFFFE), {0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF, 0xFF, 0xFF}})));
  EXPECT_EQ(host.Transact(0x6C, Cat({Be32(0), Be16(0)})), Frame(0x6C, Cat({{0}, Be32(0), Be16(0), {1}})));
  EXPECT_EQ(host.Transact(0x6C, Cat({Be32(0x10000000), Be16(2)})), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0x6E, Cat({Be32(16 * 32768 - 1), Be16(2)})), Status(kora_sim::kStatusBadArgument));

  // ID-chip memory: 16-bit addresses; beyond the chip's image the bytes read 0xFF.
  Bytes chip(300);
  for (size_t i = 0; i < chip.size(); ++i) chip[i] = uint8_t(255 - i);
  sim->SetIdChip(1, {0x2D, 1, 2, 3, 4, 5}, chip);
  host.Command(0x6D, Cat({Be16(1), Be16(20), Be16(300)}));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6D, Cat({{0}, Be16(20), Be16(300), {3}})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6D, Cat({{1}, Be16(20), Bytes(chip.begin() + 20, chip.begin() + 270)})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6D, Cat({{2}, Be16(270), Bytes(chip.begin() + 270, chip.end()), Bytes(20, 0xFF)})));
}

TEST_F(SimTest, UserMemoryIsWrittenInPiecesAndErasedBySector) {
  EXPECT_EQ(sim->UserMemory(32768, 4), Bytes(4, 0xFF)) << "erased at power-up";
  EXPECT_EQ(host.Transact(0x6F, Cat({Be32(32768 + 5), {3, 0x12, 0x34, 0x56}})), Status(0));
  EXPECT_EQ(sim->UserMemory(32768 + 4, 5), (Bytes{0xFF, 0x12, 0x34, 0x56, 0xFF}));
  // Flash: a write without an erase can only clear bits.
  EXPECT_EQ(host.Transact(0x6F, Cat({Be32(32768 + 5), {1, 0xF0}})), Status(0));
  EXPECT_EQ(sim->UserMemory(32768 + 5, 1), Bytes{0x10});
  Bytes piece(32, 0xAB);
  EXPECT_EQ(host.Transact(0x6F, Cat({Be32(0), {32}, piece})), Status(0));
  EXPECT_EQ(host.Transact(0x6F, Cat({Be32(0), {33}, piece, {0}})), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0x6F, Cat({Be32(0), {3, 1, 2}})), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0x70, Cat({{1}, Be16(1)})), Status(0));
  EXPECT_EQ(sim->UserMemory(32768, 32768), Bytes(32768, 0xFF));
  EXPECT_EQ(sim->UserMemory(0, 32), piece) << "another sector keeps its bytes";
  EXPECT_EQ(host.Transact(0x70, Cat({{0}, Be16(0)})), Status(0));
  EXPECT_EQ(sim->UserMemory(0, 32), Bytes(32, 0xFF));
  EXPECT_EQ(host.Transact(0x70, Cat({{3}, Be16(0)})), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0x70, Cat({{1}, Be16(16)})), Status(kora_sim::kStatusBadArgument));
}

TEST_F(SimTest, BootMonitorProgramsFlashSectors) {
  EXPECT_EQ(host.Transact(0xFF), Status(0));
  EXPECT_TRUE(sim->Setup().monitor);
  EXPECT_EQ(host.Transact(0xFF), Status(kora_sim::kStatusInMonitor)) << "already in the monitor";
  EXPECT_EQ(host.Transact(0xF8), Frame(0xF8, Cat({Be16(0x0105), Be32(0x00020000)})));
  EXPECT_EQ(host.Transact(0x55, {1, 0, 0, 0, 0}), Status(kora_sim::kStatusWrongMode));
  EXPECT_EQ(host.Transact(0xEC), Status(0));
  EXPECT_EQ(host.Transact(0xEE, Be16(0)), Frame(0xEE, Cat({Be32(0), Be32(0x10000), {1}})));
  EXPECT_EQ(host.Transact(0xEE, Be16(3)), Frame(0xEE, Cat({Be32(0x30000), Be32(0x10000), {0}})));
  EXPECT_EQ(host.Transact(0xEE, Be16(8)), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0xF0, Be16(3)), Frame(0xF0, {0, 0}));

  const uint32_t size = 0x10000;
  EXPECT_EQ(host.Transact(0xF6, Cat({Be16(3), Be32(0), {1, 2, 3, 4}})), Status(0));
  EXPECT_EQ(host.Transact(0xF6, Cat({Be16(3), Be32(3), {1, 2}})), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0xF6, Cat({Be16(3), Be32(size - 2), {1, 2, 3, 4}})), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0xF6, Cat({Be16(0), Be32(0), {1, 2}})), Status(5)) << "the protected sector";
  // The trailer: high half at size - 4, low half at size - 2; the check compares it with the sum.
  EXPECT_EQ(host.Transact(0xF5, Cat({Be16(3), Be32(size - 4), Be16(0x0000)})), Status(0));
  EXPECT_EQ(host.Transact(0xF5, Cat({Be16(3), Be32(size - 2), Be16(0x000A)})), Status(0));
  EXPECT_EQ(host.Transact(0xEF, {3}), Frame(0xEF, Cat({Be32(1 + 2 + 3 + 4 + 0xFF * (size - 8)), Be32(10), {0, 0}})));
  Bytes contents = sim->FlashSectorContents(3);
  ASSERT_EQ(contents.size(), size);
  EXPECT_EQ(Bytes(contents.begin(), contents.begin() + 5), (Bytes{1, 2, 3, 4, 0xFF}));
  EXPECT_EQ(Bytes(contents.end() - 4, contents.end()), (Bytes{0, 0, 0, 0x0A}));

  EXPECT_EQ(host.Transact(0xF2, Be16(3)), Status(0));
  EXPECT_EQ(sim->FlashSectorContents(3), Bytes(size, 0xFF));
  EXPECT_EQ(host.Transact(0xEF, Be16(3)), Frame(0xEF, Cat({Be32(0xFF * (size - 4)), Be32(0xFFFFFFFF), {0, 1}})));
  EXPECT_EQ(host.Transact(0xF2, Be16(0)), Status(5));

  // A sector whose trailer holds the sum of the rest passes the check.
  EXPECT_EQ(host.Transact(0xF6, Cat({Be16(2), Be32(0), Bytes(size_t(200), 0)})), Status(0));
  uint32_t sum = 0xFF * (size - 4 - 200);
  EXPECT_EQ(host.Transact(0xF5, Cat({Be16(2), Be32(size - 4), Be16(sum >> 16)})), Status(0));
  EXPECT_EQ(host.Transact(0xF5, Cat({Be16(2), Be32(size - 2), Be16(sum & 0xFFFF)})), Status(0));
  EXPECT_EQ(host.Transact(0xEF, Be16(2)), Frame(0xEF, Cat({Be32(sum), Be32(sum), {1, 0}})));

  EXPECT_EQ(host.Transact(0xEB), Status(0));
  EXPECT_FALSE(sim->Setup().monitor);
  EXPECT_EQ(host.Transact(0xF8), Status(kora_sim::kStatusWrongMode));
  EXPECT_EQ(host.Transact(0xFF), Status(0));
  EXPECT_EQ(host.Transact(0xFE), Status(0)) << "a monitor reset restarts the main firmware";
  EXPECT_FALSE(sim->Setup().monitor);
}

TEST_F(SimTest, RestartsLeaveTheModuleDeafForTheRestartTime) {
  sim->SetRestartMs(300);
  EXPECT_EQ(host.Transact(0x40), Status(0));
  EXPECT_TRUE(host.Transact(0x00, {}, 100).empty());
  LetTimePass(350);  // the restart time passes
  EXPECT_EQ(host.Transact(0x00), Status(0));
}

TEST_F(SimTest, AnalogReadTriggerIsAnsweredInTheStream) {
  // Unless told otherwise, a healthy module: battery charged, off its charger.
  EXPECT_EQ(host.Transact(0x5F), Frame(0x5F, Cat({Be16(850), Be16(0), Be16(0), Be16(0)})));
  sim->SetADReadings({100, -2, 0x7FFF, 4});
  EXPECT_EQ(host.Transact(0x5F), Frame(0x5F, Cat({Be16(100), Be16(0xFFFE), Be16(0x7FFF), Be16(4)})));
}

TEST_F(SimTest, PacedOutputKeepsTo38400Baud) {
  Bytes user(4096);
  for (size_t i = 0; i < user.size(); ++i) user[i] = uint8_t(i ^ (i >> 8));
  sim->LoadUserMemory(0, user);
  for (bool pace : {true, false}) {
    sim->SetPacing(pace);
    sim->ClearLog();
    auto t0 = Clock::now();
    host.Command(0x6E, Cat({Be32(0), Be16(4096)}));
    Bytes header = host.ReadFrame(10000);
    ASSERT_EQ(header, Frame(0x6E, Cat({{0}, Be32(0), Be16(4096), {18}})));
    Bytes got;
    size_t total = header.size();
    for (int seq = 1; seq < 18; ++seq) {
      Bytes f = host.ReadFrame(10000);
      ASSERT_GE(f.size(), 11u);
      EXPECT_EQ(f[4], seq);
      got.insert(got.end(), f.begin() + 9, f.end() - 2);
      total += f.size();
    }
    EXPECT_EQ(got, user);
    if (pace) {
      // 4297 bytes at 3840 bytes/s take about 1.12 s.
      EXPECT_EQ(total, 4297u);
      EXPECT_GE(MsSince(t0), 1050) << "paced output cannot be faster than the line";
      auto log = sim->Log();
      ASSERT_FALSE(log.empty());
      // From the reply's first byte to its last: a loaded machine may send a late frame faster to
      // catch up (at most one burst), never the whole reply.
      auto first = std::find_if(log.begin(), log.end(),
                                [](const kora_sim::LogEntry& e) { return e.direction == kora_sim::Direction::FromModule; });
      ASSERT_NE(first, log.end());
      auto last = std::find_if(log.rbegin(), log.rend(),
                               [](const kora_sim::LogEntry& e) { return e.direction == kora_sim::Direction::FromModule; });
      EXPECT_GE(last->endTime - first->time, std::chrono::milliseconds(1000))
          << "the reply's 4297 bytes, less one catch-up burst, take over a second on the line";
    }
  }
}

}  // namespace

}  // namespace stream_test
