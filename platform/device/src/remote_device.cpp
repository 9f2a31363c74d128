#include "device/remote_device.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/device_path.h"
#include "platform/device_programs.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/text.h"


namespace device {

namespace {

thread_local int32_t tRemoteError = 0;
thread_local uint32_t tDeviceError = 0;

// Writes go to the disk in slices, so a disconnect ends a long write at the next slice.
constexpr size_t kWriteSlice = 64 * 1024;

bool Fail(uint32_t deviceError) {
  tDeviceError = deviceError;
  return false;
}

bool Succeed() {
  tDeviceError = 0;
  return true;
}

bool NotConnected() {
  tRemoteError = kRemoteNotConnected;
  tDeviceError = 0;
  return false;
}

}  // namespace

struct RemoteDevice::OpenFile {
  std::mutex m;
  platform::File file;
  bool readable = false;
  bool writable = false;
};

struct RemoteDevice::Resolved {
  std::filesystem::path host;  // the entry on disk (or where a new one goes)
  std::string relative;        // relative to the root, '/' separators, the spelling on disk
  bool isRoot = false;
  bool topLevel = false;  // directly under the root
  bool exists = false;
  bool isDirectory = false;
  std::string name;  // last part, spelling on disk when it exists
};

// Programs started as children: never waited for by the caller; a helper thread reaps them as they
// end, so none is left a zombie, and tells which device files are busy.
class RemoteDevice::Children {
 public:
  ~Children() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (reaper_.joinable()) reaper_.join();
  }

  uint32_t Start(const std::string& program, const std::string& argument, const std::filesystem::path& root,
                 const std::filesystem::path& deviceFile) {
    pid_t pid = 0;
    if (uint32_t e = platform::SpawnProgram(program, argument, root, pid, deviceFile.filename().string())) return e;

    std::lock_guard<std::mutex> lock(m_);
    list_.push_back(Child{pid, deviceFile});
    if (!reaper_.joinable()) reaper_ = std::thread([this] { Reap(); });
    cv_.notify_all();
    return 0;
  }

  bool Running(const std::filesystem::path& deviceFile) {
    std::lock_guard<std::mutex> lock(m_);
    ReapLocked();
    for (const auto& c : list_)
      if (c.deviceFile == deviceFile) return true;
    return false;
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(m_);
    ReapLocked();
    return list_.size();
  }

 private:
  struct Child {
    pid_t pid;
    std::filesystem::path deviceFile;
  };

  void ReapLocked() {
    list_.erase(std::remove_if(list_.begin(), list_.end(),
                               [](const Child& c) {
                                 int status = 0;
                                 pid_t r = ::waitpid(c.pid, &status, WNOHANG);
                                 return r == c.pid || (r < 0 && errno == ECHILD);
                               }),
                list_.end());
  }

  void Reap() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
      ReapLocked();
      if (list_.empty())
        cv_.wait(lock, [this] { return stop_ || !list_.empty(); });
      else
        cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Child> list_;
  bool stop_ = false;
  std::thread reaper_;
};

RemoteDevice::RemoteDevice(const std::filesystem::path& root)
    : root_(platform::DeviceRootAt(root)), children_(std::make_unique<Children>()) {}

RemoteDevice::~RemoteDevice() { Disconnect(); }

int32_t RemoteDevice::LastRemoteError() { return tRemoteError; }
uint32_t RemoteDevice::LastDeviceError() { return tDeviceError; }

int32_t RemoteDevice::BeginConnect(std::shared_ptr<ConnectAttempt>& attempt) {
  Disconnect();
  platform::DeviceDescription description = platform::ReadDeviceDescription(root_);
  attempt = std::make_shared<ConnectAttempt>();
  uint64_t generation;
  uint32_t delay = description.faults.connectDelayMs;
  {
    std::lock_guard<std::mutex> lock(m_);
    generation = ++generation_;
    description_ = std::move(description);
    reads_ = writes_ = 0;
    if (delay > 0) {
      // The device answers later; a Disconnect before then wakes this thread and the attempt stays
      // unanswered.
      connector_ = std::thread([this, generation, delay, a = attempt] {
        {
          std::unique_lock<std::mutex> wait(m_);
          closed_.wait_for(wait, std::chrono::milliseconds(delay), [&] { return generation_ != generation; });
        }
        CompleteConnect(generation, a);
      });
    }
  }
  if (delay == 0) CompleteConnect(generation, attempt);
  tRemoteError = 0;
  return 0;
}

