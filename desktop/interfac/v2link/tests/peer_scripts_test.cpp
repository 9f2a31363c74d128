// The test peer's transfer scripts against a small PC built from the utility's link and codecs: the
// two sides' codecs were written apart, so every record crossing here checks both.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "interfac/serial_link.h"
#include "interfac/serial_records.h"
#include "platform/file.h"
#include "records_fixture.h"
#include "v2peer/scripts.h"

namespace peer_scripts_test {

using namespace v2link;

namespace {

// What a handler gives back for one record from the handheld. Serve sends the reply when it is not
// empty and ignores the status then, so an empty reply with a code is a plain status answer.
struct Answer {
  std::vector<uint8_t> reply;  // a record, or else
  uint32_t status = 0;         // this status word
};
using Handler = std::function<Answer(uint32_t kind, const std::vector<uint8_t>& payload, const SerialPacketHeader&)>;

// The peer plays the handheld and leads: its script usually runs on a second thread, sends a
// request or a record and waits for the answer. Serve plays the PC on the test's thread: it reads
// each packet, passes data records to the test's handler and sends back what that returns, until
// the handheld's closing status packet. The test then takes the script's outcome with get() and
// compares what the two sides saw.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string slave = peer.Start();
    ASSERT_FALSE(slave.empty());
    ASSERT_EQ(OpenSerialPort(slave, &port, kLinkBaudRate, nullptr), kLinkOk);
  }
  void TearDown() override { CloseSerialPort(&port, nullptr); }

  // Answers the handheld until its status packet; returns that status code (or 1000 + a link
  // result when the line failed).
  uint32_t Serve(const Handler& handler) {
    // The limit ends a script that keeps sending records without a closing status. The result 3000
    // sets that apart from a link failure (1000 and up) and a malformed packet (2000).
    for (int turns = 0; turns < 500; ++turns) {
      SerialPacketHeader header;
      std::vector<uint8_t> payload;
      const uint32_t r = ReceiveSerialPacket(port.get(), 5000, &header, &payload, nullptr);
      if (r != kLinkOk) return 1000 + r;
      bool isData = false;
      // Class and second word are both needed below, so a payload under eight bytes is turned away
      // even when its class is valid. The second word is the record kind in a data packet and the
      // status code in a status packet.
      if (ParsePacketClass(payload.size(), payload.data(), &isData) != kLinkOk || payload.size() < 8) return 2000;
      uint32_t kind = 0;
      GetLong(payload.data(), payload.size(), 4, &kind);
      if (!isData) {
        SendSerialStatus(port.get(), SERIAL_ACK_STATUS);
        return kind;
      }
      Answer a = handler(kind, payload, header);
      if (!a.reply.empty()) {
        SendSerialPacket(port.get(), 0, a.reply, nullptr);
      } else {
        SendSerialStatus(port.get(), a.status);
      }
    }
    return 3000;
  }

  v2peer::Peer peer;
  SerialHandle port;
};

uint32_t IndexOf(const std::vector<uint8_t>& p) {
  uint32_t i = 0;
  DecodeBodyWord(p.data(), p.size(), &i);
  return i;
}

// The payload is taken by address: it is read only after the encoder that fills it has run.
Answer Reply(int result, const std::vector<uint8_t>* payload) {
  Answer a;
  // A failed encode goes out as SERIAL_CANCEL, so the script ends uncompleted with a failure text
  // for the test to print.
  if (result == kRecordOk) a.reply = *payload;
  else a.status = SERIAL_CANCEL;
  return a;
}

}  // namespace

TEST_F(ScriptTest, UserListDownload) {
  std::vector<desktop::CUserItem> users(3);
  users[0].SetName("Ann");
  users[0].SetPIN(0, 3, 0, 7);
  users[0].SetAdmin(1);
  users[1].SetName("Bob");
  users[2].SetName("Cy");
  users[2].SetPIN(9, 8, 7, 6);
  // The launch policy matters: a deferred script would start only in get(), after Serve had waited
  // 5 seconds for a first packet and given up. Serve must also run before get(), because the
  // script cannot finish without the PC's answers.
  auto script = std::async(std::launch::async, [&] { return v2peer::DownloadUsers(peer); });
  const uint32_t end = Serve([&](uint32_t kind, const std::vector<uint8_t>& p, const SerialPacketHeader&) {
    std::vector<uint8_t> out;
    if (kind == kKindSummaryRequest) return Reply(EncodeUserCount(users, &out), &out);
    if (kind == kKindUserRequest) return Reply(EncodeUser(users, IndexOf(p), &out), &out);
    return Answer{{}, SERIAL_CANCEL};
  });
  const auto result = script.get();
  EXPECT_EQ(end, 0u);
  ASSERT_TRUE(result.completed) << result.failure;
  EXPECT_EQ(result.count, 3u);
  // The PIN arrives as text, so 0, 3, 0, 7 must keep its leading zero. Bob was given no PIN and
  // arrives with "0000".
  const std::vector<v2peer::User> expected{{"Ann", "0307", true}, {"Bob", "0000", false}, {"Cy", "9876", false}};
  EXPECT_EQ(result.users, expected);
}

