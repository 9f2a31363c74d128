// The handheld as the desktop utility reaches it over its remote link: a device whose file system
// is the device root (the folder the handheld program itself uses) and whose processes are built
// programs started as children. It offers what the utility calls: connect and disconnect, version
// and system information, listing, folders, files, attributes, deletion and starting programs,
// with the device's error numbers.
//
// Threads: every operation may be called from any thread. `Disconnect` from one thread makes the
// calls of that connection that are pending on other threads fail at their next step, and every
// later call fail until the next connection; file handles of a closed connection are gone.
// The last errors (`LastRemoteError`, `LastDeviceError`) belong to the calling thread.
//
// Device paths: "\A\b" is taken part by part under the root, each part matched without regard to
// case; a new entry keeps the spelling it was given; a doubled separator reads as one; a part the
// device cannot hold (platform::DeviceNameError: "..", a NUL or another control character, a
// reserved character) is refused (123) wherever it stands, as the handheld's own mapping refuses
// it. A path is judged by where it leads, links
// followed (platform::ReachesOnlyDeviceFiles): one that reaches the platform's own entries at the
// top of the root (the description, the attribute file, the registry store, dev/), by their names
// or through any link, or that passes through a link leading out of the root (or nowhere), is
// refused (5) by every call, and no listing shows such an entry: nothing reached through the
// stand-in is outside the device's files.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/device_description.h"
#include "platform/device_programs.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace device {

inline constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu;

// Access and sharing of CreateFile.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 0x1;
inline constexpr uint32_t kFileShareWrite = 0x2;

// Flags of MoveFile.
inline constexpr uint32_t kMoveReplaceExisting = 0x1;

// Dispositions of CreateFile.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kTruncateExisting = 5;

// What a listing fills in and leaves out. Every record is filled in whole; the flags that choose
// entries are the last three.
inline constexpr uint32_t kFindAttributes = 0x0001;
inline constexpr uint32_t kFindCreationTime = 0x0002;
inline constexpr uint32_t kFindLastAccessTime = 0x0004;
inline constexpr uint32_t kFindLastWriteTime = 0x0008;
inline constexpr uint32_t kFindSizeHigh = 0x0010;
inline constexpr uint32_t kFindSizeLow = 0x0020;
inline constexpr uint32_t kFindOid = 0x0040;
inline constexpr uint32_t kFindName = 0x0080;
inline constexpr uint32_t kFindNoHidden = 0x2000;           // leave out hidden entries
inline constexpr uint32_t kFindFoldersOnly = 0x4000;        // leave out files
inline constexpr uint32_t kFindNoHiddenSystemRom = 0x8000;  // leave out entries both hidden and system

// The remote link's own failure (an error result, not a device error number): the call found
// no connection, or the connection was closed while it was pending.
inline constexpr int32_t kRemoteNotConnected = int32_t(0x8007048Fu);

// Device error numbers the stand-in gives besides the platform's file errors.
inline constexpr uint32_t kErrWriteFault = 29;
inline constexpr uint32_t kErrReadFault = 30;
inline constexpr uint32_t kErrBadProgram = platform::kErrBadProgram;

struct FindData {
  uint32_t attributes = 0;
  platform::FileTime creationTime;
  platform::FileTime lastAccessTime;
  platform::FileTime lastWriteTime;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  uint32_t oid = 0;
  std::u16string name;
};

struct VersionInfo {
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint32_t buildNumber = 0;
  uint32_t platformId = 0;
};

struct SystemInfo {
  uint32_t processorArchitecture = 0;
  uint32_t pageSize = 0;
  uint32_t numberOfProcessors = 0;
};

// One connection attempt: `ready` is set when the device has answered, `result` is then 0 or the
// failing result it answered with. An attempt closed by Disconnect before it was answered is never
// set.
struct ConnectAttempt {
  platform::Event ready{true, false};
  std::atomic<int32_t> result{0};
};

