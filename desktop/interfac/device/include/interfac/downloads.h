// Downloads to the device: the Download menu's commands check the chosen host files with the
// desktop readers, build a TransferJob and hand it to one worker (DownloadJob), which copies the
// files into the handheld's data folders in 20000-byte pieces, reports progress to the window and,
// for the lists and test definitions, starts the handheld program with the keyword that makes a
// running instance reload them. The software installation uses the same job and worker.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interfac/transfer_window.h"
#include "platform/file_identity.h"
#include "platform/sync.h"

inline constexpr size_t kTransferPieceBytes = 20000;
// Every device command, once it has said it is initializing, pauses this long before it connects,
// so that the device's link has settled when the command reaches for it.
inline constexpr uint32_t kPauseBeforeConnectMs = 100;

// Operation codes of the Download menu (the dispatcher's numbers).
inline constexpr int kOpWaferConfig = 5;
inline constexpr int kOpOhmFile = 6;
inline constexpr int kOpCalibrationFile = 7;
inline constexpr int kOpUserList = 8;
inline constexpr int kOpSystemList = 9;
inline constexpr int kOpTestDefinition = 10;
inline constexpr int kOpInstallSoftware = 11;

struct TransferFileEntry {
  bool deleteTarget = false;  // delete the target on the device instead of writing it
  bool overwrite = false;     // replace an existing target; else only create a new one
  bool storeOnFlash = false;  // under the data root on the card; the folder and file are made hidden
  std::string sourceFile;     // host file name with extension
  std::string targetFile;     // device file name
  std::string sourceDir;      // host folder with a trailing separator
  std::string targetDir;      // device folder with leading and trailing backslash, below the data root
  // The source as the preparer checked it: the job sends it only while it is that file, unchanged.
  std::optional<platform::FileStamp> checked;
};

struct TransferJob {
  TransferWindow* owner = nullptr;
  std::vector<TransferFileEntry> files;  // in the order chosen
  bool startProgram = false;
  std::u16string program;       // on devices of kind 2 and 3
  std::u16string programKind1;  // on devices of kind 1
  std::u16string programArgument;
  // `program` lies below the data root: it is started from the card that the worker found and wrote
  // the files to, never from one that a card put in or pulled since would make the data root.
  bool programOnCard = false;
  // Device files of an older installation that this job's files take the place of. They are
  // deleted only once every entry is in place, before the program starts, so a job that fails or
  // is cancelled leaves them whole; one that an entry writes anew is kept, and an entry aimed at
  // one of them replaces it even when it would only create.
  std::vector<std::u16string> replacedFiles;
};

// The device link's one transfer thread, whatever it does: the downloads' worker or a retrieval's.
class TransferThread {
 public:
  virtual ~TransferThread() = default;
  // Closes the device connection under the worker, so its next device call fails. Any thread.
  virtual void Cancel() = 0;
  virtual void Wait() = 0;
  // True once the worker has closed the connection at its end.
  virtual bool Finished() const = 0;
};

// The copying worker as a long job: started once with its job, ended by itself or by Cancel; the
// window is told through PostTransferProgress and may poll Progress and Finished, never blocking.
class DownloadJob : public TransferThread {
 public:
  DownloadJob() = default;
  // Cancels and waits for the worker.
  ~DownloadJob() override;
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Starts the worker on the job, which it owns from here on. False when it could not start.
  // The device connection must be open; the worker closes it at its end.
  bool Start(std::unique_ptr<TransferJob> job);
  // Closes the device connection, so the worker's next device call fails and the job ends with
  // progress code 8. Any thread.
  void Cancel() override;
  void Wait() override;
  // True from the moment the worker has closed the connection at its end, before it posts its last
  // code, so a window that handles that code can start the next operation at once.
  bool Finished() const override { return finished_.load(); }
  // Bytes of the job copied so far and in all.
  std::pair<int64_t, int64_t> Progress() const { return {done_.load(), total_.load()}; }
  // The last code posted (5 complete, 8 failed) and its value.
  int ResultCode() const { return resultCode_.load(); }
  int64_t ResultValue() const { return resultValue_.load(); }