void RemoteDevice::CompleteConnect(uint64_t generation, std::shared_ptr<ConnectAttempt> attempt) {
  std::lock_guard<std::mutex> lock(m_);
  if (generation_ != generation) return;
  int32_t result = description_.faults.connectResult;
  attempt->result = result;
  connected_ = result >= 0;
  attempt->ready.Set();
}

void RemoteDevice::Disconnect() {
  std::thread connector;
  std::map<uint32_t, std::shared_ptr<OpenFile>> handles;
  {
    std::lock_guard<std::mutex> lock(m_);
    ++generation_;
    connected_ = false;
    handles.swap(handles_);
    connector.swap(connector_);
  }
  // The files close here, or when a call still using one returns, and before the calls blocked on
  // this connection wake: what a woken caller does next on a new connection finds none of them open.
  handles.clear();
  closed_.notify_all();
  if (connector.joinable()) connector.join();
}

bool RemoteDevice::IsConnected() const {
  std::lock_guard<std::mutex> lock(m_);
  return connected_;
}

RemoteDevice::Call RemoteDevice::Begin() {
  std::lock_guard<std::mutex> lock(m_);
  Call c;
  c.ok = connected_;
  c.generation = generation_;
  tRemoteError = c.ok ? 0 : kRemoteNotConnected;
  tDeviceError = 0;
  return c;
}

bool RemoteDevice::StillConnected(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(m_);
  return connected_ && generation_ == generation;
}

bool RemoteDevice::InjectedFault(bool write, uint64_t generation) {
  uint32_t n, blockAt, failAt;
  {
    std::lock_guard<std::mutex> lock(m_);
    const platform::DeviceFaults& f = description_.faults;
    n = write ? ++writes_ : ++reads_;
    blockAt = write ? f.blockWriteAt : f.blockReadAt;
    failAt = write ? f.failWriteAt : f.failReadAt;
  }
  if (blockAt == n) {
    BlockUntilDisconnected(generation);
    return !NotConnected();
  }
  if (failAt == n) return !Fail(write ? kErrWriteFault : kErrReadFault);
  return false;
}

void RemoteDevice::BlockUntilDisconnected(uint64_t generation) {
  std::unique_lock<std::mutex> lock(m_);
  closed_.wait(lock, [&] { return generation_ != generation; });
}

uint32_t RemoteDevice::Resolve(std::u16string_view path, Resolved& out, LastPart last) const {
  out = Resolved{};
  out.host = root_;
  std::vector<std::string> parts;
  for (std::u16string_view part : platform::DevicePathParts(path)) parts.push_back(platform::ToUtf8(part));
  // A name the device cannot hold is refused wherever it stands, before anything is looked up, as
  // the handheld's own path mapping refuses it.
  for (const std::string& part : parts)
    if (uint32_t e = platform::DeviceNameError(part)) return e;
  if (parts.empty()) {
    out.isRoot = out.exists = out.isDirectory = true;
    return 0;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& given = parts[i];
    std::optional<std::string> found = platform::FindEntryNoCase(out.host, given);
    bool isLast = i + 1 == parts.size();
    std::error_code ec;
    out.name = found ? *found : given;
    out.host /= out.name;
    out.relative += (i ? "/" : "") + out.name;
    if (isLast) {
      out.topLevel = i == 0;
      out.exists = found.has_value();
      out.isDirectory = out.exists && std::filesystem::is_directory(out.host, ec);
    }
    // Each part is judged by where it stands and where it leads, not by how the path spells it: a
    // link in the root may lead out of it, or back to the platform's own files, and neither is the
    // device's. Nothing more is told about such a path, not even whether its next part exists.
    if (!platform::ReachesOnlyDeviceFiles(root_, out.relative)) {
      // A link that lies among the device's files may be taken as the link it is, though.
      if (isLast && last == LastPart::AsLink &&
          std::filesystem::is_symlink(std::filesystem::symlink_status(out.host, ec)) &&
          platform::ReachesOnlyDeviceFiles(root_, out.relative, false)) {
        out.isDirectory = false;
        return 0;
      }
      return platform::kErrAccessDenied;
    }
    if (!isLast && (!found || !std::filesystem::is_directory(out.host, ec))) return platform::kErrPathNotFound;
  }
  return 0;
}

