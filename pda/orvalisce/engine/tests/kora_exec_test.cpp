// The executive's worker on the simulated module over a pseudo-terminal, and on an in-memory module
// where a fault is hard to produce there: the messages the main window gets (which posted, which
// sent, in what order), the commands on the wire, stopping at every step of the attach, a module
// that never streams, and destruction while the worker waits.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>

#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/module_memory.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"
#include "korafile/test_spec.h"
#include "module_images.h"
#include "koracomm/koracomm.h"
#include "wait_until.h"

namespace kora_exec_test {

using namespace exectest;
using Kind = HostCall::Kind;

namespace {

constexpr int32_t kPort = 7;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x01, 0x02, 0x03, 0x04, 0x05};
const std::u16string kSensorId = u"2D0102030405";

using Clock = std::chrono::steady_clock;
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The module's commands as they arrived, a run of status polls counted once.
std::vector<uint8_t> CommandsOnWire(const kora_sim::Simulator& sim) {
  std::vector<uint8_t> out;
  for (const auto& e : sim.Log()) {
    if (e.direction != kora_sim::Direction::ToModule || !e.checksumOk || e.type() < 0) continue;
    const uint8_t command = uint8_t(e.type());
    if (command == 0x00 && !out.empty() && out.back() == 0x00) continue;
    out.push_back(command);
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[8];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  return s;
}

class ExecOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    kora_sim::Options o;
    o.modelRow = 25;  // KM-0434-301: generation 3, device type 4, 34 pins, one ADC bank
    o.calibrationBusyMs = 50;
    sim_ = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim_->Publish(root_.path(), kPort)) << sim_->LastError();
    sim_->SetIdChip(1, kSensorRom);
    // Four raw-count sensors on pins 0 to 3 (no calibration needed); the third is switched off.
    WriteConfigFile(u"wafer.WAF", kSensorId, u"PN-RAW",
                    {Sensor(0), Sensor(1), Sensor(2, -1, 0), Sensor(3)});
    const std::vector<int> pins = sim_->model().PinMap();
    for (int i = 0; i < 4; ++i) sim_->SetSignal(pins[size_t(i)], kora_sim::Signal::Constant(1000 + 100 * i));
  }
  void TearDown() override {
    exec_.reset();
    sim_.reset();
  }

  std::unique_ptr<CKoraExec> MakePlain(int32_t rawMode = engine::kRawModeSensors, uint32_t periodMs = 500,
                                       engine::ExecDependencies deps = {}) {
    return std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host_, periodMs, &ring_, rawMode,
                                       u"T_", deps);
  }

  DeviceRoot root_;
  std::unique_ptr<kora_sim::Simulator> sim_;
  RecordingHost host_;
  CScanDataBuffer ring_{64};
  std::unique_ptr<CKoraExec> exec_;
};

}  // namespace

