// The Retrieve commands over the device stand-in: datalogs listed, copied, converted to text and
// optionally deleted, with every error dialog the worker can meet; and the histories and lists
// copied byte for byte to a host file the user names.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <chrono>
#include <fstream>

#include "datalog_builder.h"
#include "device_fixture.h"
#include "interfac/datalog_text.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"
#include "interfac/file_list.h"
#include "interfac/strings.h"
#include "interfac/utility_settings.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/file.h"

namespace retrievals_test {

namespace fs = std::filesystem;

namespace {
// While set, flushing a file whose name ends in ".xls" to the disk fails as a failing disk would.
std::atomic<bool> g_failTextFlush{false};
// How often a file whose name ends in ".xls" was flushed to the disk.
std::atomic<int> g_textFlushes{0};

// The folder whose flushes to the disk a test watches, as the system names it: at each flush, how
// many of the watched device files were still there; while `failing`, the flush fails as a
// failing disk would.
struct WatchedFolder {
  std::mutex m;
  std::string folder;
  std::vector<fs::path> deviceFiles;
  std::vector<int> presentAtFlush;
  bool failing = false;

  void Watch(const fs::path& f, std::vector<fs::path> files, bool fail) {
    std::lock_guard<std::mutex> lock(m);
    folder = fs::canonical(f).string();
    deviceFiles = std::move(files);
    presentAtFlush.clear();
    failing = fail;
  }
  std::vector<int> Flushes() {
    std::lock_guard<std::mutex> lock(m);
    return presentAtFlush;
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(m);
    folder.clear();
    deviceFiles.clear();
    failing = false;
  }
};
WatchedFolder g_watched;
}  // namespace

// The system's flush as this program sees it: the real one, counted for the texts, unless a test
// has the disk fail.
extern "C" int fdatasync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdatasync"));
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n > 0 && std::string_view(target, size_t(n)).ends_with(".xls")) {
    g_textFlushes.fetch_add(1);
    if (g_failTextFlush.load()) {
      errno = EIO;
      return -1;
    }
  }
  return real != nullptr ? real(fd) : 0;
}

// The same for flushing a folder, counted (and failed) for the folder a test watches.
extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    std::lock_guard<std::mutex> lock(g_watched.m);
    if (n > 0 && !g_watched.folder.empty() && std::string_view(target, size_t(n)) == g_watched.folder) {
      int present = 0;
      for (const auto& f : g_watched.deviceFiles) present += fs::exists(f) ? 1 : 0;
      g_watched.presentAtFlush.push_back(present);
      if (g_watched.failing) {
        errno = EIO;
        return -1;
      }
    }
  }
  return real != nullptr ? real(fd) : 0;
}

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class RetrievalTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    fs::create_directories(root_ / "Storage Card");
    out_ = host_ / "out";
    fs::create_directories(out_);
    window_.folderAnswer = out_.string() + "/";
  }
  fs::path CardLogs() const { return root_ / "Storage Card" / "Orvalis" / "Logs"; }
  fs::path MainLogs() const { return root_ / "Orvalis" / "Logs"; }
  // A handheld log of `rows` rows with three sensors, as bytes.
  static std::vector<uint8_t> Log(int rows, const std::vector<uint8_t>& trailing = {}) {
    testlog::Spec spec = testlog::HandheldSpec(3, true, rows);
    spec.trailing = trailing;
    return testlog::Build(spec);
  }
  void PutLog(const fs::path& path, const std::vector<uint8_t>& bytes) { Put(path, Bytes(bytes)); }
  // The text the converter writes for these bytes, read on the PC.
  std::string ExpectedText(const std::vector<uint8_t>& bytes) {
    const fs::path log = host_ / "expected.log";
    const fs::path text = host_ / "expected.xls";
    testlog::WriteFile(log, bytes);
    CWceDatalogFile reader;
    EXPECT_EQ(reader.OpenFile(log.c_str(), 0), 0u);
    uint32_t n = 0, c = 0;
    reader.GetFilenameAndCommentLengths(&n, &c);
    std::vector<char> name(n + 1), comment(c + 1);
    reader.GetFilenameAndComment(name.data(), n + 1, comment.data(), c + 1);
    COV3DataLogHeader header;
    reader.ReadHeader(&header);
    platform::File out;
    EXPECT_EQ(out.Open(text, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
    ConvertDatalogToText(out, name.data(), comment.data(), header, reader);
    out.Close();
    reader.CloseFile();
    std::string s = ReadText(text);
    fs::remove(log);
    fs::remove(text);
    return s;
  }
  // Runs Retrieve > Data File to its end; the last end code.
  int RunDatalogs() {
    DeviceTransfers transfers(window_);
    transfers.StartDatalogRetrieval();
    if (TransferThread* t = transfers.CurrentThread()) t->Wait();
    return EndCode();
  }
  int EndCode() { return EndCode(window_); }
  static int EndCode(ScriptedWindow& w) {
    int code = -1;
    for (const auto& e : w.Events())
      if (e.code >= 5 && e.code <= 8 && !e.sent) code = e.code;
    return code;
  }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_.parent_path() / "tmp")) names.push_back(e.path().filename());
    return names;
  }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScriptedWindow window_;
  fs::path out_;
};

TEST_F(RetrievalTest, CardAndMainMemoryLogsOfOneNameAreBothListedTheLaterAddedFirst) {
  PutLog(CardLogs() / "A.log", Log(1));
  PutLog(CardLogs() / "B.log", Log(1));
  PutLog(MainLogs() / "A.log", Log(2));
  ASSERT_EQ(ConnectToDevice(), 0);
  CFileList list;
  VectorListBox box;
  EXPECT_EQ(list.FindDeviceLogs(box), 3);
  ASSERT_EQ(box.GetCount(), 3);
  EXPECT_EQ(box.entries[0].text, "A.log");
  EXPECT_EQ(box.entries[1].text, "A.log");
  EXPECT_EQ(box.entries[2].text, "B.log");
  // Main memory is searched after the cards, so its A.log stands first.
  EXPECT_EQ(box.entries[0].item->GetFullPath(), u"\\Orvalis\\Logs\\A.log");
  EXPECT_EQ(box.entries[1].item->GetFullPath(), u"\\Storage Card\\Orvalis\\Logs\\A.log");

  // The selection takes copies of the chosen entries, in the list's order.
  box.selected = {2, 0};
  CFileList chosen;
  EXPECT_EQ(CFileList::AddSelection(box, chosen), 2);
  ASSERT_TRUE(chosen.First());
  EXPECT_EQ(chosen.Current()->GetFullPath(), u"\\Orvalis\\Logs\\A.log");
  ASSERT_TRUE(chosen.Next());
  EXPECT_EQ(chosen.Current()->name, u"B.log");
  EXPECT_FALSE(chosen.Next());
}