uint32_t RemoteDevice::AttributesOf(const Resolved& r) const {
  if (r.isRoot) return platform::kFileAttributeDirectory;
  uint32_t a = platform::ReadStoredAttributes(root_, r.relative);
  if (r.isDirectory) {
    a |= platform::kFileAttributeDirectory;
    if (r.topLevel) {
      for (const auto& card : platform::MountedCards(root_))
        if (card == r.name) a |= platform::kFileAttributeTemporary;
    }
  } else if (a == 0) {
    a = platform::kFileAttributeNormal;
  }
  return a;
}

std::shared_ptr<RemoteDevice::OpenFile> RemoteDevice::Lookup(uint32_t handle, uint64_t generation) {
  std::lock_guard<std::mutex> lock(m_);
  if (generation_ != generation) return nullptr;
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

bool RemoteDevice::GetVersion(VersionInfo& out) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  std::lock_guard<std::mutex> lock(m_);
  out = VersionInfo{};
  out.majorVersion = description_.osMajorVersion;
  out.platformId = 3;
  return Succeed();
}

bool RemoteDevice::GetSystemInfo(SystemInfo& out) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  std::lock_guard<std::mutex> lock(m_);
  out = SystemInfo{};
  out.processorArchitecture = description_.processorArchitecture;
  out.pageSize = 4096;
  out.numberOfProcessors = 1;
  return Succeed();
}