TEST_F(ScriptTest, WaferConfigurationDownload) {
  v2test::WaferSpec spec;
  spec.description = "Etch monitor";
  spec.partNumber = "KV-0217-2";
  spec.serialNumber = "SN-42";
  spec.waferId = "W0042";
  spec.fileName = "etch.waf";
  spec.appendix = "extra";
  spec.radiusOrX = 150.0;
  spec.outline = {{1.0, 2.0}};
  // The second sensor has an empty text and an empty list, which both codecs must carry without
  // shifting the fields after them.
  spec.sensors = {{"T1", "K", 10.0, 45.0, 3, 7, 4, 0.5, 2, true, {1.0, 2.0}}, {"T2", "", 0, 0, 0, 8, 1, 0, 0, false, {}}};
  desktop::WaferRecord wafer = v2test::MakeWafer(spec);
  auto script = std::async(std::launch::async, [&] { return v2peer::DownloadWafer(peer); });
  Serve([&](uint32_t kind, const std::vector<uint8_t>& p, const SerialPacketHeader&) {
    std::vector<uint8_t> out;
    if (kind == kKindSummaryRequest) return Reply(EncodeWaferSummary(wafer, &out), &out);
    if (kind == kKindWaferDetailsRequest) return Reply(EncodeWaferDetails(wafer, &out), &out);
    if (kind == kKindSensorRequest) return Reply(EncodeSensor(wafer, IndexOf(p), &out), &out);
    return Answer{{}, SERIAL_CANCEL};
  });
  const auto result = script.get();
  // Freed before the first ASSERT, because a failing one leaves the test at once and would skip
  // this.
  desktop::FreeWaferRecord(&wafer);
  ASSERT_TRUE(result.completed) << result.failure;
  EXPECT_EQ(result.summary.waferId, "W0042");
  EXPECT_EQ(result.summary.fileName, "etch.waf");
  EXPECT_EQ(result.summary.sensorCount, 2u);
  EXPECT_EQ(result.details.wafer.partNumber, "KV-0217-2");
  EXPECT_EQ(result.details.wafer.description, "Etch monitor");
  EXPECT_EQ(result.details.wafer.outline, (std::vector<std::pair<double, double>>{{1.0, 2.0}}));
  EXPECT_EQ(result.details.configurationKind, 2u);
  EXPECT_EQ(result.details.trailingText, "extra");
  ASSERT_EQ(result.sensors.size(), 2u);
  EXPECT_EQ(result.sensors[0].sensor, (v2peer::Sensor{"T1", "K", 10.0, 45.0, 3, 7, 4, 0.5, 2, true, {1.0, 2.0}}));
  EXPECT_EQ(result.sensors[1].index, 1u);
  EXPECT_EQ(result.sensors[1].sensor.pin, 8);
}

