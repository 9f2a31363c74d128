/*
 * Checks the commands that send files to a handheld, played by a folder, from the file dialog to
 * the bytes that arrive. Most tests queue dialog answers in a ScriptedWindow, run one command
 * through DeviceTransfers and then compare the window's records with the files under the device
 * root. A few start a DownloadJob directly, and must then open the connection themselves. Faults,
 * the system version and cards are set by rewriting the device's description before the command
 * runs. Since the copying happens on a worker, results are read after the end code has come and
 * the job has been waited for.
 */
#include "interfac/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "device/remote_device.h"
#include "device_fixture.h"
#include "wafer_layout.h"
#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "editors/wafer_reader.h"
#include "interfac/device_access.h"
#include "interfac/strings.h"
#include "interfac/utility_settings.h"
#include "platform/device_description.h"
#include "platform/errors.h"
#include "wait_until.h"

namespace downloads_test {

namespace fs = std::filesystem;
using namespace interfac_strings;

namespace {

// Whether a writer's temporary of `target` ("<name>.<random>.tmp") is left in its folder.
bool TemporaryLeftBeside(const fs::path& target) {
  // With an error code a missing folder gives an empty listing instead of an exception, so the
  // answer is then false.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    // For the target "userfile.usr" this matches "userfile.usr.x1.tmp" but not "userfile.usr"
    // itself. The size check keeps name.size() - 4 from wrapping below zero.
    if (name.rfind(target.filename().string() + ".", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0)
      return true;
  }
  return false;
}

class DownloadsTest : public DeviceRootTest {
 protected:
  // Puts the device in the state most tests start from: an empty card, and the program both under
  // \Orvalis and at the top, so that a test can find out which of the two was started. The
  // remembered folder gets a known value, which shows later whether a command changed it.
  void SetUp() override {
    DeviceRootTest::SetUp();
    LastCfgDir().Set("/start/folder/");
    fs::create_directories(root_ / "Storage Card");
    Put(root_ / "Orvalis" / "orvalisce.exe", "device program");
    Put(root_ / "orvalisce.exe", "device program");
    Programs("");
  }
  // Writes the whole description anew, so faults and settings of an earlier call are gone. The
  // added text follows directly in the [programs] section unless it opens one of its own.
  void Programs(const std::string& more) {
    Describe(std::string("[programs]\norvalisce.exe=") + DEVICE_TEST_PROGRAM + "\n" + more);
  }
  std::string HostFile(const std::string& name, const std::string& contents) {
    Put(host_ / name, contents);
    return (host_ / name).string();
  }
  // Built with the editor's own writer, so the file passes the check that the download command
  // makes. The PIN and name are arbitrary; the tests compare the bytes as a whole.
  std::string UserList(const std::string& name) {
    desktop::CUserFile f;
    EXPECT_TRUE(f.Open(host_ / name, true));
    f.WriteHeader();
    desktop::CUserItem u;
    u.SetName("Operator");
    u.SetPIN(1, 2, 3, 4);
    f.WriteUserList({u});
    EXPECT_TRUE(f.Close());
    return (host_ / name).string();
  }
  // One track with one chuck is enough for a list that the command accepts.
  std::string SystemList(const std::string& name) {
    desktop::CTrackFile f;
    EXPECT_TRUE(f.Open(host_ / name, true));
    f.WriteHeader();
    desktop::TrackEntry t;
    t.system = desktop::CTrackItem("Track 1", "Maker", "Model", "");
    t.modules.push_back(desktop::CChuckItem("Chuck 1", "Etch", 100.0, 0.5, ""));
    f.WriteTrackList({t});
    EXPECT_TRUE(f.Close());
    return (host_ / name).string();
  }
  std::string TestDefinition(const std::string& name) {
    desktop::CTestDefFile f;
    EXPECT_TRUE(f.Open(host_ / name, true));
    f.WriteHeader();
    desktop::CTestDefinition d;
    d.SetName("Test A");
    f.WriteTestDefinition(d);
    EXPECT_TRUE(f.Close());
    return (host_ / name).string();
  }
  // The started program writes its line on its own time, so the file is read again until it ends
  // in a newline; a half-written line would otherwise be compared. After a timeout the text found
  // so far is returned, and the caller's comparison fails.
  std::string WaitForStart() {
    WaitUntil([&] {
      const std::string s = ReadText(root_ / "started.txt");
      return !s.empty() && s.back() == '\n';
    });
    return ReadText(root_ / "started.txt");
  }
  // Describes one file for a job started without a dialog. The source folder needs its closing
  // slash, and the target folder is given without the card: "\Orvalis\Pieces\" with storeOnFlash
  // set ends up under "Storage Card/Orvalis/Pieces".
  TransferFileEntry Entry(const std::string& name, const std::string& targetDir) {
    TransferFileEntry e;
    e.sourceDir = host_.string() + "/";
    e.sourceFile = e.targetFile = name;
    e.targetDir = targetDir;
    e.overwrite = e.storeOnFlash = true;
    return e;
  }
  // The job keeps the window's bare address, so the window must outlive the worker that runs the
  // job.
  std::unique_ptr<TransferJob> Job(ScriptedWindow& window, std::vector<TransferFileEntry> entries) {
    auto job = std::make_unique<TransferJob>();
    job->owner = &window;
    job->files = std::move(entries);
    return job;
  }
  // Runs one command to its end.
  void Run(ScriptedWindow& window, int operation, bool expectJob = true) {
    // Pass expectJob as false for a command that should stop before anything is sent; then there
    // is no job to wait for. In both cases the connection must be closed at the end.
    DeviceTransfers transfers(window);
    EXPECT_EQ(transfers.BuildDownloadJob(operation), expectJob);
    if (expectJob) {
      // A failed ASSERT here leaves Run but not the calling test, whose own checks still run.
      ASSERT_TRUE(window.WaitForEnd());
      // The end code is recorded while the worker is still on its way out, so the job is waited
      // for before asking whether a transfer runs.
      transfers.CurrentJob()->Wait();
      EXPECT_FALSE(transfers.TransferRunning());
    }
    EXPECT_FALSE(device::ProcessDevice()->IsConnected());
  }
  // Opens and closes a connection of its own, so it is meant for use after a command has ended and
  // closed the one it had.
  uint32_t Attributes(const std::u16string& path) {
    EXPECT_EQ(ConnectToDevice(), 0);
    uint32_t a = device::ProcessDevice()->GetFileAttributes(path);
    CloseDeviceConnection();
    return a;
  }
  const ScriptedWindow::Posted* Last(ScriptedWindow& w) {
    static ScriptedWindow::Posted none{-1, 0, nullptr, false, {}};
    static thread_local std::vector<ScriptedWindow::Posted> keep;
    keep = w.Events();
    return keep.empty() ? &none : &keep.back();
  }
};

TEST_F(DownloadsTest, OhmAndCalibrationFilesAreCheckedBeforeTheyAreSent) {
  const std::string ohmText = "2\r\n100.0\r\n120.5\r\nID=PACK\r\nNOMINALRESISTANCE=100\r\nCALDATE=2024\r\n";
  std::string cal = std::string("OMAP") + "KCAL" + std::string(8, '\0');
  // Appends a number with its highest byte first, so 1 becomes the bytes 0, 0, 0, 1.
  auto u32 = [&](uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8) cal.push_back(char(v >> sh));
  };
  const std::string text = "ID\fKM1\fDate\f100\f";
  // The text goes in behind its length, here 16 bytes with the four form feeds counted.
  u32(uint32_t(text.size()));
  cal += text;
  // Three tables follow, each with three counts of 1 and one eight-byte value; the second carries
  // another eight bytes.
  for (int table = 0; table < 3; ++table) {
    u32(1);
    u32(1);
    u32(1);
    cal += std::string(8, char(0x40 + table));
    if (table == 1) cal += std::string(8, '\x3f');  // the middle value
  }
  struct Case {
    int operation;
    std::string good, bad, title, filterStart, invalid, folder;
  } cases[] = {
      {kOpOhmFile, ohmText, "2\r\n100.0\r\nID=PACK\r\n", "Select your ohm file(s):", "Ohm Files|*.ohm||",
       "Invalid resistance calibration standard file.", "Ohm Files"},
      {kOpCalibrationFile, cal, cal.substr(0, cal.size() - 3), "Select your calibration file(s):",
       "All Calibration Files|*.cal;*.rtd;*.adp;*.aux|", "Invalid calibration file.", "Calibrations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string good = HostFile("files/good.dat", c.good);
    const std::string bad = HostFile("files/bad.dat", c.bad);
    ScriptedWindow window;
    // The bad file comes first, so the good one arrives only if a refusal does not end the
    // command.
    window.answers.push_back({bad, good});
    Run(window, c.operation);
    ASSERT_EQ(window.dialogs.size(), 1u);
    EXPECT_EQ(window.dialogs[0].title, c.title);
    EXPECT_EQ(window.dialogs[0].filter.rfind(c.filterStart, 0), 0u);
    EXPECT_TRUE(window.dialogs[0].multiSelect);
    // A refused file gives one message, with the path as its text and the reason as its caption.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, bad);
    EXPECT_EQ(window.boxes[0].caption, c.invalid);
    const fs::path folder = root_ / "Storage Card" / "Orvalis" / c.folder;
    EXPECT_EQ(ReadText(folder / "good.dat"), c.good);
    EXPECT_FALSE(fs::exists(folder / "bad.dat"));
    EXPECT_EQ(window.CountCode(kProgressComplete), 1);
  }
}

// Several tests send WaferFile's bytes as a valid configuration. Should the reader stop accepting
// them, this test names the cause where the others would only show missing files.
TEST_F(DownloadsTest, TheWaferFixtureIsValid) {
  desktop::WaferRecord r{};
  EXPECT_EQ(desktop::ReadWaferFile(HostFile("w.waf", WaferFile("")).c_str(), &r, nullptr), 0);
  desktop::FreeWaferRecord(&r);
}

TEST_F(DownloadsTest, ThreeWaferConfigurationsOfWhichTheSecondIsInvalid) {
  // The 45000 added bytes spread this file over three pieces of at most 20000, and the upper-case
  // extension of the third file must pass the check as well.
  std::string a = HostFile("cfg/First.waf", WaferFile("a") + std::string(45000, 'x'));
  std::string bad = HostFile("cfg/Broken.waf", "not a wafer configuration");
  std::string c = HostFile("cfg/third.WAF", WaferFile("c"));
  ScriptedWindow window;
  window.answers.push_back({a, bad, c});
  Run(window, kOpWaferConfig);

  ASSERT_EQ(window.dialogs.size(), 1u);
  EXPECT_EQ(window.dialogs[0].title, "Select your wafer configuration(s):");
  EXPECT_EQ(window.dialogs[0].filter, "Wafer Configuration Files|*.waf||");
  EXPECT_EQ(window.dialogs[0].initialFolder, "/start/folder/");
  EXPECT_TRUE(window.dialogs[0].multiSelect);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, bad);
  EXPECT_EQ(window.boxes[0].caption, "Invalid wafer configuration file.");
  // The folder of the chosen files is remembered with a closing slash, and the next dialog can
  // start there.
  EXPECT_EQ(LastCfgDir().Get(), (host_ / "cfg").string() + "/");