bool RemoteDevice::FindAllFiles(std::u16string_view pattern, uint32_t flags, std::vector<FindData>& out) {
  out.clear();
  Call c = Begin();
  if (!c.ok) return NotConnected();
  const auto [folderPart, mask] = platform::CutDevicePath(pattern);
  // Wildcards are allowed only in a listing's last part.
  if (uint32_t e = platform::DeviceNameError(platform::ToUtf8(mask), true)) return Fail(e);
  Resolved folder;
  if (uint32_t e = Resolve(folderPart, folder)) return Fail(e);
  if (!folder.exists || !folder.isDirectory) return Fail(platform::kErrPathNotFound);

  std::vector<platform::FolderEntry> listed;
  const uint32_t le = platform::ListDeviceFolder(root_, folder.relative, mask, platform::kListAll, listed);
  if (le != 0 && le != platform::kErrFileNotFound) return Fail(le);
  // At the top the mounted cards are folders with the temporary attribute.
  const std::vector<std::string> cards = folder.isRoot ? platform::MountedCards(root_) : std::vector<std::string>();
  for (platform::FolderEntry& l : listed) {
    uint32_t a = l.attributes;
    if ((a & platform::kFileAttributeDirectory) && std::find(cards.begin(), cards.end(), l.hostName) != cards.end())
      a |= platform::kFileAttributeTemporary;
    if ((flags & kFindFoldersOnly) && !(a & platform::kFileAttributeDirectory)) continue;
    if ((flags & kFindNoHidden) && (a & platform::kFileAttributeHidden)) continue;
    if ((flags & kFindNoHiddenSystemRom) && (a & platform::kFileAttributeHidden) && (a & platform::kFileAttributeSystem))
      continue;
    FindData d;
    d.attributes = a;
    d.creationTime = l.creationTime;
    d.lastAccessTime = l.lastAccessTime;
    d.lastWriteTime = l.lastWriteTime;
    d.sizeHigh = uint32_t(l.size >> 32);
    d.sizeLow = uint32_t(l.size);
    d.name = std::move(l.name);
    out.push_back(std::move(d));
  }
  // Name order; at the top the mounted cards come first, in the card table's order, so that the
  // utility meets the cards in the order the handheld program enumerates them.
  std::vector<std::u16string> cardNames;
  for (const auto& card : cards) cardNames.push_back(platform::FromUtf8(card));
  auto rank = [&](const FindData& f) {
    auto it = std::find(cardNames.begin(), cardNames.end(), f.name);
    return it == cardNames.end() ? cardNames.size() : size_t(it - cardNames.begin());
  };
  std::stable_sort(out.begin(), out.end(), [&](const FindData& a, const FindData& b) {
    size_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    int c = platform::CompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  if (!StillConnected(c.generation)) {
    out.clear();
    return NotConnected();
  }
  return Succeed();
}

bool RemoteDevice::CreateDirectory(std::u16string_view path) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  Resolved r;
  if (uint32_t e = Resolve(path, r)) return Fail(e);
  if (r.exists) return Fail(platform::kErrAlreadyExists);
  if (uint32_t e = platform::CreateDirectory(r.host)) return Fail(e);
  // A folder made anew has no attributes of its own, whatever an earlier one of that name had.
  if (platform::ReadStoredAttributes(root_, r.relative) != 0) platform::StoreAttributes(root_, r.relative, 0);
  return Succeed();
}

platform::HeldFolder RemoteDevice::HoldFolder(std::u16string_view path) {
  Call c = Begin();
  if (!c.ok) return NotConnected(), platform::HeldFolder();
  Resolved r;
  if (uint32_t e = Resolve(path, r)) return Fail(e), platform::HeldFolder();
  if (!r.exists || !r.isDirectory) return Fail(platform::kErrPathNotFound), platform::HeldFolder();
  platform::HeldFolder held(r.host);
  if (!held.holds()) return Fail(platform::kErrAccessDenied), platform::HeldFolder();
  Succeed();
  return held;
}

platform::StillThere RemoteDevice::FolderStillThere(std::u16string_view path, const platform::HeldFolder& held) {
  Call c = Begin();
  if (!c.ok) return NotConnected(), platform::StillThere::Unknown;
  if (!held.holds()) return Fail(platform::kErrInvalidParameter), platform::StillThere::Unknown;
  Resolved r;
  if (uint32_t e = Resolve(path, r)) return Fail(e), platform::StillThere::Gone;
  if (!r.exists || !r.isDirectory) return Fail(platform::kErrPathNotFound), platform::StillThere::Gone;
  Succeed();
  return held.PathLeadsHere(r.host) ? platform::StillThere::Yes : platform::StillThere::Replaced;
}

uint32_t RemoteDevice::CreateFile(std::u16string_view path, uint32_t access, uint32_t share, uint32_t disposition,
                                  uint32_t attributes) {
  Call c = Begin();
  if (!c.ok) return NotConnected(), kInvalidHandle;
  platform::Disposition how;
  switch (disposition) {
    case kCreateNew: how = platform::Disposition::CreateNew; break;
    case kCreateAlways: how = platform::Disposition::CreateAlways; break;
    case kOpenExisting: how = platform::Disposition::OpenExisting; break;
    case kOpenAlways: how = platform::Disposition::OpenAlways; break;
    case kTruncateExisting: how = platform::Disposition::TruncateExisting; break;
    default: return Fail(platform::kErrInvalidParameter), kInvalidHandle;
  }
  Resolved r;
  if (uint32_t e = Resolve(path, r)) return Fail(e), kInvalidHandle;
  if (r.isRoot || r.isDirectory) return Fail(platform::kErrAccessDenied), kInvalidHandle;
  const bool writing = (access & kGenericWrite) != 0;
  if (r.exists) {
    if (disposition == kCreateNew) return Fail(platform::kErrFileExists), kInvalidHandle;
    if (writing && (platform::ReadStoredAttributes(root_, r.relative) & platform::kFileAttributeReadOnly))
      return Fail(platform::kErrAccessDenied), kInvalidHandle;
    if (writing && children_->Running(r.host)) return Fail(platform::kErrSharingViolation), kInvalidHandle;
  }
  uint32_t platformAccess = 0;
  if (writing) platformAccess |= platform::kWrite;
  if ((access & kGenericRead) || !writing) platformAccess |= platform::kRead;
  uint32_t platformShare = platform::kShareNone;
  if (share & kFileShareRead) platformShare |= platform::kShareRead;
  if (share & kFileShareWrite) platformShare |= platform::kShareWrite;
  auto file = std::make_shared<OpenFile>();
  if (uint32_t e = file->file.Open(r.host, platformAccess, platformShare, how)) return Fail(e), kInvalidHandle;
  file->readable = (platformAccess & platform::kRead) != 0;
  file->writable = writing;
  // A file made or replaced takes the attributes it was created with.
  bool made = !r.exists || disposition == kCreateAlways;
  if (made) {
    uint32_t keep = attributes & platform::kStoredAttributeMask;
    if (platform::ReadStoredAttributes(root_, r.relative) != keep) platform::StoreAttributes(root_, r.relative, keep);
  }

  std::lock_guard<std::mutex> lock(m_);
  if (!connected_ || generation_ != c.generation) return NotConnected(), kInvalidHandle;
  uint32_t handle = nextHandle_;
  while (handle == 0 || handle == kInvalidHandle || handles_.count(handle)) ++handle;
  nextHandle_ = handle + 1;
  handles_[handle] = std::move(file);
  Succeed();
  return handle;
}

bool RemoteDevice::ReadFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  Call c = Begin();
  if (!c.ok) return NotConnected();
  auto f = Lookup(handle, c.generation);
  if (!f) return Fail(platform::kErrInvalidHandle);
  if (InjectedFault(false, c.generation)) return false;
  std::lock_guard<std::mutex> lock(f->m);
  if (!f->readable) return Fail(platform::kErrAccessDenied);
  size_t got = 0;
  if (uint32_t e = f->file.Read(buffer, count, &got)) return Fail(e);
  if (!StillConnected(c.generation)) return NotConnected();
  if (done) *done = uint32_t(got);
  return Succeed();
}

