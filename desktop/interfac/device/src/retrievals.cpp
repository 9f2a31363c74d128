// The Retrieve commands of the device link: datalogs, which become text files, and the two
// histories and two lists, which are copied byte for byte. The first half of each runs on the
// window's thread (connect, choose, confirm), the second on the transfer thread.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "device/remote_device.h"
#include "device_file.h"
#include "interfac/datalog_text.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"
#include "interfac/file_list.h"
#include "interfac/strings.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace interfac_strings;

namespace {

constexpr int kProgressTransferComplete = 6;  // the retrievals' end code, "Transfer complete."
constexpr const char* kNoStorageCard = "No storage card is present.";
constexpr const char* kNoLogsSelected = "No data logs have been selected.";
constexpr const char* kDeleteResults = "Delete results from Orvalis device?";
constexpr const char* kNotDeletedFile = "\r\n\r\nThe file on Orvalis unit will NOT be deleted.";
constexpr const char* kNotDeletedCopy = "\r\n\r\nThe copy on Orvalis unit will NOT be deleted.";
constexpr const char* kNotDeletedIfSkipped = "\r\n\r\nIf the file is skipped, the copy on Orvalis unit will NOT be deleted.";
constexpr const char* kWillBeSkipped = "\r\n\r\nThis file will be skipped.";

struct HistoryKind {
  const char16_t* deviceFile;  // below the data root
  const char* shownName;
  const char* filter;
  bool dataFolder;        // the last data folder, else the last configuration folder
  const char* extension;  // completed when missing
  int notFoundId;
};
constexpr const char* kSpreadsheetFilter = "Spreadsheet Files|*.xls|All Files|*.*||";
constexpr HistoryKind kHistoryKinds[] = {
    {u"\\Orvalis\\Test Results\\Test Results.hst", "Test Results.hst", kSpreadsheetFilter, true, ".xls", kNoTestResults},
    {u"\\Orvalis\\Cal Checks\\Cal Check Results.hst", "Cal Check Results.hst", kSpreadsheetFilter, true, ".xls",
     kNoCalCheckResults},
    {u"\\Orvalis\\UserFile.usr", "UserFile.usr", "User List Files|*.usr||", false, ".usr", kNoUserList},
    {u"\\Orvalis\\SystemList.stm", "SystemList.stm", "System List Files|*.stm||", false, ".stm", kNoSystemList},
};

// 8-bit text (Latin-1) as the UTF-8 that host paths and the window's texts use.
std::string Latin1ToUtf8(const std::string& narrow) {
  std::u16string wide(narrow.size(), u'\0');
  for (size_t i = 0; i < narrow.size(); ++i) wide[i] = char16_t(uint8_t(narrow[i]));
  return platform::ToUtf8(wide);
}

// Where a datalog retrieval put its texts, for the status line.
std::string WrittenText(int files, const std::string& folder) {
  if (files == 0) return "No file written.";
  return platform::FormatC("%d %s written to ", files, files == 1 ? "file" : "files") + folder;
}

// What the status line says of a file "Delete After Successful Transfer" left on the device.
std::string NotDeletedText(const std::string& shown, CopiedFileDeletion why) {
  if (why == CopiedFileDeletion::NotTheFileCopied)
    return shown + " was not deleted from the Orvalis unit: the file there is no longer the one copied.";
  std::string last;
  DescribeLastError(&last, nullptr);
  return shown + " could not be deleted from the Orvalis unit." + (last.empty() ? "" : " " + last);
}

// The end of "Delete After Successful Transfer" for the file copied from `path`: nothing when it
// went, else what the status line says of it.
std::string DeleteCopied(const std::u16string& path, const std::optional<DeviceFileStamp>& copied,
                         const std::string& shown) {
  platform::SetLastError(0);
  const CopiedFileDeletion done = DeleteCopiedDeviceFile(path, copied);
  return done == CopiedFileDeletion::Deleted ? std::string() : NotDeletedText(shown, done);
}

// The question before a copy replaces a host file, asked again when another program saved one under
// the chosen name after the first answer.
std::string OverwriteQuestion(const std::string& path) {
  return "The file '" + path + "' already exists.\r\n\r\nDo you want to overwrite it?";
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         platform::EqualsNoCase(std::string_view(text).substr(text.size() - end.size()), end);
}

}  // namespace

