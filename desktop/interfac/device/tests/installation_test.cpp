// The software installation and the start and stop of the handheld program, on temporary device
// roots described as devices of each kind: the description file's rules as a table, then whole
// installations through the download job, with a stand-in handheld program that records how it
// was started and ends when asked to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "device/remote_device.h"
#include "device_fixture.h"
#include "interfac/device_access.h"
#include "interfac/installation.h"
#include "interfac/strings.h"
#include "platform/device_description.h"

namespace installation_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKind1 = "[system]\nmajor=2\n";
constexpr const char* kKind2 = "[system]\nmajor=5\nprocessor=MIPS\n";
constexpr const char* kKind3 = "";

// A window on which the wait numbered `cancelAt` (from 1) is cancelled once it has run `afterMs`
// (Cancel Transfer pressed a while into it; 0: a termination request, which answers that wait and
// every later one at once, after one look at what it waits for).
class CancellingWindow : public ScriptedWindow {
 public:
  bool WaitUntilDone(const std::function<bool()>& done, int timeoutMs, int pollMs, bool* cancelled) override {
    ++waits;
    if (waits < cancelAt) return ScriptedWindow::WaitUntilDone(done, timeoutMs, pollMs, cancelled);
    if (ScriptedWindow::WaitUntilDone(done, waits == cancelAt ? afterMs : 0, pollMs, cancelled)) return true;
    if (cancelled != nullptr) *cancelled = true;
    return false;
  }
  int cancelAt = 1;
  int afterMs = 600;
  int waits = 0;
};

class InstallationTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    fs::create_directories(root_ / "Storage Card");
  }
  // The device's kind and which program each device program runs.
  void Device(const std::string& system, const char* handheld = HANDHELD_STAND_IN) {
    Describe(system + "[programs]\norvalisce.exe=" + handheld + "\nautorun.exe=" + HANDHELD_STAND_IN + "\n");
  }
  // A description beside its package folders.
  std::string Description(const std::string& text) {
    Put(host_ / "pkg" / "orvalis.ovp", text);
    return (host_ / "pkg" / "orvalis.ovp").string();
  }
  std::string Started() { return ReadText(root_ / "started.txt"); }
  // Ends every program the device runs and forgets how they were started.
  void EndPrograms() {
    Put(root_ / "stop", "");
    WaitUntil([] { return device::ProcessDevice()->RunningPrograms() == 0; });
    EXPECT_EQ(device::ProcessDevice()->RunningPrograms(), 0u);
    for (const char* f : {"stop", "terminate", "started.txt"}) fs::remove(root_ / f);
  }
  // The old installation of an older handheld on its card, and what it holds.
  const std::vector<std::string> oldCardFiles_ = {"orvalisce.exe", "koracomm.dll", "spanfile.dll", "toolhelp.dll"};
  void PutOldCardInstall() {
    for (const auto& f : oldCardFiles_) Put(root_ / "Storage Card" / "Orvalis" / f, "old " + f);
  }
  void ExpectOldCardInstallWhole() {
    for (const auto& f : oldCardFiles_) EXPECT_EQ(ReadText(root_ / "Storage Card" / "Orvalis" / f), "old " + f) << f;
  }
  // The last line the stand-in wrote, once it has.
  std::string WaitForStarted(const std::string& line) {
    WaitUntil([&] { return Started().find(line) != std::string::npos; }, 3000);
    return Started();
  }
  int Install(ScriptedWindow& window, const std::string& ovp) {
    window.answers.push_back({ovp});
    DeviceTransfers transfers(window);
    const bool started = transfers.BuildDownloadJob(kOpInstallSoftware);
    if (!started) return -1;
    EXPECT_TRUE(window.WaitForEnd());
    return transfers.CurrentJob()->ResultCode();
  }
};

std::string Section(const std::string& name, const std::string& keys) { return "[" + name + "]\n" + keys; }
const std::string kVersion = "[Orvalis PDA]\nversion=5.2.4.2\n";

}  // namespace