bool RemoteDevice::WriteFile(uint32_t handle, const void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  Call c = Begin();
  if (!c.ok) return NotConnected();
  auto f = Lookup(handle, c.generation);
  if (!f) return Fail(platform::kErrInvalidHandle);
  if (InjectedFault(true, c.generation)) return false;
  std::lock_guard<std::mutex> lock(f->m);
  if (!f->writable) return Fail(platform::kErrAccessDenied);
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t written = 0;
  while (written < count) {
    if (!StillConnected(c.generation)) return NotConnected();
    size_t slice = std::min(kWriteSlice, size_t(count) - written);
    size_t went = 0;
    uint32_t e = f->file.Write(p + written, slice, &went);
    written += went;
    if (done) *done = uint32_t(written);
    if (e) return Fail(e);
  }
  if (!StillConnected(c.generation)) return NotConnected();
  return Succeed();
}

uint32_t RemoteDevice::GetFileSize(uint32_t handle, uint32_t* sizeHigh) {
  if (sizeHigh) *sizeHigh = 0;
  Call c = Begin();
  if (!c.ok) return NotConnected(), kInvalidFileSize;
  auto f = Lookup(handle, c.generation);
  if (!f) return Fail(platform::kErrInvalidHandle), kInvalidFileSize;
  std::lock_guard<std::mutex> lock(f->m);
  uint64_t size = 0;
  if (uint32_t e = f->file.Size(&size)) return Fail(e), kInvalidFileSize;
  if (sizeHigh) *sizeHigh = uint32_t(size >> 32);
  Succeed();
  return uint32_t(size);
}

bool RemoteDevice::CloseHandle(uint32_t handle) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  std::shared_ptr<OpenFile> f;
  {
    std::lock_guard<std::mutex> lock(m_);
    auto it = handles_.find(handle);
    if (generation_ != c.generation || it == handles_.end()) return Fail(platform::kErrInvalidHandle);
    f = std::move(it->second);
    handles_.erase(it);
  }
  std::lock_guard<std::mutex> lock(f->m);
  if (uint32_t e = f->file.Close()) return Fail(e);
  return Succeed();
}

uint32_t RemoteDevice::GetFileAttributes(std::u16string_view path) {
  Call c = Begin();
  if (!c.ok) return NotConnected(), kInvalidAttributes;
  Resolved r;
  if (uint32_t e = Resolve(path, r)) return Fail(e), kInvalidAttributes;
  if (!r.exists) return Fail(platform::kErrFileNotFound), kInvalidAttributes;
  uint32_t a = AttributesOf(r);
  Succeed();
  return a;
}

