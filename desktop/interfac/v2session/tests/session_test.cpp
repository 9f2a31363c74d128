// Whole transfers against the test peer playing the older handheld over a pseudo-terminal: the
// records the peer decodes, the files written (compared byte for byte with texts built from the
// layouts), the status line, cancellation and every way a transfer ends early.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "interfac/device_access.h"
#include "platform/text.h"
#include "session_fixture.h"
#include "wafer_layout.h"
#include "wait_until.h"

namespace session_test {

namespace fs = std::filesystem;
using namespace v2link;
using Status = ScriptedSessionHost::Status;

namespace {

// The desktop's side of the list that the peer knows as Ann 0307 (administrator), Bob 0000 and Cy
// 9876. Bob's PIN is left unset on purpose of the comparison: it has to travel as four zeros, and
// a list retrieved with 0000 has to give the same file.
std::vector<desktop::CUserItem> Users() {
  std::vector<desktop::CUserItem> users(3);
  users[0].SetName("Ann");
  users[0].SetPIN(0, 3, 0, 7);
  users[0].SetAdmin(1);
  users[1].SetName("Bob");
  users[2].SetName("Cy");
  users[2].SetPIN(9, 8, 7, 6);
  return users;
}

// An empty vector gives a file with a header and no users, which the download has to refuse. The
// assertions end just this helper, not the test that called it.
void WriteUserList(const fs::path& path, const std::vector<desktop::CUserItem>& users) {
  desktop::CUserFile f;
  ASSERT_TRUE(f.Open(path, true));
  f.WriteHeader();
  f.WriteUserList(users);
  ASSERT_TRUE(f.Close());
}

// One system with two modules. Their order matters: the test definition picks a module by its
// position, and position 1 has to come out as the chill plate. The empty last field of that module
// checks that a blank text survives the transfer.
std::vector<desktop::TrackEntry> Systems() {
  desktop::TrackEntry a;
  a.system = desktop::CTrackItem("Litho", "Acme", "M-1", "bay 3");
  a.modules.emplace_back("Hot plate", "PEB", 110.0, -0.5, "left");
  a.modules.emplace_back("Chill plate", "CP", 23.0, 0.0, "");
  return {a};
}

// Replaces what the file held. The stream is a temporary, so it's flushed and closed at the end of
// the statement and the bytes are there before a session looks for the file.
void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The status words the PC sent, keep-alives left out.
std::vector<uint32_t> StatusWords(const std::vector<v2peer::PcPacket>& packets) {
  std::vector<uint32_t> words;
  // Packets that carry a reply instead of a status word have an empty optional here and are passed
  // over, as keep-alives are.
  for (const auto& p : packets)
    if (auto w = p.StatusWord(); w && *w != v2peer::kKeepAlive) words.push_back(*w);
  return words;
}

size_t CountWord(const std::vector<v2peer::PcPacket>& packets, uint32_t word) {
  size_t n = 0;
  // An empty optional never equals a word, so a packet without a status adds 0 and a match adds 1.
  for (const auto& p : packets) n += p.StatusWord() == word;
  return n;
}

// The peer records a packet a moment after the PC has sent it: waits until `count` packets are in
// (or `count` cancels).
std::vector<v2peer::PcPacket> PacketsOnceThere(v2peer::Peer& peer, size_t count, bool cancels = false) {
  std::vector<v2peer::PcPacket> packets;
  WaitUntil(
      [&] {
        // The list is fetched anew at each look, and the last one is what the caller gets. When
        // the 3 seconds run out, the short list is returned as it is, so the caller's own
        // comparison shows what was missing. Without `cancels`, keep-alives count towards `count`
        // as well.
        packets = peer.Packets();
        return (cancels ? CountWord(packets, v2peer::kCancel) : packets.size()) >= count;
      },
      3000);
  return packets;
}

// A calibration check and a test result as a handheld sends them, for the transfers that need one.
v2peer::CalCheck OneCalCheck() {
  // One standard with one reading is enough here. The check date opens the line written to the
  // file, so tests look for "03/04/2024" and a tab to find where the received text begins.
  v2peer::CalCheck check;
  check.checkDate = "03/04/2024";
  check.standards = {100.0};
  check.readings = {100.5};
  return check;
}

v2peer::TestResult OneTestResult() {
  // Fields other than the date stay at their defaults, since the tests using this result look no
  // further than the start of its line.
  v2peer::TestResult result;
  result.date = "03/04/2024";
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------- downloads

TEST_F(SessionTest, UserListDownloadSendsEveryUser) {
  WriteUserList(Folder("configs/crew.usr"), Users());
  host.answers.push_back({Folder("configs/crew.usr").string()});
  Start(kSerialDownloadUsers);
  // The handheld leads the conversation, so the script may start only when the session has opened
  // the port and is waiting.
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::DownloadUsers(peer);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  EXPECT_EQ(got.count, 3u);
  // Bob's unset PIN arrives as "0000", and Ann's digits 0, 3, 0, 7 keep their leading zero because
  // the PIN travels as text.
  const std::vector<v2peer::User> expected{{"Ann", "0307", true}, {"Bob", "0000", false}, {"Cy", "9876", false}};
  EXPECT_EQ(got.users, expected);
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(host.dialogs[0].title, "Select a user file:");
  EXPECT_FALSE(host.dialogs[0].save);
  EXPECT_EQ(host.dialogs[0].initialFolder, Folder("configs").string());
  // Status 13 carries the user's number counted from 1 and the total, so three users give 1, 2 and
  // 3 of 3. The retrieval of a list counts its users from 0 instead.
  EXPECT_EQ(host.Statuses(), (std::vector<Status>{{2, {0, 0}}, {12, {0, 0}}, {13, {1, 3}}, {13, {2, 3}}, {13, {3, 3}}}));
  // SetUp stored the folder without a closing slash. The slash shows that the session stored the
  // folder of the chosen file again.
  EXPECT_EQ(LastCfgDir().Get(), Folder("configs/").string());
}

// The same file is sent twice, so a difference in the labels can come only from the edition.
// Edition 0 passes on the labels stored in the file, while edition 1 sends an empty system label
// and "System" for the modules whatever the file says.
TEST_F(SessionTest, SystemListLabelsFollowTheEdition) {
  desktop::CTrackFile f;
  ASSERT_TRUE(f.Open(Folder("configs/fab.stm"), true));
  f.SetTrackLabel("Track");
  f.SetChuckLabel("Chuck");
  f.WriteHeader();
  f.WriteTrackList(Systems());
  ASSERT_TRUE(f.Close());
  const struct {
    int edition;
    const char* systemLabel;
    const char* moduleLabel;
  } cases[] = {{0, "Track", "Chuck"}, {1, "", "System"}};
  for (const auto& c : cases) {
    host.answers.push_back({Folder("configs/fab.stm").string()});
    Start(kSerialDownloadSystems, c.edition);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    const auto got = v2peer::DownloadSystems(peer);
    EXPECT_EQ(Result(), 0);
    ASSERT_TRUE(got.completed) << got.failure;
    EXPECT_EQ(got.count.systemLabel, c.systemLabel);
    EXPECT_EQ(got.count.moduleLabel, c.moduleLabel);
    ASSERT_EQ(got.systems.size(), 1u);
    // The peer lists the location before the model, the other way round from the CTrackItem
    // constructor used in Systems, so "bay 3" and "M-1" change places here.
    EXPECT_EQ(got.systems[0], (v2peer::System{"Litho", "Acme", "bay 3", "M-1",
                                              {{"Hot plate", "PEB", 110.0, -0.5, "left"}, {"Chill plate", "CP", 23.0, 0.0, ""}}}));
  }
}

TEST_F(SessionTest, TestDefinitionDownload) {
  desktop::CTestDefinition test;
  test.SetName("PEB check");
  test.SetTrackList(Systems());
  // Zero turns the free choice of wafer off, which makes the part numbers set next a restriction
  // that has to be sent. The same holds for the modules below.
  test.SetAllowAnyWafer(0);
  test.SetWaferPartNums({"P-1"});
  test.SetAllowAnyChuck(0);
  // The file holds a position, but the handheld gets names. Counted from 0, the hot plate is 0 and
  // the chill plate is 1, so 1 has to arrive as the pair "Litho" and "Chill plate".
  test.SetAllowableTracksChucks({1});
  desktop::CTestDefFile f;
  ASSERT_TRUE(f.Open(Folder("configs/peb.tst"), true));
  f.WriteHeader();
  f.WriteTestDefinition(test);
  ASSERT_TRUE(f.Close());
  host.answers.push_back({Folder("configs/peb.tst").string()});
  Start(kSerialDownloadTest);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::DownloadTestDefinition(peer);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  EXPECT_EQ(got.name, "PEB check");
  EXPECT_EQ(got.definition.partNumbers, (std::vector<std::string>{"P-1"}));
  EXPECT_EQ(got.definition.modules, (std::vector<std::pair<std::string, std::string>>{{"Litho", "Chill plate"}}));
  EXPECT_EQ(host.dialogs[0].title, "Select a test file:");
  EXPECT_EQ(host.StatusCodes(), (std::vector<int>{2, 19}));
}

TEST_F(SessionTest, WaferConfigurationDownload) {
  // The expected wafer id, part number and sensor further down have to agree with the text that
  // WaferFile builds, so a change there must be followed here.
  Put(Folder("configs/w.waf"), WaferFile(""));
  host.answers.push_back({Folder("configs/w.waf").string()});
  Start(kSerialDownloadWafer);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::DownloadWafer(peer);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  EXPECT_EQ(got.summary.waferId, "W123");
  EXPECT_EQ(got.summary.sensorCount, 1u);
  EXPECT_EQ(got.details.wafer.partNumber, "PN-1");
  // A wafer file goes out as kind 2, whereas resistances sent as a fixture go out as kind 1.
  EXPECT_EQ(got.details.configurationKind, 2u);
  ASSERT_EQ(got.sensors.size(), 1u);
  EXPECT_EQ(got.sensors[0].sensor.name, "TC1");
  EXPECT_EQ(got.sensors[0].sensor.pin, 3);
  EXPECT_EQ(host.dialogs[0].title, "Select the configuration file:");
  EXPECT_EQ(host.dialogs[0].filter, "Wafer Config files (*.waf)|*.waf|All Files (*.*)|*.*||");
  // Of the statuses shown here, just the last one counts: one sensor in the file gives 1 of 1, and
  // the others carry a pair of zeros.
  EXPECT_EQ(host.Statuses(), (std::vector<Status>{{2, {0, 0}}, {9, {0, 0}}, {10, {0, 0}}, {11, {1, 1}}}));
}

TEST_F(SessionTest, OhmFileGoesOutAsAFixtureWafer) {
  // The reader is replaced, so pack.ohm needn't exist in the folder. Start copies the readers into
  // the session's parameters, which is why this has to be set before it.
  readers.readOhmFile = [](const std::string& path, desktop::OhmFileRecord* out) {
    out->fileName = path;
    out->id = "PACK-9";
    out->values = {100.0, 138.5};
    return 0;
  };
  host.answers.push_back({Folder("configs/pack.ohm").string()});
  Start(kSerialDownloadOhmFile);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::DownloadWafer(peer);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  EXPECT_EQ(got.summary.waferId, "PACK-9");
  // A resistor pack has no part number of its own, so the fixed text CALFIXTURE takes that place
  // in the wafer record, and the pack's id becomes the wafer id.
  EXPECT_EQ(got.details.wafer.partNumber, "CALFIXTURE");
  EXPECT_EQ(got.details.configurationKind, 1u);
  ASSERT_EQ(got.sensors.size(), 2u);
  // Each resistance becomes a sensor, with pins counted from 0. The second value, 138.5, therefore
  // sits on pin 1 as that sensor's single coefficient.
  EXPECT_EQ(got.sensors[1].sensor.pin, 1);
  EXPECT_EQ(got.sensors[1].sensor.coefficients, std::vector<double>{138.5});
  EXPECT_EQ(host.dialogs[0].filter, "Resistor Pack files (*.ohm)|*.ohm|All Files (*.*)|*.*||");
}

TEST_F(SessionTest, AResistanceStandardFileReadByTheDesktopReader) {
  // The first line gives the number of resistances that follow, here 2. No reader is set in this
  // test, so the text goes through the desktop's own parsing instead of a substitute.
  Put(Folder("configs/pack.ohm"), "2\r\n100.0\r\n138.5\r\nID=Pack-9\r\nNOMINALRESISTANCE=100\r\nCALDATE=2024-01-31\r\n");
  host.answers.push_back({Folder("configs/pack.ohm").string()});
  Start(kSerialDownloadOhmFile);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::DownloadWafer(peer);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  // The file says "Pack-9" and the handheld gets "PACK-9": the id reaches it in capitals.
  EXPECT_EQ(got.summary.waferId, "PACK-9");
  ASSERT_EQ(got.sensors.size(), 2u);
  EXPECT_EQ(got.sensors[1].sensor.coefficients, std::vector<double>{138.5});
}

TEST_F(SessionTest, CalibrationDownload) {
  readers.readCalibrationFile = [](const std::string&, desktop::CalibrationFileRecord* cal) {
    // The time reaches the handheld in whole minutes with the rest dropped: 119 seconds are 1
    // minute, not 2.
    cal->calibrationTime = 119;
    cal->id = "CAL-7";
    cal->middle = 0.5;
    // The three tables get values that tell where they came from: the hundreds give the table and
    // the units the position. Table 2 thus holds 200 to 207, and a value taken from a wrong table
    // or place is seen at once.
    for (auto [t, k] : {std::pair{&cal->firstTable, 1}, {&cal->secondTable, 2}, {&cal->thirdTable, 3}}) {
      *t = {2, 2, 2, {}};
      for (int e = 0; e < 8; ++e) t->values.push_back(k * 100 + e);
    }
    return 0;
  };
  host.answers.push_back({Folder("configs/m.cal").string()});
  Start(kSerialDownloadCalibration);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::DownloadCalibration(peer);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  EXPECT_EQ(got.summary.itemCount, 2u);
  EXPECT_EQ(got.summary.minutes, 1u);
  ASSERT_EQ(got.items.size(), 2u);
  // A triple takes the same position from the three tables. Positions 6 and 7 give 106, 206, 306
  // and 107, 207, 307, which are the two triples of the second item.
  EXPECT_EQ(got.items[1].triples, (std::vector<std::array<double, 3>>{{106, 206, 306}, {107, 207, 307}}));
  EXPECT_EQ(host.Statuses(), (std::vector<Status>{{2, {0, 0}}, {14, {0, 0}}, {15, {1, 2}}, {15, {2, 2}}}));
}

// Files that cannot be sent fail before the port opens: nothing goes on the wire.
TEST_F(SessionTest, FilesThatCannotBeSentFailBeforeThePortOpens) {
  WriteUserList(Folder("configs/empty.usr"), {});
  Put(Folder("configs/junk.usr"), "not a user list at all");
  // Two resistances are announced but one is given before the ID line, so the file can be opened
  // but not used.
  Put(Folder("configs/bad.ohm"), "2\r\n100.0\r\nID=X\r\n");
  // The results tell the causes apart: 18 for a file that is there but can't be used, an empty
  // list included, 21 for a file that is missing, and 23 for a cancelled dialog.
  const struct {
    int operation;
    std::optional<std::string> path;
    int result;
  } cases[] = {
      {kSerialDownloadUsers, Folder("configs/empty.usr").string(), 18},
      {kSerialDownloadUsers, Folder("configs/junk.usr").string(), 18},
      {kSerialDownloadUsers, Folder("configs/missing.usr").string(), 21},
      {kSerialDownloadUsers, std::nullopt, 23},
      {kSerialDownloadOhmFile, Folder("configs/missing.ohm").string(), 21},
      {kSerialDownloadOhmFile, Folder("configs/bad.ohm").string(), 18},
      {kSerialDownloadCalibration, Folder("configs/missing.cal").string(), 21},
      {kSerialDownloadWafer, Folder("configs/missing.waf").string(), 21},
  };
  for (const auto& c : cases) {
    host.answers.push_back({c.path});
    Start(c.operation);
    // There is no wait for the waiting status before this, because these sessions end without
    // showing it.
    EXPECT_EQ(Result(), c.result) << c.operation << " " << c.path.value_or("(cancelled)");
  }
  // Neither record is cleared in the loop, so these two checks cover the eight cases together.
  EXPECT_TRUE(peer.RawBytes().empty());
  EXPECT_TRUE(host.Statuses().empty());
}

// ---------------------------------------------------------------------------------- retrievals

TEST_F(SessionTest, DatalogRetrievalWritesTheSerialText) {
  v2peer::DataSpec spec;
  // Milliseconds on the line become seconds in the text: 1500 is written as 1.500000 in the
  // header, and the row times 1500, 3000 and 4500 as 1.500, 3.000 and 4.500.
  spec.sampleIntervalMs = 1500;
  // The handheld proposes a whole path of its own with backslashes. The dialog may offer just the
  // last part, "Run 7", since the folder has no meaning on the desktop.
  spec.proposedFileName = "\\Storage Card\\Data\\Run 7";
  spec.datafileName = "RUN7.DAT";
  spec.operatorName = "smith";
  spec.moduleSerialNumber = "KM777";
  spec.dateText = "01/31/2024";
  spec.timeText = "2:30:05 PM";
  // Has to equal the number of entries in `items` below, or the session would count the transfer
  // as incomplete.
  spec.announcedItems = 2;
  v2peer::Wafer wafer;
  wafer.partNumber = "9876-001";
  wafer.serialNumber = "SN7";
  wafer.waferId = "WID7";
  wafer.formFactorCode = "FF200";
  wafer.radiusOrX = 100.0;
  wafer.flatCentre = 97.5;
  wafer.style = 1;
  wafer.sensors = {{"TC1", "K", 50.0, 0.0, 0, 0, 3, 0, 0, true, {}}, {"TC2", "E", 75.25, 180.0, 1, 1, 1, 0, 0, false, {}}};
  // Rows of the reference column, two sensors and the seven calculated columns.
  const std::vector<std::vector<v2peer::DataRow>> items{
      {{1500, {25.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0}}},
      {{3000, {25.5, 0.5, 0.25, 1, 2, 3, 4, 5, 6, 7}}, {4500, {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10}}}};
  // Chosen without an extension. The session completes the name, so the text is looked for in "Run
  // 7.xls", and the file name inside the text is the completed one too.
  host.answers.push_back({Folder("data/Run 7").string()});
  Start(kSerialRetrieveDatalog);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::RetrieveDatalog(peer, spec, wafer, items);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  // The list returned isn't used. The call makes sure that the seventh packet, which acknowledges
  // the end, has been recorded before the words are compared at the end of the test.
  PacketsOnceThere(peer, 7);

  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_TRUE(host.dialogs[0].save);
  EXPECT_TRUE(host.dialogs[0].overwritePrompt);
  EXPECT_EQ(host.dialogs[0].title, "Name the datafile");
  EXPECT_EQ(host.dialogs[0].proposedName, "Run 7");  // never with the handheld's folder
  EXPECT_EQ(host.dialogs[0].initialFolder, Folder("data").string());
  std::string limits;
  // One pair of limits for each of the ten columns: the reference, two sensors and seven
  // calculated values.
  for (int i = 0; i < 10; ++i) limits += "0.00E+00\t0.00E+00\r\n";
  // Columns are numbered from 1 in this text. REF is 1, the two sensors are 2 and 3, so the first
  // calculated column is 4. The auxiliary groups are empty and carry 4 as well, the number of the
  // column after the sensors. The line ends and tabs belong to the layout and are compared byte
  // for byte.
  const std::string golden =
      "**ATTRIBUTES**\r\n"
      "*File Name\r\nRun 7.xls\r\n"
      "*Description\r\nFrom Orvalis S/N SN7 datafile RUN7.DAT\r\n"
      "*Date\r\n01/31/2024\r\n"
      "*Time\r\n2:30:05 PM\r\n"
      "*Sample Interval\r\n1.500000\r\n"
      "*Operator\r\nsmith\r\n"
      "*Scale\r\n0\r\n"
      "*Column Scale Limits\r\n" +
      limits +
      "\r\n"
      "*Column Descriptions\r\n"
      "REF\tC\t0\r\nTC1\tC\t0\r\nTC2\tC\t0\r\n"
      "MIN\tC\t0\r\nMAX\tC\t0\r\nMEAN\tC\t0\r\nRANGE\tC\t0\r\nAVGMEAN\tC\t0\r\nAVGRNG\tC\t0\r\nWINDOW\t\t10\r\n"
      "\r\n"
      "*Acquired Channels\r\nTTFFFFFFFF\r\n"
      "*First Sensor\r\n2\r\n"
      "*Number Of Sensors\r\n2\r\n"
      "*First Analog Aux\r\n4\r\n"
      "*Number Of Analog Aux\r\n0\r\n"
      "*First Digital Aux\r\n4\r\n"
      "*Number Of Digital Aux\r\n0\r\n"
      "*First Calc\r\n4\r\n"
      "*Number Of Calc\r\n7\r\n"
      "*Wafer Sensor Positions\r\n"
      "50.000000\t0.000000\t0\r\n"
      "75.250000\t180.000000\t1\r\n"
      "\r\n"
      "*Wafer Size & Shape\r\n100.000000\t97.500000\t0.000000\t1\r\n\r\n"
      "*Wafer Form Factor Code\r\nFF200\r\n"
      "*Wafer Type\r\n9876-001\r\n"
      "*Wafer S/N\r\nSN7\r\n"
      "*Wafer ID\r\nWID7\r\n"
      "*KORA S/N\r\nKM777\r\n"
      "\r\n"
      "**DATA**\r\n"
      "TIME\tREF\tTC1\tTC2\tMIN\tMAX\tMEAN\tRANGE\tAVGMEAN\tAVGRNG\tWINDOW\r\n"
      "1.500\t25.000000\t1.000000\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\t8.000000\t9.000000\r\n"
      "3.000\t25.500000\t0.500000\t0.250000\t1.000000\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\r\n"
      "4.500\t-1.000000\t-2.000000\t-3.000000\t-4.000000\t-5.000000\t-6.000000\t-7.000000\t-8.000000\t-9.000000\t-10.000000\r\n";
  EXPECT_EQ(ReadText(Folder("data/Run 7.xls")), golden);
  // Both counting statuses run to 2, as there are two sensors and two data items. The second item
  // has two rows but still counts as one.
  EXPECT_EQ(host.Statuses(), (std::vector<Status>{{2, {0, 0}},
                                                  {3, {0, 0}},
                                                  {4, {0, 0}},
                                                  {5, {1, 2}},
                                                  {5, {2, 2}},
                                                  {6, {1, 2}},
                                                  {6, {2, 2}}}));
  // Seven packets are expected: four words 8, two words 11 and the closing 3, which acknowledges
  // the handheld's final status.
  EXPECT_EQ(StatusWords(peer.Packets()), (std::vector<uint32_t>{8, 8, 8, 8, 11, 11, 3}));
}

TEST_F(SessionTest, CalCheckRetrievalAppendsLines) {
  v2peer::CalCheck check;
  check.lastCalDate = "01/02/2024";
  check.lastCalTime = "08:00";
  check.checkDate = "03/04/2024";
  check.checkTime = "09:15";
  check.moduleSerialNumber = "KM42";
  check.calPackSerialNumber = "CP7";
  // The delta in the text is the reading minus the standard: 100.5 - 100.0 gives 0.500000, and
  // 138.25 - 138.5 gives -0.250000, so the sign tells the direction.
  check.standards = {100.0, 138.5};
  check.readings = {100.5, 138.25};
  std::string header = "Cal Check Date\tCal Check Time\tLast Cal Date\tLast Cal Time\tKORA Serial #\tCal Pack Serial #";
  // The header names 17 groups of three columns whatever a check holds. A line has just the groups
  // it was sent, here two, and isn't filled up to the header's width.
  for (int i = 1; i <= 17; ++i) header += platform::FormatC("\tStandard %d\tReading %d\tDelta %d", i, i, i);
  header += "\r\n";
  const std::string line =
      "03/04/2024\t09:15\t01/02/2024\t08:00\tKM42\tCP7\t100.000000\t100.500000\t0.500000\t138.500000\t138.250000\t-0.250000\r\n";
  // The first transfer writes the header into the new file, the second only appends.
  for (int transfer = 1; transfer <= 2; ++transfer) {
    host.answers.push_back({Folder("data/checks").string()});
    Start(kSerialRetrieveCalChecks);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    const auto got = v2peer::RetrieveCalChecks(peer, {check});
    EXPECT_EQ(Result(), 0);
    ASSERT_TRUE(got.completed) << got.failure;
  }
  // A second header between the two lines would show that the file had been treated as new again.
  EXPECT_EQ(ReadText(Folder("data/checks.xls")), header + line + line);
  // Appending loses nothing that the file holds, so the dialog has no reason to ask about
  // replacing it.
  EXPECT_FALSE(host.dialogs[0].overwritePrompt);
}

TEST_F(SessionTest, TestResultRetrievalAppendsLines) {
  v2peer::TestResult t;
  t.date = "03/04/2024";
  t.time = "10:00";
  t.systemSet = "Litho";
  t.systemUnit = "Hot plate";
  t.operatorName = "smith";
  t.test = "PEB check";
  t.process = "PEB";
  t.moduleId = "KM42";
  t.waferSerialNumber = "SN7";
  t.setpoint = 110.0;
  t.settlingTime = 30;
  t.averagingPeriod = 60;
  t.meanHighLimit = 111.0;
  t.mean = 110.25;
  t.meanLowLimit = 109.0;
  // The mean of 110.25 lies between the limits 109 and 111, yet the handheld says it failed. The
  // text has to show FAILED: the verdict is the one received and isn't worked out again from the
  // numbers.
  t.meanPassed = false;
  t.range = 0.5;
  t.rangeLimit = 1.0;
  t.rangePassed = true;
  // Written to the file as 2500, without the change to seconds that a datalog's sample interval
  // goes through.
  t.scanPeriod = 2500;
  host.answers.push_back({Folder("data/results").string()});
  Start(kSerialRetrieveTestResults);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  // Two equal results in one transfer: the header has to come once and the line twice.
  const auto got = v2peer::RetrieveTestResults(peer, {t, t});
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  // Header and lines of this file end in a lone carriage return, unlike those of the calibration
  // checks, which end in carriage return and line feed.
  const std::string header =
      "Date\tTime\tSystemSet\tSystemUnit\tOperator\tTest\tProcess\tKORA_ID\tWaferSerialNumber\tSetpoint\tSettlingTime\t"
      "AveragingPeriod\tMeanHighLimit\tMean\tMeanLowLimit\tMeanResult\tRange\tRangeLimit\tRangeResult\tScanPeriod\r";
  const std::string line =
      "03/04/2024\t10:00\tLitho\tHot plate\tsmith\tPEB check\tPEB\tKM42\tSN7\t110.000000\t30\t60\t111.000000\t110.250000\t"
      "109.000000\tFAILED\t0.500000\t1.000000\tPASSED\t2500\r";
  EXPECT_EQ(ReadText(Folder("data/results.xls")), header + line + line);
  EXPECT_EQ(host.dialogs[0].title, "Name your test results file:");
  EXPECT_EQ(host.Statuses(), (std::vector<Status>{{2, {0, 0}}, {23, {0, 0}}, {24, {1, 2}}, {24, {2, 2}}}));
}

// While the PC waits for the handheld, another program adds to the chosen file (or makes it): the
// received lines go after the file as it is when they are committed, and the header line only into
// a file that is empty then. A folder renamed meanwhile fails the transfer and writes nothing.
TEST_F(SessionTest, LinesAddedToTheFileDuringTheWaitAreKept) {
  const v2peer::CalCheck check = OneCalCheck();
  const v2peer::TestResult result = OneTestResult();
  // These give the two peer calls one signature, so the table can hold either and the loop needn't
  // know which records are sent.
  const auto checks = [&](v2peer::Peer& p) { return v2peer::RetrieveCalChecks(p, {check}).completed; };
  const auto results = [&](v2peer::Peer& p) { return v2peer::RetrieveTestResults(p, {result}).completed; };
  const struct {
    const char* what;
    int operation;
    std::function<bool(v2peer::Peer&)> handheld;
    const char* before;  // the file as chosen; null: none
    const char* added;   // what the other program writes meanwhile
    std::string tail;    // the start of what the transfer adds
  } cases[] = {
      {"calibration checks, lines appended", kSerialRetrieveCalChecks, checks, "earlier checks\r\n",
       "added meanwhile\r\n", "03/04/2024\t"},
      {"calibration checks, the file made", kSerialRetrieveCalChecks, checks, nullptr, "their header\r\n",
       "03/04/2024\t"},
      {"test results, lines appended", kSerialRetrieveTestResults, results, "earlier results\r", "added meanwhile\r",
       "03/04/2024\t"},
      {"test results, the file made", kSerialRetrieveTestResults, results, nullptr, "their header\r", "03/04/2024\t"},
  };
  const fs::path file = Folder("data/history.xls");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away what the previous case wrote, so that a case with no earlier text really starts
    // without the file.
    fs::remove(file);
    if (c.before != nullptr) Put(file, c.before);
    host.answers.push_back({file.string()});
    Start(c.operation);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    // Written after the file was chosen and before the handheld sends, which is the gap this test
    // is about. Append mode also makes the file where there was none.
    std::ofstream(file, std::ios::binary | std::ios::app) << c.added;
    EXPECT_TRUE(c.handheld(peer));
    EXPECT_EQ(Result(), 0);
    const std::string kept = std::string(c.before != nullptr ? c.before : "") + c.added;
    const std::string text = ReadText(file);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the kept lines and then directly with the date. A header put between them
    // would fail it.
    EXPECT_EQ(text.rfind(kept + c.tail, 0), 0u) << text;
    // Without this the next wait would be met by the waiting status of the case just finished.
    host.ClearStatuses();
  }

  // The folder renamed while the handheld is waited for.
  Put(file, "earlier results\r");
  host.answers.push_back({file.string()});
  Start(kSerialRetrieveTestResults);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  // The session has the file's path from before, and that path now leads nowhere.
  fs::rename(Folder("data"), Folder("renamed"));
  // The handheld finishes normally, as the failure is on the desktop's side and shows in the
  // session's result.
  EXPECT_TRUE(v2peer::RetrieveTestResults(peer, {result}).completed);
  EXPECT_EQ(Result(), kResultOutputFileFailed);
  // The folder must not be made again under its old name just to have somewhere to write.
  EXPECT_FALSE(fs::exists(Folder("data")));
  EXPECT_EQ(ReadText(Folder("renamed/history.xls")), "earlier results\r");
  // The temporary went with the folder and was removed there.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Folder("renamed"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"history.xls"});
}

// Each retrieval of the older link to a name that is a symbolic link writes where the link leads,
// and the link stays: a user list and a datalog's text replace the file there, the checks and the
// results go after its lines. Links that go round lead to no file: the transfer fails before the
// handheld is waited for, and the links stay.
TEST_F(SessionTest, ARetrievalToALinkGoesWhereItLeadsAndTheLinkStays) {
  const std::vector<v2peer::User> users{{"Ann", "0307", true}};
  v2peer::DataSpec spec;
  spec.announcedItems = 1;
  v2peer::Wafer wafer;
  wafer.sensors = {{"TC1", "K", 0, 0, 0, 0, 3, 0, 0, true, {}}};
  // Nine values make a row here: the reference, one sensor and seven calculated columns.
  const std::vector<std::vector<v2peer::DataRow>> items{{{0, std::vector<double>(9, 1.0)}}};
  v2peer::CalCheck check;
  check.checkDate = "03/04/2024";
  v2peer::TestResult result;
  result.date = "03/04/2024";
  // The flag `appends` divides the cases: with false the earlier lines have to be gone from the
  // target, with true they have to stand at its start.
  const struct {
    const char* what;
    int operation;
    const char* name;  // in data/, a link to lists/<name>
    bool appends;
    std::function<bool(v2peer::Peer&)> handheld;
  } cases[] = {
      {"a user list", kSerialRetrieveUsers, "crew.usr", false,
       [&](v2peer::Peer& p) { return v2peer::RetrieveUsers(p, users).completed; }},
      {"a datalog's text", kSerialRetrieveDatalog, "run.xls", false,
       [&](v2peer::Peer& p) { return v2peer::RetrieveDatalog(p, spec, wafer, items).completed; }},
      {"cal checks", kSerialRetrieveCalChecks, "checks.xls", true,
       [&](v2peer::Peer& p) { return v2peer::RetrieveCalChecks(p, {check}).completed; }},
      {"test results", kSerialRetrieveTestResults, "results.xls", true,
       [&](v2peer::Peer& p) { return v2peer::RetrieveTestResults(p, {result}).completed; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path lists = Folder("lists");
    const fs::path link = Folder("data") / c.name;
    const fs::path target = lists / c.name;
    fs::remove_all(lists);
    fs::create_directories(lists);
    // Removes the link itself and not what it leads to.
    fs::remove(link);
    Put(target, "earlier lines\r\n");
    // The link is relative, so it's resolved from data/, where it lies, and not from the working
    // directory. That lets the test also compare its text unchanged afterwards.
    fs::create_symlink(fs::path("..") / "lists" / c.name, link);
    host.answers.push_back({link.string()});
    Start(c.operation);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    EXPECT_TRUE(c.handheld(peer));
    EXPECT_EQ(Result(), 0);
    // symlink_status doesn't follow the link. A plain status would describe the target and
    // couldn't tell whether the link had been replaced by a file.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link is no longer a link";
    EXPECT_EQ(fs::read_symlink(link), fs::path("..") / "lists" / c.name);
    const std::string written = ReadText(target);
    EXPECT_NE(written, "earlier lines\r\n") << "nothing written where the link leads";
    // The left side is true when the text still begins with the earlier lines, and has to agree
    // with the kind of retrieval: true for checks and results, false for a user list and a
    // datalog.
    EXPECT_EQ(written.rfind("earlier lines\r\n", 0) == 0, c.appends) << written;
    // The target is the one entry expected in its folder, so a working file left beside it would
    // make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(lists), fs::directory_iterator()), 1) << "a temporary was left";
    host.ClearStatuses();
  }

  // Links that go round.
  fs::create_symlink("round.usr", Folder("data/crew-round.usr"));
  // The two names lead to each other, so following them never arrives at a file.
  fs::create_symlink("crew-round.usr", Folder("data/round.usr"));
  host.warnings.clear();
  host.answers.push_back({Folder("data/crew-round.usr").string()});
  Start(kSerialRetrieveUsers);
  // Called without waiting for the waiting status, since the session ends before it gets that far.
  EXPECT_EQ(Result(), kResultUserFileFailed);
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_EQ(host.warnings[0].first, "Unable to open file.\rError: 31");
  EXPECT_EQ(fs::read_symlink(Folder("data/crew-round.usr")), "round.usr");
  EXPECT_EQ(fs::read_symlink(Folder("data/round.usr")), "crew-round.usr");
}

// Another program saves a file under the chosen name while the handheld is waited for, or between
// a datalog's items: the file is kept, whatever the save dialog was told (the list there when it
// was answered, or none), the transfer ends with its file result and a box says why. Nothing but
// that file is left in the folder.
TEST_F(SessionTest, AFileSavedUnderTheChosenNameDuringTheTransferIsKept) {
  const std::vector<v2peer::User> users{{"Ann", "0307", true}, {"Bob", "0000", false}};
  v2peer::DataSpec spec;
  // Two items are needed so that the other program can save after the first while one is still to
  // come.
  spec.announcedItems = 2;
  v2peer::Wafer wafer;
  wafer.sensors = {{"TC1", "K", 0, 0, 0, 0, 3, 0, 0, true, {}}};
  const std::vector<std::vector<v2peer::DataRow>> items{{{0, std::vector<double>(9, 1.0)}},
                                                         {{1500, std::vector<double>(9, 2.0)}}};
  // The moment of saving differs by kind. A user list's file is chosen before the wait for the
  // handheld, but a datalog's name is asked for when its first item arrives, so the save has to
  // come at a data item status.
  const struct {
    const char* what;
    int operation;
    const char* file;  // below the test folder
    bool existed;      // a file had the name when the dialog was answered
    int savedAt;       // the status shown when the other program saves
    std::function<bool(v2peer::Peer&)> handheld;
    int result;
  } cases[] = {
      {"a user list under a new name", kSerialRetrieveUsers, "configs/crew.usr", false, serial_status::kWaiting,
       [&](v2peer::Peer& p) { return v2peer::RetrieveUsers(p, users).completed; }, kResultUserFileFailed},
      {"the user list agreed to, saved anew", kSerialRetrieveUsers, "configs/crew.usr", true, serial_status::kWaiting,
       [&](v2peer::Peer& p) { return v2peer::RetrieveUsers(p, users).completed; }, kResultUserFileFailed},
      {"a datalog's text under a new name", kSerialRetrieveDatalog, "data/run.xls", false, serial_status::kDataItem,
       [&](v2peer::Peer& p) { return v2peer::RetrieveDatalog(p, spec, wafer, items).completed; },
       kResultOutputFileFailed},
      {"the datalog's text agreed to, saved anew", kSerialRetrieveDatalog, "data/run.xls", true,
       serial_status::kDataItem,
       [&](v2peer::Peer& p) { return v2peer::RetrieveDatalog(p, spec, wafer, items).completed; },
       kResultOutputFileFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = Folder(c.file);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    if (c.existed) Put(file, "the earlier file\r\n");
    host.warnings.clear();
    host.answers.push_back({file.string()});
    // The data item status is shown more than once in a datalog. The flag lets the other program
    // save a single time, and proves afterwards that it did.
    bool saved = false;
    // Runs on the session's thread and refers to locals of this loop, so it has to be set before
    // Start and taken away after Result, before those locals end.
    host.onStatus = [&](int code) {
      if (code != c.savedAt || saved) return;
      saved = true;
      Put(file.parent_path() / "theirs.new", "their file\r\n");
      // The rename puts a different file under the chosen name instead of changing the one there.
      // In the cases where a file existed, the name is thus still taken but no longer by the file
      // that was agreed to.
      fs::rename(file.parent_path() / "theirs.new", file);
    };
    Start(c.operation);
    // The peer sees a complete transfer, because the desktop goes on answering it and reports the
    // trouble with the file through its result and the box.
    EXPECT_TRUE(c.handheld(peer));
    EXPECT_EQ(Result(), c.result);
    host.onStatus = nullptr;
    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadText(file), "their file\r\n");
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0].first, "Another program saved the file '" + file.string() +
                                          "' during the transfer.\r\nIt was kept, and what the handheld sent was not "
                                          "written.");
    EXPECT_EQ(host.warnings[0].second, "Error");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(file.parent_path())) left.push_back(e.path().filename());
    // Neither the other program's first name for its file nor a working file of the session may
    // remain.
    EXPECT_EQ(left, std::vector<std::string>{file.filename().string()});
    host.ClearStatuses();
  }
}

TEST_F(SessionTest, UserListRetrievalPutsTheListInPlaceWhenComplete) {
  const std::vector<v2peer::User> users{{"Ann", "0307", true}, {"Bob", "0000", false}, {"Cy", "9876", false}};
  host.answers.push_back({Folder("configs/crew").string()});
  Start(kSerialRetrieveUsers);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  const auto got = v2peer::RetrieveUsers(peer, users);
  EXPECT_EQ(Result(), 0);
  ASSERT_TRUE(got.completed) << got.failure;
  // The expected bytes come from the desktop's own writer, so a retrieved list has to be the same
  // as one saved there. The file lies outside configs/, where it would otherwise upset the count
  // of entries below.
  WriteUserList(Folder("expected.usr"), Users());
  EXPECT_EQ(ReadText(Folder("configs/crew.usr")), ReadText(Folder("expected.usr")));
  EXPECT_EQ(host.dialogs[0].title, "Name your user file:");
  // Status 22 counts the users from 0, so three of them show 0, 1 and 2 of 3, and the last never
  // reads 3 of 3.
  EXPECT_EQ(host.Statuses(), (std::vector<Status>{{2, {0, 0}}, {21, {0, 0}}, {22, {0, 3}}, {22, {1, 3}}, {22, {2, 3}}}));
  // Nothing but the list is left in the folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Folder("configs"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SessionTest, AFailedUserListRetrievalLeavesNoList) {
  v2peer::ScriptOptions options;
  // The user has been received by then, so the list could be written in full. The final status
  // alone decides that it isn't: 5 gives result 30, as in the table of status codes further down.
  options.finalStatus = 5;  // the handheld gives up after the last user
  host.answers.push_back({Folder("configs/crew.usr").string()});
  Start(kSerialRetrieveUsers);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  v2peer::RetrieveUsers(peer, {{"Ann", "0307", true}}, options);
  EXPECT_EQ(Result(), 30);
  // An empty folder rules out a working file as well as the list itself.
  EXPECT_TRUE(fs::is_empty(Folder("configs")));
}

TEST_F(SessionTest, FilesThatCannotBeCreatedShowTheirBox) {
  fs::create_directories(Folder("data/taken.xls"));  // a folder where the file would go
  const struct {
    int operation;
    std::string path;
    int result;
    std::string text;
  } cases[] = {
      {kSerialRetrieveTestResults, Folder("nowhere/results").string(), 25, "Unable to open file.\rError: 3"},
      {kSerialRetrieveUsers, Folder("nowhere/crew").string(), 24, "Unable to open file.\rError: 3"},
  };
  for (const auto& c : cases) {
    host.warnings.clear();
    host.answers.push_back({c.path});
    Start(c.operation);
    // The folder "nowhere" doesn't exist, so opening fails with error 3 in both cases. The text of
    // the box is the same, and the result tells the kinds apart: 25 for test results, 24 for a
    // user list.
    EXPECT_EQ(Result(), c.result);
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0].first, c.text);
    EXPECT_EQ(host.warnings[0].second, "Error");
  }
  // A results file another program holds: the permission box.
  platform::File held;
  // Opened without sharing and kept open by the local object to the end of the test, so the
  // session meets a file it may not open.
  ASSERT_EQ(held.Open(Folder("data/held.xls"), platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  host.warnings.clear();
  host.answers.push_back({Folder("data/held.xls").string()});
  Start(kSerialRetrieveTestResults);
  EXPECT_EQ(Result(), 25);
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_EQ(host.warnings[0].first, "Permission was denied during attempt to open file.\rPerhaps another program has it open.");
  // The record is never cleared in this test, so it shows that none of the three sessions put a
  // byte on the line.
  EXPECT_TRUE(peer.RawBytes().empty());
}

// ---------------------------------------------------------------------------------- keep-alive

TEST_F(SessionTest, CancellingTheOutputDialogEndsAfterTheKeepAlives) {
  v2peer::Wafer wafer;
  wafer.sensors = {{"TC1", "K", 0, 0, 0, 0, 3, 0, 0, true, {}}};
  // The dialog stays open for 1600 ms and is then cancelled. At one keep-alive at once and one
  // after each 500 ms, they fall at about 0, 500, 1000 and 1500 ms.
  host.answers.push_back({std::nullopt, 1600});
  Start(kSerialRetrieveDatalog);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  v2peer::ScriptOptions options;
  // Longer than the dialog stays open, so that the peer is still there when the session sends its
  // cancels.
  options.answerTimeoutMs = 4000;
  const auto got = v2peer::RetrieveDatalog(peer, {}, wafer, {{{0, std::vector<double>(9, 1.0)}}}, options);
  EXPECT_EQ(Result(), 23);
  EXPECT_FALSE(got.completed);
  // Counts cancels and not packets, since the keep-alives before them would otherwise meet the
  // number too early.
  PacketsOnceThere(peer, 3, true);
  const auto packets = peer.Packets();
  std::vector<std::chrono::steady_clock::time_point> keepAlives;
  for (const auto& p : packets)
    if (p.IsKeepAlive()) keepAlives.push_back(p.at);
  // 1.6 s of dialog: a keep-alive at once and then every 500 ms (as read by the peer: a late read
  // shortens the gap after it, so each gap only shows a pause and the span shows them all).
  ASSERT_GE(keepAlives.size(), 3u);
  // Four are expected; one fewer or more is accepted because the timing of two threads isn't
  // exact.
  ASSERT_LE(keepAlives.size(), 5u);
  for (size_t i = 1; i < keepAlives.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(keepAlives[i] - keepAlives[i - 1]).count();
    EXPECT_GE(gap, 250);
    EXPECT_LE(gap, 800);
  }
  // With four keep-alives the span has to be at least 3 * 500 - 200 = 1300 ms. This catches a rate
  // that is too fast, which the wide limits on single gaps would let through.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(keepAlives.back() - keepAlives.front()).count(),
            long(keepAlives.size() - 1) * 500 - 200);
  // None after the dialog closed; the cancel turns follow.
  EXPECT_LE(keepAlives.back(), host.dialogClosed + std::chrono::milliseconds(50));
  EXPECT_EQ(CountWord(packets, v2peer::kCancel), 3u);
}