TEST(SoftwareDescription, RulesOfTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("ovp-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Links in the package folder of the older handhelds: one leading out of the package, one within.
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside/secret") << "not for the device";
  fs::create_directories(dir / "SetWCE/bin");
  fs::create_directory_symlink(dir / "outside", dir / "SetWCE/lib");
  fs::create_symlink(dir / "outside/secret", dir / "SetWCE/secret.exe");
  fs::create_symlink("bin", dir / "SetWCE/tools");
  const struct {
    const char* what;
    std::string text;
    int kind;
    int result;
    size_t entries;
  } cases[] = {
      {"version 5.2.4.1", "[Orvalis PDA]\nversion=5.2.4.1\n[PocketPC2003]\nnFiles=0\n", 3, kMsgBadVersion, 0},
      {"no version", "[PocketPC2003]\nnFiles=0\n", 3, kMsgBadVersion, 0},
      {"nFiles 101", kVersion + "[PocketPC2003]\nnFiles=101\n", 3, kMsgBadFileCount, 0},
      {"nFiles missing", kVersion + "[PocketPC2003]\n", 3, kMsgBadFileCount, 0},
      {"nFiles -5", kVersion + "[PocketPC2003]\nnFiles=-5\n", 3, kMsgBadFileCount, 0},
      {"nFiles 0", kVersion + "[PocketPC2003]\nnFiles=0\n", 3, 0, 0},
      {"nFiles 100", kVersion + "[PocketPC2003]\nnFiles=100\n", 3, 0, 100},
      {"another kind's section", kVersion + "[PocketPC2003]\nnFiles=2\n", 2, kMsgBadFileCount, 0},
      {"up out of the package", kVersion + "[PocketPC]\nnFiles=1\nsourcefile1=..\\..\\secret\n", 2, kMsgDirectoryAccess, 0},
      {"an absolute path", kVersion + "[WinCE2X]\nnFiles=1\nsourcefile1=/etc/passwd\n", 1, kMsgDirectoryAccess, 0},
      {"a drive", kVersion + "[WinCE2X]\nnFiles=1\nsourcefile1=C:\\x.exe\n", 1, kMsgDirectoryAccess, 0},
      {"a subfolder of the package", kVersion + "[WinCE2X]\nnFiles=1\nsourcefile1=bin\\a..b.exe\n", 1, 0, 1},
      {"a folder link out of the package", kVersion + "[WinCE2X]\nnFiles=1\nsourcefile1=lib\\secret\n", 1,
       kMsgDirectoryAccess, 0},
      {"a file link out of the package", kVersion + "[WinCE2X]\nnFiles=1\nsourcefile1=secret.exe\n", 1,
       kMsgDirectoryAccess, 0},
      {"a link within the package", kVersion + "[WinCE2X]\nnFiles=1\nsourcefile1=tools\\a.exe\n", 1, 0, 1},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "d.ovp") << c.text;
    std::vector<TransferFileEntry> entries;
    EXPECT_EQ(ReadSoftwareDescription((dir / "d.ovp").string(), c.kind, &entries), c.result) << c.what;
    EXPECT_EQ(entries.size(), c.entries) << c.what;
  }

  std::ofstream(dir / "d.ovp") << kVersion
                               << "[PocketPC2003]\nnFiles=2\n"
                                  "sourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\ntargetDir1=\\2577\\\n"
                                  "overwrite1=TRUE\nstoreOnFlash1=true\ndelete1=no\n"
                                  "sourcefile2=old.dll\ntargetfile2=old.dll\ntargetDir2=\\Windows\\\n"
                                  "overwrite2=yes\ndelete2=True\n"
                                  "[PocketPC]\nnFiles=1\nsourcefile1=a.exe\ntargetfile1=b.exe\ntargetDir1=\\x\\\n"
                                  "overwrite1=true\ndelete1=true\nstoreOnFlash1=true\n";
  std::vector<TransferFileEntry> e;
  ASSERT_EQ(ReadSoftwareDescription((dir / "d.ovp").string(), 3, &e), 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].sourceDir, (dir / "SetP2003").string() + "/");
  EXPECT_EQ(e[0].targetDir, "\\2577\\");
  EXPECT_TRUE(e[0].overwrite);
  EXPECT_TRUE(e[0].storeOnFlash);
  EXPECT_FALSE(e[0].deleteTarget);
  EXPECT_FALSE(e[1].overwrite);  // "yes" is not "true"
  EXPECT_TRUE(e[1].deleteTarget);
  EXPECT_FALSE(e[1].storeOnFlash);
  // Kinds 1 and 2 never delete and never store on the card.
  ASSERT_EQ(ReadSoftwareDescription((dir / "d.ovp").string(), 2, &e), 0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].sourceDir, (dir / "SetP").string() + "/");
  EXPECT_EQ(e[0].targetFile, "b.exe");
  EXPECT_TRUE(e[0].overwrite);
  EXPECT_FALSE(e[0].deleteTarget);
  EXPECT_FALSE(e[0].storeOnFlash);
  fs::remove_all(dir);
}

