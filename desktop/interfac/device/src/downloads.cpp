#include "interfac/downloads.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "device/remote_device.h"
#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "editors/wafer_reader.h"
#include "interfac/device_access.h"
#include "interfac/download_records.h"
#include "interfac/strings.h"
#include "platform/device_description.h"
#include "platform/device_path.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/text.h"

namespace {

std::u16string Wide(const std::string& utf8) { return platform::FromUtf8(utf8); }

// A host file changed after the download checked it (the platform's "file altered externally").
constexpr int32_t kErrCheckedFileChanged = 1006;

bool AmongDevicePaths(const std::vector<std::u16string>& paths, std::u16string_view path) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::u16string& p) { return platform::SameDevicePath(p, path); });
}

template <typename ListFile>
bool ListFileHeaderIsValid(const std::string& path) {
  ListFile file;
  if (!file.Open(path, false)) return false;
  return file.IsValidFile() != 0;
}

bool OhmFileIsValid(const std::string& path) {
  uint32_t lastError = 0;
  return desktop::ReadOhmFile(path.c_str(), &lastError) == desktop::kFileValid;
}

bool CalibrationFileIsValid(const std::string& path) {
  desktop::CalibrationFileRecord record;
  uint32_t lastError = 0;
  return desktop::ReadCalibrationFile(path.c_str(), &record, &lastError) == desktop::kFileValid;
}

bool WaferFileIsValid(const std::string& path) {
  desktop::WaferRecord record{};
  uint32_t lastError = 0;
  int result = desktop::ReadWaferFile(path.c_str(), &record, &lastError);
  desktop::FreeWaferRecord(&record);
  return result == desktop::kWaferOk;
}

// The card a job writes to: the data root at the job's start (the first card of an ARM handheld,
// the fixed card folder of an older one) while a card is mounted there, held from then on. Every
// step that needs the card asks again, so that no file, deletion or program start lands on a card
// put in since, under its name or ahead of it, or in a plain folder of device memory of its name.
class JobCard {
 public:
  explicit JobCard(int kind) : kind_(kind) {
    found_ = Find(root_);
    if (found_) held_ = device::ProcessDevice()->HoldFolder(root_);
  }
  // The card's folder ("\Storage Card"); for an older handheld its name even while none is there.
  const std::u16string& root() const { return root_; }
  // Whether `path` lies on the card: its first part names the card's folder.
  bool Holds(std::u16string_view path) const {
    if (kind_ < kDeviceKindOther || root_.empty()) return false;
    const auto parts = platform::DevicePathParts(path), card = platform::DevicePathParts(root_);
    return !parts.empty() && !card.empty() && platform::EqualsNoCase(parts.front(), card.front());
  }
  // The card found at the start is still mounted, still the data root and still that card.
  bool StillInPlace() const {
    std::u16string now;
    return found_ && Find(now) && platform::SameDevicePath(now, root_) &&
           device::ProcessDevice()->FolderStillThere(root_, held_) == platform::StillThere::Yes;
  }

 private:
  bool Find(std::u16string& root) const {
    if (kind_ < kDeviceKindOther) return false;
    const bool usable = GetDeviceDataRoot(root);
    // An older handheld's data root is a fixed name: it is a card only while one is mounted there.
    constexpr uint32_t kCardMarks = platform::kFileAttributeDirectory | platform::kFileAttributeTemporary;
    const uint32_t a = usable ? device::ProcessDevice()->GetFileAttributes(root) : device::kInvalidAttributes;
    return a != device::kInvalidAttributes && (a & kCardMarks) == kCardMarks;
  }