  const fs::path folder = root_ / "Storage Card/Orvalis/Wafer Configs";
  EXPECT_EQ(ReadText(folder / "First.waf"), ReadText(a));
  EXPECT_EQ(ReadText(folder / "third.WAF"), ReadText(c));
  EXPECT_FALSE(fs::exists(folder / "Broken.waf"));
  // Compared for equality, so another attribute beside hidden would fail too. The folder made for
  // the files must be hidden as well.
  EXPECT_EQ(Attributes(u"\\Storage Card\\Orvalis\\Wafer Configs\\First.waf"), platform::kFileAttributeHidden);
  EXPECT_EQ(Attributes(u"\\Storage Card\\Orvalis\\Wafer Configs"),
            platform::kFileAttributeDirectory | platform::kFileAttributeHidden);

  std::vector<std::string> texts = window.FileTexts();
  ASSERT_FALSE(texts.empty());
  // The refused file is left out of the numbering: three were chosen, and the count shown is 2.
  EXPECT_EQ(texts.front(), "File 1 of 2");
  EXPECT_EQ(texts.back(), "File 2 of 2");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "File 1 of 2"), 5);  // 0, 20000, 40000, 45xxx, last
  EXPECT_EQ(window.CountCode(kProgressFileCount), 2);
  // The job's bytes reach the total exactly.
  auto events = window.Events();
  // Points into the records held by events, so that copy has to stay alive until the checks below
  // are done.
  const TransferProgress* last = nullptr;
  for (const auto& e : events)
    if (e.progress) last = e.progress.get();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->jobBytesDone, last->jobBytes);
  EXPECT_EQ(last->jobBytes, int64_t(fs::file_size(a) + fs::file_size(c)));
  EXPECT_EQ(events.back().code, kProgressComplete);
  EXPECT_EQ(events.back().value, 100);
  // The window is told once that it is no longer idle, and the transfer does not call it again at
  // the end.
  EXPECT_EQ(window.idleCalls, std::vector<bool>{false});
  EXPECT_FALSE(fs::exists(root_ / "started.txt"));  // wafer configurations start nothing
}