TEST_F(InstallationTest, ABadVersionStopsNothing) {
  Device(kKind3);
  Put(root_ / "Orvalis" / "orvalisce.exe", "program");
  ScriptedWindow window;
  EXPECT_EQ(Install(window, Description("[Orvalis PDA]\nversion=5.2.4.1\n[PocketPC2003]\nnFiles=0\n")), -1);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Bad Orvalis Device Software Description File\r\nBad version number.");
  EXPECT_EQ(window.boxes[0].caption, "Orvalis");
  EXPECT_EQ(window.CountCode(kProgressCancelled), 1);
  EXPECT_EQ(Started(), "");
  ASSERT_EQ(window.dialogs.size(), 1u);
  EXPECT_EQ(window.dialogs[0].title, "Locate the Software Description file:");
  EXPECT_EQ(window.dialogs[0].filter, "Orvalis Upgrade Files|*.ovp||");
  EXPECT_EQ(fs::path(window.dialogs[0].initialFolder).filename(), "Orvalis Device Software");
}

TEST_F(InstallationTest, BadFileCountsAndSourcesOutsideThePackageStopNothing) {
  Device(kKind3);
  Put(root_ / "Orvalis" / "orvalisce.exe", "program");
  const struct {
    std::string keys;
    std::string message;
  } cases[] = {
      {"nFiles=101\n", "Bad Orvalis Device Software Description File\r\nInvalid number of files."},
      {"", "Bad Orvalis Device Software Description File\r\nInvalid number of files."},
      {"nFiles=-5\n", "Bad Orvalis Device Software Description File\r\nInvalid number of files."},
      {"nFiles=1\nsourcefile1=..\\..\\etc\\passwd\ntargetfile1=p\ntargetDir1=\\\n", "Directory access failure."},
  };
  for (const auto& c : cases) {
    ScriptedWindow window;
    EXPECT_EQ(Install(window, Description(kVersion + Section("PocketPC2003", c.keys))), -1);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, c.message);
    EXPECT_EQ(window.CountCode(kProgressCancelled), 1);
  }
  EXPECT_EQ(Started(), "");
}

TEST_F(InstallationTest, NoFilesStillStopsTheProgramAndStartsTheInstaller) {
  Device(kKind3);
  Put(root_ / "Orvalis" / "orvalisce.exe", "program");
  Put(root_ / "Storage Card" / "2577" / "autorun.exe", "installer");
  // The handheld program runs; the installation asks it to end.
  ASSERT_EQ(ConnectToDevice(), 0);
  ASSERT_TRUE(device::ProcessDevice()->CreateProcess(u"\\Orvalis\\orvalisce.exe", u""));
  WaitForStarted("0|\n");
  CloseDeviceConnection();
  ScriptedWindow window;
  EXPECT_EQ(Install(window, Description(kVersion + Section("PocketPC2003", "nFiles=0\n"))), kProgressComplete);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(WaitForStarted("1|install\n"), "0|\n1|TERMINATEOV3\n1|install\n");
  EXPECT_EQ(window.CountCode(kProgressSending), 0);
}