  const int kind_;
  std::u16string root_;
  bool found_ = false;
  platform::HeldFolder held_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The worker

DownloadJob::~DownloadJob() {
  if (thread_.joinable()) {
    Cancel();
    thread_.join();
  }
}

bool DownloadJob::Start(std::unique_ptr<TransferJob> job) {
  if (thread_.joinable() || !job) return false;
  finished_ = false;
  try {
    thread_ = std::thread([this, j = std::move(job)]() mutable { DownloadJobThread(std::move(j)); });
  } catch (...) {
    return false;
  }
  return true;
}

void DownloadJob::Cancel() {
  if (!finished_) CloseDeviceConnection();
}

void DownloadJob::Wait() {
  if (thread_.joinable()) thread_.join();
}

void DownloadJob::End(TransferWindow* window, int code, int64_t value, const std::string& outcome) {
  // The connection is closed before the window hears the end, so that the next operation the
  // window starts on that news never has its new connection closed by this worker.
  CloseDeviceConnection();
  resultValue_ = value;
  resultCode_ = code;
  finished_ = true;
  if (!window) return;
  if (outcome.empty()) {
    window->PostTransferProgress(code, value);
  } else {
    window->PostTransferEnd(code, value, outcome);
  }
}

// One run of a job on the worker, in the order of its steps. A step that ends the job (End) returns
// false, and the run goes no further.
class DownloadJob::Run {
 public:
  Run(DownloadJob& worker, const TransferJob& job)
      : worker_(worker),
        job_(job),
        window_(job.owner),
        device_(device::ProcessDevice()),
        kind_(GetDeviceKind()),
        jobTotal_(SizeOfSources(job)),
        card_(kind_) {}

  void Go() {
    worker_.total_ = jobTotal_;
    for (int number = 1; number <= FileCount(); ++number)
      if (!Send(number)) return;
    if (!PutInstallationInPlace()) return;
    if (job_.startProgram && !StartProgram()) return;
    End(kProgressComplete, 100);
  }

 private:
  enum class Copied { Placed, LeftAlone, JobEnded };

  // A source that cannot be sized counts 0, so the percentages stay sound.
  static int64_t SizeOfSources(const TransferJob& job) {
    int64_t total = 0;
    for (const auto& entry : job.files) {
      platform::File source;
      uint64_t size = 0;
      if (source.Open(entry.sourceDir + entry.sourceFile, platform::kRead, platform::kShareNone,
                      platform::Disposition::OpenExisting) == 0 &&
          source.Size(&size) == 0)
        total += int64_t(size);
    }
    return total;
  }

  int FileCount() const { return int(job_.files.size()); }

  bool End(int code, int64_t value, const std::string& outcome = std::string()) {
    worker_.End(window_, code, value, outcome);
    return false;
  }

  // The code of the last error, or `otherwise` when none was set.
  static int32_t LastErrorCode(int32_t otherwise = 0) {
    int32_t code = 0;
    DescribeLastError(nullptr, &code);
    return code != 0 ? code : otherwise;
  }

  bool ExistsAsFile(const std::u16string& target) const {
    const uint32_t a = device_->GetFileAttributes(target);
    return a != device::kInvalidAttributes && !(a & platform::kFileAttributeDirectory);
  }

  // The entry numbered `number` (from 1): deleted, left alone or copied to its target.
  bool Send(int number) {
    const TransferFileEntry& entry = job_.files[size_t(number - 1)];
    const bool underDataRoot = kind_ >= kDeviceKindOther && entry.storeOnFlash;
    const std::u16string root = underDataRoot ? card_.root() : std::u16string();
    const std::u16string folder = root + Wide(entry.targetDir);
    const std::u16string target = folder + Wide(entry.targetFile);
    const bool onCard = underDataRoot || card_.Holds(folder);
    if (onCard && !card_.StillInPlace()) return End(kProgressFailed, kProgressNoDataRoot);

    if (kind_ >= kDeviceKindOther && entry.deleteTarget) {
      device_->DeleteFile(target);
      return true;
    }
    if (!entry.deleteTarget) {
      // The card's own folder is never made: without the card it would be a plain folder.
      CreateDeviceFolders(folder, onCard ? card_.root() : root);
      if (entry.storeOnFlash) device_->SetFileAttributes(folder, platform::kFileAttributeHidden);
    }
    // An entry that only creates leaves an existing file alone, silently; a file of the older
    // installation that the job replaces is no such file.
    const bool replacing = AmongDevicePaths(job_.replacedFiles, target);
    const bool overwrite = entry.overwrite || replacing;
    if (!overwrite && ExistsAsFile(target)) return true;

    switch (CopyEntry(number, entry, target, overwrite)) {
      case Copied::JobEnded: return false;
      case Copied::LeftAlone: return true;
      case Copied::Placed: break;
    }
    if (entry.storeOnFlash) device_->SetFileAttributes(target, platform::kFileAttributeHidden);
    if (replacing) replacedAnew_.push_back(target);
    return true;
  }