// Sizes around the 20000-byte piece show when a copy ends: a read shorter than a piece is the last
// one. For 40001 bytes the records are 0 at the start, 20000 and 40000 after the full pieces,
// 40001 after a read of one byte, and 40001 again as the closing record.
TEST_F(DownloadsTest, PieceBoundaries) {
  struct Case {
    size_t size;
    std::vector<int64_t> reported;  // bytes done of each code-3 record
  } cases[] = {
      {0, {0, 0, 0}},                     // one read of 0 bytes: the empty target is made
      {19999, {0, 19999, 19999}},
      {20000, {0, 20000, 20000, 20000}},  // a second read of 0 bytes ends the copy
      {40001, {0, 20000, 40000, 40001, 40001}},
  };
  for (const auto& c : cases) {
    std::string data(c.size, '\0');
    // The i / 977 term breaks up the 256-byte repeat of i * 31, so a piece written twice, left out
    // or put in the wrong place shows up in the comparison.
    for (size_t i = 0; i < c.size; ++i) data[i] = char(i * 31 + i / 977);
    std::string name = "Size" + std::to_string(c.size) + ".bin";
    HostFile(name, data);
    ScriptedWindow window;
    // Inside the loop because the worker closes the connection when it ends, and Start is used
    // here without the command that would open one.
    ASSERT_EQ(ConnectToDevice(), 0);
    DownloadJob worker;
    ASSERT_TRUE(worker.Start(Job(window, {Entry(name, "\\Orvalis\\Pieces\\")})));
    worker.Wait();
    EXPECT_EQ(worker.ResultCode(), kProgressComplete);
    EXPECT_EQ(ReadText(root_ / "Storage Card/Orvalis/Pieces" / name), data) << c.size;
    std::vector<int64_t> got;
    for (const auto& ev : window.Events())
      if (ev.progress) {
        got.push_back(ev.progress->bytesDone);
        EXPECT_EQ(ev.progress->fileSize, int64_t(c.size));
      }
    EXPECT_EQ(got, c.reported) << c.size;
    // Progress() gives the bytes done and the job's total; with one file in the job both equal its
    // size, also for the empty file (0 and 0).
    EXPECT_EQ(worker.Progress(), std::make_pair(int64_t(c.size), int64_t(c.size)));
  }
}