// A log that is a link leading out of the device root is no log of the device: not offered, not
// retrieved, not deleted; what it leads to stays as it was.
TEST_F(RetrievalTest, ALogLinkThatLeadsOutOfTheDeviceIsNeitherOfferedNorRetrieved) {
  const fs::path outside = root_.parent_path() / "elsewhere";
  const auto theirs = Log(9), ours = Log(2);
  PutLog(outside / "theirs.log", theirs);
  PutLog(CardLogs() / "ours.log", ours);
  fs::create_symlink(outside / "theirs.log", CardLogs() / "out.log");
  fs::create_directories(MainLogs());
  fs::create_symlink("../../../elsewhere/theirs.log", MainLogs() / "climb.log");
  ASSERT_TRUE(fs::exists(MainLogs() / "climb.log"));
  window_.deleteLogs = true;
  EXPECT_EQ(RunDatalogs(), 6);
  EXPECT_EQ(window_.listedLogs, (std::vector<std::string>{"ours.log"}));
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"ours.xls"}));
  EXPECT_EQ(ReadText(out_ / "ours.xls"), ExpectedText(ours));
  EXPECT_TRUE(window_.ErrorDialogs().empty());
  EXPECT_FALSE(fs::exists(CardLogs() / "ours.log"));
  EXPECT_EQ(ReadText(outside / "theirs.log"), Bytes(theirs));
  EXPECT_TRUE(fs::is_symlink(CardLogs() / "out.log"));
}

TEST_F(RetrievalTest, AnEmptyDeviceListsTheNoDataText) {
  ASSERT_EQ(ConnectToDevice(), 0);
  PdaLogSelection selection;
  VectorListBox box;
  EXPECT_FALSE(selection.Open(box));
  ASSERT_EQ(box.GetCount(), 1);
  EXPECT_EQ(box.entries[0].text, "No data files to retrieve.");
  EXPECT_EQ(box.entries[0].item, nullptr);
}

TEST_F(RetrievalTest, TheDeleteFlagIsReadAndSavedOnOkAndOnCancel) {
  EXPECT_FALSE(PdaLogSelection().deleteFlag());
  utility_settings::WriteSetting("Settings", "DeleteLogFiles", "True");
  PdaLogSelection selection;
  EXPECT_TRUE(selection.deleteFlag());
  selection.SetDeleteFlag(false);
  selection.Cancel();
  EXPECT_EQ(utility_settings::ReadSetting("Settings", "DeleteLogFiles", ""), "False");
  selection.SetDeleteFlag(true);
  VectorListBox box;
  selection.Ok(box);
  EXPECT_EQ(utility_settings::ReadSetting("Settings", "DeleteLogFiles", ""), "True");
  // Anything but "True" reads as off.
  utility_settings::WriteSetting("Settings", "DeleteLogFiles", "true");
  EXPECT_FALSE(PdaLogSelection().deleteFlag());
}

TEST_F(RetrievalTest, LogsBecomeTextFilesNamedAfterThem) {
  const auto a = Log(5), b = Log(7);
  PutLog(CardLogs() / "MYLOG.LOG", a);
  PutLog(MainLogs() / "data.bin", b);
  EXPECT_EQ(RunDatalogs(), 6);
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"MYLOG.xls", "data.bin.xls"}));
  EXPECT_EQ(ReadText(out_ / "MYLOG.xls"), ExpectedText(a));
  EXPECT_EQ(ReadText(out_ / "data.bin.xls"), ExpectedText(b));
  EXPECT_TRUE(window_.ErrorDialogs().empty());
  // Without the delete flag the logs stay; the temporary copies are gone.
  EXPECT_TRUE(fs::exists(CardLogs() / "MYLOG.LOG"));
  EXPECT_TRUE(fs::exists(MainLogs() / "data.bin"));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(LastDataDir().Get(), out_.string() + "/");

  // Progress: each file counts twice its size, the job the sum; the last record is whole.
  std::shared_ptr<TransferProgress> last;
  for (const auto& e : window_.Events())
    if (e.code == kProgressReceiving && e.progress) last = e.progress;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->jobBytes, 2 * int64_t(a.size() + b.size()));
  EXPECT_EQ(last->jobBytesDone, last->jobBytes);
  EXPECT_EQ(last->fileNumber, 2);
  EXPECT_EQ(last->fileCount, 2);
}

TEST_F(RetrievalTest, ATakenNameGivesTheNextFreeCopyName) {
  PutLog(MainLogs() / "x.log", Log(2));
  Put(out_ / "x.xls", "old");
  Put(out_ / "Copy 1 of x.xls", "older");
  EXPECT_EQ(RunDatalogs(), 6);
  EXPECT_EQ(ReadText(out_ / "x.xls"), "old");
  EXPECT_EQ(ReadText(out_ / "Copy 1 of x.xls"), "older");
  EXPECT_EQ(ReadText(out_ / "Copy 2 of x.xls"), ExpectedText(Log(2)));
}

TEST_F(RetrievalTest, AllNamesTakenGivesTheDestinationDialog) {
  PutLog(MainLogs() / "x.log", Log(2));
  Put(out_ / "x.xls", "");
  for (int n = 1; n <= 1000; ++n) Put(out_ / ("Copy " + std::to_string(n) + " of x.xls"), "");
  EXPECT_EQ(RunDatalogs(), 6);  // skipped
  auto dialogs = window_.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "Unable to open final destination file: " + out_.string() + "/Copy 1000 of x.xls");
  EXPECT_EQ(dialogs[0].mask, 7);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RetrievalTest, ANameWhoseLowBytesHoldASlashNeverLeavesTheFolder) {
  // U+012F has the low byte 0x2F, "/".
  PutLog(MainLogs() / "a\xc4\xaf" "b.log", Log(2));
  window_.errorAnswers = {kXferRetry, kXferSkip};
  EXPECT_EQ(RunDatalogs(), 6);
  auto dialogs = window_.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].text.rfind("Unable to open final destination file: " + out_.string() + "/", 0), 0u);
  EXPECT_EQ(dialogs[0].mask, 7);
  EXPECT_TRUE(OutFiles().empty());
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(host_)) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);
}