TEST_F(ScriptTest, CalibrationDownload) {
  desktop::CalibrationFileRecord cal;
  // Tells cutting off from rounding: the minutes in the summary must be 119 / 60 = 1, not 2.
  cal.calibrationTime = 119;
  cal.id = "CAL-7";
  cal.middle = 0.5;
  for (auto [t, k] : {std::pair{&cal.firstTable, 1}, {&cal.secondTable, 2}, {&cal.thirdTable, 3}}) {
    *t = {2, 2, 2, {}};
    // Each value names its table and element: 206 is element 6 of the second table. A swapped
    // table or a wrong offset therefore shows directly in the triples.
    for (int e = 0; e < 8; ++e) t->values.push_back(k * 100 + e);
  }
  auto script = std::async(std::launch::async, [&] { return v2peer::DownloadCalibration(peer); });
  Serve([&](uint32_t kind, const std::vector<uint8_t>& p, const SerialPacketHeader&) {
    std::vector<uint8_t> out;
    if (kind == kKindSummaryRequest) return Reply(EncodeCalibrationSummary(cal, &out), &out);
    if (kind == kKindCalibrationItemRequest) return Reply(EncodeCalibrationItem(cal, IndexOf(p), &out), &out);
    return Answer{{}, SERIAL_CANCEL};
  });
  const auto result = script.get();
  ASSERT_TRUE(result.completed) << result.failure;
  EXPECT_EQ(result.summary.itemCount, 2u);
  EXPECT_EQ(result.summary.minutes, 1u);
  EXPECT_EQ(result.summary.id, "CAL-7");
  ASSERT_EQ(result.items.size(), 2u);
  // Item 1, n = 2: elements 6 and 7.
  EXPECT_EQ(result.items[1].triples, (std::vector<std::array<double, 3>>{{106, 206, 306}, {107, 207, 307}}));
}

TEST_F(ScriptTest, SystemListAndTestDefinitionDownloads) {
  desktop::TrackEntry a;
  a.system = desktop::CTrackItem("Litho", "Acme", "M-1", "bay 3");
  a.modules.emplace_back("Hot plate", "PEB", 110.0, -0.5, "left");
  const std::vector<desktop::TrackEntry> systems{a};
  auto script = std::async(std::launch::async, [&] { return v2peer::DownloadSystems(peer); });
  Serve([&](uint32_t kind, const std::vector<uint8_t>& p, const SerialPacketHeader&) {
    std::vector<uint8_t> out;
    if (kind == kKindSummaryRequest) return Reply(EncodeSystemCount("", "System", systems, &out), &out);
    if (kind == kKindSystemRequest) return Reply(EncodeSystem(systems, IndexOf(p), &out), &out);
    return Answer{{}, SERIAL_CANCEL};
  });
  // The first script has to be finished before the second one starts, because both use the same
  // peer and line.
  const auto s = script.get();
  ASSERT_TRUE(s.completed) << s.failure;
  EXPECT_EQ(s.count.moduleLabel, "System");
  ASSERT_EQ(s.systems.size(), 1u);
  // The peer's struct has "bay 3" before "M-1", the other way round from the CTrackItem
  // constructor above, so the two cannot be matched by position.
  EXPECT_EQ(s.systems[0], (v2peer::System{"Litho", "Acme", "bay 3", "M-1", {{"Hot plate", "PEB", 110.0, -0.5, "left"}}}));

  desktop::CTestDefinition test;
  test.SetName("PEB check");
  test.SetTrackList(systems);
  test.SetAllowAnyWafer(0);
  test.SetWaferPartNums({"P-1"});
  test.SetAllowAnyChuck(0);
  // The 0 picks the first entry of the track list set above. It reaches the handheld as the names
  // "Litho" and "Hot plate", not as a number, so the list has to be in place.
  test.SetAllowableTracksChucks({0});
  auto script2 = std::async(std::launch::async, [&] { return v2peer::DownloadTestDefinition(peer); });
  Serve([&](uint32_t kind, const std::vector<uint8_t>&, const SerialPacketHeader&) {
    std::vector<uint8_t> out;
    if (kind == kKindSummaryRequest) return Reply(EncodeTestName(test, &out), &out);
    if (kind == kKindTestDefinitionRequest) return Reply(EncodeTestDefinition(test, &out), &out);
    return Answer{{}, SERIAL_CANCEL};
  });
  const auto t = script2.get();
  ASSERT_TRUE(t.completed) << t.failure;
  EXPECT_EQ(t.name, "PEB check");
  EXPECT_EQ(t.definition.partNumbers, (std::vector<std::string>{"P-1"}));
  EXPECT_FALSE(t.definition.serials.has_value());
  EXPECT_EQ(t.definition.modules, (std::vector<std::pair<std::string, std::string>>{{"Litho", "Hot plate"}}));
  // The test sets no scan period; 2500 is what goes out when it is left alone.
  EXPECT_EQ(t.definition.scanPeriod, 2500u);
}