// A transfer thread that runs one body: the retrievals' workers.
class RetrievalThread : public TransferThread {
 public:
  ~RetrievalThread() override {
    Cancel();
    Wait();
  }
  bool Start(TransferWindow& window, std::function<void(RetrievalThread&)> body) {
    try {
      thread_ = std::thread([this, &window, b = std::move(body)] {
        // No exception leaves the worker: anything unforeseen ends the transfer as a failure.
        try {
          b(*this);
        } catch (...) {
          if (!finished_) End(&window, kProgressFailed, platform::kErrNotEnoughMemory);
        }
      });
    } catch (...) {
      return false;
    }
    return true;
  }
  void Cancel() override {
    if (!finished_) CloseDeviceConnection();
  }
  void Wait() override {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  bool Finished() const override { return finished_.load(); }

  // The connection is closed before the window hears the end, so that an operation the window
  // starts on that news keeps its new connection. `outcome`: what the transfer did, for the status
  // line (see TransferWindow::PostTransferEnd).
  void End(TransferWindow* window, int code, int64_t value, const std::string& outcome = std::string()) {
    CloseDeviceConnection();
    finished_ = true;
    if (window) window->PostTransferEnd(code, value, outcome);
  }

 private:
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

namespace {

// The temporary copy of one log: removed on every way out, once the reader has let go of it.
struct TemporaryCopy {
  std::string path;
  TemporaryCopy() = default;
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  ~TemporaryCopy() {
    if (!path.empty()) platform::DeleteFile(path);
  }
};

// How a copy from the device ended. After a failure the platform's last error says why.
enum class CopyEnd { Whole, ReadFailed, WriteFailed };

// Copies the device file open at `handle` into `out`, a piece at a time. `report` hears the bytes
// copied so far before the first piece, after each piece and once more at the end (the window's
// progress). A short piece is the end of the file.
CopyEnd CopyFromDevice(device::RemoteDevice& device, uint32_t handle, platform::File& out,
                       const std::function<void(int64_t)>& report) {
  report(0);
  std::vector<uint8_t> piece(kTransferPieceBytes);
  int64_t copied = 0;
  for (;;) {
    platform::SetLastError(0);
    uint32_t got = 0;
    if (!device.ReadFile(handle, piece.data(), uint32_t(piece.size()), &got)) return CopyEnd::ReadFailed;
    if (got > 0) {
      if (uint32_t e = out.Write(piece.data(), got)) {
        platform::SetLastError(e);
        return CopyEnd::WriteFailed;
      }
    }
    copied += got;
    report(copied);
    if (got != kTransferPieceBytes) break;
  }
  report(copied);
  return CopyEnd::Whole;
}

// The first lines of a failed copy's message: the device file that could not be read, or the host
// file (`hostFile`: its kind and path) that could not be written; then `why`.
std::string CopyFailureText(bool reading, const std::string& hostFile, const std::string& shown, const std::string& why) {
  const std::string what = reading ? "Error while reading file: " + shown
                                   : "Error while writing " + hostFile + "\r\nduring processing of file: " + shown;
  return what + "\r\n" + why;
}

// ---------------------------------------------------------------------------------------------
// The datalogs' worker

class DatalogRetrieval {
 public:
  DatalogRetrieval(TransferWindow& window, std::unique_ptr<CFileList> files, bool deleteAfter, std::string folder)
      : window_(window), files_(std::move(files)), deleteAfter_(deleteAfter), folder_(std::move(folder)) {}

  void Run(RetrievalThread& thread);

 private:
  enum class Outcome { Done, Skip, End };
  // What a step of one file ends with: nothing when the file goes on to the next step.
  using Ended = std::optional<Outcome>;
  // The log read from the device and its text as far as they have come.
  struct LogInHand {
    CWceDatalogFile reader;
    std::vector<char> storedName, storedComment;
    COV3DataLogHeader header;
  };

  // One log, step by step: open it on the device, copy it to a temporary file, read the copy as a
  // datalog, make its text in the chosen folder, convert, and delete the log when asked to.
  Outcome RetrieveOne(const CFileItem& item, int fileNumber);
  Ended OpenDeviceLog(DeviceFileGuard& in);
  Ended MakeTemporaryCopy(TemporaryCopy& copy, platform::File& tempFile);
  Ended CopyLog(DeviceFileGuard& in, platform::File& tempFile, const std::string& temp);
  Ended ReadCopiedLog(LogInHand& log, const std::string& temp);
  Ended CreateText(platform::File& text, std::string& destination);
  Outcome ConvertToText(LogInHand& log, platform::File& text, const std::string& destination,
                        const std::string& temp, const std::optional<DeviceFileStamp>& copied);

  // At an error: after Cancel Transfer the end without a dialog, else the dialog's answer.
  int AskAtError(const std::string& text, int mask) {
    if (window_.TransferCancelled()) return kXferCancelAll;
    return window_.ShowTransferError(text, mask);
  }
  // The answer of a dialog with Retry: nothing (try again), or the way out.
  static Ended UnlessRetry(int answer) {
    if (answer == kXferRetry) return std::nullopt;
    return answer == kXferSkip ? Outcome::Skip : Outcome::End;
  }
  // A dialog without Retry: Skip goes on with the next file, any other answer ends the job.
  static Outcome SkipOrEnd(int answer) { return answer == kXferSkip ? Outcome::Skip : Outcome::End; }
  // What the dialogs add when the log was to be deleted: it stays.
  std::string NotDeletedFile() const { return deleteAfter_ ? kNotDeletedFile : ""; }
  std::string NotDeletedCopy() const { return deleteAfter_ ? kNotDeletedCopy : ""; }
  std::string NotDeletedIfSkipped() const { return deleteAfter_ ? kNotDeletedIfSkipped : ""; }
  void Report(int64_t bytesDone);

  TransferWindow& window_;
  std::unique_ptr<CFileList> files_;
  const bool deleteAfter_;
  const std::string folder_;
  std::string temp_;  // the temporary folder, ending in a separator
  std::shared_ptr<device::RemoteDevice> device_ = device::ProcessDevice();
  int64_t jobBytes_ = 0;
  int64_t jobDone_ = 0;
  int fileCount_ = 0;
  int written_ = 0;  // texts completed in the folder
  std::vector<std::string> notDeleted_;  // what the status says of logs the delete flag left
  // The file being retrieved.
  std::u16string devicePath_;
  std::string name8_;  // its name as 8-bit text
  std::string shown_;
  int64_t fileSize_ = 0;
  int fileNumber_ = 0;
};

void DatalogRetrieval::Report(int64_t bytesDone) {
  auto p = std::make_unique<TransferProgress>();
  p->fileName = shown_;
  p->bytesDone = bytesDone;
  p->fileSize = fileSize_;
  p->fileNumber = fileNumber_;
  p->fileCount = fileCount_;
  p->jobBytesDone = jobDone_ + bytesDone;
  p->jobBytes = jobBytes_;
  window_.PostTransferProgress(kProgressReceiving, 0, std::move(p));
}

void DatalogRetrieval::Run(RetrievalThread& thread) {
  fileCount_ = files_->GetCount();
  for (bool more = files_->First(); more; more = files_->Next())
    if (!files_->Current()->IsFolder()) jobBytes_ += 2 * int64_t(files_->Current()->Size());
  std::error_code ec;
  std::string temp = fs::temp_directory_path(ec).string();
  if (temp.empty()) temp = "/tmp";
  if (temp.back() != '/') temp += '/';
  CreateHostFolders(temp.c_str(), "");
  temp_ = temp;

  // Where the texts went, and the logs the delete flag left on the device.
  auto said = [this](const char* end) {
    std::string text = std::string(end) + "\r\n" + WrittenText(written_, folder_);
    for (const std::string& kept : notDeleted_) text += "\r\n" + kept;
    return text;
  };
  int number = 0;
  for (bool more = files_->First(); more; more = files_->Next()) {
    ++number;
    const CFileItem& item = *files_->Current();
    if (item.IsFolder()) continue;
    const Outcome outcome = RetrieveOne(item, number);
    if (outcome == Outcome::Done) ++written_;
    if (outcome == Outcome::End) {
      files_->Clear();
      // The texts completed before the end stay: the status says where.
      return thread.End(&window_, kProgressCancelled, 0,
                        written_ == 0 ? std::string() : said(InterfacString(kTransferCancelled)));
    }
  }
  files_->Clear();
  thread.End(&window_, kProgressTransferComplete, 100, said(InterfacString(kTransferComplete)));
}

DatalogRetrieval::Outcome DatalogRetrieval::RetrieveOne(const CFileItem& item, int fileNumber) {
  fileNumber_ = fileNumber;
  fileSize_ = 2 * int64_t(item.Size());
  devicePath_ = item.GetFullPath();
  name8_ = NarrowDeviceName(item.name);
  shown_ = Latin1ToUtf8(name8_);

  DeviceFileGuard in;
  if (Ended ended = OpenDeviceLog(in)) return *ended;
  // The log as it is copied: only this file is deleted afterwards. The dialogs with Retry below wait
  // with the log closed, while the handheld may replace it or give its name to another.
  const std::optional<DeviceFileStamp> copied = deleteAfter_ ? GetDeviceFileStamp(devicePath_) : std::nullopt;
  TemporaryCopy copy;
  platform::File tempFile;
  if (Ended ended = MakeTemporaryCopy(copy, tempFile)) return *ended;
  if (Ended ended = CopyLog(in, tempFile, copy.path)) return *ended;
  // The reader is declared after the copy, so it lets go of the file first.
  LogInHand log;
  if (Ended ended = ReadCopiedLog(log, copy.path)) return *ended;
  platform::File text;
  std::string destination;
  if (Ended ended = CreateText(text, destination)) return *ended;
  return ConvertToText(log, text, destination, copy.path, copied);
}

DatalogRetrieval::Ended DatalogRetrieval::OpenDeviceLog(DeviceFileGuard& in) {
  for (;;) {
    platform::SetLastError(0);
    in.handle = device_->CreateFile(devicePath_, device::kGenericRead, 0, device::kOpenExisting,
                                    platform::kFileAttributeNormal);
    if (in.IsOpen()) return std::nullopt;
    if (Ended ended = UnlessRetry(
            AskAtError("Unable to access Orvalis device file: " + shown_, kXferSkip | kXferRetry | kXferCancelAll)))
      return ended;
  }
}

// Under a name the system makes unique, in the temporary folder.
DatalogRetrieval::Ended DatalogRetrieval::MakeTemporaryCopy(TemporaryCopy& copy, platform::File& tempFile) {
  for (;;) {
    std::string name = temp_ + "OV3XXXXXX";
    uint32_t e = 0;
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      e = platform::ErrorFromErrno(errno, name.c_str());
    } else {
      ::close(fd);
      copy.path = name;
      e = tempFile.Open(name, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways, 0600);
      if (e != 0) {
        platform::DeleteFile(name);
        copy.path.clear();
      }
    }
    if (e == 0) return std::nullopt;
    platform::SetLastError(e);
    if (Ended ended = UnlessRetry(AskAtError("Unable to open temporary file: " + name + "\r\nwhile processing file: " + shown_,
                                             kXferSkip | kXferRetry | kXferCancelAll)))
      return ended;
  }
}

DatalogRetrieval::Ended DatalogRetrieval::CopyLog(DeviceFileGuard& in, platform::File& tempFile,
                                                  const std::string& temp) {
  window_.PostTransferProgress(kProgressFileCount, fileCount_);
  const std::string hostFile = "temporary file: " + temp;
  const CopyEnd copy = CopyFromDevice(*device_, in.handle, tempFile, [this](int64_t done) { Report(done); });
  if (copy != CopyEnd::Whole) {
    std::string last;
    DescribeLastError(&last, nullptr);
    in.Close();
    tempFile.Close();
    return SkipOrEnd(AskAtError(CopyFailureText(copy == CopyEnd::ReadFailed, hostFile, shown_, last) + kWillBeSkipped +
                                    NotDeletedFile(),
                                kXferSkip | kXferCancelAll));
  }
  in.Close();
  if (uint32_t e = tempFile.Close()) {
    platform::SetLastError(e);
    std::string last;
    DescribeLastError(&last, nullptr);
    return SkipOrEnd(AskAtError(CopyFailureText(false, hostFile, shown_, last) + kWillBeSkipped + NotDeletedFile(),
                                kXferSkip | kXferCancelAll));
  }
  return std::nullopt;
}

DatalogRetrieval::Ended DatalogRetrieval::ReadCopiedLog(LogInHand& log, const std::string& temp) {
  while (log.reader.OpenFile(temp.c_str(), 0) != 0) {
    if (Ended ended = UnlessRetry(AskAtError("Unable to open local temporary file: " + temp +
                                                 "\r\nwhile processing file: " + shown_ + kWillBeSkipped +
                                                 NotDeletedFile(),
                                             kXferSkip | kXferRetry | kXferCancelAll)))
      return ended;
  }
  uint32_t nameLength = 0, commentLength = 0;
  if (log.reader.GetFilenameAndCommentLengths(&nameLength, &commentLength) != 0)
    return SkipOrEnd(AskAtError("Error while reading local temporary file: " + temp + "\r\nwhile processing file: " +
                                    shown_ + kWillBeSkipped + NotDeletedCopy(),
                                kXferSkip | kXferCancelAll));
  // Both counts were checked against the file's size.
  log.storedName.assign(size_t(nameLength) + 1, '\0');
  log.storedComment.assign(size_t(commentLength) + 1, '\0');
  log.reader.GetFilenameAndComment(log.storedName.data(), nameLength + 1, log.storedComment.data(), commentLength + 1);
  // A header read only in part is not written as if whole: the conversion then fails with
  // WCE_DTLG_ERR_HEADER_NOT_READ, which is a read failure of this file.
  log.reader.ReadHeader(&log.header);
  return std::nullopt;
}

// The text's name: ".log" becomes ".xls", any other name gets ".xls". A name whose 8-bit form could
// lead out of the chosen folder is never used.
DatalogRetrieval::Ended DatalogRetrieval::CreateText(platform::File& text, std::string& destination) {
  std::string destName = name8_;
  if (EndsWithNoCase(destName, ".log")) {
    destName.replace(destName.size() - 4, 4, ".xls");
  } else {
    destName += ".xls";
  }
  const bool nameIsSafe = name8_.find('/') == std::string::npos && name8_.find('\0') == std::string::npos &&
                          name8_ != "." && name8_ != "..";
  const std::string destUtf8 = Latin1ToUtf8(destName);
  for (;;) {
    std::string candidate = folder_ + destUtf8;
    if (nameIsSafe) {
      // The plain name, then "Copy 1 of" to "Copy 1000 of"; a new file never replaces one that
      // appeared meanwhile.
      for (int n = 1;; ++n) {
        const uint32_t e = text.Open(candidate, platform::kWrite, platform::kShareNone, platform::Disposition::CreateNew);
        if (e == 0) {
          destination = candidate;
          return std::nullopt;
        }
        platform::SetLastError(e);
        if (e != platform::kErrFileExists || n > 1000) break;
        candidate = platform::FormatC("%sCopy %d of %s", folder_.c_str(), n, destUtf8.c_str());
      }
    }
    if (Ended ended = UnlessRetry(AskAtError("Unable to open final destination file: " + candidate + NotDeletedIfSkipped(),
                                             kXferSkip | kXferRetry | kXferCancelAll)))
      return ended;
  }
}

DatalogRetrieval::Outcome DatalogRetrieval::ConvertToText(LogInHand& log, platform::File& text,
                                                          const std::string& destination, const std::string& temp,
                                                          const std::optional<DeviceFileStamp>& copied) {
  const int64_t logSize = fileSize_ / 2;
  const DatalogTextResult converted =
      ConvertDatalogToText(text, log.storedName.data(), log.storedComment.data(), log.header, log.reader,
                           [&](uint32_t position) { Report(logSize + int64_t(position)); });
  if (converted.stage == DatalogTextStage::Complete) {
    // A log to be deleted goes only once its text is on the disk in full, name included: a text
    // that could not be put there may be lost to a power loss, and then the log is all the user
    // has. A log that stays needs no such wait; a failed close is reported all the same.
    const uint32_t e = deleteAfter_ ? text.CloseDurably() : text.Close();
    log.reader.CloseFile();
    if (e != 0) {
      platform::SetLastError(e);
      std::string last;
      DescribeLastError(&last, nullptr);
      return SkipOrEnd(AskAtError("Error while writing final destination file: " + destination + "\r\n" + last +
                                      kWillBeSkipped + NotDeletedCopy(),
                                  kXferSkip | kXferCancelAll));
    }
    Report(fileSize_);
    jobDone_ += fileSize_;
    if (deleteAfter_)
      if (std::string kept = DeleteCopied(devicePath_, copied, shown_); !kept.empty()) notDeleted_.push_back(kept);
    return Outcome::Done;
  }
  text.Close();
  log.reader.CloseFile();
  if (converted.stage == DatalogTextStage::Header && converted.code != WCE_DTLG_ERR_HEADER_NOT_READ)
    return SkipOrEnd(AskAtError("Error while writing final destination file: " + destination + kWillBeSkipped +
                                    NotDeletedCopy(),
                                kXferSkip | kXferCancelAll));
  // A row could not be read or written: the text keeps the rows before it.
  const bool readFailed = converted.stage != DatalogTextStage::Write;
  const std::string where = readFailed ? "Error while reading local temporary file: " + temp +
                                             "\r\nwhile processing file: " + shown_
                                       : "Error while writing final destination file: " + destination;
  return SkipOrEnd(AskAtError(where + "\r\n" + platform::FormatC("Normal Error: %d", int(converted.code)) +
                                  kWillBeSkipped + NotDeletedCopy(),
                              kXferSkip | kXferCancelAll));
}

// ---------------------------------------------------------------------------------------------
// The histories' and lists' worker

// `path`: the device file the command's questions were about, on the card it was found on, whichever
// card the device shows first by now. `hostPath`: the name the user chose, which the texts show;
// `hostFile`: the name its links lead to, where the copy goes. `agreed`: what the copy may replace
// there, the file the user agreed to lose or none.
void RetrieveFile(RetrievalThread& thread, TransferWindow& window, int kind, const std::u16string& path,
                  const std::string& hostPath, const std::filesystem::path& hostFile, const platform::FileAtName& agreed,
                  bool deleteAfter) {
  const HistoryKind& k = kHistoryKinds[kind];
  auto device = device::ProcessDevice();
  // A device with no card at all by now ends as the command would have at its start.
  std::u16string root;
  if (!GetDeviceDataRoot(root)) return thread.End(&window, kProgressFailed, kProgressNoDataRoot);
  const std::string shown = k.shownName;
  auto end = [&] { thread.End(&window, kProgressCancelled, 0); };

  DeviceFileGuard in;
  for (;;) {
    platform::SetLastError(0);
    in.handle = device->CreateFile(path, device::kGenericRead, 0, device::kOpenExisting, platform::kFileAttributeNormal);
    if (in.IsOpen()) break;
    if (window.TransferCancelled()) return end();
    // Retry, Esc and the close box try again.
    if (window.ShowTransferError("Unable to access Orvalis device file: " + shown, kXferSkip | kXferRetry) != kXferRetry)
      return end();
  }
  // The file as it is copied: only this one is deleted afterwards.
  const std::optional<DeviceFileStamp> copiedFile = deleteAfter ? GetDeviceFileStamp(path) : std::nullopt;
  // The copy takes the chosen file's place only when whole: a failed or cancelled retrieval leaves
  // the file it was to replace (last month's history) as it was.
  platform::ReplacingFile out;
  while (uint32_t e = out.Open(hostFile, agreed)) {
    (void)e;
    if (window.TransferCancelled()) return end();
    if (window.ShowTransferError("Unable to open host file: " + hostPath + "\r\nwhile transferring file: " + shown,
                                 kXferSkip | kXferRetry) != kXferRetry)
      return end();
  }

  window.PostTransferProgress(kProgressFileCount, 1);
  uint32_t high = 0;
  uint32_t low = device->GetFileSize(in.handle, &high);
  const int64_t size = low == device::kInvalidFileSize ? 0 : int64_t(low);
  auto report = [&](int64_t done) {
    auto p = std::make_unique<TransferProgress>();
    p->fileName = shown;
    p->bytesDone = done;
    p->fileSize = size;
    p->fileNumber = 1;
    p->fileCount = 1;
    p->jobBytesDone = done;
    p->jobBytes = size;
    window.PostTransferProgress(kProgressReceiving, 0, std::move(p));
  };

  // A failed read or write: the host file is never left half written, the device file stays.
  auto fail = [&](bool reading) {
    std::string last;
    DescribeLastError(&last, nullptr);
    in.Close();
    out.Discard();
    if (window.TransferCancelled()) return end();
    std::string text = CopyFailureText(reading, "file: " + hostPath, shown, last) + kWillBeSkipped;
    if (deleteAfter) text += kNotDeletedFile;
    window.ShowMessageFromWorker(text, "Orvalis", kBoxOk);
    end();
  };
  if (const CopyEnd copy = CopyFromDevice(*device, in.handle, out.file(), report); copy != CopyEnd::Whole)
    return fail(copy == CopyEnd::ReadFailed);
  in.Close();
  // Another program saved a file under the chosen name since the user answered: it is replaced only
  // when the user agrees again. Kept, the device's file stays as well, whatever was answered about it.
  while (const uint32_t e = out.Commit()) {
    if (e != platform::kErrFileExists) {
      platform::SetLastError(e);
      return fail(false);
    }
    // What the name holds as the question is put is what Yes gives up: a file saved while the box
    // shows meets the next commit and is asked about in turn.
    platform::FileAtName there = platform::FileAtName::Look(hostFile);
    const int answer = window.TransferCancelled()
                           ? kAnswerCancel
                           : window.ShowMessageFromWorker(OverwriteQuestion(hostPath), InterfacString(kOrvalis), kBoxYesNo);
    if (answer != kAnswerYes) {
      out.Discard();
      std::string kept = std::string(InterfacString(kTransferCancelled)) + "\r\nThe file '" + hostPath + "' was kept.";
      if (deleteAfter) kept += "\r\n" + shown + " was not deleted from the Orvalis unit.";
      return thread.End(&window, kProgressCancelled, 0, kept);
    }
    out.Agree(std::move(there));
  }
  std::string outcome = std::string(InterfacString(kTransferComplete)) + "\r\nWritten to " + hostPath;
  if (deleteAfter)
    if (const std::string kept = DeleteCopied(path, copiedFile, shown); !kept.empty()) outcome += "\r\n" + kept;
  thread.End(&window, kProgressTransferComplete, 100, outcome);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The commands, on the window's thread

void DeviceTransfers::EndWithoutTransfer(const std::string& outcome) {
  CloseDeviceConnection();
  window_.PostTransferEnd(kProgressCancelled, 0, outcome);
}

void DeviceTransfers::StartDatalogRetrieval() {
  const std::string caption = InterfacString(kOrvalis);
  if (!ConnectForCommand()) return;
  auto chosen = std::make_unique<CFileList>();
  bool deleteAfter = false;
  const int selected = window_.SelectDeviceLogs(*chosen, deleteAfter);
  if (selected == -1) {
    window_.ShowMessage(InterfacString(kNoFileDialog), caption, kBoxOk);
    return EndWithoutTransfer(InterfacString(kNoFileDialog));
  }
  if (selected == kAnswerNoLogs) return EndWithoutTransfer(InterfacString(kNoDataFiles));
  if (selected != kAnswerOk) return EndWithoutTransfer();
  if (chosen->GetCount() == 0) {
    window_.ShowMessage(kNoLogsSelected, caption, kBoxOk);
    return EndWithoutTransfer(kNoLogsSelected);
  }
  std::optional<std::string> folder = window_.ChooseFolder(LastDataDir().Get());
  if (!folder || folder->empty()) return EndWithoutTransfer();
  std::string destination = *folder;
  if (destination.back() != '/') destination += '/';
  RememberDataFolder(destination.c_str());

  auto job = std::make_shared<DatalogRetrieval>(window_, std::move(chosen), deleteAfter, destination);
  Launch([&]() -> std::unique_ptr<TransferThread> {
    auto thread = std::make_unique<RetrievalThread>();
    if (!thread->Start(window_, [job](RetrievalThread& t) { job->Run(t); })) return nullptr;
    return thread;
  });
}

void DeviceTransfers::PrepareRetrieval(int kind) {
  if (kind < 0 || kind >= int(std::size(kHistoryKinds))) return;
  const HistoryKind& k = kHistoryKinds[kind];
  const std::string caption = InterfacString(kOrvalis);
  if (!ConnectForCommand()) return;
  std::u16string root;
  if (!GetDeviceDataRoot(root)) {
    window_.SendTransferProgress(kProgressFailed, kProgressNoDataRoot);
    CloseDeviceConnection();
    window_.ShowMessage(kNoStorageCard, caption, kBoxOk);
    return;
  }
  const std::u16string devicePath = root + k.deviceFile;
  if (device::ProcessDevice()->GetFileAttributes(devicePath) == device::kInvalidAttributes) {
    window_.ShowMessage(InterfacString(k.notFoundId), caption, kBoxOk);
    return EndWithoutTransfer(InterfacString(k.notFoundId));
  }

  FileDialogRequest request;
  request.title = InterfacString(kNameYourFile);
  request.filter = k.filter;
  // Copied out under the folder's lock; the dialog is shown without it, as for the downloads.
  request.initialFolder = (k.dataFolder ? LastDataDir() : LastCfgDir()).Get();
  std::string path = window_.AskSaveFile(request);
  if (path.empty()) return EndWithoutTransfer();
  if (k.dataFolder) {
    RememberDataFolder(path.c_str());
    // A name whose fourth character from the end is not a full stop gets ".xls"; so does a name
    // too short to have one.
    if (path.size() < 4 || path[path.size() - 4] != '.') path += k.extension;
  } else {
    RememberConfigFolder(path.c_str());
    if (!EndsWithNoCase(path, k.extension)) path += k.extension;
  }
  // A name that is a symbolic link is written where the link leads, as the editors save a list:
  // the link stays. Links that go round lead to no file to write.
  std::filesystem::path file;
  if (const uint32_t e = platform::WhereLinksLead(path, &file)) {
    const std::string refused = platform::FormatC(InterfacString(221), int(e));
    window_.ShowMessage(refused, caption, kBoxOk);
    return EndWithoutTransfer(refused);
  }
  // What the copy may replace: no file, or the one there as the question was put. A file saved
  // while the question shows is another, which the copy's commit meets and asks about in turn.
  platform::FileAtName agreed = platform::FileAtName::Look(file);
  if (platform::FileExists(file)) {
    if (window_.ShowMessage(OverwriteQuestion(path), caption, kBoxYesNo) != kAnswerYes) return EndWithoutTransfer();
  }
  bool deleteAfter = false;
  if (k.dataFolder) {
    const int answer = window_.ShowMessage(kDeleteResults, "Orvalis", kBoxYesNoCancel);
    if (answer != kAnswerYes && answer != kAnswerNo) return EndWithoutTransfer();
    deleteAfter = answer == kAnswerYes;
  }
  TransferWindow& window = window_;
  Launch([&]() -> std::unique_ptr<TransferThread> {
    auto thread = std::make_unique<RetrievalThread>();
    if (!thread->Start(window, [&window, kind, devicePath, path, file, agreed, deleteAfter](RetrievalThread& t) {
          RetrieveFile(t, window, kind, devicePath, path, file, agreed, deleteAfter);
        }))
      return nullptr;
    return thread;
  });
}