TEST_F(InstallationTest, AWholeInstallationCopiesThePackageToTheCard) {
  Device(kKind3);
  Put(root_ / "Orvalis" / "orvalisce.exe", "old program");
  Put(host_ / "pkg" / "SetP2003" / "orvalisce.exe", "new program");
  Put(host_ / "pkg" / "SetP2003" / "autorun.exe", "installer");
  Put(host_ / "pkg" / "SetP2003" / "bin" / "korafile.dll", "library");
  Put(root_ / "Windows" / "stale.dll", "stale");
  ScriptedWindow window;
  const std::string ovp = Description(
      kVersion + Section("PocketPC2003",
                         "nFiles=4\n"
                         "sourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\ntargetDir1=\\2577\\\n"
                         "overwrite1=true\nstoreOnFlash1=true\n"
                         "sourcefile2=autorun.exe\ntargetfile2=autorun.exe\ntargetDir2=\\2577\\\n"
                         "overwrite2=TRUE\nstoreOnFlash2=TRUE\n"
                         "sourcefile3=bin\\korafile.dll\ntargetfile3=korafile.dll\ntargetDir3=\\Orvalis\\\n"
                         "overwrite3=true\n"
                         "sourcefile4=stale.dll\ntargetfile4=stale.dll\ntargetDir4=\\Windows\\\ndelete4=true\n") +
      Section("PocketPC", "nFiles=0\n"));
  EXPECT_EQ(Install(window, ovp), kProgressComplete);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(ReadText(root_ / "Storage Card" / "2577" / "orvalisce.exe"), "new program");
  EXPECT_EQ(ReadText(root_ / "Storage Card" / "2577" / "autorun.exe"), "installer");
  EXPECT_EQ(ReadText(root_ / "Orvalis" / "korafile.dll"), "library");
  EXPECT_FALSE(fs::exists(root_ / "Windows" / "stale.dll"));
  ASSERT_EQ(ConnectToDevice(), 0);
  auto device = device::ProcessDevice();
  EXPECT_TRUE(device->GetFileAttributes(u"\\Storage Card\\2577\\autorun.exe") & platform::kFileAttributeHidden);
  EXPECT_TRUE(device->GetFileAttributes(u"\\Storage Card\\2577") & platform::kFileAttributeHidden);
  EXPECT_FALSE(device->GetFileAttributes(u"\\Orvalis\\korafile.dll") & platform::kFileAttributeHidden);
  CloseDeviceConnection();
  // The handheld program was not running: its stop started nothing that stayed.
  EXPECT_EQ(WaitForStarted("1|install\n"), "1|TERMINATEOV3\n1|install\n");
}

#ifdef AUTORUN_PROGRAM
// The real storage-card installer takes over from the utility: it copies the card's executables
// into the program folder and starts the new handheld program from there.
TEST_F(InstallationTest, TheCardInstallerPutsTheNewProgramInPlaceAndStartsIt) {
  Describe(std::string("[programs]\norvalisce.exe=") + HANDHELD_STAND_IN + "\nautorun.exe=" + AUTORUN_PROGRAM + "\n");
  Put(root_ / "Orvalis" / "orvalisce.exe", "old program");
  Put(host_ / "pkg" / "SetP2003" / "orvalisce.exe", "new program");
  Put(host_ / "pkg" / "SetP2003" / "autorun.exe", "installer");
  ScriptedWindow window;
  const std::string ovp = Description(
      kVersion + Section("PocketPC2003",
                         "nFiles=2\n"
                         "sourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\ntargetDir1=\\Orvalis\\Executables\\\n"
                         "overwrite1=true\nstoreOnFlash1=true\n"
                         "sourcefile2=autorun.exe\ntargetfile2=autorun.exe\ntargetDir2=\\2577\\\n"
                         "overwrite2=true\nstoreOnFlash2=true\n"));
  EXPECT_EQ(Install(window, ovp), kProgressComplete);
  EXPECT_TRUE(window.boxes.empty());
  // The old program is asked to end, then the installer starts the new one without an argument.
  EXPECT_EQ(WaitForStarted("0|\n"), "1|TERMINATEOV3\n0|\n");
  EXPECT_EQ(ReadText(root_ / "Orvalis" / "orvalisce.exe"), "new program");
}
#endif