TEST_F(RetrievalTest, WithTheDeleteFlagALogIsDeletedOnlyAfterItsTextIsWhole) {
  const std::vector<uint8_t> partial{1, 2, 3, 4, 5};
  PutLog(MainLogs() / "bad.log", Log(3, partial));
  PutLog(MainLogs() / "good.log", Log(3));
  window_.deleteLogs = true;
  EXPECT_EQ(RunDatalogs(), 6);
  EXPECT_TRUE(fs::exists(MainLogs() / "bad.log"));
  EXPECT_FALSE(fs::exists(MainLogs() / "good.log"));
  auto dialogs = window_.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].text.find("\r\n\r\nThis file will be skipped.\r\n\r\nThe copy on Orvalis unit will NOT be deleted."),
            std::string::npos);
  EXPECT_EQ(utility_settings::ReadSetting("Settings", "DeleteLogFiles", ""), "True");
}

// After Retry at the dialogs that wait with the log closed (its temporary copy cannot be opened, no
// destination name is free), "Delete After Successful Transfer" deletes only the log that was
// copied: one that the handheld replaced meanwhile (by a longer log, or by one of the same size
// written later), or whose name it gave to another, stays, and the status says so.
TEST_F(RetrievalTest, ADeleteAfterRetryDeletesOnlyTheLogThatWasCopied) {
  // The copy taken from under the reader once it is whole (as a scanner that holds it would), and
  // given back while the dialog waits.
  struct HidingWindow : ScriptedWindow {
    fs::path temp, hidden;
    bool hide = false;
    void PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> p) override {
      if (hide && hidden.empty() && code == kProgressReceiving && p && p->bytesDone > 0 && 2 * p->bytesDone == p->fileSize)
        for (const auto& e : fs::directory_iterator(temp)) {
          hidden = e.path();
          fs::rename(hidden, temp.parent_path() / "aside");
        }
      ScriptedWindow::PostTransferProgress(code, value, std::move(p));
    }
  };
  enum class Wait { TemporaryCopy, Destination };
  const fs::path log = MainLogs() / "a.log";
  const auto copied = Log(3), longer = Log(5);
  // Another log put in its place in one step, as a writer that replaces a file does.
  auto replaceWith = [&](const std::vector<uint8_t>& bytes) {
    PutLog(MainLogs() / "new.tmp", bytes);
    fs::rename(MainLogs() / "new.tmp", log);
  };
  const struct {
    const char* what;
    Wait wait;
    std::function<void()> meanwhile;
    std::optional<std::vector<uint8_t>> left;  // the log under its name at the end; nothing: gone
  } cases[] = {
      {"nothing changes, the copy", Wait::TemporaryCopy, [] {}, std::nullopt},
      {"nothing changes, the destination", Wait::Destination, [] {}, std::nullopt},
      {"a longer log, the copy", Wait::TemporaryCopy, [&] { replaceWith(longer); }, longer},
      {"a longer log, the destination", Wait::Destination, [&] { replaceWith(longer); }, longer},
      {"one of the same size, the destination", Wait::Destination, [&] { replaceWith(copied); }, copied},
      {"renamed, the copy", Wait::TemporaryCopy, [&] { fs::rename(log, MainLogs() / "b.log"); }, std::nullopt},
  };
  const std::string kept = "a.log was not deleted from the Orvalis unit: the file there is no longer the one copied.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(MainLogs());
    fs::remove_all(out_);
    fs::create_directories(out_);
    PutLog(log, copied);
    // Written an hour ago: a log of the same size written now is told from it by its time.
    fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(1));
    if (c.wait == Wait::Destination) {
      Put(out_ / "a.xls", "");
      for (int n = 1; n <= 1000; ++n) Put(out_ / ("Copy " + std::to_string(n) + " of a.xls"), "");
    }
    HidingWindow w;
    w.folderAnswer = out_.string() + "/";
    w.deleteLogs = true;
    w.temp = root_.parent_path() / "tmp";
    w.hide = c.wait == Wait::TemporaryCopy;
    w.errorAnswers = {kXferRetry};
    w.onErrorDialog = [&] {
      if (c.wait == Wait::TemporaryCopy) {
        fs::rename(w.temp.parent_path() / "aside", w.hidden);
      } else {
        fs::remove(out_ / "a.xls");
      }
      c.meanwhile();
    };
    {
      DeviceTransfers transfers(w);
      transfers.StartDatalogRetrieval();
      ASSERT_TRUE(transfers.CurrentThread());
      transfers.CurrentThread()->Wait();
    }
    const auto dialogs = w.ErrorDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text.rfind(c.wait == Wait::TemporaryCopy ? "Unable to open local temporary file: "
                                                                  : "Unable to open final destination file: ",
                                    0),
              0u)
        << dialogs[0].text;
    EXPECT_EQ(ReadText(out_ / "a.xls"), ExpectedText(copied));
    const auto events = w.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, 6);
    std::string status = "Transfer complete.\r\n1 file written to " + out_.string() + "/";
    if (c.left || fs::exists(MainLogs() / "b.log")) status += "\r\n" + kept;
    EXPECT_EQ(events.back().outcome, status);
    if (c.left) {
      EXPECT_EQ(ReadText(log), Bytes(*c.left));
    } else {
      EXPECT_FALSE(fs::exists(log));
    }
    EXPECT_TRUE(TempFiles().empty());
  }
  // The renamed log stays under its new name.
  EXPECT_EQ(ReadText(MainLogs() / "b.log"), Bytes(copied));
}