// A plain measurement from the port opening to the detach after Stop: every message in its order
// and delivery, the commands the module received, and what the scans carried.
TEST_F(ExecOnSimulator, PlainMeasurementMessagesWireAndScans) {
  std::atomic<CKoraExec*> self{nullptr};
  std::mutex snapshotsLock;
  std::vector<std::pair<uint32_t, std::array<float, 4>>> snapshots;
  host_.onSend = [&](uint32_t message, uint64_t) -> std::optional<int64_t> {
    CKoraExec* e = self.load();
    if (message == WM_KORA_NEW_SCAN && e != nullptr) {
      // The window reads the newest scan while the worker waits.
      uint32_t elapsed = 0;
      std::array<float, 4> values{};
      float cj = 0;
      EXPECT_EQ(e->ReadScanSnapshot(&elapsed, values.data(), &cj), 0u);
      EXPECT_EQ(e->ReadScanSnapshot(&elapsed, values.data(), &cj), engine::GEN_ERR_NO_NEW_SCAN);
      std::lock_guard<std::mutex> lock(snapshotsLock);
      snapshots.emplace_back(elapsed, values);
    }
    return 0;
  };
  exec_ = MakePlain();
  self = exec_.get();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 15000, 3)) << host_.Transcript();

  // What the window reads while scanning.
  EXPECT_EQ(exec_->GetSensorId(), kSensorId);
  EXPECT_EQ(exec_->GetAdapterId(), u"");
  EXPECT_EQ(exec_->GetModuleSerialNumber(), u"KS000001");
  EXPECT_EQ(exec_->GetModuleFirmware(), u"3.21A");
  EXPECT_EQ(exec_->GetModuleGeneration(), 3u);
  EXPECT_EQ(exec_->UsesAuxCalFile(), 1);
  EXPECT_EQ(exec_->GetChannelCount(), 4);
  EXPECT_EQ(exec_->GetChannelAcquire(1), 1);
  EXPECT_EQ(exec_->GetChannelAcquire(2), 0);
  EXPECT_EQ(exec_->GetChannelAcquire(4), 0);
  EXPECT_EQ(PartNumberOf(*exec_), u"PN-RAW");
  EXPECT_EQ(exec_->GetConfigPath(), u"\\Orvalis\\Wafer Configs\\wafer.WAF");
  EXPECT_EQ(exec_->IsCalibrationRun(), 0);

  const auto stopAt = Clock::now();
  exec_->Stop();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();
  EXPECT_LT(MsSince(stopAt), 2000);

  // Messages: posted and sent, in order, then scans until the stop.
  std::vector<Step> steps = Steps(host_.Calls());
  const std::vector<Step> head = {
      P(WM_KORA_CONNECT_BEGIN), S(WM_KORA_PORT_OPENING), S(WM_KORA_PORT_OPENED), P(WM_KORA_CONNECT_END),
      P(WM_KORA_RESET_BEGIN),   P(WM_KORA_INITIALIZING), P(WM_KORA_IDENTIFIED),  P(WM_KORA_CHECKING_SENSORS),
      P(WM_KORA_CALIBRATING),   P(WM_KORA_STARTING_SCANS)};
  ASSERT_GE(steps.size(), head.size() + 4) << host_.Transcript();
  EXPECT_EQ(std::vector<Step>(steps.begin(), steps.begin() + long(head.size())), head) << host_.Transcript();
  EXPECT_EQ(steps.back(), P(WM_KORA_STOPPED));
  for (size_t i = head.size(); i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], S(WM_KORA_NEW_SCAN)) << i;
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u);

  // The connecting sound: looped while the port opens, stopped after.
  std::vector<HostCall> sounds;
  for (const HostCall& c : host_.Calls())
    if (c.kind == Kind::Sound) sounds.push_back(c);
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].text, u"RADARPING");
  EXPECT_TRUE(sounds[0].loop);
  EXPECT_EQ(sounds[1].text, u"");

  // The wire: attach (status, identity EEPROM, info), reset and its polls, wafer IDs, the sensor
  // chip's first header, the onboard image's directory, the channel set-up (mask, the default
  // channel settings, period), the calibration and the start; nothing after the start, and no stop
  // command: the module is detached as it streams.
  const std::vector<uint8_t> wire = CommandsOnWire(*sim_);
  const std::vector<uint8_t> expected = {0x00, 0x64, 0x47, 0x40, 0x00, 0x60, 0x6D, 0x6C, 0x55,
                                         0x71, 0x71, 0x54, 0x4A, 0x00, 0x56};
  EXPECT_EQ(Hex(wire), Hex(expected));
  const kora_sim::SetupState setup = sim_->Setup();
  EXPECT_EQ(setup.periodMs, 125);  // the module scans fast; the executive outputs every 500 ms
  const std::vector<int> pins = sim_->model().PinMap();
  EXPECT_EQ(setup.MaskChannels(), (std::vector<int>{pins[0], pins[1], pins[2], pins[3]}));

  // The port is free again: the session was detached.
  KoraSessionHandle again = 0;
  EXPECT_EQ(KoraAttachQuick(kPort, &again), 0u);
  if (again != 0) KoraDetach(again);

  // Scans: one output per 500 ms of module time, the raw counts of the channels, the switched-off
  // channel carrying the disabled word.
  std::lock_guard<std::mutex> lock(snapshotsLock);
  ASSERT_GE(snapshots.size(), 3u);
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const auto& [elapsed, values] = snapshots[i];
    EXPECT_EQ(elapsed % 500, 0u) << elapsed;
    EXPECT_FLOAT_EQ(values[0], 1000.0f);
    EXPECT_FLOAT_EQ(values[1], 1100.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(values[2]), engine::kDisabledChannelValue);
    EXPECT_FLOAT_EQ(values[3], 1300.0f);
    if (i > 0) {
      EXPECT_GT(elapsed, snapshots[i - 1].first);
    }
  }
  CStatsSnapshot stats;
  exec_->GetStatistics(stats);
  EXPECT_FLOAT_EQ(stats.min, 1000.0f);
  EXPECT_FLOAT_EQ(stats.max, 1300.0f);
  EXPECT_NEAR(stats.mean, (1000.0f + 1100.0f + 1300.0f) / 3.0f, 1e-3);
  ring_.Lock();
  EXPECT_GE(ring_.GetFilledCount(), 4);
  CScanRecord last;
  EXPECT_TRUE(ring_.ReadRecord(ring_.GetWriteIndex(), last));
  ring_.Unlock();
  EXPECT_FLOAT_EQ(last.values[3], 1300.0f);
}