  // The copy goes to a temporary file beside the target and takes the target's place only when
  // whole: the handheld keeps its earlier file, byte for byte, if the copy fails or is cancelled.
  Copied CopyEntry(int number, const TransferFileEntry& entry, const std::u16string& target, bool overwrite) {
    platform::SetLastError(0);
    device::ReplacingDeviceFile out(device_);
    if (!out.Open(target, platform::kFileAttributeNormal)) return End(kProgressFailed, LastErrorCode()), Copied::JobEnded;
    auto fail = [&](int32_t code, const std::string& outcome = std::string()) {
      // After a cancel the connection is gone; a short one is made for the removal.
      if (!out.Discard() && ConnectToDevice() == 0) out.Discard();
      End(kProgressFailed, code, outcome);
      return Copied::JobEnded;
    };

    const std::string sourcePath = entry.sourceDir + entry.sourceFile;
    platform::File source;
    if (uint32_t e = source.Open(sourcePath, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting)) {
      platform::SetLastError(e);
      return fail(LastErrorCode());
    }
    // The file the user chose was checked while the command asked its questions; one that was
    // replaced or written to since is not what was checked, and the handheld never gets it.
    if (entry.checked && platform::StampOfFile(source.fd()) != entry.checked)
      return fail(kErrCheckedFileChanged, sourcePath + " was changed after it was checked. It was not sent.");
    uint64_t size = 0;
    source.Size(&size);

    window_->PostTransferProgress(kProgressFileCount, FileCount());
    auto report = [&](int64_t fileDone) {
      auto p = std::make_unique<TransferProgress>();
      p->fileName = entry.sourceFile;
      p->bytesDone = fileDone;
      p->fileSize = int64_t(size);
      p->fileNumber = number;
      p->fileCount = FileCount();
      p->jobBytesDone = jobDone_ + fileDone;
      p->jobBytes = jobTotal_;
      worker_.done_ = p->jobBytesDone;
      window_->PostTransferProgress(kProgressSending, 0, std::move(p));
    };
    report(0);

    std::vector<uint8_t> piece(kTransferPieceBytes);
    int64_t fileDone = 0;
    for (;;) {
      size_t got = 0;
      if (uint32_t e = source.Read(piece.data(), piece.size(), &got)) {
        // Taken as the file's end, a host read that fails would leave a short file on the device
        // as if it were whole.
        platform::SetLastError(e);
        return fail(LastErrorCode());
      }
      uint32_t written = 0;
      if (!device_->WriteFile(out.handle(), piece.data(), uint32_t(got), &written) || written != got)
        return fail(LastErrorCode(int32_t(device::kErrWriteFault)));
      fileDone += int64_t(got);
      report(fileDone);
      if (got != kTransferPieceBytes) break;
    }
    report(fileDone);
    source.Close();
    if (!out.Commit(overwrite)) {
      // A file that appeared meanwhile stays, as an entry that only creates wants it.
      if (!overwrite && ExistsAsFile(target)) return Copied::LeftAlone;
      return fail(LastErrorCode(int32_t(device::kErrWriteFault)));
    }
    jobDone_ += fileDone;
    return Copied::Placed;
  }

  bool ProgramOnCard() const { return job_.startProgram && kind_ >= kDeviceKindOther && job_.programOnCard; }

  // Every file of the job is in place: what it replaces of an older installation may go now, from
  // the card its files went to.
  bool PutInstallationInPlace() {
    const bool replacesOnCard = std::any_of(job_.replacedFiles.begin(), job_.replacedFiles.end(),
                                            [&](const std::u16string& old) { return card_.Holds(old); });
    if ((ProgramOnCard() || replacesOnCard) && !card_.StillInPlace())
      return End(kProgressFailed, kProgressNoDataRoot);
    for (const std::u16string& old : job_.replacedFiles)
      if (!AmongDevicePaths(replacedAnew_, old)) device_->DeleteFile(old);
    return true;
  }