TEST_F(InstallationTest, TheOldestDevicesStartTheProgramItself) {
  Device(kKind1);
  Put(host_ / "pkg" / "SetWCE" / "orvalisce.exe", "new program");
  ScriptedWindow window;
  const std::string ovp = Description(kVersion + Section("WinCE2X",
                                                         "nFiles=1\nsourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\n"
                                                         "targetDir1=\\\noverwrite1=true\n"));
  EXPECT_EQ(Install(window, ovp), kProgressComplete);
  EXPECT_EQ(ReadText(root_ / "orvalisce.exe"), "new program");
  // No program file yet: nothing to stop; the new program is started without an argument.
  EXPECT_EQ(WaitForStarted("0|\n"), "0|\n");
}

TEST_F(InstallationTest, Kind2ClearsTheOldCardInstallAndStartsTheCardInstaller) {
  Device(kKind2);
  for (const char* f : {"orvalisce.exe", "koracomm.dll", "spanfile.dll", "toolhelp.dll", "keep.txt"})
    Put(root_ / "Storage Card" / "Orvalis" / f, "old");
  Put(root_ / "Orvalis" / "orvalisce.exe", "program");
  Put(root_ / "Storage Card" / "4000" / "autorun.exe", "installer");
  ScriptedWindow window;
  EXPECT_EQ(Install(window, Description(kVersion + Section("PocketPC", "nFiles=0\n"))), kProgressComplete);
  for (const char* f : {"orvalisce.exe", "koracomm.dll", "spanfile.dll", "toolhelp.dll"})
    EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "Orvalis" / f)) << f;
  EXPECT_TRUE(fs::exists(root_ / "Storage Card" / "Orvalis" / "keep.txt"));
  // The card's old program and the device's program are each asked to end, then the installer runs.
  EXPECT_EQ(WaitForStarted("1|install\n"), "1|TERMINATEOV3\n1|TERMINATEOV3\n1|install\n");
}

// An installation on an older handheld's card that is cancelled or told to end while it waits for
// a handheld program, or while it copies, stops with the card's old program whole, byte for byte:
// the old program's files go only once the new installation's are all in place.
TEST_F(InstallationTest, Kind2InstallationThatStopsLeavesTheOldCardProgramWhole) {
  const struct {
    const char* what;
    const char* program;   // what the device's programs run
    bool programReadOnly;  // the handheld program's file cannot be written
    int cancelAt;
    int afterMs;
  } cases[] = {
      {"Cancel Transfer while the old program does not end", DEVICE_TEST_PROGRAM, false, 1, 600},
      {"a termination request while the old program does not end", DEVICE_TEST_PROGRAM, false, 1, 0},
      {"a termination request while the handheld program's file is held", HANDHELD_STAND_IN, true, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device(kKind2, c.program);
    PutOldCardInstall();
    Put(root_ / "Orvalis" / "orvalisce.exe", "program");
    if (c.programReadOnly) {
      ASSERT_EQ(ConnectToDevice(), 0);
      ASSERT_TRUE(device::ProcessDevice()->SetFileAttributes(u"\\Orvalis\\orvalisce.exe", platform::kFileAttributeReadOnly));
      CloseDeviceConnection();
    }
    Put(host_ / "pkg" / "SetP" / "orvalisce.exe", "new program");
    CancellingWindow window;
    window.cancelAt = c.cancelAt;
    window.afterMs = c.afterMs;
    EXPECT_EQ(Install(window, Description(kVersion + Section("PocketPC",
                                                             "nFiles=1\nsourcefile1=orvalisce.exe\n"
                                                             "targetfile1=orvalisce.exe\n"
                                                             "targetDir1=\\Storage Card\\Orvalis\\Executables\\\n"
                                                             "overwrite1=true\n"))),
              -1);
    EXPECT_EQ(window.waits, c.cancelAt);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(window.CountCode(kProgressCancelled), 1);
    ExpectOldCardInstallWhole();
    EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "Orvalis" / "Executables"));
    EXPECT_EQ(Started().find("install"), std::string::npos) << Started();
    EndPrograms();
    if (c.programReadOnly) {
      ASSERT_EQ(ConnectToDevice(), 0);
      device::ProcessDevice()->SetFileAttributes(u"\\Orvalis\\orvalisce.exe", 0);
      CloseDeviceConnection();
    }
  }

  // Cancel Transfer while the new program is being copied to the card.
  Describe(std::string(kKind2) + "[programs]\norvalisce.exe=" + HANDHELD_STAND_IN + "\nautorun.exe=" +
           HANDHELD_STAND_IN + "\n[faults]\nblock_write_at=1\n");
  PutOldCardInstall();
  ScriptedWindow window;
  window.answers.push_back({Description(kVersion + Section("PocketPC",
                                                           "nFiles=1\nsourcefile1=orvalisce.exe\n"
                                                           "targetfile1=orvalisce.exe\n"
                                                           "targetDir1=\\Storage Card\\Orvalis\\Executables\\\n"
                                                           "overwrite1=true\n"))});
  DeviceTransfers transfers(window);
  ASSERT_TRUE(transfers.BuildDownloadJob(kOpInstallSoftware));
  WaitUntil([&] { return window.CountCode(kProgressSending) > 0; }, 10000);
  ASSERT_GE(window.CountCode(kProgressSending), 1);
  window.cancelled = true;
  transfers.CancelTransfer();
  ASSERT_TRUE(window.WaitForEnd());
  EXPECT_EQ(transfers.CurrentJob()->ResultCode(), kProgressFailed);
  ExpectOldCardInstallWhole();
  EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "Orvalis" / "Executables" / "orvalisce.exe"));
  EXPECT_EQ(Started().find("install"), std::string::npos) << Started();
}