// ---------------------------------------------------------------------------------- cancelling and failures

TEST_F(SessionTest, ASilentHandheldWaitsUntilCancelThenThreeCancels) {
  WriteUserList(Folder("configs/crew.usr"), Users());
  host.answers.push_back({Folder("configs/crew.usr").string()});
  Start(kSerialDownloadUsers);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  // More than two keep-alive intervals of silence: nothing goes out, and the status stays.
  LetTimePass(1200);
  EXPECT_EQ(host.StatusCodes(), std::vector<int>{2});
  // The raw bytes are checked and not the packets, so even a part of a packet or a keep-alive
  // would be noticed. Keep-alives belong to an open dialog, not to waiting for the handheld.
  EXPECT_TRUE(peer.RawBytes().empty());
  cancel = 1;
  // A cancel by the user has its own result, 16, apart from the 23 of a cancelled dialog.
  EXPECT_EQ(Result(), 16);
  const auto packets = PacketsOnceThere(peer, 3);
  ASSERT_EQ(packets.size(), 3u);
  for (const auto& p : packets) EXPECT_EQ(p.StatusWord(), v2peer::kCancel);
  // 500 ms apart. The times are those at which the peer read them, so a late read of one shortens
  // the gap after it: each gap only has to show a pause, and the first to the last the whole of both.
  for (size_t i = 1; i < packets.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(packets[i].at - packets[i - 1].at).count();
    EXPECT_GE(gap, 250);
    EXPECT_LE(gap, 900);
  }
  // Two pauses of 500 ms make 1000 ms, less 200 ms allowed for a first packet that was read late.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(packets[2].at - packets[0].at).count(), 800);
  // Status 25 is shown once for each of the three cancels sent.
  EXPECT_EQ(host.StatusCodes(), (std::vector<int>{2, 25, 25, 25}));
}