class RemoteDevice {
 public:
  // The root is taken as platform::DeviceRootAt gives it.
  explicit RemoteDevice(const std::filesystem::path& root);
  // Closes the connection and stops the stand-in's own helper threads. Started programs keep
  // running; they are never signalled.
  ~RemoteDevice();
  RemoteDevice(const RemoteDevice&) = delete;
  RemoteDevice& operator=(const RemoteDevice&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Starts connecting (the description is read again; its faults hold for this connection). Returns
  // 0 with the attempt. A previous connection is closed first.
  int32_t BeginConnect(std::shared_ptr<ConnectAttempt>& attempt);
  // Closes the connection or the pending attempt; callable from any thread.
  void Disconnect();
  bool IsConnected() const;

  bool GetVersion(VersionInfo& out);
  bool GetSystemInfo(SystemInfo& out);

  // Lists the entries of a folder that match the last part of `pattern` ("\*", "\Orvalis\Logs\*.log";
  // '*' and '?', without regard to case; "*.*" matches every name), in name order; at the top of
  // the root the mounted cards come first, in the order of the card table.
  bool FindAllFiles(std::u16string_view pattern, uint32_t flags, std::vector<FindData>& out);

  bool CreateDirectory(std::u16string_view path);
  // The folder `path` names, held: whether a path still leads to it (FolderStillThere) tells that
  // folder, a storage card say, from another put in under its name since, which neither the name
  // nor what a listing says of it can. Holds nothing when `path` names no folder of the device's.
  platform::HeldFolder HoldFolder(std::u16string_view path);
  // Whether `path` leads now to the folder `held`: Yes, Gone (to nothing, or to no folder),
  // Replaced (to another folder), or Unknown (without the connection, or nothing held).
  platform::StillThere FolderStillThere(std::u16string_view path, const platform::HeldFolder& held);
  // A handle, or kInvalidHandle. `attributes` of a created file are kept (hidden and the like).
  uint32_t CreateFile(std::u16string_view path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t attributes);
  // A read shorter than asked marks the end of the file.
  bool ReadFile(uint32_t handle, void* buffer, uint32_t count, uint32_t* done);
  bool WriteFile(uint32_t handle, const void* buffer, uint32_t count, uint32_t* done);
  uint32_t GetFileSize(uint32_t handle, uint32_t* sizeHigh);
  bool CloseHandle(uint32_t handle);
  uint32_t GetFileAttributes(std::u16string_view path);
  bool SetFileAttributes(std::u16string_view path, uint32_t attributes);
  bool DeleteFile(std::u16string_view path);
  // Renames a file in one step, within the device's file system; its attributes go with it. An
  // existing target fails (80) unless kMoveReplaceExisting is given: then it is replaced at once,
  // so a reader finds the old file or the new one, never neither. A held target or source fails
  // with 32, a read-only or running target with 5 or 32, folders with 5.
  bool MoveFile(std::u16string_view from, std::u16string_view to, uint32_t flags);

  // Starts the built program that the description maps the device file `program` to, with the
  // whole `commandLine` as its one argument (none when empty) and ORVALIS_DEVICE_ROOT set to this
  // root. Never waited for. The device file must exist. While the program runs, opening its device
  // file for writing or deleting it fails with 32.
  bool CreateProcess(std::u16string_view program, std::u16string_view commandLine);

  // Of the calling thread's last call: the link's failure (0 when the call reached the device) and
  // the device's error number (0 when the call succeeded).
  static int32_t LastRemoteError();
  static uint32_t LastDeviceError();

  // Programs started by this stand-in that are still running (for tests).
  size_t RunningPrograms();

 private:
  struct OpenFile;
  struct Resolved;
  class Children;
  friend class ReplacingDeviceFile;

  // For ReplacingDeviceFile, the versions' rule of platform/file.h on the device's files. Holds and
  // marks the file open as `handle`, made new under the device path `path`, as a live writer's
  // version (platform::HoldAsVersion) through a descriptor of its own, which the caller closes: the
  // hold outlives the handle, up to the move that puts the version in place (-1 when it could not be
  // held). Removes what dead writers of the file `path` left beside it
  // (platform::RemoveWhatDeadWritersLeft), with the attributes kept for each.
  int HoldAsVersion(uint32_t handle, std::u16string_view path);
  void RemoveWhatDeadWritersLeft(std::u16string_view path);

  // A call's hold on the connection it started under.
  struct Call {
    bool ok = false;
    uint64_t generation = 0;
  };
  Call Begin();
  bool StillConnected(uint64_t generation) const;
  // How the last part of a path is taken when it is a link that leads to what is not the device's
  // (out of the root, nowhere, or to the platform's own files): refused (5) as everything there
  // is, or as the link itself (only to remove it).
  enum class LastPart { Followed, AsLink };
  // The entry `path` names, every part below the root checked: 0, or the device's error.
  uint32_t Resolve(std::u16string_view path, Resolved& out, LastPart last = LastPart::Followed) const;
  uint32_t AttributesOf(const Resolved& r) const;
  std::shared_ptr<OpenFile> Lookup(uint32_t handle, uint64_t generation);
  // Counts this read or write of the connection and applies the description's fault for it: true
  // when the call fails (its errors are set), after blocking until the connection closed if so told.
  bool InjectedFault(bool write, uint64_t generation);
  // Waits until the connection of `generation` is closed.
  void BlockUntilDisconnected(uint64_t generation);
  void CompleteConnect(uint64_t generation, std::shared_ptr<ConnectAttempt> attempt);

  const std::filesystem::path root_;
  mutable std::mutex m_;
  std::condition_variable closed_;
  uint64_t generation_ = 0;
  bool connected_ = false;
  platform::DeviceDescription description_;
  uint32_t reads_ = 0;
  uint32_t writes_ = 0;
  std::map<uint32_t, std::shared_ptr<OpenFile>> handles_;
  uint32_t nextHandle_ = 1;
  std::thread connector_;
  std::unique_ptr<Children> children_;
};

// A new version of a device file, written beside it under a temporary name and moved over it in
// one step only when whole: a copy that fails, is cancelled or loses its connection leaves the
// earlier file as it was, byte for byte. The device's counterpart of platform::ReplacingFile.
// Used on one thread; the device's last errors tell why a call failed.
class ReplacingDeviceFile {
 public:
  explicit ReplacingDeviceFile(std::shared_ptr<RemoteDevice> device) : device_(std::move(device)) {}
  // Discards an uncommitted version, if the connection still allows it; one it cannot remove is let
  // go of, and the next writer of the target removes it as a dead writer's.
  ~ReplacingDeviceFile() {
    Discard();
    LetGoOfTemporary();
  }
  ReplacingDeviceFile(const ReplacingDeviceFile&) = delete;
  ReplacingDeviceFile& operator=(const ReplacingDeviceFile&) = delete;