bool RemoteDevice::SetFileAttributes(std::u16string_view path, uint32_t attributes) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  Resolved r;
  if (uint32_t e = Resolve(path, r)) return Fail(e);
  if (r.isRoot) return Fail(platform::kErrAccessDenied);
  if (!r.exists) return Fail(platform::kErrFileNotFound);
  if (uint32_t e = platform::StoreAttributes(root_, r.relative, attributes)) return Fail(e);
  return Succeed();
}

bool RemoteDevice::DeleteFile(std::u16string_view path) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  Resolved r;
  // A link that leads out of the root goes itself; what it leads to is never touched.
  if (uint32_t e = Resolve(path, r, LastPart::AsLink)) return Fail(e);
  if (!r.exists) return Fail(platform::kErrFileNotFound);
  if (r.isRoot || r.isDirectory) return Fail(platform::kErrAccessDenied);
  if (platform::ReadStoredAttributes(root_, r.relative) & platform::kFileAttributeReadOnly)
    return Fail(platform::kErrAccessDenied);
  if (children_->Running(r.host)) return Fail(platform::kErrSharingViolation);
  if (uint32_t e = platform::DeleteFile(r.host)) return Fail(e);
  if (platform::ReadStoredAttributes(root_, r.relative) != 0) platform::StoreAttributes(root_, r.relative, 0);
  return Succeed();
}

bool RemoteDevice::MoveFile(std::u16string_view from, std::u16string_view to, uint32_t flags) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  Resolved source, target;
  if (uint32_t e = Resolve(from, source)) return Fail(e);
  if (uint32_t e = Resolve(to, target)) return Fail(e);
  if (!source.exists) return Fail(platform::kErrFileNotFound);
  if (source.isRoot || source.isDirectory || target.isRoot || target.isDirectory) return Fail(platform::kErrAccessDenied);
  const bool replace = (flags & kMoveReplaceExisting) != 0;
  if (target.exists) {
    if (!replace) return Fail(platform::kErrFileExists);
    if (platform::ReadStoredAttributes(root_, target.relative) & platform::kFileAttributeReadOnly)
      return Fail(platform::kErrAccessDenied);
    if (children_->Running(target.host)) return Fail(platform::kErrSharingViolation);
  }
  if (children_->Running(source.host)) return Fail(platform::kErrSharingViolation);
  if (!StillConnected(c.generation)) return NotConnected();
  const uint32_t e = replace ? platform::ReplaceFile(source.host, target.host)
                             : platform::MoveFileNoReplace(source.host, target.host);
  if (e) return Fail(e);
  // The attributes belong to the file, not to its name.
  if (source.relative != target.relative) {
    const uint32_t a = platform::ReadStoredAttributes(root_, source.relative);
    if (a != 0) platform::StoreAttributes(root_, source.relative, 0);
    if (platform::ReadStoredAttributes(root_, target.relative) != a) platform::StoreAttributes(root_, target.relative, a);
  }
  return Succeed();
}

bool RemoteDevice::CreateProcess(std::u16string_view program, std::u16string_view commandLine) {
  Call c = Begin();
  if (!c.ok) return NotConnected();
  Resolved r;
  if (uint32_t e = Resolve(program, r)) return Fail(e);
  if (!r.exists) return Fail(platform::kErrFileNotFound);
  if (r.isDirectory) return Fail(platform::kErrAccessDenied);
  std::optional<std::string> built = platform::ReadDeviceDescription(root_).ProgramFor(r.name);
  if (!built) return Fail(kErrBadProgram);
  if (!StillConnected(c.generation)) return NotConnected();
  if (uint32_t e = children_->Start(*built, platform::ToUtf8(commandLine), root_, r.host)) return Fail(e);
  return Succeed();
}

size_t RemoteDevice::RunningPrograms() { return children_->Count(); }

int RemoteDevice::HoldAsVersion(uint32_t handle, std::u16string_view path) {
  // The caller's open has succeeded: what this adds is no call of the device's, and sets no error.
  std::shared_ptr<OpenFile> f;
  {
    std::lock_guard<std::mutex> lock(m_);
    auto it = handles_.find(handle);
    if (!connected_ || it == handles_.end()) return -1;
    f = it->second;
  }
  std::lock_guard<std::mutex> lock(f->m);
  // An open of its own, not a copy of the handle's descriptor: a copy would keep the handle's share
  // mode too, and the closed handle would still refuse the move.
  const std::string self = "/proc/self/fd/" + std::to_string(f->file.fd());
  const int hold = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (hold >= 0 && !platform::HoldAsVersion(hold, platform::ToUtf8(platform::CutDevicePath(path).name))) {
    ::close(hold);
    return -1;
  }
  return hold;
}