TEST_F(DownloadsTest, UserListToAnArmHandheldLandsHiddenOnTheCardAndTellsTheProgram) {
  std::string list = UserList("crew.usr");
  ScriptedWindow window;
  window.answers.push_back({list});
  Run(window, kOpUserList);
  ASSERT_EQ(window.dialogs.size(), 1u);
  EXPECT_EQ(window.dialogs[0].title, "Select your user list:");
  EXPECT_EQ(window.dialogs[0].filter, "User List Files|*.usr||");
  EXPECT_FALSE(window.dialogs[0].multiSelect);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(LastCfgDir().Get(), host_.string() + "/");  // the user-list command remembers its folder
  // The list is stored under a fixed name, whatever the chosen file was called: crew.usr becomes
  // userfile.usr.
  EXPECT_EQ(ReadText(root_ / "Storage Card/Orvalis/userfile.usr"), ReadText(list));
  EXPECT_EQ(Attributes(u"\\Storage Card\\Orvalis\\userfile.usr"), platform::kFileAttributeHidden);
  EXPECT_EQ(Attributes(u"\\Storage Card\\Orvalis"), platform::kFileAttributeDirectory | platform::kFileAttributeHidden);
  // The program is told which kind of list is new. User lists give NEWUSERS, while system lists
  // and test definitions both give NEWSYSTEMS.
  EXPECT_EQ(WaitForStart(), "1|NEWUSERS|" + root_.string() + "\n");
  EXPECT_EQ(window.Events().back().code, kProgressComplete);
}

TEST_F(DownloadsTest, SystemListGoesToItsFixedNameAndIsNotRemembered) {
  std::string list = SystemList("plant.stm");
  ScriptedWindow window;
  window.answers.push_back({list});
  Run(window, kOpSystemList);
  EXPECT_EQ(window.dialogs[0].title, "Select your system list:");
  EXPECT_EQ(window.dialogs[0].filter, "System List Files|*.stm||");
  // Still the value from SetUp: unlike the user list command, this one leaves the remembered
  // folder alone.
  EXPECT_EQ(LastCfgDir().Get(), "/start/folder/");
  EXPECT_EQ(ReadText(root_ / "Storage Card/Orvalis/systemlist.stm"), ReadText(list));
  EXPECT_EQ(WaitForStart(), "1|NEWSYSTEMS|" + root_.string() + "\n");
}

TEST_F(DownloadsTest, TestDefinitionsGoToTheirFolderAndTellTheProgram) {
  std::string a = TestDefinition("Etch A.tst");
  std::string b = TestDefinition("Etch B.tst");
  ScriptedWindow window;
  window.answers.push_back({a, b});
  Run(window, kOpTestDefinition);
  EXPECT_EQ(window.dialogs[0].title, "Select your test definitions(s):");
  EXPECT_EQ(window.dialogs[0].filter, "Test Definition Files|*.tst||");
  // Test definitions keep their own names, spaces included, because several can be on the device
  // side by side.
  EXPECT_EQ(ReadText(root_ / "Storage Card/Orvalis/Test Definitions/Etch A.tst"), ReadText(a));
  EXPECT_EQ(ReadText(root_ / "Storage Card/Orvalis/Test Definitions/Etch B.tst"), ReadText(b));
  EXPECT_EQ(WaitForStart(), "1|NEWSYSTEMS|" + root_.string() + "\n");
}