// No module on the port: the attach ends after the open attempt with the library's code, the
// window's port timer is ended, and the worker is gone; a Stop after that still answers STOPPED.
TEST_F(ExecOnSimulator, PortThatFailsToOpen) {
  exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort + 1, &host_, 500u, &ring_,
                                      engine::kRawModeSensors, nullptr);
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_ERROR, 5000)) << host_.Transcript();
  const std::vector<Step> expected = {P(WM_KORA_CONNECT_BEGIN), S(WM_KORA_PORT_OPENING), S(WM_KORA_PORT_OPENED),
                                      P(WM_KORA_CONNECT_END), P(WM_KORA_ERROR)};
  // The worker ends on its own; nothing more comes without a Stop.
  LetTimePass(200);
  EXPECT_EQ(Steps(host_.Calls()), expected) << host_.Transcript();
  const uint32_t code = uint32_t(host_.Find(WM_KORA_ERROR)->lParam);
  EXPECT_EQ(code, 0x30000002u);  // the port cannot be opened
  EXPECT_EQ(exec_->GetLastError(), code);

  exec_->Stop();
  EXPECT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 1000)) << host_.Transcript();
  EXPECT_EQ(host_.Count(WM_KORA_STOPPED), 1u);
  EXPECT_TRUE(sim_->Log().empty());
}

// A Stop at any step of the attach ends the session quietly: no error, no further step, the
// module detached, and exactly one STOPPED as the last message.
TEST_F(ExecOnSimulator, StopDuringAttachEndsQuietly) {
  struct Case {
    uint32_t stopAt;            // the message on whose handling the user stops
    std::vector<uint8_t> wire;  // commands the module got
  };
  const std::vector<Case> cases = {
      {WM_KORA_CONNECT_BEGIN, {}},
      {WM_KORA_PORT_OPENING, {}},
      {WM_KORA_PORT_OPENED, {}},
      {WM_KORA_CONNECT_END, {0x00, 0x64, 0x47}},
      {WM_KORA_RESET_BEGIN, {0x00, 0x64, 0x47}},  // the stop's interrupt ends the reset before it is sent
      {WM_KORA_INITIALIZING, {0x00, 0x64, 0x47, 0x40, 0x00}},
      {WM_KORA_IDENTIFIED, {0x00, 0x64, 0x47, 0x40, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(engine::EngineMessageName(c.stopAt));
    RecordingHost host;
    std::atomic<CKoraExec*> self{nullptr};
    std::atomic<bool> stopped{false};
    auto stopHere = [&](uint32_t message) {
      if (message == c.stopAt && !stopped.exchange(true)) {
        // The user stops right after the window handled this message.
        while (self.load() == nullptr) std::this_thread::yield();
        self.load()->Stop();
      }
    };
    host.onPost = [&](uint32_t m, uint64_t, int64_t) { stopHere(m); };
    host.onSend = [&](uint32_t m, uint64_t) -> std::optional<int64_t> {
      stopHere(m);
      return 0;
    };
    VirtualClock clock;
    sim_->ClearLog();
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host, 500u, &ring_,
                                            engine::kRawModeSensors, nullptr,
                                            engine::ExecDependencies{.module = nullptr, .clock = &clock, .startThread = {}});
    self = exec.get();
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 10000)) << host.Transcript();
    LetTimePass(50);  // nothing follows the end
    const std::vector<Step> steps = Steps(host.Calls());
    EXPECT_EQ(steps.back(), P(WM_KORA_STOPPED)) << host.Transcript();
    EXPECT_EQ(host.Count(WM_KORA_STOPPED), 1u);
    EXPECT_EQ(host.Count(WM_KORA_ERROR), 0u) << host.Transcript();
    EXPECT_EQ(host.Count(WM_KORA_CHECKING_SENSORS), 0u) << host.Transcript();
    // The message it stopped at is the last step before the end of the attach.
    auto at = std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.second == c.stopAt; });
    ASSERT_NE(at, steps.end());
    for (auto it = at + 1; it != steps.end(); ++it)
      EXPECT_TRUE(it->second == WM_KORA_CONNECT_END || it->second == WM_KORA_STOPPED)
          << engine::EngineMessageName(it->second);
    EXPECT_EQ(Hex(CommandsOnWire(*sim_)), Hex(c.wire));
    exec.reset();
    // The port is free again.
    KoraSessionHandle again = 0;
    EXPECT_EQ(KoraAttachQuick(kPort, &again), 0u);
    if (again != 0) KoraDetach(again);
  }
}