TEST_F(SessionTest, StatusCodesOfTheHandheld) {
  // Different statuses may share a result: 10 and 12 both give 13, and 13 and 200 both give 11.
  const struct {
    uint32_t status;
    int result;
  } cases[] = {{5, 30}, {1, 26}, {9, 34}, {10, 13}, {12, 13}, {13, 11}, {200, 11}};
  WriteUserList(Folder("configs/crew.usr"), Users());
  for (const auto& c : cases) {
    // Packets of the previous case would otherwise count towards the four awaited below and be
    // compared with them.
    peer.ClearRecord();
    host.answers.push_back({Folder("configs/crew.usr").string()});
    Start(kSerialDownloadUsers);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    ASSERT_TRUE(peer.Send(v2peer::HandheldPacket::Status(c.status)));
    EXPECT_EQ(Result(), c.result) << c.status;
    // The status is acknowledged before the transfer is cancelled.
    EXPECT_EQ(StatusWords(PacketsOnceThere(peer, 4)), (std::vector<uint32_t>{3, 4, 4, 4})) << c.status;
  }
}

TEST_F(SessionTest, PacketsThatDoNotFitEndTheTransfer) {
  WriteUserList(Folder("configs/crew.usr"), Users());
  using Shape = std::function<void(v2peer::HandheldPacket&, size_t)>;
  auto kindAt = [](size_t step, uint32_t kind) -> Shape {
    // The shape is called with the handheld's packet and its number, counted from 0, and changes
    // the one asked for. Step and kind are copied into it, because it's called long after kindAt
    // has returned.
    return [=](v2peer::HandheldPacket& p, size_t n) {
      if (n == step) p.payload = v2peer::EncodeRequest(kind).bytes();
    };
  };
  const struct {
    const char* what;
    Shape shape;
    int result;
    std::vector<uint32_t> words;  // what the PC sent, keep-alives left out
  } cases[] = {
      {"wafer details during a user-list download", kindAt(0, 1), 14, {4, 4, 4}},
      {"kind 7", kindAt(0, 7), 13, {4, 4, 4}},
      {"kind 25", kindAt(0, 25), 11, {4, 4, 4}},
      {"class 2", [](v2peer::HandheldPacket& p, size_t) { p.payload[3] = 2; }, 11, {4, 4, 4}},
      {"a payload of 4 bytes", [](v2peer::HandheldPacket& p, size_t) { p.payload.resize(4); }, 12, {4, 4, 4}},
      {"a bad check sum", [](v2peer::HandheldPacket& p, size_t) { p.checksumDelta = 1; }, 10, {4, 4, 4}},
      {"another version", [](v2peer::HandheldPacket& p, size_t) { p.version = 0x00020100; }, 38, {4, 4, 4}},
      // A user the list does not hold: no reply can be built.
      {"user 9 of 3",
       [](v2peer::HandheldPacket& p, size_t n) {
         // The first request is left alone and gets its reply, which is the 0 in the expected
         // words. The second then asks for user 9 of a list of three.
         if (n == 1) p.payload = v2peer::EncodeRequest(14, 9).bytes();
       },
       15, {0, 4, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    peer.ClearRecord();
    host.answers.push_back({Folder("configs/crew.usr").string()});
    Start(kSerialDownloadUsers);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    v2peer::ScriptOptions options;
    options.shape = c.shape;
    // Keeps the script from waiting long for replies that a cancelled transfer won't send.
    options.answerTimeoutMs = 3000;
    v2peer::DownloadUsers(peer, options);
    EXPECT_EQ(Result(), c.result) << c.what;
    std::vector<uint32_t> words;
    // Puts replies and status words into one list of numbers: a status word stands for itself, a
    // reply of kind 15 becomes 0 and anything else 99. One answered request and four cancels thus
    // read 0, 4, 4, 4, 4.
    for (const auto& p : PacketsOnceThere(peer, c.words.size())) words.push_back(p.StatusWord().value_or(p.ReplyKind().value_or(99) == 15 ? 0 : 99));
    EXPECT_EQ(words, c.words) << c.what;
  }
}

TEST_F(SessionTest, DatalogFaults) {
  v2peer::Wafer wafer;
  wafer.sensors = {{"TC1", "K", 0, 0, 0, 0, 3, 0, 0, true, {}}};
  const struct {
    const char* what;
    std::function<void(v2peer::HandheldPacket&, size_t)> shape;
    int result;
  } cases[] = {
      {"a skipped sequence word", [](v2peer::HandheldPacket& p, size_t n) { if (n == 3) p.sequence = 1; }, 31},
      {"sensor 5 of 1", [](v2peer::HandheldPacket& p, size_t n) {
         // Byte 11 is the low byte of the big-endian index word at offset 8, so the third packet
         // claims to be sensor 5 although the wafer has one.
         if (n == 2) p.payload[11] = 5;
       }, 33},
      {"a cut data specification", [](v2peer::HandheldPacket& p, size_t n) { if (n == 0) p.payload.resize(14); }, 18},
  };
  for (const auto& c : cases) {
    peer.ClearRecord();
    host.answers.push_back({Folder("data/run").string()});
    Start(kSerialRetrieveDatalog);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    v2peer::ScriptOptions options;
    options.shape = c.shape;
    options.answerTimeoutMs = 3000;
    const auto got = v2peer::RetrieveDatalog(peer, {}, wafer, {{{0, std::vector<double>(9, 1.0)}}}, options);
    EXPECT_FALSE(got.completed);
    EXPECT_EQ(Result(), c.result) << c.what << "; the handheld: " << got.failure;
    // Cancels are counted on their own, as the packets answered before the fault differ from case
    // to case. Whatever the fault, three of them have to follow.
    EXPECT_EQ(CountWord(PacketsOnceThere(peer, 3, true), v2peer::kCancel), 3u) << c.what;
  }
}

TEST_F(SessionTest, TheHandheldHangingUpEndsWithAReadFailure) {
  WriteUserList(Folder("configs/crew.usr"), Users());
  host.answers.push_back({Folder("configs/crew.usr").string()});
  Start(kSerialDownloadUsers);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  peer.HangUp();
  // The limit is 5 seconds instead of the usual 30, so a session that goes on waiting on the
  // closed line fails here.
  EXPECT_EQ(Result(5000), 3);
}

// A handheld that ends with status 0 without having sent what it announced does not finish a
// transfer: the result says so and the file the user chose keeps what it held before.
TEST_F(SessionTest, ATransferShortOfWhatWasAnnouncedLeavesTheEarlierFile) {
  const std::vector<v2peer::User> users{{"Ann", "0307", true}, {"Bob", "0000", false}};
  const v2peer::CalCheck check = OneCalCheck();
  const v2peer::TestResult result = OneTestResult();
  v2peer::DataSpec spec;
  // Three are announced, while the cases below send just one item.
  spec.announcedItems = 3;
  v2peer::Wafer wafer;
  wafer.sensors = {{"TC1", "K", 0, 0, 0, 0, 3, 0, 0, true, {}}};
  const std::vector<std::vector<v2peer::DataRow>> oneItem{{{0, std::vector<double>(9, 1.0)}}};
  // The index word of a record (u32 at offset 8, big-endian): its low byte.
  const auto setIndex = [](size_t packet, uint8_t value) {
    // The handheld script itself stays honest and this changes a number on the way out. With
    // packet 0 and value 3 the opening record announces three users although two follow.
    return [packet, value](v2peer::HandheldPacket& p, size_t n) {
      if (n == packet) p.payload[11] = value;
    };
  };
  const auto sayNothing = [](v2peer::Peer& peer) {
    // Ends at once with status 0, without any record. It gives true when the desktop answers
    // within 5 seconds, so the case also checks that the status is acknowledged.
    return peer.Send(v2peer::HandheldPacket::Status(0)) && peer.Await(5000).has_value();
  };
  const struct {
    const char* what;
    int operation;
    std::string file;  // below the test folder, as chosen (the extension given)
    std::function<bool(v2peer::Peer&)> handheld;
  } cases[] = {
      {"3 users announced, 2 sent", kSerialRetrieveUsers, "configs/crew.usr",
       [&](v2peer::Peer& p) {
         v2peer::ScriptOptions o;
         o.shape = setIndex(0, 3);
         return v2peer::RetrieveUsers(p, users, o).completed;
       }},
      {"users out of their order", kSerialRetrieveUsers, "configs/crew.usr",
       [&](v2peer::Peer& p) {
         v2peer::ScriptOptions o;
         // Packet 0 announces the list, so packet 2 is the second user. It gets index 0 again in
         // place of 1, which leaves the number of users right but their order wrong.
         o.shape = setIndex(2, 0);
         return v2peer::RetrieveUsers(p, users, o).completed;
       }},
      {"no user list at all", kSerialRetrieveUsers, "configs/crew.usr", sayNothing},
      {"3 data items announced, 1 sent", kSerialRetrieveDatalog, "data/run.xls",
       [&](v2peer::Peer& p) { return v2peer::RetrieveDatalog(p, spec, wafer, oneItem).completed; }},
      {"no datalog at all", kSerialRetrieveDatalog, "data/run.xls", sayNothing},
      {"2 calibration checks announced, 1 sent", kSerialRetrieveCalChecks, "data/checks.xls",
       [&](v2peer::Peer& p) {
         v2peer::ScriptOptions o;
         o.shape = setIndex(0, 2);
         return v2peer::RetrieveCalChecks(p, {check}, o).completed;
       }},
      {"no calibration checks at all", kSerialRetrieveCalChecks, "data/checks.xls", sayNothing},
      {"2 test results announced, 1 sent", kSerialRetrieveTestResults, "data/results.xls",
       [&](v2peer::Peer& p) {
         v2peer::ScriptOptions o;
         o.shape = setIndex(0, 2);
         return v2peer::RetrieveTestResults(p, {result}, o).completed;
       }},
      {"no test results at all", kSerialRetrieveTestResults, "data/results.xls", sayNothing},
  };
  WriteUserList(Folder("configs/crew.usr"), Users());
  // Kept for after the loop, to show that three failed retrievals in a row haven't touched the
  // list.
  const std::string earlierList = ReadText(Folder("configs/crew.usr"));
  Put(Folder("data/run.xls"), "an earlier datalog's text\r\n");
  Put(Folder("data/checks.xls"), "earlier checks\r\n");
  Put(Folder("data/results.xls"), "earlier results\r");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadText(Folder(c.file));
    peer.ClearRecord();
    host.answers.push_back({Folder(c.file).string()});
    Start(c.operation);
    ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
    // The handheld believes that it finished properly. Only the desktop, comparing what was
    // announced with what came, can tell that something is missing.
    EXPECT_TRUE(c.handheld(peer));
    EXPECT_EQ(Result(), kResultIncomplete);
    EXPECT_EQ(ReadText(Folder(c.file)), before);
    // A datalog names its file at its first item: without one no dialog was shown.
    host.answers.clear();
  }
  EXPECT_EQ(ReadText(Folder("configs/crew.usr")), earlierList);
  // Nothing but the earlier files is left.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_)) files += e.is_regular_file();
  // The user list, the datalog's text, the checks and the results. The search covers the whole
  // test folder, so a working file left in any of its folders is found.
  EXPECT_EQ(files, 4u);

  // The same transfers whole put their files in place.
  host.answers.push_back({Folder("configs/crew.usr").string()});
  Start(kSerialRetrieveUsers);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  EXPECT_TRUE(v2peer::RetrieveUsers(peer, users).completed);
  EXPECT_EQ(Result(), 0);
  // The new list holds two users where the earlier one held three, so a file put in place can't
  // equal the old one.
  EXPECT_NE(ReadText(Folder("configs/crew.usr")), earlierList);
  host.answers.push_back({Folder("data/results.xls").string()});
  Start(kSerialRetrieveTestResults);
  ASSERT_TRUE(host.WaitForStatus(serial_status::kWaiting));
  EXPECT_TRUE(v2peer::RetrieveTestResults(peer, {result}).completed);
  EXPECT_EQ(Result(), 0);
  // The file wasn't empty, so the received line has to follow the earlier one directly, without a
  // header between them.
  EXPECT_EQ(ReadText(Folder("data/results.xls")).rfind("earlier results\r03/04/2024\t", 0), 0u);
}

}  // namespace session_test