TEST_F(DownloadsTest, AnOlderHandheldGetsItsFilesAtItsRootAndItsProgramAtTheTop) {
  // A major version of 2 moves both ends of the download: files go under the root's own \Orvalis
  // instead of the card, and the program is started from the top folder.
  Programs("[system]\nmajor=2\n");
  std::string list = UserList("crew.usr");
  ScriptedWindow window;
  window.answers.push_back({list});
  Run(window, kOpUserList);
  EXPECT_EQ(ReadText(root_ / "Orvalis/userfile.usr"), ReadText(list));
  EXPECT_FALSE(fs::exists(root_ / "Storage Card/Orvalis"));
  EXPECT_EQ(WaitForStart(), "1|NEWUSERS|" + root_.string() + "\n");
  // It was "\orvalisce.exe" that ran: the program under \Orvalis is not busy.
  ASSERT_EQ(ConnectToDevice(), 0);
  // A running program's file cannot be opened for writing, so trying both copies tells which one
  // was started. The open that succeeds has to be closed again, and the other must fail with 32,
  // the Windows sharing violation.
  uint32_t h = device::ProcessDevice()->CreateFile(u"\\Orvalis\\orvalisce.exe", device::kGenericWrite, 0,
                                                   device::kOpenAlways, 0);
  EXPECT_NE(h, device::kInvalidHandle);
  device::ProcessDevice()->CloseHandle(h);
  EXPECT_EQ(device::ProcessDevice()->CreateFile(u"\\orvalisce.exe", device::kGenericWrite, 0, device::kOpenAlways, 0),
            device::kInvalidHandle);
  EXPECT_EQ(device::RemoteDevice::LastDeviceError(), 32u);
}

TEST_F(DownloadsTest, NoCardEndsWithStatus277AndNothingIsCopiedOrStarted) {
  // A plain remove is enough, as SetUp leaves the card folder empty.
  fs::remove(root_ / "Storage Card");
  std::string list = UserList("crew.usr");
  ScriptedWindow window;
  window.answers.push_back({list});
  // A job is still expected: the missing card is noticed by the worker, so it arrives as the job's
  // failure and not as a message before the dialog.
  Run(window, kOpUserList);
  auto last = window.Events().back();
  EXPECT_EQ(last.code, kProgressFailed);
  EXPECT_EQ(last.value, kProgressNoDataRoot);
  EXPECT_EQ(window.CountCode(kProgressSending), 0);
  EXPECT_FALSE(fs::exists(root_ / "Orvalis/userfile.usr"));
  // A program would be started in the background, so its absence means something only after a
  // short wait.
  LetTimePass(100);
  EXPECT_FALSE(fs::exists(root_ / "started.txt"));
}

TEST_F(DownloadsTest, AWriteFaultRemovesThePartialTargetAndKeepsTheEarlierFiles) {
  Programs("[faults]\nfail_write_at=4\n");  // the first file takes one write, the second fails at its third
  std::string a = HostFile("a.waf", WaferFile("a"));
  // Long enough for four pieces, so the failing write falls in the middle of the file: write 1 is
  // a.waf, writes 2 and 3 carry 40000 bytes of b.waf, and write 4 fails.
  std::string b = HostFile("b.waf", WaferFile("b") + std::string(70000, 'b'));
  ScriptedWindow window;
  window.answers.push_back({a, b});
  Run(window, kOpWaferConfig);
  auto last = window.Events().back();
  EXPECT_EQ(last.code, kProgressFailed);
  EXPECT_EQ(last.value, int64_t(device::kErrWriteFault));
  const fs::path folder = root_ / "Storage Card/Orvalis/Wafer Configs";
  // Files finished before the fault stay on the device; a failed job does not undo them.
  EXPECT_EQ(ReadText(folder / "a.waf"), ReadText(a));
  EXPECT_FALSE(fs::exists(folder / "b.waf"));
}

TEST_F(DownloadsTest, CancelEndsABlockedCopyRemovesThePartialTargetAndKeepsTheEarlierFiles) {
  Programs("[faults]\nblock_write_at=3\n");
  std::string a = HostFile("a.waf", WaferFile("a"));
  std::string b = HostFile("b.waf", WaferFile("b") + std::string(70000, 'b'));
  ScriptedWindow window;
  window.answers.push_back({a, b});
  DeviceTransfers transfers(window);
  ASSERT_TRUE(transfers.BuildDownloadJob(kOpWaferConfig));
  // Wait until the worker is inside its blocked write (the second piece of the second file); on a
  // loaded machine it may take a while to get there, and a cancel before it would test another path.
  const int64_t blockedAt = int64_t(fs::file_size(a)) + 20000;
  WaitUntil([&] { return transfers.CurrentJob()->Progress().first >= blockedAt; }, 60000);
  ASSERT_GE(transfers.CurrentJob()->Progress().first, blockedAt);
  EXPECT_TRUE(transfers.TransferRunning());
  // No end within 200 ms confirms that the copy is held up and has not just been seen in passing.
  EXPECT_FALSE(window.WaitForEnd(200));
  // A second command while it runs leaves it alone.
  EXPECT_FALSE(transfers.BuildDownloadJob(kOpUserList));
  // The refused command must not get as far as its file dialog; the one dialog counted belongs to
  // the first command.
  EXPECT_EQ(window.dialogs.size(), 1u);
  EXPECT_TRUE(transfers.TransferRunning());
  EXPECT_TRUE(device::ProcessDevice()->IsConnected());
  // Cancelling has to free a worker that sits inside a device call and cannot look at a flag.
  transfers.CancelTransfer();
  ASSERT_TRUE(window.WaitForEnd());
  transfers.CurrentJob()->Wait();
  auto last = window.Events().back();
  // A job cancelled under way ends as failed with the not-connected status. The cancelled code
  // belongs to commands that stop before a job exists.
  EXPECT_EQ(last.code, kProgressFailed);
  EXPECT_EQ(last.value, device::kRemoteNotConnected);
  const fs::path folder = root_ / "Storage Card/Orvalis/Wafer Configs";
  EXPECT_EQ(ReadText(folder / "a.waf"), ReadText(a));
  EXPECT_FALSE(fs::exists(folder / "b.waf"));
  EXPECT_FALSE(device::ProcessDevice()->IsConnected());
}