// A log the device refuses to delete (read-only) stays, and the status says so with the device's
// error, where it used to say nothing.
TEST_F(RetrievalTest, ALogTheDeviceRefusesToDeleteIsSaidToStay) {
  PutLog(MainLogs() / "a.log", Log(2));
  ASSERT_EQ(ConnectToDevice(), 0);
  ASSERT_TRUE(device::ProcessDevice()->SetFileAttributes(u"\\Orvalis\\Logs\\a.log", platform::kFileAttributeReadOnly));
  CloseDeviceConnection();
  window_.deleteLogs = true;
  EXPECT_EQ(RunDatalogs(), 6);
  EXPECT_TRUE(fs::exists(MainLogs() / "a.log"));
  EXPECT_EQ(window_.Events().back().outcome, "Transfer complete.\r\n1 file written to " + out_.string() +
                                                 "/\r\na.log could not be deleted from the Orvalis unit. CE Error: 5");
}

// A text whose data or whose name could not be put on the disk may be lost to a power loss: its
// log stays on the device until a retrieval whose text the disk takes.
TEST_F(RetrievalTest, ALogIsNotDeletedWhenItsTextCannotBeFlushedToTheDisk) {
  const struct {
    const char* what;
    bool failData, failFolder;
  } cases[] = {{"the text's data", true, false}, {"the folder that names the text", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(out_)) fs::remove(e.path());
    PutLog(MainLogs() / "a.log", Log(3));
    ScriptedWindow window;
    window.folderAnswer = out_.string() + "/";
    window.deleteLogs = true;
    g_failTextFlush = c.failData;
    g_watched.Watch(out_, {}, c.failFolder);
    const int code = [&] {
      DeviceTransfers transfers(window);
      transfers.StartDatalogRetrieval();
      if (TransferThread* t = transfers.CurrentThread()) t->Wait();
      return EndCode(window);
    }();
    g_failTextFlush = false;
    g_watched.Stop();
    EXPECT_EQ(code, 6);
    EXPECT_TRUE(fs::exists(MainLogs() / "a.log"));
    auto dialogs = window.ErrorDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text.rfind("Error while writing final destination file: " + (out_ / "a.xls").string() + "\r\n", 0),
              0u)
        << dialogs[0].text;
    EXPECT_NE(dialogs[0].text.find("\r\n\r\nThis file will be skipped.\r\n\r\nThe copy on Orvalis unit will NOT be deleted."),
              std::string::npos);
    EXPECT_EQ(dialogs[0].mask, kXferSkip | kXferCancelAll);
    // Once the disk takes it, the same log goes.
    ScriptedWindow again;
    again.folderAnswer = out_.string() + "/";
    again.deleteLogs = true;
    DeviceTransfers transfers(again);
    transfers.StartDatalogRetrieval();
    if (TransferThread* t = transfers.CurrentThread()) t->Wait();
    EXPECT_EQ(EndCode(again), 6);
    EXPECT_TRUE(again.ErrorDialogs().empty());
    EXPECT_FALSE(fs::exists(MainLogs() / "a.log"));
  }
}

// The wait for the disk is the price of deleting the log; a retrieval that keeps its logs does not
// pay it (the log stays for another retrieval, whatever becomes of the text).
TEST_F(RetrievalTest, OnlyATextWhoseLogIsToBeDeletedIsWaitedForOnTheDisk) {
  const auto a = Log(4), b = Log(6);
  for (const bool deleteLogs : {false, true}) {
    PutLog(MainLogs() / "a.log", a);
    PutLog(CardLogs() / "b.log", b);
    for (const auto& e : fs::directory_iterator(out_)) fs::remove(e.path());
    window_.deleteLogs = deleteLogs;
    g_textFlushes = 0;
    g_watched.Watch(out_, {MainLogs() / "a.log", CardLogs() / "b.log"}, false);
    EXPECT_EQ(RunDatalogs(), 6);
    const std::vector<int> folderFlushes = g_watched.Flushes();
    g_watched.Stop();
    EXPECT_EQ(g_textFlushes.load(), deleteLogs ? 2 : 0) << deleteLogs;
    // Each text's name goes to the disk after its data and before its log is deleted: both logs
    // are there at the first text's flush, the second at the second's.
    EXPECT_EQ(folderFlushes, deleteLogs ? (std::vector<int>{2, 1}) : std::vector<int>()) << deleteLogs;
    EXPECT_EQ(ReadText(out_ / "a.xls"), ExpectedText(a));
    EXPECT_EQ(ReadText(out_ / "b.xls"), ExpectedText(b));
    EXPECT_EQ(fs::exists(MainLogs() / "a.log"), !deleteLogs);
    EXPECT_EQ(fs::exists(CardLogs() / "b.log"), !deleteLogs);
    EXPECT_TRUE(window_.ErrorDialogs().empty());
  }
}

TEST_F(RetrievalTest, ATrailingPartialRowStopsWithTheRowErrorAndKeepsTheWholeRows) {
  const auto whole = Log(4);
  PutLog(MainLogs() / "cut.log", Log(4, {9, 9, 9}));
  EXPECT_EQ(RunDatalogs(), 6);
  auto dialogs = window_.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const std::string temp = dialogs[0].text.substr(0, dialogs[0].text.find("\r\n"));
  EXPECT_EQ(temp.rfind("Error while reading local temporary file: " + (root_.parent_path() / "tmp" / "OV3").string(), 0),
            0u);
  // Without the delete flag no "NOT be deleted" text.
  EXPECT_EQ(dialogs[0].text.substr(temp.size()),
            "\r\nwhile processing file: cut.log\r\nNormal Error: 822083589\r\n\r\nThis file will be skipped.");
  EXPECT_EQ(dialogs[0].mask, 5);
  EXPECT_EQ(ReadText(out_ / "cut.xls"), ExpectedText(whole));
  EXPECT_TRUE(fs::exists(MainLogs() / "cut.log"));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RetrievalTest, ALogWithoutAWholeRowGivesTheHeaderAndColumnLine) {
  const auto empty = Log(0);
  PutLog(CardLogs() / "empty.log", empty);
  window_.deleteLogs = true;
  EXPECT_EQ(RunDatalogs(), 6);
  EXPECT_TRUE(window_.ErrorDialogs().empty());
  const std::string text = ReadText(out_ / "empty.xls");
  EXPECT_EQ(text, ExpectedText(empty));
  EXPECT_NE(text.find("**DATA**"), std::string::npos);
  EXPECT_FALSE(fs::exists(CardLogs() / "empty.log"));
}