// A new installation may put files of the old program's names into the old program's folder: they
// are the new ones, kept, whether their entries replace or only create.
TEST_F(InstallationTest, Kind2NewFilesOfTheOldNamesAreKept) {
  Device(kKind2);
  PutOldCardInstall();
  Put(root_ / "Storage Card" / "4000" / "autorun.exe", "installer");
  Put(host_ / "pkg" / "SetP" / "orvalisce.exe", "new program");
  Put(host_ / "pkg" / "SetP" / "koracomm.dll", "new library");
  ScriptedWindow window;
  EXPECT_EQ(Install(window, Description(kVersion + Section("PocketPC",
                                                           "nFiles=2\n"
                                                           "sourcefile1=orvalisce.exe\ntargetfile1=OrvalisCE.exe\n"
                                                           "targetDir1=\\Storage Card\\\\Orvalis\\\n"
                                                           "sourcefile2=koracomm.dll\ntargetfile2=koracomm.dll\n"
                                                           "targetDir2=\\Storage Card\\Orvalis\\\noverwrite2=true\n"))),
            kProgressComplete);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(ReadText(root_ / "Storage Card" / "Orvalis" / "orvalisce.exe"), "new program");
  EXPECT_EQ(ReadText(root_ / "Storage Card" / "Orvalis" / "koracomm.dll"), "new library");
  for (const char* f : {"spanfile.dll", "toolhelp.dll"})
    EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "Orvalis" / f)) << f;
  // The old card program is asked to end (the device has no other yet), then the installer runs.
  EXPECT_EQ(WaitForStarted("1|install\n"), "1|TERMINATEOV3\n1|install\n");
}

TEST_F(InstallationTest, WithoutTheCardNothingHappens) {
  for (const char* kind : {kKind3, kKind2}) {
    Device(kind);
    fs::remove_all(root_ / "Storage Card");
    ScriptedWindow window;
    EXPECT_EQ(Install(window, Description(kVersion)), -1);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, InterfacString(kMsgNoCard));
    EXPECT_TRUE(window.dialogs.empty());
  }
}