// A module that never delivers a scan once it has started: after just over 10 s without data the
// scanning ends with the no-data error, and the worker stays attached, idle, until Stop.
TEST_F(ExecOnSimulator, ModuleThatNeverStreams) {
  kora_sim::Fault drop;
  drop.kind = kora_sim::FaultKind::Drop;
  drop.target = kora_sim::FaultTarget::Scan;
  drop.times = 1000000;
  sim_->InjectFault(drop);
  VirtualClock clock;
  std::atomic<uint32_t> startedAt{0}, failedAt{0};
  host_.onPost = [&](uint32_t m, uint64_t, int64_t) {
    if (m == WM_KORA_STARTING_SCANS) startedAt = clock.TickCount();
    if (m == WM_KORA_ERROR) failedAt = clock.TickCount();
  };
  exec_ = MakePlain(engine::kRawModeSensors, 500, {.module = nullptr, .clock = &clock, .startThread = {}});
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_ERROR, 20000)) << host_.Transcript();
  // The post is recorded before its handler has noted the time.
  WaitUntil([&] { return failedAt.load() != 0; }, 1000);
  EXPECT_EQ(uint32_t(host_.Find(WM_KORA_ERROR)->lParam), engine::DAQ_ERR_SCAN_TIMEOUT);
  const uint32_t waited = failedAt - startedAt;
  EXPECT_GT(waited, engine::kNoDataLimitMs);
  EXPECT_LE(waited, engine::kNoDataLimitMs + 300);
  EXPECT_EQ(host_.Count(WM_KORA_NEW_SCAN), 0u);

  // Idle and attached: no message, the session still open (the port is taken).
  clock.Advance(60000);
  LetTimePass(200);
  EXPECT_EQ(Steps(host_.Calls()).back(), P(WM_KORA_ERROR)) << host_.Transcript();
  KoraSessionHandle other = 0;
  EXPECT_NE(KoraAttachQuick(kPort, &other), 0u);
  if (other != 0) KoraDetach(other);

  exec_->Stop();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 3000)) << host_.Transcript();
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 1u);
}

// The window has not answered a sent message when the executive is deleted: the destructor gives
// up on the message, the worker ends and detaches within the bound, and the window hears nothing
// after the destructor has returned.
TEST_F(ExecOnSimulator, DestructorWhileASendIsPending) {
  for (uint32_t held : {WM_KORA_PORT_OPENING, WM_KORA_PORT_OPENED, WM_KORA_NEW_SCAN}) {
    SCOPED_TRACE(engine::EngineMessageName(held));
    RecordingHost host;
    host.onSend = [&](uint32_t m, uint64_t) -> std::optional<int64_t> {
      if (m == held) return std::nullopt;
      return 0;
    };
    auto e = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host, 500u, &ring_,
                                         engine::kRawModeSensors, nullptr);
    ASSERT_TRUE(host.WaitForHeld(1, 15000)) << host.Transcript();
    ASSERT_EQ(host.Held().size(), 1u);

    const auto start = Clock::now();
    e.reset();
    EXPECT_LT(MsSince(start), int64_t(engine::kWorkerEndBoundMs));
    EXPECT_TRUE(host.Held()[0]->IsCancelled());
    const size_t calls = host.CallCount();
    // A late answer of the window changes nothing.
    host.Held()[0]->Complete(0);
    LetTimePass(300);
    EXPECT_EQ(host.CallCount(), calls) << host.Transcript();
    // The session is gone with the executive.
    KoraSessionHandle again = 0;
    EXPECT_EQ(KoraAttachQuick(kPort, &again), 0u);
    if (again != 0) KoraDetach(again);
  }
}

// ---- On the in-memory module ---------------------------------------------------------------------------