TEST_F(RetrievalTest, AnUnreadableHeaderIsAReadFailureNotAWholeText) {
  testlog::Layout layout;
  auto bytes = testlog::Build(testlog::HandheldSpec(3, true, 2), &layout);
  // A column count far beyond the file.
  testlog::PutU32(bytes, layout.columnCountAt, 0x7fffffff);
  PutLog(MainLogs() / "broken.log", bytes);
  window_.deleteLogs = true;
  EXPECT_EQ(RunDatalogs(), 6);
  auto dialogs = window_.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].text.find("Normal Error: 822083587"), std::string::npos);
  EXPECT_TRUE(fs::exists(MainLogs() / "broken.log"));
}

TEST_F(RetrievalTest, EscOnADialogWithoutRetryEndsTheJob) {
  PutLog(MainLogs() / "a.log", Log(2, {1}));
  PutLog(MainLogs() / "b.log", Log(2));
  window_.errorAnswers = {kXferRetry};
  EXPECT_EQ(RunDatalogs(), 7);
  EXPECT_EQ(window_.ErrorDialogs().size(), 1u);
  EXPECT_FALSE(fs::exists(out_ / "b.xls"));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RetrievalTest, ALogGoneBeforeItsTurnOffersRetryAndCancelAll) {
  PutLog(MainLogs() / "a.log", Log(2));
  PutLog(MainLogs() / "b.log", Log(2));
  // Listed, then removed while the folder is chosen.
  struct RemovingWindow : ScriptedWindow {
    fs::path gone;
    std::optional<std::string> ChooseFolder(const std::string& start) override {
      fs::remove(gone);
      return ScriptedWindow::ChooseFolder(start);
    }
  } w;
  w.gone = MainLogs() / "a.log";
  w.folderAnswer = out_.string() + "/";
  w.errorAnswers = {kXferRetry, kXferCancelAll};
  DeviceTransfers transfers(w);
  transfers.StartDatalogRetrieval();
  ASSERT_TRUE(transfers.CurrentThread());
  transfers.CurrentThread()->Wait();
  EXPECT_EQ(EndCode(w), 7);
  auto dialogs = w.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].text, "Unable to access Orvalis device file: a.log");
  EXPECT_EQ(dialogs[1].mask, 7);
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_FALSE(device::ProcessDevice()->IsConnected());
}

TEST_F(RetrievalTest, CancelEndsWithoutADialogAndRemovesTheTemporaryCopy) {
  PutLog(MainLogs() / "a.log", Log(50));
  Describe("[faults]\nblock_read_at=1\n");
  DeviceTransfers transfers(window_);
  transfers.StartDatalogRetrieval();
  ASSERT_TRUE(transfers.CurrentThread());
  // The worker made its copy and now waits on the device's first read.
  WaitUntil([&] { return window_.CountCode(kProgressFileCount) > 0; });
  ASSERT_EQ(window_.CountCode(kProgressFileCount), 1);
  window_.cancelled = true;
  transfers.CancelTransfer();
  transfers.CurrentThread()->Wait();
  EXPECT_EQ(EndCode(), 7);
  EXPECT_TRUE(window_.ErrorDialogs().empty());
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(OutFiles().empty());
  EXPECT_TRUE(fs::exists(MainLogs() / "a.log"));
}

TEST_F(RetrievalTest, ACopyThatFailsShowsTheLastErrorAndSkips) {
  PutLog(MainLogs() / "a.log", Log(2));
  Describe("[faults]\nfail_read_at=1\n");
  window_.deleteLogs = true;
  EXPECT_EQ(RunDatalogs(), 6);
  auto dialogs = window_.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text,
            "Error while reading file: a.log\r\nCE Error: 30\r\n\r\nThis file will be skipped.\r\n\r\nThe file on "
            "Orvalis unit will NOT be deleted.");
  EXPECT_EQ(dialogs[0].mask, 5);
  EXPECT_TRUE(fs::exists(MainLogs() / "a.log"));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RetrievalTest, CommandsEndingBeforeTheWorkerPostTheCancelledCode) {
  struct Case {
    int select;
    std::vector<int> logs;
    bool folder;
    std::string box;
  } cases[] = {
      {2, {}, true, ""},
      {-1, {}, true, "Unable to create file dialog.\r\nCancelling operation."},
      {1, {}, false, ""},
  };
  PutLog(MainLogs() / "a.log", Log(1));
  for (const Case& c : cases) {
    ScriptedWindow w;
    w.selectAnswer = c.select;
    if (c.folder) w.folderAnswer = out_.string() + "/";
    DeviceTransfers transfers(w);
    transfers.StartDatalogRetrieval();
    EXPECT_EQ(transfers.CurrentThread(), nullptr);
    EXPECT_EQ(w.CountCode(kProgressCancelled), 1);
    if (c.box.empty()) {
      EXPECT_TRUE(w.boxes.empty());
    } else {
      ASSERT_EQ(w.boxes.size(), 1u);
      EXPECT_EQ(w.boxes[0].text, c.box);
      EXPECT_EQ(w.boxes[0].caption, "Orvalis");
    }
  }
  EXPECT_FALSE(device::ProcessDevice()->IsConnected());
}

// ---------------------------------------------------------------------------------------------
// Histories and lists

class HistoryRetrievalTest : public RetrievalTest {
 protected:
  // Runs the command of `kind` to its end; the end code.
  int Run(int kind) { return Run(kind, window_); }
  int Run(int kind, ScriptedWindow& w) {
    DeviceTransfers transfers(w);
    transfers.PrepareRetrieval(kind);
    threadStarted_ = transfers.CurrentThread() != nullptr;
    if (TransferThread* t = transfers.CurrentThread()) t->Wait();
    return EndCode(w);
  }
  bool threadStarted_ = false;
  fs::path ResultsFile() const { return root_ / "Storage Card" / "Orvalis" / "Test Results" / "Test Results.hst"; }
};