TEST_F(ScriptTest, DatalogRetrieval) {
  v2peer::DataSpec spec;
  spec.sampleIntervalMs = 1500;
  spec.datafileName = "RUN7.DAT";
  spec.announcedItems = 2;
  v2peer::Wafer wafer;
  wafer.partNumber = "1234-001";
  wafer.sensors = {{"A", "", 0, 0, 0, 0, 20, 0, 0, true, {}}, {"B", "", 0, 0, 0, 1, 20, 0, 0, true, {}}};
  // One row in the first item and two in the second: the item count (2) and the line count (3)
  // differ, so the checks at the end cannot pass by mixing them up.
  const std::vector<std::vector<v2peer::DataRow>> items{{{1000, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
                                                        {{2000, {9, 8, 7, 6, 5, 4, 3, 2, 1}}, {3000, {9, 8, 7, 6, 5, 4, 3, 2, 1}}}};
  v2test::TempDir dir;
  platform::File text;
  ASSERT_EQ(text.Open(dir / "run.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  SerialDataSpec received;
  desktop::WaferRecord w{};
  uint32_t accepted = 0;
  auto script = std::async(std::launch::async, [&] { return v2peer::RetrieveDatalog(peer, spec, wafer, items); });
  // Here the data flows the other way: the handheld sends the records and the PC answers each with
  // a status word.
  Serve([&](uint32_t kind, const std::vector<uint8_t>& p, const SerialPacketHeader& h) {
    // Stays malformed for a kind the switch does not know, which then ends in a cancel.
    int r = kRecordMalformed;
    switch (kind) {
      case kKindDataSpec: r = DecodeDataSpec(p.data(), p.size(), &received); break;
      case kKindWaferSpec: r = DecodeWaferSpec(p.data(), p.size(), &w); break;
      case kKindSensor: r = DecodeSensor(p.data(), p.size(), &w, nullptr); break;
      case kKindDataItem:
        // The sequence word must equal the number of items accepted so far: 0 for the first, 1 for
        // the second. A repeated or skipped item is cancelled before its rows reach the file.
        if (h.sequence != accepted) return Answer{{}, SERIAL_CANCEL};
        r = WriteSerialRows(text, p.data(), p.size());
        // The count moves only once the rows are written. Data items are acknowledged with
        // SERIAL_ACK_DATA, where the other records get SERIAL_ACK_RECORD.
        if (r == kRecordOk) {
          ++accepted;
          return Answer{{}, SERIAL_ACK_DATA};
        }
        break;
    }
    return Answer{{}, r == kRecordOk ? SERIAL_ACK_RECORD : SERIAL_CANCEL};
  });
  const auto result = script.get();
  text.Close();
  ASSERT_TRUE(result.completed) << result.failure;
  EXPECT_EQ(received.datafileName, "RUN7.DAT");
  EXPECT_EQ(received.announcedItems, 2u);
  ASSERT_EQ(w.sensorCount, 2);
  EXPECT_STREQ(w.sensors[1].name, "B");
  EXPECT_EQ(w.sensors[1].pin, 1);
  EXPECT_EQ(accepted, 2u);
  const std::string rows = v2test::ReadText(dir / "run.xls");
  // The row time 1000 is written as 1.000. The 5 characters of the time, a tab and 7 of the first
  // reading make the 13 compared.
  EXPECT_EQ(rows.substr(0, 13), "1.000\t1.00000");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3);
  desktop::FreeWaferRecord(&w);
}

TEST_F(ScriptTest, RetrievalsOfUsersChecksAndResults) {
  const std::vector<v2peer::User> users{{"Ann", "0307", true}, {"Bob", "12", false}};
  std::vector<desktop::CUserItem> got;
  auto script = std::async(std::launch::async, [&] { return v2peer::RetrieveUsers(peer, users); });
  Serve([&](uint32_t kind, const std::vector<uint8_t>& p, const SerialPacketHeader&) {
    if (kind == kKindUser) {
      desktop::CUserItem u;
      if (DecodeUser(p.data(), p.size(), &u, nullptr) != kRecordOk) return Answer{{}, SERIAL_CANCEL};
      got.push_back(u);
    }
    return Answer{{}, SERIAL_ACK_RECORD};
  });
  ASSERT_TRUE(script.get().completed);
  ASSERT_EQ(got.size(), 2u);
  // The PIN "12" was sent with two digits; the missing ones come out as zeros on the right.
  EXPECT_EQ(got[1].GetPIN(), "1200");

  v2peer::CalCheck check;
  check.checkDate = "03/04/2024";
  check.standards = {100.0};
  check.readings = {100.5};
  v2peer::TestResult result;
  result.test = "PEB check";
  result.meanPassed = true;
  std::vector<SerialCalCheck> checks;
  std::vector<SerialTestResult> results;
  // Both transfers run one after the other on this thread. Serve returns at the closing status of
  // each, so the loop below calls it twice; a single call would leave the second script without a
  // PC.
  auto s2 = std::async(std::launch::async, [&] {
    auto a = v2peer::RetrieveCalChecks(peer, {check, check});
    auto b = v2peer::RetrieveTestResults(peer, {result});
    return a.completed && b.completed;
  });
  for (int transfer = 0; transfer < 2; ++transfer) {
    Serve([&](uint32_t kind, const std::vector<uint8_t>& p, const SerialPacketHeader&) {
      if (kind == kKindCalCheck) {
        SerialCalCheck c;
        if (DecodeCalCheck(p.data(), p.size(), &c) != kRecordOk) return Answer{{}, SERIAL_CANCEL};
        checks.push_back(c);
      } else if (kind == kKindTestResult) {
        SerialTestResult t;
        if (DecodeTestResult(p.data(), p.size(), &t) != kRecordOk) return Answer{{}, SERIAL_CANCEL};
        results.push_back(t);
      }
      return Answer{{}, SERIAL_ACK_RECORD};
    });
  }
  EXPECT_TRUE(s2.get());
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].index, 1u);
  EXPECT_EQ(checks[1].readings, std::vector<double>{100.5});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].test, "PEB check");
  EXPECT_TRUE(results[0].meanPassed);
}