TEST_F(DownloadsTest, AFolderOnAFloppyIsRememberedButNotSavedAtExit) {
  ScriptedWindow window;
  window.answers.push_back({"A:\\configs\\w.waf"});
  // The path names no readable file here, so no job is made, yet its folder is remembered all the
  // same, split at the backslash.
  Run(window, kOpWaferConfig, false);
  EXPECT_EQ(LastCfgDir().Get(), "A:\\configs\\");
  EXPECT_FALSE(utility_settings::IsFolderSavedAtExit(LastCfgDir().Get()));
  ASSERT_EQ(window.boxes.size(), 1u);  // the file itself cannot be read here
  EXPECT_EQ(window.Events().back().code, kProgressCancelled);
}

TEST_F(DownloadsTest, AnInvalidListEndsTheCommandWithItsMessage) {
  struct Case {
    int operation;
    const char* caption;
  } cases[] = {{kOpUserList, "Invalid user list file."}, {kOpSystemList, "Invalid system list file."}};
  for (const auto& c : cases) {
    // The contents fail the check for both kinds of list, so one file serves both cases.
    std::string bad = HostFile("bad.lst", "DTLG but not a list");
    ScriptedWindow window;
    window.answers.push_back({bad});
    Run(window, c.operation, false);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, bad);
    EXPECT_EQ(window.boxes[0].caption, c.caption);
    // With its only file refused the command has nothing to send and ends as if the dialog had
    // been cancelled, before any folder is made on the device.
    EXPECT_EQ(window.Events().back().code, kProgressCancelled);
    EXPECT_FALSE(fs::exists(root_ / "Storage Card/Orvalis"));
  }
}

TEST_F(DownloadsTest, ACancelledDialogEndsTheCommand) {
  for (int op : {kOpWaferConfig, kOpUserList, kOpSystemList, kOpTestDefinition}) {
    // No answers are queued, which AskForFiles returns as an empty choice, the same as a cancelled
    // dialog.
    ScriptedWindow window;
    Run(window, op, false);
    auto events = window.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, kProgressInitializing);
    // The first record was sent rather than posted, so the window has dealt with it before the
    // dialog opens.
    EXPECT_TRUE(events[0].sent);
    EXPECT_EQ(events[1].code, kProgressCancelled);
    // The window is made busy only once there is a job, so a cancelled command has no idle state
    // to restore.
    EXPECT_TRUE(window.idleCalls.empty());
  }
}

TEST_F(DownloadsTest, WithoutTheDeviceLinkNothingHappensButTheMessage) {
  ScriptedWindow window;
  // The check for the link comes before everything else: not even the initializing record is sent.
  window.present = false;
  Run(window, kOpWaferConfig, false);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Windows CE services are not installed.");
  EXPECT_EQ(window.boxes[0].caption, "Orvalis");
  EXPECT_TRUE(window.Events().empty());
  EXPECT_TRUE(window.dialogs.empty());
}

TEST_F(DownloadsTest, AFailedConnectionIsReportedAndNoDialogShown) {
  // The description makes the connection fail with this code, which is E_FAIL on Windows.
  Programs("[faults]\nconnect_result=0x80004005\n");
  ScriptedWindow window;
  Run(window, kOpUserList, false);
  auto events = window.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].code, kProgressFailed);
  // Narrowed to 32 bits because the code has its top bit set, and the wider signed value may hold
  // it as a negative number.
  EXPECT_EQ(uint32_t(events[1].value), 0x80004005u);
  EXPECT_TRUE(events[1].sent);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Problem connecting to Orvalis device.");
  EXPECT_TRUE(window.dialogs.empty());
}

TEST_F(DownloadsTest, OperationsWithoutAPreparerHereDoNothing) {
  ScriptedWindow window;
  DeviceTransfers transfers(window);
  // An operation that is not prepared is turned down with false and without a record or a message.
  for (int op : {4}) EXPECT_FALSE(transfers.BuildDownloadJob(op));
  EXPECT_TRUE(window.Events().empty());
}