void RemoteDevice::RemoveWhatDeadWritersLeft(std::u16string_view path) {
  Call c = Begin();
  if (!c.ok) return;
  // The target judged as every path is (never the platform's own files), and its versions by the
  // name without case, as the device's names are: a writer that spelled it otherwise made them too.
  Resolved r;
  if (Resolve(path, r) != 0 || r.isRoot || r.isDirectory) return;
  const std::string name = platform::ToUtf8(platform::CutDevicePath(path).name);
  const int folder = ::open(r.host.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  const std::vector<std::string> removed =
      platform::RemoveWhatDeadWritersLeft(folder, name, platform::NameCase::Blind);
  ::close(folder);
  const size_t slash = r.relative.rfind('/');
  const std::string folderPart = slash == std::string::npos ? std::string() : r.relative.substr(0, slash + 1);
  for (const std::string& gone : removed)
    if (platform::ReadStoredAttributes(root_, folderPart + gone) != 0) platform::StoreAttributes(root_, folderPart + gone, 0);
}

bool ReplacingDeviceFile::Open(std::u16string_view target, uint32_t attributes) {
  Discard();
  target_ = std::u16string(target);
  device_->RemoveWhatDeadWritersLeft(target_);
  // A name of this writer's own, made new: no other writer's temporary, nor a file of the user's
  // that looks like one, is ever written over or removed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = target_ + platform::FromUtf8(platform::TemporarySuffix());
    handle_ = device_->CreateFile(temporary_, kGenericWrite, 0, kCreateNew, attributes);
    if (handle_ != kInvalidHandle) {
      // Without the mark (a file system that takes none) it is still this writer's; only, should the
      // writer die, nothing proves it a leftover, and it stays.
      hold_ = device_->HoldAsVersion(handle_, temporary_);
      return true;
    }
    if (RemoteDevice::LastDeviceError() != platform::kErrFileExists) break;
  }
  // Nothing was made (or what was made cannot be written): nothing to remove later.
  temporary_.clear();
  return false;
}

bool ReplacingDeviceFile::Commit(bool replaceExisting) {
  if (handle_ == kInvalidHandle) return Fail(platform::kErrInvalidHandle);
  const uint32_t handle = std::exchange(handle_, kInvalidHandle);
  if (device_->CloseHandle(handle) &&
      device_->MoveFile(temporary_, target_, replaceExisting ? kMoveReplaceExisting : 0)) {
    if (hold_ >= 0) platform::UnmarkVersion(hold_);  // in the target's place, it is the user's file now
    LetGoOfTemporary();
    return true;
  }
  // The step's errors are the caller's to report; the removal must not overwrite them.
  const int32_t remote = RemoteDevice::LastRemoteError();
  const uint32_t error = RemoteDevice::LastDeviceError();
  Discard();
  tRemoteError = remote;
  tDeviceError = error;
  return false;
}

bool ReplacingDeviceFile::Discard() {
  if (handle_ != kInvalidHandle) device_->CloseHandle(std::exchange(handle_, kInvalidHandle));
  if (temporary_.empty()) return true;
  if (!device_->DeleteFile(temporary_) && RemoteDevice::LastDeviceError() != platform::kErrFileNotFound) return false;
  LetGoOfTemporary();
  return true;
}

void ReplacingDeviceFile::LetGoOfTemporary() {
  temporary_.clear();
  if (hold_ >= 0) ::close(std::exchange(hold_, -1));
}

std::shared_ptr<RemoteDevice> ProcessDevice() {
  static std::mutex m;
  static std::shared_ptr<RemoteDevice> device;
  std::filesystem::path root = platform::DeviceRoot();
  std::lock_guard<std::mutex> lock(m);
  if (!device || device->root() != root) device = std::make_shared<RemoteDevice>(root);
  return device;
}

}  // namespace device