 private:
  class Run;
  void DownloadJobThread(std::unique_ptr<TransferJob> job);
  // Tells the window the end code, with what happened in place of the code's plain text when
  // `outcome` is not empty.
  void End(TransferWindow* window, int code, int64_t value, const std::string& outcome = std::string());

  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<int64_t> done_{0};
  std::atomic<int64_t> total_{0};
  std::atomic<int> resultCode_{-1};
  std::atomic<int64_t> resultValue_{0};
};

// The window's remote-device transfers: the Download commands and their preparers, the Retrieve
// commands, and the one transfer slot ("CeXferFilesMutex"). Runs on the window's thread.
class DeviceTransfers {
 public:
  explicit DeviceTransfers(TransferWindow& window);
  // Cancels a running transfer and waits for its worker.
  ~DeviceTransfers();
  DeviceTransfers(const DeviceTransfers&) = delete;
  DeviceTransfers& operator=(const DeviceTransfers&) = delete;

  // Download commands 5 to 10. Operations without a preparer here do nothing and return false.
  bool BuildDownloadJob(int operation);
  bool TransferRunning() const;
  // Cancel Transfer: closes the device connection under a running transfer.
  void CancelTransfer();
  // The running or last transfer thread (null before the first), and the same as a download's
  // worker (null when it is a retrieval's); for the window's and tests' polling.
  TransferThread* CurrentThread() const;
  DownloadJob* CurrentJob() const;

  // Retrieve > Data File: connects, lets the user choose logs and a folder, and starts the worker
  // that copies each log and writes its text beside the others.
  void StartDatalogRetrieval();
  // Retrieve > Test Results (kind 0), Cal Check (1), User List (2), System List (3): connects, asks
  // for the host file and starts the worker that copies the device file byte for byte.
  void PrepareRetrieval(int kind);

  // Preparers: 0 when the job is ready, non-zero when there is nothing to do.
  int PrepareWaferConfigDownload(TransferJob& job);
  int PrepareOhmFileDownload(TransferJob& job);
  int PrepareCalibrationDownload(TransferJob& job);
  int PrepareUserListDownload(TransferJob& job);
  int PrepareSystemListDownload(TransferJob& job);
  int PrepareTestDefinitionDownload(TransferJob& job);
  // Operation 11, the software installation (installation.cpp): kinds 1 and 2 here, kind 3 in
  // InstallDeviceSoftware.
  int InstallOlderDeviceSoftware(TransferJob& job);
  int InstallDeviceSoftware(TransferJob& job);

  // What a multi-file preparer needs of its download kind; the ohm-file and calibration preparers
  // are made from it with their readers.
  struct DownloadKind {
    std::string filter;
    int titleId;
    int invalidMessageId;
    std::function<bool(const std::string& path)> check;
    std::string targetDir;
    std::string targetFile;  // empty: the source's name
    bool startProgram;
    const char16_t* keyword;  // the handheld program's argument
  };
  int PrepareMultiFileDownload(TransferJob& job, const DownloadKind& kind);
  int PrepareSingleFileDownload(TransferJob& job, const DownloadKind& kind, bool rememberFolder);

 private:
  // A command's start: the link's presence, "Initializing", the connection, each failure told.
  bool ConnectForCommand();
  bool StartJob(std::unique_ptr<TransferJob> job);
  // Under the slot's lock: starts a thread with `start` (null when it could not start) and puts it
  // into the slot, unless one runs; the window is busy from then on.
  bool Launch(const std::function<std::unique_ptr<TransferThread>()>& start);
  // A retrieval that ends before its thread: the connection closed and code 7, with what ended it
  // when it was not the user's cancel (`outcome`, for the status line).
  void EndWithoutTransfer(const std::string& outcome = std::string());
  void FillProgram(TransferJob& job, const DownloadKind& kind);
  bool FillEntry(TransferJob& job, const DownloadKind& kind, const std::string& path);

  TransferWindow& window_;
  std::shared_ptr<platform::Mutex> slotMutex_;
  std::unique_ptr<TransferThread> job_;
};

// The handheld program on the device, and its keywords.
inline constexpr const char16_t* kDeviceProgram = u"\\Orvalis\\orvalisce.exe";
inline constexpr const char16_t* kDeviceProgramKind1 = u"\\orvalisce.exe";
inline constexpr const char16_t* kKeywordNewUsers = u"NEWUSERS";
inline constexpr const char16_t* kKeywordNewSystems = u"NEWSYSTEMS";