namespace {

class ExecOnFake : public ::testing::Test {
 protected:
  std::unique_ptr<CKoraExec> Make(FakeModule& module, int32_t rawMode = engine::kRawModeSensors,
                                  engine::ThreadStarter starter = {}) {
    return std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host_, 500u, nullptr, rawMode, nullptr,
                                       engine::ExecDependencies{.module = &module, .clock = &clock_,
                                                                .startThread = std::move(starter)});
  }
  FakeModule::Config RawCountWafer() {
    FakeModule::Config c;
    c.sensorId = "AA0000000001";
    WriteConfigFile(u"a.WAF", u"AA0000000001", u"PN-A", {Sensor(0), Sensor(1)});
    return c;
  }

  DeviceRoot root_;
  RecordingHost host_;
  VirtualClock clock_;
};

}  // namespace

// The destructor while the worker is inside a module call that only an interrupt ends: the call is
// interrupted and the destructor returns within the bound; the session is detached.
TEST_F(ExecOnFake, DestructorInterruptsABlockedModuleCall) {
  for (const char* call : {"CompleteAttachment", "Reset", "Calibrate", "StartScanning"}) {
    SCOPED_TRACE(call);
    FakeModule::Config c = RawCountWafer();
    c.blockIn = call;
    FakeModule module(c);
    RecordingHost host;
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                            engine::kRawModeSensors, nullptr,
                                            engine::ExecDependencies{.module = &module, .clock = &clock_, .startThread = {}});
    ASSERT_TRUE(module.WaitUntilBlocked(5000)) << host.Transcript();
    const auto start = Clock::now();
    exec.reset();
    EXPECT_LT(MsSince(start), int64_t(engine::kWorkerEndBoundMs));
    EXPECT_EQ(module.OpenSessions(), 0u);
    EXPECT_EQ(host.Count(WM_KORA_ERROR), 0u) << host.Transcript();
  }
}

// The scan loop's results: the module's corrupted-communication status is reported in its own
// code, other failures as they are, and the worker stays attached and idle until Stop; a stray
// A/D packet is no error.
TEST_F(ExecOnFake, ScanFailuresEndScanningButNotTheSession) {
  struct Case {
    uint32_t result;
    uint32_t reported;  // 0: no error
  };
  for (const Case& c : std::vector<Case>{{0x31000004, engine::DAQ_ERR_COMM_CORRUPTED},
                                         {0x3000000E, 0x3000000E},
                                         {0x30000029, 0}}) {
    SCOPED_TRACE(c.result);
    FakeModule::Config config = RawCountWafer();
    config.failures["ReadBufferedScan"] = c.result;
    FakeModule module(config);
    RecordingHost host;
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                            engine::kRawModeSensors, nullptr,
                                            engine::ExecDependencies{.module = &module, .clock = &clock_, .startThread = {}});
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_STARTING_SCANS, 5000)) << host.Transcript();
    if (c.reported != 0) {
      ASSERT_TRUE(host.WaitForMessage(WM_KORA_ERROR, 5000)) << host.Transcript();
      EXPECT_EQ(uint32_t(host.Find(WM_KORA_ERROR)->lParam), c.reported);
    }
    LetTimePass(100);  // no second error, and the session stays
    EXPECT_EQ(module.OpenSessions(), 1u);
    EXPECT_EQ(host.Count(WM_KORA_ERROR), c.reported != 0 ? 1u : 0u);
    exec->Stop();
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000)) << host.Transcript();
    EXPECT_EQ(module.OpenSessions(), 0u);
    const std::vector<std::string> calls = module.Calls();
    EXPECT_EQ(calls.back(), "Detach");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopScanning"), 0);
  }
}

// A worker that cannot be started: the window hears why, and a Stop then answers STOPPED at once.
TEST_F(ExecOnFake, ThreadThatCannotBeStarted) {
  FakeModule module(RawCountWafer());
  auto exec = Make(module, engine::kRawModeSensors, [](std::thread&, std::function<void()>) { return 8u; });
  ASSERT_EQ(host_.Messages().size(), 1u);
  EXPECT_EQ(host_.Messages()[0].message, WM_KORA_THREAD_FAILED);
  EXPECT_EQ(host_.Messages()[0].lParam, 8);
  exec->Stop();
  EXPECT_EQ(Steps(host_.Calls()), (std::vector<Step>{P(WM_KORA_THREAD_FAILED), P(WM_KORA_STOPPED)}));
  exec.reset();
  EXPECT_TRUE(module.Calls().empty());
}