// A card put in ahead of the job's card while the package is copied makes another card the data
// root: the installation stops before its next file, with nothing on the new card and no installer
// started from either.
TEST_F(InstallationTest, ACardPutInAheadWhileThePackageIsCopiedStopsTheInstallation) {
  Device(std::string(kKind3) + "[cards]\ncard1=SD Card\ncard2=Storage Card\n");
  Put(host_ / "pkg" / "SetP2003" / "orvalisce.exe", "new program");
  Put(host_ / "pkg" / "SetP2003" / "autorun.exe", "installer");
  CardChangingWindow window;
  window.onFirstFileCopied = [&] { fs::create_directories(root_ / "SD Card"); };
  EXPECT_EQ(Install(window, Description(kVersion + Section("PocketPC2003",
                                                           "nFiles=2\n"
                                                           "sourcefile1=orvalisce.exe\ntargetfile1=orvalisce.exe\n"
                                                           "targetDir1=\\2577\\\noverwrite1=true\nstoreOnFlash1=true\n"
                                                           "sourcefile2=autorun.exe\ntargetfile2=autorun.exe\n"
                                                           "targetDir2=\\2577\\\noverwrite2=true\nstoreOnFlash2=true\n"))),
            kProgressFailed);
  EXPECT_TRUE(window.changed);
  EXPECT_EQ(window.Events().back().value, kProgressNoDataRoot);
  EXPECT_EQ(ReadText(root_ / "Storage Card" / "2577" / "orvalisce.exe"), "new program");
  EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "2577" / "autorun.exe"));
  EXPECT_FALSE(fs::exists(root_ / "SD Card" / "2577"));
  EXPECT_EQ(Started().find("install"), std::string::npos) << Started();
}

TEST_F(InstallationTest, CancelTransferEndsTheWaitForAProgramThatDoesNotEnd) {
  Device(kKind3, DEVICE_TEST_PROGRAM);
  Put(root_ / "Orvalis" / "orvalisce.exe", "program");
  CancellingWindow window;
  EXPECT_EQ(Install(window, Description(kVersion + Section("PocketPC2003", "nFiles=0\n"))), -1);
  EXPECT_EQ(window.waits, 1);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(window.CountCode(kProgressCancelled), 1);
}

TEST_F(InstallationTest, LaunchAndShutdownSayWhatHappened) {
  const struct {
    const char* kind;
    bool programThere;
    bool start;
    std::string message;
    std::string started;
  } cases[] = {
      {kKind1, true, true, "Device software has been launched.", "0|\n"},
      {kKind3, true, false, "Device software has been shutdown.", "1|TERMINATEOV3\n"},
      {kKind3, false, true, "Unable to launch device software.", ""},
      {kKind2, false, false, "Unable to terminate device software.", ""},
  };
  for (const auto& c : cases) {
    Device(c.kind);
    fs::remove(root_ / "started.txt");
    fs::remove(root_ / "terminate");
    fs::remove(root_ / "orvalisce.exe");
    fs::remove_all(root_ / "Orvalis");
    if (c.programThere) Put(root_ / (c.kind == kKind1 ? "orvalisce.exe" : "Orvalis/orvalisce.exe"), "program");
    ScriptedWindow window;
    LaunchOrStopDeviceProgram(window, c.start);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, c.message);
    EXPECT_EQ(window.boxes[0].caption, "Orvalis");
    EXPECT_TRUE(window.idleCalls.empty());
    // The status line says it too, in place of what an earlier command left there.
    const std::vector<ScriptedWindow::Posted> events = window.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, c.message);
    EXPECT_EQ(events[0].code, c.started.empty() ? kProgressCancelled : kProgressComplete);
    EXPECT_EQ(window.cursorDepth, 0);
    if (!c.started.empty()) {
      EXPECT_EQ(WaitForStarted(c.started), c.started);
    }
    // What the case started has ended before the next case starts its own.
    std::ofstream(root_ / "stop") << "";
    WaitUntil([] { return device::ProcessDevice()->RunningPrograms() == 0; }, 20000);
    EXPECT_EQ(device::ProcessDevice()->RunningPrograms(), 0u);
    fs::remove(root_ / "stop");
  }
  ScriptedWindow without;
  without.present = false;
  LaunchOrStopDeviceProgram(without, true);
  ASSERT_EQ(without.boxes.size(), 1u);
  EXPECT_EQ(without.boxes[0].text, "Windows CE services are not installed.");
  ASSERT_EQ(without.Events().size(), 1u);
  EXPECT_EQ(without.Events()[0].outcome, "Windows CE services are not installed.");
}

}  // namespace installation_test