TEST_F(HistoryRetrievalTest, TheChosenNameGetsItsKindsExtension) {
  Put(ResultsFile(), "results\n");
  Put(root_ / "Storage Card" / "Orvalis" / "Cal Checks" / "Cal Check Results.hst", "checks\n");
  Put(root_ / "Storage Card" / "Orvalis" / "userfile.usr", "users");
  Put(root_ / "Storage Card" / "Orvalis" / "SystemList.stm", "systems");
  struct Case {
    int kind;
    std::string chosen, written, contents;
  } cases[] = {
      {0, "results", "results.xls", "results\n"},   {0, "results.txt", "results.txt", "results\n"},
      {1, "a.xlsx", "a.xlsx.xls", "checks\n"},      {1, "ab", "ab.xls", "checks\n"},
      {2, "users.USR", "users.USR", "users"},       {2, "users", "users.usr", "users"},
      {3, "systems.stm.bak", "systems.stm.bak.stm", "systems"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    window_.answers = {{(out_ / c.chosen).string()}};
    window_.boxAnswers = {kAnswerNo};  // keep the device file
    EXPECT_EQ(Run(c.kind), 6);
    EXPECT_EQ(ReadText(out_ / c.written), c.contents);
    EXPECT_EQ(window_.saveDialogs.back().title, "Name your file:");
  }
  EXPECT_EQ(window_.saveDialogs[0].filter, "Spreadsheet Files|*.xls|All Files|*.*||");
  EXPECT_EQ(window_.saveDialogs[4].filter, "User List Files|*.usr||");
  EXPECT_EQ(window_.saveDialogs[6].filter, "System List Files|*.stm||");
  EXPECT_EQ(LastDataDir().Get(), out_.string() + "/");
  EXPECT_EQ(LastCfgDir().Get(), out_.string() + "/");
  EXPECT_TRUE(fs::exists(ResultsFile()));
}

TEST_F(HistoryRetrievalTest, AFileOfTwoPiecesIsReadInThreeReadsAndCopiedWhole) {
  std::string data(40000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 300);
  Put(ResultsFile(), data);
  // A fourth read would fail.
  Describe("[faults]\nfail_read_at=4\n");
  window_.answers = {{(out_ / "r.xls").string()}};
  window_.boxAnswers = {kAnswerYes};
  EXPECT_EQ(Run(0), 6);
  EXPECT_EQ(ReadText(out_ / "r.xls"), data);
  EXPECT_FALSE(fs::exists(ResultsFile()));  // deleted after the whole copy
  std::vector<int64_t> done;
  for (const auto& e : window_.Events())
    if (e.code == kProgressReceiving && e.progress) done.push_back(e.progress->bytesDone);
  EXPECT_EQ(done, (std::vector<int64_t>{0, 20000, 40000, 40000, 40000}));
  EXPECT_EQ(window_.CountCode(kProgressFileCount), 1);
}

TEST_F(HistoryRetrievalTest, AnEmptyDeviceFileCopiesAsAnEmptyFile) {
  Put(ResultsFile(), "");
  window_.answers = {{(out_ / "r.xls").string()}};
  window_.boxAnswers = {kAnswerNo};
  EXPECT_EQ(Run(0), 6);
  EXPECT_TRUE(fs::exists(out_ / "r.xls"));
  EXPECT_EQ(fs::file_size(out_ / "r.xls"), 0u);
}

TEST_F(HistoryRetrievalTest, AFaultInTheCopyRemovesTheHostFileAndKeepsTheDeviceFile) {
  Put(ResultsFile(), std::string(50000, 'r'));
  Describe("[faults]\nfail_read_at=2\n");
  window_.answers = {{(out_ / "r.xls").string()}};
  window_.boxAnswers = {kAnswerYes};
  EXPECT_EQ(Run(0), 7);
  EXPECT_FALSE(fs::exists(out_ / "r.xls"));
  EXPECT_TRUE(fs::exists(ResultsFile()));
  auto messages = window_.WorkerMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "Error while reading file: Test Results.hst\r\nCE Error: 30\r\n\r\nThis file will be skipped.\r\n\r\nThe "
            "file on Orvalis unit will NOT be deleted.");
  EXPECT_EQ(messages[0].caption, "Orvalis");
}

// A history is deleted from the device only once its copy is on the disk in full, name included;
// when the copy's folder cannot be flushed, the copy is whole but may not survive a power loss,
// and the history stays.
TEST_F(HistoryRetrievalTest, AHistoryIsDeletedOnlyOnceItsCopysNameIsOnTheDisk) {
  const std::string history(50000, 'h');
  for (const bool failFolder : {false, true}) {
    SCOPED_TRACE(failFolder ? "the folder flush fails" : "the disk takes it");
    const fs::path copy = out_ / (failFolder ? "failed.xls" : "kept.xls");
    Put(ResultsFile(), history);
    ScriptedWindow window;
    window.answers = {{copy.string()}};
    window.boxAnswers = {kAnswerYes};  // delete the device's history
    g_watched.Watch(out_, {ResultsFile()}, failFolder);
    const int code = Run(0, window);
    const std::vector<int> flushes = g_watched.Flushes();
    g_watched.Stop();
    // The history was still there when the copy's name went to the disk.
    ASSERT_FALSE(flushes.empty());
    EXPECT_EQ(flushes.front(), 1);
    EXPECT_TRUE(ReadText(copy) == history);
    if (failFolder) {
      EXPECT_EQ(code, 7);
      EXPECT_TRUE(ReadText(ResultsFile()) == history);
      auto messages = window.WorkerMessages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text.rfind("Error while writing file: " + copy.string() +
                                            "\r\nduring processing of file: Test Results.hst\r\n",
                                        0),
                0u)
          << messages[0].text;
      EXPECT_TRUE(messages[0].text.ends_with(
          "\r\n\r\nThis file will be skipped.\r\n\r\nThe file on Orvalis unit will NOT be deleted."))
          << messages[0].text;
    } else {
      EXPECT_EQ(code, 6);
      EXPECT_FALSE(fs::exists(ResultsFile()));
      EXPECT_TRUE(window.WorkerMessages().empty());
    }
  }
}