// No storage root: whichever kind of measurement, no worker is started and the module is never
// reached (its folders would be those at the top of the device); the window hears that the card's
// path cannot be found, and a Stop then answers STOPPED at once.
TEST_F(ExecOnFake, NoExecutiveRunsWithoutAStorageRoot) {
  CCeTestSpec test;
  for (const char16_t* root : {static_cast<const char16_t*>(u""), static_cast<const char16_t*>(nullptr)}) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(::testing::Message() << (root == nullptr ? "null" : "empty") << " root, kind " << kind);
      FakeModule module(RawCountWafer());
      RecordingHost host;
      int started = 0;
      engine::ExecDependencies deps{.module = &module, .clock = &clock_,
                                    .startThread = [&started](std::thread& t, std::function<void()> body) {
                                      ++started;
                                      t = std::thread(std::move(body));
                                      return 0u;
                                    }};
      std::unique_ptr<CKoraExec> exec;
      if (kind == 0)
        exec = std::make_unique<CKoraExec>(nullptr, root, nullptr, 0, 0, 3, &host, 500u, nullptr,
                                           engine::kRawModeSensors, nullptr, deps);
      else if (kind == 1)
        exec = std::make_unique<CKoraExec>(nullptr, root, nullptr, 0, 0, 60u, 3, &host, 500u, nullptr,
                                           engine::kRawModeSensors, nullptr, deps);
      else
        exec = std::make_unique<CKoraExec>(nullptr, root, nullptr, 0, 0, &test, 3, &host, 500u, nullptr,
                                           engine::kRawModeSensors, nullptr, deps);
      EXPECT_EQ(started, 0);
      ASSERT_EQ(host.Messages().size(), 1u) << host.Transcript();
      EXPECT_EQ(host.Messages()[0].message, WM_KORA_ERROR);
      EXPECT_EQ(host.Messages()[0].lParam, 3);
      exec->Stop();
      EXPECT_EQ(Steps(host.Calls()), (std::vector<Step>{P(WM_KORA_ERROR), P(WM_KORA_STOPPED)}));
      exec.reset();
      EXPECT_TRUE(module.Calls().empty());
    }
  }
}

// The attach's failures in their order: each ends the session with the failing call's code and
// leaves no session open; a failed attachment ends its session in the library, which is then not
// detached again.
TEST_F(ExecOnFake, AttachFailuresEndTheSession) {
  struct Case {
    const char* call;
    std::vector<Step> tail;  // messages after WM_KORA_PORT_OPENED
    bool detached;
  };
  const std::vector<Case> cases = {
      {"OpenSerialPort", {P(WM_KORA_CONNECT_END), P(WM_KORA_ERROR)}, false},
      {"CompleteAttachment", {P(WM_KORA_CONNECT_END), P(WM_KORA_ERROR)}, false},
      {"Reset", {P(WM_KORA_CONNECT_END), P(WM_KORA_RESET_BEGIN), P(WM_KORA_ERROR)}, true},
      {"Identify",
       {P(WM_KORA_CONNECT_END), P(WM_KORA_RESET_BEGIN), P(WM_KORA_INITIALIZING), P(WM_KORA_ERROR)},
       true},
      {"GetNumPhysicalChannels",
       {P(WM_KORA_CONNECT_END), P(WM_KORA_RESET_BEGIN), P(WM_KORA_INITIALIZING), P(WM_KORA_ERROR)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    FakeModule::Config config = RawCountWafer();
    config.failures[c.call] = 0x3000000D;
    FakeModule module(config);
    RecordingHost host;
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                            engine::kRawModeSensors, nullptr,
                                            engine::ExecDependencies{.module = &module, .clock = &clock_, .startThread = {}});
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_ERROR, 5000)) << host.Transcript();
    // The worker detaches after it has told of the failure; a session it does not detach is given a
    // moment to show that.
    const auto detaches = [&module] {
      const std::vector<std::string> calls = module.Calls();
      return std::count(calls.begin(), calls.end(), "Detach");
    };
    if (c.detached) {
      // The module's Detach is called before the session it ends is counted out: both are waited for.
      EXPECT_TRUE(WaitUntil([&] { return detaches() > 0 && module.OpenSessions() == 0; }, 20000));
    } else {
      LetTimePass(50);
    }
    std::vector<Step> expected = {P(WM_KORA_CONNECT_BEGIN), S(WM_KORA_PORT_OPENING), S(WM_KORA_PORT_OPENED)};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Steps(host.Calls()), expected) << host.Transcript();
    EXPECT_EQ(uint32_t(host.Find(WM_KORA_ERROR)->lParam), 0x3000000Du);
    EXPECT_EQ(module.OpenSessions(), 0u);
    const std::vector<std::string> calls = module.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Detach"), c.detached ? 1 : 0);
    if (std::string(c.call) == "Identify") {
      EXPECT_EQ(exec->GetModuleSerialNumber(), u"");
    }
    // The window deletes the executive on the error; that is no stop to be answered.
    exec.reset();
    EXPECT_EQ(host.Count(WM_KORA_STOPPED), 0u);
  }
}