TEST_F(DownloadsTest, ASourceThatHasGoneCountsNothingAndEndsTheJobWithItsError) {
  HostFile("kept.bin", std::string(1000, 'k'));
  ScriptedWindow window;
  ASSERT_EQ(ConnectToDevice(), 0);
  DownloadJob worker;
  // The missing file comes second, so the job has already delivered one file when it meets the
  // error.
  ASSERT_TRUE(worker.Start(Job(window, {Entry("kept.bin", "\\Orvalis\\"), Entry("gone.bin", "\\Orvalis\\")})));
  worker.Wait();
  EXPECT_EQ(worker.ResultCode(), kProgressFailed);
  EXPECT_EQ(worker.ResultValue(), 2);  // the host's error: no such file
  EXPECT_EQ(worker.Progress().second, 1000);  // the job's total counts the missing file as 0
  EXPECT_EQ(ReadText(root_ / "Storage Card/Orvalis/kept.bin"), std::string(1000, 'k'));
  // The target made for it before the source was found missing is not left behind.
  EXPECT_FALSE(fs::exists(root_ / "Storage Card/Orvalis/gone.bin"));
  EXPECT_FALSE(device::ProcessDevice()->IsConnected());
}

// The card the job found, taken out after the job's first file (to the device's own memory) is
// whole: whatever is in its place under its name by the next file, another card is not the one the
// job writes to; the same card put back in is.
TEST_F(DownloadsTest, BetweenTwoFilesACardUnderTheSameNameIsTheJobsOnlyWhenItIsTheSameCard) {
  // Both paths lie under the test's base folder, so the renames stay within one file system and
  // move the card as a whole, keeping it the same folder.
  const fs::path card = root_ / "Storage Card", pulled = host_ / "pulled";
  const std::string first(1000, 'f'), second(1000, 's');
  const struct {
    const char* what;
    std::function<void()> change;
    bool sent;  // the second file reached the card, and the job is complete
  } cases[] = {
      {"another card put in", [&] { fs::rename(card, pulled); fs::create_directories(card); }, false},
      {"the same card put back", [&] { fs::rename(card, pulled); fs::rename(pulled, card); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may leave a new card in place and the old one in pulled, so all three
    // folders are cleared before the next.
    fs::remove_all(card);
    fs::remove_all(pulled);
    fs::remove_all(root_ / "Orvalis" / "Memory");
    fs::create_directories(card);
    // Written with Describe because this test needs a [cards] section as well; the program line is
    // repeated since the whole description is replaced.
    Describe(std::string("[cards]\ncard1=Storage Card\n[programs]\norvalisce.exe=") + DEVICE_TEST_PROGRAM + "\n");
    HostFile("first.bin", first);
    HostFile("second.bin", second);
    TransferFileEntry inMemory = Entry("first.bin", "\\Orvalis\\Memory\\");
    // Keeps the first file off the card, so its copy is not touched by the change and its success
    // says nothing about the card.
    inMemory.storeOnFlash = false;
    CardChangingWindow window;
    // Runs on the worker when the first file's bytes are complete, which puts the change between
    // the two files at the same point on each run.
    window.onFirstFileCopied = c.change;
    ASSERT_EQ(ConnectToDevice(), 0);
    DownloadJob worker;
    ASSERT_TRUE(worker.Start(Job(window, {inMemory, Entry("second.bin", "\\Orvalis\\")})));
    worker.Wait();
    // Without this check a change that did not happen would look like the case of the same card
    // put back.
    EXPECT_TRUE(window.changed);
    EXPECT_EQ(ReadText(root_ / "Orvalis/Memory/first.bin"), first);
    if (c.sent) {
      EXPECT_EQ(worker.ResultCode(), kProgressComplete);
      EXPECT_EQ(ReadText(card / "Orvalis/second.bin"), second);
    } else {
      EXPECT_EQ(worker.ResultCode(), kProgressFailed);
      // Another card is reported like no card at all, and the second file goes to neither: not to
      // the new card and not to the one pulled out.
      EXPECT_EQ(worker.ResultValue(), kProgressNoDataRoot);
      EXPECT_FALSE(fs::exists(card / "Orvalis"));
      EXPECT_FALSE(fs::exists(pulled / "Orvalis"));
    }
    EXPECT_FALSE(device::ProcessDevice()->IsConnected());
  }
}

}  // namespace

// The handheld's good list survives a download that does not finish: the copy goes to a temporary
// file and takes the list's place only when whole.
TEST_F(DownloadsTest, AFailedOrCancelledDownloadLeavesTheHandheldsListByteForByte) {
  // A patterned block stands for the old list. It need not be a valid list, since it is only
  // compared byte for byte.
  std::string earlier(627, '\0');
  for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = char(i * 7 + 3);
  const fs::path onDevice = root_ / "Storage Card/Orvalis/userfile.usr";
  const std::string list = UserList("crew.usr");
  // More than three pieces long, so the third write falls inside the file and some 40000 bytes
  // have been written when it fails.
  const std::string wafer = HostFile("big.waf", WaferFile("big") + std::string(70000, 'w'));
  const fs::path waferOnDevice = root_ / "Storage Card/Orvalis/Wafer Configs/big.waf";
  const std::string earlierWafer = WaferFile("earlier");
  // A write that fails at once, and one that fails in the middle of a longer file.
  const struct {
    std::string faults;
    int operation;
    std::string source;
    fs::path target;
    std::string before;
  } cases[] = {
      {"fail_write_at=1", kOpUserList, list, onDevice, earlier},
      {"fail_write_at=3", kOpWaferConfig, wafer, waferOnDevice, earlierWafer},
  };
  for (const auto& c : cases) {
    // The old file is put back for each case before the command runs, so the target exists and
    // would show a copy written straight into it.
    Put(c.target, c.before);
    Programs("[faults]\n" + c.faults + "\n");
    ScriptedWindow window;
    window.answers.push_back({c.source});
    Run(window, c.operation);
    EXPECT_EQ(window.Events().back().code, kProgressFailed) << c.faults;
    EXPECT_EQ(window.Events().back().value, int64_t(device::kErrWriteFault)) << c.faults;
    // The old contents must still be there in full: neither shortened, nor mixed with new pieces,
    // nor removed along with the partial copy.
    EXPECT_EQ(ReadText(c.target), c.before) << c.faults;
    EXPECT_FALSE(TemporaryLeftBeside(c.target)) << c.faults;
  }

  // Cancel Transfer while the copy is blocked in a write.
  Programs("[faults]\nblock_write_at=2\n");
  ScriptedWindow window;
  window.answers.push_back({wafer});
  DeviceTransfers transfers(window);
  ASSERT_TRUE(transfers.BuildDownloadJob(kOpWaferConfig));
  // The first write brings progress to 20000 and the second blocks, so the cancel meets a
  // temporary file that already holds data.
  WaitUntil([&] { return transfers.CurrentJob()->Progress().first >= 20000; }, 60000);
  ASSERT_GE(transfers.CurrentJob()->Progress().first, 20000);
  transfers.CancelTransfer();
  ASSERT_TRUE(window.WaitForEnd());
  transfers.CurrentJob()->Wait();
  EXPECT_EQ(window.Events().back().code, kProgressFailed);
  // Compared with the wafer file that the loop's last case left in place, which the cancelled copy
  // was meant to replace.
  EXPECT_EQ(ReadText(waferOnDevice), earlierWafer);
  EXPECT_FALSE(TemporaryLeftBeside(waferOnDevice));

  // A download that finishes replaces the list, hidden as before, and leaves nothing beside it.
  Programs("");
  // The empty description has taken the faults away, so the same list as in the first case now
  // goes through.
  ScriptedWindow done;
  done.answers.push_back({list});
  Run(done, kOpUserList);
  EXPECT_EQ(done.Events().back().code, kProgressComplete);
  EXPECT_EQ(ReadText(onDevice), ReadText(list));
  // The old list was put there by the test as a plain file, so the attribute has to come from the
  // download itself.
  EXPECT_EQ(Attributes(u"\\Storage Card\\Orvalis\\userfile.usr"), platform::kFileAttributeHidden);
  EXPECT_FALSE(TemporaryLeftBeside(onDevice));
}

// A link in the device root that leads elsewhere never takes a download out of the root.
TEST_F(DownloadsTest, ALinkOutOfTheDeviceRootRefusesTheDownloadAndTouchesNothingOutside) {
  // Lies beside the device root, not under it, so a file that turns up here has left the device.
  const fs::path elsewhere = host_ / "elsewhere";
  fs::create_directories(elsewhere);
  Put(elsewhere / "keep.ohm", "not the device's");
  fs::create_directories(root_ / "Storage Card/Orvalis");
  // The link takes the place of the folder the command writes to; its parent has to be made first,
  // as no download has created it yet.
  fs::create_directory_symlink(elsewhere, root_ / "Storage Card/Orvalis/Wafer Configs");
  std::string a = HostFile("keep.waf", WaferFile("a"));
  ScriptedWindow window;
  window.answers.push_back({a});
  Run(window, kOpWaferConfig);
  EXPECT_EQ(window.Events().back().code, kProgressFailed);
  // The refusal comes from the worker as access denied, after the file has passed its check and
  // the job has begun.
  EXPECT_EQ(window.Events().back().value, int64_t(platform::kErrAccessDenied));
  EXPECT_FALSE(fs::exists(elsewhere / "keep.waf"));
  // The temporary copy is looked for as well, because following the link just to write it would
  // already be a step outside.
  EXPECT_FALSE(TemporaryLeftBeside(elsewhere / "keep.waf"));
  EXPECT_EQ(ReadText(elsewhere / "keep.ohm"), "not the device's");
}

}  // namespace downloads_test