  // The program the job runs on its files, from the card they went to when it lies there. When it
  // does not start, the files are in place but the job has failed, and says which program it was.
  bool StartProgram() {
    const std::u16string program = kind_ == kDeviceKindBefore3 ? job_.programKind1
                                   : ProgramOnCard()           ? card_.root() + job_.program
                                                               : job_.program;
    platform::SetLastError(0);
    if (device_->CreateProcess(program, job_.programArgument)) return true;
    std::string why;
    int32_t code = 0;
    DescribeLastError(&why, &code);
    if (code == 0) code = int32_t(device::kErrBadProgram);
    if (why.empty()) why = platform::FormatC("CE Error: %d", code);
    return End(kProgressFailed, code,
               "Unable to start " + platform::ToUtf8(program) + " on the Orvalis device (" + why +
                   ").\r\nThe files were copied.");
  }

  DownloadJob& worker_;
  const TransferJob& job_;
  TransferWindow* const window_;
  const std::shared_ptr<device::RemoteDevice> device_;
  const int kind_;
  const int64_t jobTotal_;
  int64_t jobDone_ = 0;
  std::vector<std::u16string> replacedAnew_;  // files of the older installation written anew
  const JobCard card_;
};

void DownloadJob::DownloadJobThread(std::unique_ptr<TransferJob> job) {
  // No exception leaves the worker: anything unforeseen ends the job as a failure.
  try {
    Run(*this, *job).Go();
  } catch (...) {
    End(job->owner, kProgressFailed, platform::kErrNotEnoughMemory);
  }
}

// ---------------------------------------------------------------------------------------------
// The commands and their preparers

DeviceTransfers::DeviceTransfers(TransferWindow& window)
    : window_(window), slotMutex_(platform::CreateNamedMutex("CeXferFilesMutex")) {}

DeviceTransfers::~DeviceTransfers() {
  slotMutex_->Wait();
  std::unique_ptr<TransferThread> job = std::move(job_);
  slotMutex_->Release();
  // A worker waiting for the window's answer must not wait while it is joined.
  if (job && !job->Finished()) window_.AbandonWaits();
  job.reset();  // cancels and joins
}

bool DeviceTransfers::TransferRunning() const {
  slotMutex_->Wait();
  bool running = job_ && !job_->Finished();
  slotMutex_->Release();
  return running;
}

TransferThread* DeviceTransfers::CurrentThread() const {
  slotMutex_->Wait();
  TransferThread* job = job_.get();
  slotMutex_->Release();
  return job;
}

DownloadJob* DeviceTransfers::CurrentJob() const { return dynamic_cast<DownloadJob*>(CurrentThread()); }

void DeviceTransfers::CancelTransfer() {
  if (TransferRunning()) CloseDeviceConnection();
}

bool DeviceTransfers::BuildDownloadJob(int operation) {
  using namespace interfac_strings;
  int (DeviceTransfers::*prepare)(TransferJob&) = nullptr;
  switch (operation) {
    case kOpWaferConfig: prepare = &DeviceTransfers::PrepareWaferConfigDownload; break;
    case kOpOhmFile: prepare = &DeviceTransfers::PrepareOhmFileDownload; break;
    case kOpCalibrationFile: prepare = &DeviceTransfers::PrepareCalibrationDownload; break;
    case kOpUserList: prepare = &DeviceTransfers::PrepareUserListDownload; break;
    case kOpSystemList: prepare = &DeviceTransfers::PrepareSystemListDownload; break;
    case kOpTestDefinition: prepare = &DeviceTransfers::PrepareTestDefinitionDownload; break;
    case kOpInstallSoftware: prepare = &DeviceTransfers::InstallOlderDeviceSoftware; break;
    default: return false;
  }
  // The dispatcher refuses a second transfer with its message; a command that reaches here anyway
  // must not close the connection of the one that runs.
  if (TransferRunning()) return false;
  if (!ConnectForCommand()) return false;
  auto job = std::make_unique<TransferJob>();
  if ((this->*prepare)(*job) != 0) {
    CloseDeviceConnection();
    return false;
  }
  return StartJob(std::move(job));
}

bool DeviceTransfers::ConnectForCommand() {
  using namespace interfac_strings;
  if (!window_.DeviceLinkPresent()) {
    window_.ShowMessage(InterfacString(kNotInstalled), InterfacString(kOrvalis), kBoxOk);
    return false;
  }
  window_.SendTransferProgress(kProgressInitializing, 0);
  platform::Sleep(kPauseBeforeConnectMs);
  if (int error = ConnectToDevice(&window_)) {
    window_.SendTransferProgress(kProgressFailed, error);
    window_.ShowMessage(InterfacString(kProblemConnecting), InterfacString(kOrvalis), kBoxOk);
    return false;
  }
  return true;
}

bool DeviceTransfers::StartJob(std::unique_ptr<TransferJob> job) {
  return Launch([&job]() -> std::unique_ptr<TransferThread> {
    auto next = std::make_unique<DownloadJob>();
    if (!next->Start(std::move(job))) return nullptr;
    return next;
  });
}

bool DeviceTransfers::Launch(const std::function<std::unique_ptr<TransferThread>()>& start) {
  // Whatever the command asked or waited for, once the program is ending it starts nothing.
  if (window_.CommandsEnded()) {
    CloseDeviceConnection();
    window_.PostTransferProgress(kProgressCancelled, 0);
    return false;
  }
  slotMutex_->Wait();
  if (job_ && !job_->Finished()) {
    // The one thread runs already: the window stays busy with it.
    slotMutex_->Release();
    window_.SetTransferIdle(false);
    return false;
  }
  // The last thread has ended: it is joined below, which is immediate.
  std::unique_ptr<TransferThread> next = start();
  if (next) {
    std::unique_ptr<TransferThread> old = std::move(job_);
    job_ = std::move(next);
    slotMutex_->Release();
    window_.SetTransferIdle(false);
    old.reset();
    return true;
  }
  slotMutex_->Release();
  // A worker that could not start leaves no connection open and no window busy.
  CloseDeviceConnection();
  window_.PostTransferProgress(kProgressFailed, platform::kErrNotEnoughMemory);
  return false;
}

void DeviceTransfers::FillProgram(TransferJob& job, const DownloadKind& kind) {
  job.owner = &window_;
  job.startProgram = kind.startProgram;
  if (kind.startProgram) {
    job.program = kDeviceProgram;
    job.programKind1 = kDeviceProgramKind1;
    job.programArgument = kind.keyword ? kind.keyword : u"";
  }
}

bool DeviceTransfers::FillEntry(TransferJob& job, const DownloadKind& kind, const std::string& path) {
  // Taken before the check, so that a change during the check counts too.
  const std::optional<platform::FileStamp> stamp = platform::StampOfPath(path);
  if (!kind.check(path)) {
    // The box's text is the file's full path, its caption the message.
    window_.ShowMessage(path, InterfacString(kind.invalidMessageId), kBoxOk);
    return false;
  }
  size_t cut = path.find_last_of("\\/");
  TransferFileEntry e;
  e.sourceDir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  e.sourceFile = cut == std::string::npos ? path : path.substr(cut + 1);
  e.targetFile = kind.targetFile.empty() ? e.sourceFile : kind.targetFile;
  e.targetDir = kind.targetDir;
  e.overwrite = true;
  e.storeOnFlash = true;
  e.deleteTarget = false;
  e.checked = stamp;
  job.files.push_back(std::move(e));
  return true;
}

int DeviceTransfers::PrepareMultiFileDownload(TransferJob& job, const DownloadKind& kind) {
  FileDialogRequest request;
  request.title = InterfacString(kind.titleId);
  request.filter = kind.filter;
  // The folder is copied out under its lock; the dialog is shown without it, since the editors
  // take the same lock on the same thread.
  request.initialFolder = LastCfgDir().Get();
  request.multiSelect = true;
  std::vector<std::string> chosen = window_.AskForFiles(request);
  if (chosen.empty()) {
    window_.PostTransferProgress(kProgressCancelled, 0);
    return 1;
  }
  RememberConfigFolder(chosen.front().c_str());
  FillProgram(job, kind);
  job.files.reserve(chosen.size());
  for (const auto& path : chosen) {
    FillEntry(job, kind, path);
    // A file that failed its check was told in a box; the program asked to end meanwhile checks and
    // tells no more.
    if (window_.CommandsEnded()) {
      job.files.clear();
      break;
    }
  }
  if (job.files.empty()) {
    window_.PostTransferProgress(kProgressCancelled, 0);
    return 1;
  }
  return 0;
}

int DeviceTransfers::PrepareSingleFileDownload(TransferJob& job, const DownloadKind& kind, bool rememberFolder) {
  FileDialogRequest request;
  request.title = InterfacString(kind.titleId);
  request.filter = kind.filter;
  request.initialFolder = LastCfgDir().Get();
  request.multiSelect = false;
  std::vector<std::string> chosen = window_.AskForFiles(request);
  if (chosen.empty()) {
    window_.PostTransferProgress(kProgressCancelled, 0);
    return 1;
  }
  if (rememberFolder) RememberConfigFolder(chosen.front().c_str());
  FillProgram(job, kind);
  if (!FillEntry(job, kind, chosen.front())) {
    window_.PostTransferProgress(kProgressCancelled, 0);
    return 1;
  }
  return 0;
}

int DeviceTransfers::PrepareWaferConfigDownload(TransferJob& job) {
  using namespace interfac_strings;
  return PrepareMultiFileDownload(job, DownloadKind{"Wafer Configuration Files|*.waf||", kSelectWaferConfigs,
                                                    kInvalidWaferConfig, WaferFileIsValid,
                                                    "\\Orvalis\\Wafer Configs\\", "", false, nullptr});
}

int DeviceTransfers::PrepareOhmFileDownload(TransferJob& job) {
  using namespace interfac_strings;
  return PrepareMultiFileDownload(job, DownloadKind{"Ohm Files|*.ohm||", kSelectOhmFiles, kInvalidOhmFile,
                                                    OhmFileIsValid, "\\Orvalis\\Ohm Files\\", "", false, nullptr});
}

int DeviceTransfers::PrepareCalibrationDownload(TransferJob& job) {
  using namespace interfac_strings;
  return PrepareMultiFileDownload(
      job, DownloadKind{"All Calibration Files|*.cal;*.rtd;*.adp;*.aux|Voltage Calibration Files|*.cal|Resistance "
                        "Calibration Files|*.rtd|Adapter Calibration Files|*.adp|Auxiliary Voltage Calibration "
                        "Files|*.aux||",
                        kSelectCalibrationFiles, kInvalidCalibrationFile, CalibrationFileIsValid,
                        "\\Orvalis\\Calibrations\\", "", false, nullptr});
}

int DeviceTransfers::PrepareUserListDownload(TransferJob& job) {
  using namespace interfac_strings;
  return PrepareSingleFileDownload(
      job,
      DownloadKind{"User List Files|*.usr||", kSelectUserList, kInvalidUserList,
                   ListFileHeaderIsValid<desktop::CUserFile>, "\\Orvalis\\", "userfile.usr", true, kKeywordNewUsers},
      true);
}

int DeviceTransfers::PrepareSystemListDownload(TransferJob& job) {
  using namespace interfac_strings;
  return PrepareSingleFileDownload(
      job,
      DownloadKind{"System List Files|*.stm||", kSelectSystemList, kInvalidSystemList,
                   ListFileHeaderIsValid<desktop::CTrackFile>, "\\Orvalis\\", "systemlist.stm", true,
                   kKeywordNewSystems},
      false);
}

int DeviceTransfers::PrepareTestDefinitionDownload(TransferJob& job) {
  using namespace interfac_strings;
  return PrepareMultiFileDownload(job, DownloadKind{"Test Definition Files|*.tst||", kSelectTestDefinitions,
                                                    kInvalidTestDefinition,
                                                    ListFileHeaderIsValid<desktop::CTestDefFile>,
                                                    "\\Orvalis\\Test Definitions\\", "", true, kKeywordNewSystems});
}