// Stop at any moment, also while the worker ends by itself after a failure: the window hears
// exactly one STOPPED, from the worker or from Stop, never none.
TEST_F(ExecOnFake, StopAtAnyMomentIsAnsweredOnce) {
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    FakeModule::Config config = RawCountWafer();
    if (round % 2 == 0) config.failures["OpenSerialPort"] = 0x30000002;
    FakeModule module(config);
    RecordingHost host;
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                            engine::kRawModeSensors, nullptr,
                                            engine::ExecDependencies{.module = &module, .clock = &clock_, .startThread = {}});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));  // a moment at random, on purpose
    exec->Stop();
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000)) << host.Transcript();
    exec.reset();
    EXPECT_EQ(host.Count(WM_KORA_STOPPED), 1u) << host.Transcript();
    EXPECT_EQ(module.OpenSessions(), 0u);
  }
}

// Stop called again (by the window and, say, its exit handler) is not answered again: the window
// hears WM_KORA_STOPPED once, whether the worker was measuring or had ended by itself.
TEST_F(ExecOnFake, StopTwiceIsAnsweredOnce) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "worker ended by itself" : "worker measuring");
    FakeModule::Config config = RawCountWafer();
    if (failing) config.failures["OpenSerialPort"] = 0x30000002;
    FakeModule module(config);
    RecordingHost host;
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                            engine::kRawModeSensors, nullptr,
                                            engine::ExecDependencies{.module = &module, .clock = &clock_, .startThread = {}});
    ASSERT_TRUE(host.WaitForMessage(failing ? WM_KORA_ERROR : WM_KORA_STARTING_SCANS, 5000)) << host.Transcript();
    // A failing worker is given the time to end by itself; the Stop is answered once either way.
    LetTimePass(20);
    exec->Stop();
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000)) << host.Transcript();
    exec->Stop();
    LetTimePass(50);
    exec.reset();
    EXPECT_EQ(host.Count(WM_KORA_STOPPED), 1u) << host.Transcript();
    EXPECT_EQ(Steps(host.Calls()).back(), P(WM_KORA_STOPPED)) << host.Transcript();
  }
}

// ---- The window writes the module's calibration record after the run -------------------------------

namespace {

// The virtual clock, but the sleeps of one thread (the window's) last until they are woken: only
// the executive's stop can end them.
class HoldingClock : public VirtualClock {
 public:
  void HoldSleepsOf(std::thread::id thread) { held_ = thread; }
  bool Sleep(uint32_t ms, platform::Event* wake) override {
    if (std::this_thread::get_id() != held_.load()) return VirtualClock::Sleep(ms, wake);
    {
      std::lock_guard<std::mutex> lock(m_);
      heldSleeps_.push_back(ms);
    }
    cv_.notify_all();
    if (wake == nullptr) return false;
    wake->Wait();
    return true;
  }
  bool WaitForHeldSleep(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !heldSleeps_.empty(); });
  }
  std::vector<uint32_t> HeldSleeps() {
    std::lock_guard<std::mutex> lock(m_);
    return heldSleeps_;
  }

 private:
  std::atomic<std::thread::id> held_{};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<uint32_t> heldSleeps_;
};

}  // namespace