  // Creates the temporary file beside the target, under a name of its own ("<target>" and
  // platform::TemporarySuffix), for writing, not shared, with `attributes`, which the target takes
  // at the commit; it is held and marked as a live writer's version (platform::HoldAsVersion). What
  // dead writers of the target left is removed first, by platform::RemoveWhatDeadWritersLeft: a file
  // that only has a temporary's name stays. False on failure.
  bool Open(std::u16string_view target, uint32_t attributes);
  bool IsOpen() const { return handle_ != kInvalidHandle; }
  // The handle to write the new version through.
  uint32_t handle() const { return handle_; }
  const std::u16string& temporary() const { return temporary_; }

  // Closes the new version and moves it over the target (with `replaceExisting`; else an
  // existing target fails with 80 and stays). On any failure the new version is removed and the
  // target is as it was; the device's errors are those of the failing step.
  bool Commit(bool replaceExisting);
  // Closes and removes the new version. False when it could not be removed (the connection is
  // gone): it is kept in mind, and a later Discard on a new connection removes it.
  bool Discard();

 private:
  void LetGoOfTemporary();

  std::shared_ptr<RemoteDevice> device_;
  std::u16string target_;
  std::u16string temporary_;
  uint32_t handle_ = kInvalidHandle;
  int hold_ = -1;  // holds the temporary as a live writer's version until it is moved or removed
};

// The process's device, on platform::DeviceRoot(); when ORVALIS_DEVICE_ROOT names another folder
// than before, a new device on it (holders of the old one keep it).
std::shared_ptr<RemoteDevice> ProcessDevice();

}  // namespace device