TEST_F(ScriptTest, FaultsShapeThePacketsAndTheScriptSaysWhatHappened) {
  // A skipped sequence word: the PC cancels, the script reports it.
  v2peer::ScriptOptions skip;
  // The wafer has no sensors, so steps 0, 1 and 2 are the data specification, the wafer and the
  // first data item. That item should carry sequence 0; a 1 looks as if an item had been skipped.
  skip.shape = [](v2peer::HandheldPacket& p, size_t step) {
    if (step == 2) p.sequence = 1;
  };
  v2peer::Wafer wafer;
  auto script = std::async(std::launch::async, [&] {
    return v2peer::RetrieveDatalog(peer, {}, wafer, {{{0, {1.0}}}}, skip);
  });
  uint32_t seenSequence = 99;
  // Plays the PC by hand: two records acknowledged, the third cancelled whatever it holds, and no
  // wait for a closing status.
  const uint32_t end = [&] {
    for (int turn = 0; turn < 3; ++turn) {
      SerialPacketHeader h;
      std::vector<uint8_t> p;
      if (ReceiveSerialPacket(port.get(), 5000, &h, &p, nullptr) != kLinkOk) return 1u;
      seenSequence = h.sequence;
      SendSerialStatus(port.get(), turn < 2 ? SERIAL_ACK_RECORD : SERIAL_CANCEL);
    }
    return 0u;
  }();
  const auto outcome = script.get();
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(seenSequence, 1u);
  EXPECT_FALSE(outcome.completed);
  EXPECT_NE(outcome.failure.find("cancelled"), std::string::npos) << outcome.failure;
  ASSERT_EQ(outcome.answers.size(), 3u);

  // A handheld that stops answering part way, then one that hangs up.
  v2peer::ScriptOptions silent;
  // With 0 the script stops before its first packet, so it can run on the test's own thread
  // without a PC side, and the receive below finds silence.
  silent.stopAfter = 0;
  EXPECT_FALSE(v2peer::DownloadUsers(peer, silent).completed);
  EXPECT_EQ(ReceiveSerialPacket(port.get(), 300, nullptr, nullptr, nullptr), kLinkReadFailed);  // bad arguments
  SerialPacketHeader h;
  std::vector<uint8_t> p;
  EXPECT_EQ(ReceiveSerialPacket(port.get(), 300, &h, &p, nullptr), kLinkTimeout);
  // Comes last because the hang-up ends the line. The time-out just before shows that the port was
  // still working, so the read failure below is due to the hang-up.
  silent.hangUpAtStop = true;
  EXPECT_FALSE(v2peer::DownloadUsers(peer, silent).completed);
  EXPECT_EQ(ReceiveSerialPacket(port.get(), 300, &h, &p, nullptr), kLinkReadFailed);
}

}  // namespace peer_scripts_test