// Writing the record is for the window once the run has ended: refused while the worker still
// works with the module, and once the executive is stopped. The wait after a failed write lasts
// until Stop from another thread ends it, and no further attempt follows.
TEST_F(ExecOnFake, WritingTheCalibrationRecordAfterTheRun) {
  FakeModule::Config config = RawCountWafer();
  config.failures["ReadBufferedScan"] = 0x3000000E;  // the run ends on a scan error
  FakeModule module(config);
  HoldingClock clock;
  RecordingHost host;
  // The window holds the two sends of the attach for a while.
  host.onSend = [](uint32_t m, uint64_t) -> std::optional<int64_t> {
    if (m == WM_KORA_PORT_OPENING || m == WM_KORA_PORT_OPENED) return std::nullopt;
    return 0;
  };
  auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                          engine::kRawModeSensors, nullptr,
                                          engine::ExecDependencies{.module = &module, .clock = &clock, .startThread = {}});
  const std::vector<uint8_t> payload(64, 0x5A);
  CModuleMemStore store;

  // Before the port is open, and with the module attached by a worker that is still at work.
  ASSERT_TRUE(host.WaitForHeld(1, 5000)) << host.Transcript();
  EXPECT_EQ(exec->WriteModuleCalRecord(store, payload.data(), payload.size()), DAQ_ERR_PORT_NOT_OPEN);
  host.Held()[0]->Complete(0);
  ASSERT_TRUE(host.WaitForHeld(2, 5000)) << host.Transcript();
  EXPECT_EQ(exec->WriteModuleCalRecord(store, payload.data(), payload.size()), DAQ_ERR_STREAMING);
  EXPECT_EQ(store.GetSession(), nullptr);
  host.Held()[1]->Complete(0);
  ASSERT_TRUE(host.WaitForMessage(WM_KORA_ERROR, 5000)) << host.Transcript();

  // Once the worker idles, the write goes to the fake module's user memory, which refuses every
  // write: the first attempt fails and waits, until Stop.
  clock.HoldSleepsOf(std::this_thread::get_id());
  std::thread stopper([&] {
    EXPECT_TRUE(clock.WaitForHeldSleep(5000));
    exec->Stop();
  });
  uint32_t r = DAQ_ERR_STREAMING;
  WaitUntil(
      [&] {
        r = exec->WriteModuleCalRecord(store, payload.data(), payload.size());
        return r != DAQ_ERR_STREAMING;
      },
      5000);
  stopper.join();
  EXPECT_EQ(r, kErrNoDevice);
  EXPECT_EQ(clock.HeldSleeps(), std::vector<uint32_t>{500});
  EXPECT_EQ(store.GetSession(), nullptr);
  ASSERT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000)) << host.Transcript();
  EXPECT_EQ(exec->WriteModuleCalRecord(store, payload.data(), payload.size()), DAQ_ERR_PORT_NOT_OPEN);
  EXPECT_EQ(module.OpenSessions(), 0u);
}

// A sensor configuration carried by the wafer's ID chip, with an overlay block of newer
// calibration data, read through the module library from the simulated module's chip.
TEST_F(ExecOnSimulator, ConfigurationFromTheIdChipWithItsOverlay) {
  images::ChipConfig main;
  main.part = "PN-CHIP";
  main.serial = "SN-CHIP";
  main.calDate = 3'600'000'000u;
  for (int i = 0; i < 3; ++i) {
    images::ChipSensor s;
    s.pin = uint8_t(i);
    s.method = -1;
    s.acquire = 1;
    s.name = "K" + std::to_string(i + 1);
    main.sensors.push_back(s);
  }
  images::ChipConfig overlay = main;
  overlay.calDate = 3'700'000'000u;
  overlay.sensors[1].acquire = 0;
  const size_t first = images::Format2(main).size();
  sim_->SetIdChip(1, kSensorRom, images::Chip({images::Format2(main, uint16_t(first)), images::Format3(overlay)}));

  VirtualClock clock;
  std::atomic<bool> calibrating{false};
  host_.onPost = [&](uint32_t m, uint64_t, int64_t) {
    if (m == WM_KORA_CALIBRATING) calibrating = true;
  };
  exec_ = MakePlain(engine::kRawModeSensors, 500, {.module = nullptr, .clock = &clock, .startThread = {}});
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_CALIBRATING, 15000)) << host_.Transcript();
  const CWaferConfig* c = exec_->GetWaferConfig();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Narrow(c->GetPartNumber()), "PN-CHIP");
  EXPECT_EQ(std::u16string(c->GetWaferID()), kSensorId);
  EXPECT_EQ(c->GetCalDate(), 3'700'000'000u);
  EXPECT_EQ(c->GetNSensors(), 3);
  EXPECT_EQ(exec_->GetConfigPath(), u"");  // nothing to save changes into
  EXPECT_EQ(exec_->GetChannelCount(), 3);
  EXPECT_EQ(exec_->GetChannelAcquire(1), 0);
  EXPECT_EQ(exec_->SetRotation(10.0f), 0u);
  exec_->Stop();
  EXPECT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
}

}  // namespace kora_exec_test