TEST_F(HistoryRetrievalTest, AFailedOrCancelledRetrievalLeavesTheFileItWasToReplace) {
  const std::string lastMonth = "Date\tTime\r\n02/01/2024\t10:00\r\n";
  const fs::path history = out_ / "history.xls";
  Put(ResultsFile(), std::string(50000, 'r'));
  // A read that fails in the middle of the copy, with Yes to replacing the file and to deleting.
  Put(history, lastMonth);
  Describe("[faults]\nfail_read_at=2\n");
  window_.answers = {{history.string()}};
  window_.boxAnswers = {kAnswerYes, kAnswerYes};
  EXPECT_EQ(Run(0), 7);
  EXPECT_EQ(ReadText(history), lastMonth);
  EXPECT_TRUE(fs::exists(ResultsFile()));
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"history.xls"});

  // Cancel Transfer while the copy waits on the device.
  Describe("[faults]\nblock_read_at=2\n");
  ScriptedWindow w;
  w.answers = {{history.string()}};
  w.boxAnswers = {kAnswerYes, kAnswerNo};
  DeviceTransfers transfers(w);
  transfers.PrepareRetrieval(0);
  ASSERT_TRUE(transfers.CurrentThread());
  WaitUntil([&] { return w.CountCode(kProgressReceiving) >= 2; }, 10000);
  ASSERT_GE(w.CountCode(kProgressReceiving), 2);
  w.cancelled = true;
  transfers.CancelTransfer();
  transfers.CurrentThread()->Wait();
  EXPECT_EQ(EndCode(w), 7);
  EXPECT_EQ(ReadText(history), lastMonth);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"history.xls"});
}

// The history replaced on the device while the host file's Retry box waits (the copy reads the
// file it opened before): "Delete results" deletes only the history copied, else it stays and the
// status says so.
TEST_F(HistoryRetrievalTest, ADeleteAfterRetryDeletesOnlyTheHistoryThatWasCopied) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "unchanged");
    fs::remove_all(out_);
    fs::create_directories(out_);
    Put(ResultsFile(), "copied history\r\n");
    fs::last_write_time(ResultsFile(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const fs::path copy = out_ / "later" / "r.xls";
    ScriptedWindow w;
    w.answers = {{copy.string()}};
    w.boxAnswers = {kAnswerYes};  // delete the device's history
    w.errorAnswers = {kXferRetry};
    w.onErrorDialog = [&] {
      fs::create_directories(copy.parent_path());
      if (!replaced) return;
      Put(ResultsFile().parent_path() / "new.tmp", "the next history\r\n");
      fs::rename(ResultsFile().parent_path() / "new.tmp", ResultsFile());
    };
    EXPECT_EQ(Run(0, w), 6);
    ASSERT_EQ(w.ErrorDialogs().size(), 1u);
    EXPECT_EQ(ReadText(copy), "copied history\r\n");
    std::string status = "Transfer complete.\r\nWritten to " + copy.string();
    if (replaced)
      status += "\r\nTest Results.hst was not deleted from the Orvalis unit: the file there is no longer the one copied.";
    EXPECT_EQ(w.Events().back().outcome, status);
    if (replaced) {
      EXPECT_EQ(ReadText(ResultsFile()), "the next history\r\n");
    } else {
      EXPECT_FALSE(fs::exists(ResultsFile()));
    }
  }
}

// The storage card changes while the save dialog shows: the history copied (and deleted) is the one
// the command found, on its card, whichever card comes first now; when that card is out, the device
// file cannot be reached (Skip), nothing of another card is copied or deleted, and the status line
// says only that the transfer was cancelled.
TEST_F(HistoryRetrievalTest, ACardChangedDuringTheSaveDialogIsNotTakenForTheOneFound) {
  const fs::path otherCard = root_ / "SD Card";
  const fs::path otherHistory = otherCard / "Orvalis" / "Test Results" / "Test Results.hst";
  struct CardChangingWindow : ScriptedWindow {
    std::function<void()> change;
    std::string AskSaveFile(const FileDialogRequest& request) override {
      change();
      return ScriptedWindow::AskSaveFile(request);
    }
  };
  const struct {
    const char* what;
    const char* cards;
    bool otherIn;  // the other card is in from the start
    std::function<void()> change;
    int end;
    const char* copied;  // nothing: no copy
  } cases[] = {
      {"a card put in that comes first", "[cards]\ncard1=SD Card\ncard2=Storage Card\n", false,
       [&] { Put(otherHistory, "the other card's history\r\n"); }, 6, "this card's history\r\n"},
      {"the card pulled", "[cards]\ncard1=Storage Card\ncard2=SD Card\n", true,
       [&] { fs::rename(root_ / "Storage Card", root_.parent_path() / "pulled"); }, 7, nullptr},
  };
  const fs::path copy = out_ / "r.xls";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(otherCard);
    fs::remove_all(root_.parent_path() / "pulled");
    fs::create_directories(root_ / "Storage Card");
    Describe(c.cards);
    Put(ResultsFile(), "this card's history\r\n");
    if (c.otherIn) Put(otherHistory, "the other card's history\r\n");
    fs::remove(copy);
    CardChangingWindow w;
    w.change = c.change;
    w.answers = {{copy.string()}};
    w.boxAnswers = {kAnswerYes};  // delete the device's history
    w.errorAnswers = {kXferSkip};
    EXPECT_EQ(Run(0, w), c.end);
    EXPECT_EQ(w.Events().back().outcome, c.copied != nullptr ? "Transfer complete.\r\nWritten to " + copy.string() : "");
    if (c.copied != nullptr) {
      EXPECT_EQ(ReadText(copy), c.copied);
      EXPECT_TRUE(w.ErrorDialogs().empty());
      EXPECT_FALSE(fs::exists(ResultsFile()));
    } else {
      EXPECT_FALSE(fs::exists(copy));
      const auto dialogs = w.ErrorDialogs();
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].text, "Unable to access Orvalis device file: Test Results.hst");
    }
    EXPECT_EQ(ReadText(otherHistory), "the other card's history\r\n");
  }
}

// Another program saves a file under the chosen name after the user's answer about that name: while
// "Delete results from Orvalis device?" shows, or while the device file's Retry dialog waits. The copy
// replaces it only when the user agrees again; kept, the device's history stays as well, although
// its deletion was asked for.
TEST_F(HistoryRetrievalTest, AFileSavedUnderTheChosenNameMeanwhileIsReplacedOnlyWhenAgreedAgain) {
  enum class When { DeleteQuestion, DeviceFileRetry };
  struct HookedWindow : ScriptedWindow {
    std::function<void(const std::string&)> onBox;
    int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override {
      if (onBox) onBox(text);
      return ScriptedWindow::ShowMessage(text, caption, style);
    }
  };
  const struct {
    const char* what;
    bool existed;  // a file had the name when it was chosen (and Yes replaces it)
    When when;
    int againAnswer;
  } cases[] = {
      {"a new name, saved during the delete question, kept", false, When::DeleteQuestion, kAnswerNo},
      {"a new name, saved during the delete question, replaced", false, When::DeleteQuestion, kAnswerYes},
      {"a new name, saved during the device file's Retry, kept", false, When::DeviceFileRetry, kAnswerNo},
      {"a new name, saved during the device file's Retry, replaced", false, When::DeviceFileRetry, kAnswerYes},
      {"the file agreed to, saved anew during the delete question, kept", true, When::DeleteQuestion, kAnswerNo},
      // What the window answers when the question is ended from outside (Cancel Transfer, Exit).
      {"a new name, the question again ended from outside, kept", false, When::DeleteQuestion, kAnswerCancel},
  };
  const fs::path copy = out_ / "history.xls";
  const std::string question = "The file '" + copy.string() + "' already exists.\r\n\r\nDo you want to overwrite it?";
  auto saveTheirs = [&] {
    Put(out_ / "theirs.tmp", "their sheet\r\n");
    fs::rename(out_ / "theirs.tmp", copy);
  };
  const fs::path aside = root_ / "history aside";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    if (c.existed) Put(copy, "last month\r\n");
    Put(ResultsFile(), "device history\r\n");
    HookedWindow w;
    w.answers = {{copy.string()}};
    w.boxAnswers = c.existed ? std::deque<int>{kAnswerYes, kAnswerYes} : std::deque<int>{kAnswerYes};  // delete it
    w.onBox = [&](const std::string& text) {
      if (text != "Delete results from Orvalis device?") return;
      if (c.when == When::DeleteQuestion) return saveTheirs();
      fs::rename(ResultsFile(), aside);  // out of reach until the Retry
    };
    w.errorAnswers = {kXferRetry};
    w.onErrorDialog = [&] {
      saveTheirs();
      fs::rename(aside, ResultsFile());
    };
    w.workerAnswers = {c.againAnswer};
    const bool replaced = c.againAnswer == kAnswerYes;
    EXPECT_EQ(Run(0, w), replaced ? 6 : 7);
    EXPECT_EQ(w.ErrorDialogs().size(), c.when == When::DeviceFileRetry ? 1u : 0u);
    const auto asked = w.WorkerMessages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, question);
    EXPECT_EQ(asked[0].caption, "Orvalis");
    EXPECT_EQ(ReadText(copy), replaced ? "device history\r\n" : "their sheet\r\n");
    EXPECT_EQ(fs::exists(ResultsFile()), !replaced);
    EXPECT_EQ(w.Events().back().outcome,
              replaced ? "Transfer complete.\r\nWritten to " + copy.string()
                       : "Transfer cancelled.\r\nThe file '" + copy.string() +
                             "' was kept.\r\nTest Results.hst was not deleted from the Orvalis unit.");
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"history.xls"}) << "no temporary left";
  }
}

TEST_F(HistoryRetrievalTest, AnswersThatEndBeforeTheThread) {
  Put(ResultsFile(), "results");
  Put(out_ / "exists.xls", "old");
  struct Case {
    std::string chosen;
    std::deque<int> boxes;
    std::string lastBox;
  } cases[] = {
      {"new.xls", {kAnswerCancel}, "Delete results from Orvalis device?"},
      {"exists.xls", {kAnswerNo}, "The file '" + (out_ / "exists.xls").string() +
                                      "' already exists.\r\n\r\nDo you want to overwrite it?"},
      {"", {}, ""},  // the save dialog cancelled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    ScriptedWindow w;
    w.answers = {c.chosen.empty() ? std::vector<std::string>{} : std::vector<std::string>{(out_ / c.chosen).string()}};
    w.boxAnswers = c.boxes;
    EXPECT_EQ(Run(0, w), 7);
    EXPECT_FALSE(threadStarted_);
    if (c.lastBox.empty()) {
      EXPECT_TRUE(w.boxes.empty());
    } else {
      ASSERT_FALSE(w.boxes.empty());
      EXPECT_EQ(w.boxes.back().text, c.lastBox);
    }
    EXPECT_FALSE(device::ProcessDevice()->IsConnected());
  }
  EXPECT_EQ(ReadText(out_ / "exists.xls"), "old");
  EXPECT_FALSE(fs::exists(out_ / "new.xls"));
}

TEST_F(HistoryRetrievalTest, ADeviceWithoutDataRootSaysSo) {
  Describe("[system]\nmajor=2\n");
  EXPECT_EQ(Run(2), -1);
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].text, "No storage card is present.");
  EXPECT_EQ(window_.boxes[0].caption, "Orvalis");
  auto events = window_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().code, kProgressFailed);
  EXPECT_EQ(events.back().value, kProgressNoDataRoot);
  EXPECT_TRUE(events.back().sent);
  EXPECT_FALSE(threadStarted_);
}

TEST_F(HistoryRetrievalTest, AMissingDeviceFileGivesItsKindsMessage) {
  EXPECT_EQ(Run(3), 7);
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].text, "No system list file is present on Orvalis device.");
  EXPECT_TRUE(window_.saveDialogs.empty());
}

TEST_F(HistoryRetrievalTest, TheUserListIsFoundWhateverTheCaseTheHandheldWroteItIn) {
  Put(root_ / "Storage Card" / "Orvalis" / "userfile.usr", "users");
  window_.answers = {{(out_ / "u").string()}};
  EXPECT_EQ(Run(2), 6);
  EXPECT_EQ(ReadText(out_ / "u.usr"), "users");
  EXPECT_TRUE(fs::exists(root_ / "Storage Card" / "Orvalis" / "userfile.usr"));
}

TEST_F(HistoryRetrievalTest, AnUnopenableHostFileOffersSkipAndRetryOnly) {
  Put(ResultsFile(), "results");
  window_.answers = {{(out_ / "no-folder" / "r.xls").string()}};
  window_.boxAnswers = {kAnswerNo};
  window_.errorAnswers = {kXferRetry, kXferSkip};
  EXPECT_EQ(Run(0), 7);
  auto dialogs = window_.ErrorDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].text, "Unable to open host file: " + (out_ / "no-folder" / "r.xls").string() +
                                 "\r\nwhile transferring file: Test Results.hst");
  EXPECT_EQ(dialogs[0].mask, 3);
  EXPECT_TRUE(fs::exists(ResultsFile()));
}

}  // namespace

}  // namespace retrievals_test
