#include "interfac/installation.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "device/remote_device.h"
#include "interfac/device_access.h"
#include "interfac/strings.h"
#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

// The profile functions the description was made for hand out at most this many characters.
constexpr size_t kProfileValueMax = 259;
constexpr const char* kDescriptionSection = "Orvalis PDA";
constexpr const char16_t* kOldCardFolder = u"\\Storage Card\\Orvalis";
constexpr const char16_t* kOldCardProgram = u"\\Storage Card\\Orvalis\\orvalisce.exe";

std::string Profile(const platform::IniFile& ini, const char* section, const std::string& key) {
  std::string value = ini.GetString(section, key, "");
  if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
  return value;
}

// A number as the profile functions read one: its leading digits (with a sign), 0 without any, and
// -1 for a missing key.
long ProfileNumber(const platform::IniFile& ini, const char* section, const std::string& key) {
  if (!ini.HasKey(section, key)) return -1;
  const std::string text = Profile(ini, section, key);
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return errno == ERANGE ? (value < 0 ? LONG_MIN : LONG_MAX) : value;
}

bool IsTrue(const std::string& value) { return platform::EqualsNoCase(value, "true"); }

std::string HostSeparators(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// A source file must name a file of the package folder: a path that climbs out of it, starts
// anywhere else or passes through a link that leads out of it could copy any file of this machine
// onto the device. An entry that only deletes its target may name no source at all.
bool InsidePackage(const std::string& packageFolder, const std::string& name) {
  if (name.empty()) return true;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return platform::StaysInside(packageFolder, HostSeparators(name));
}

// The folder of this program's executable, with a trailing separator.
bool HostProgramFolder(std::string* folder) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return false;
  *folder = exe.parent_path().string() + "/";
  return true;
}

std::string MessageText(int message) {
  return message == kMsgDirectoryAccess ? std::string(kDirectoryAccessFailure) : std::string(InterfacString(message));
}

// An installation that stops: its message, then "Transfer cancelled." in the status line.
int Refuse(TransferWindow& window, int message) {
  window.ShowMessage(MessageText(message), InterfacString(interfac_strings::kOrvalis), kBoxOk);
  window.PostTransferProgress(kProgressCancelled, 0);
  return 1;
}

// Polls until the program file can be opened for writing: the handheld program that had it has
// ended. True when it could; `cancelled` tells a Cancel Transfer from the time running out.
bool WaitForProgramFile(TransferWindow& window, const std::u16string& program, bool* cancelled) {
  auto device = device::ProcessDevice();
  return window.WaitUntilDone(
      [&] {
        const uint32_t h = device->CreateFile(program, device::kGenericWrite, 0, device::kOpenAlways,
                                              platform::kFileAttributeNormal);
        if (h == device::kInvalidHandle) return false;
        device->CloseHandle(h);
        return true;
      },
      kProgramFileWaitMs, kProgramFileRetryMs, cancelled);
}

// Asks the handheld program to end and pauses a moment when that started anything.
void AskProgramToEnd(const std::u16string& program) {
  if (device::ProcessDevice()->CreateProcess(program, kKeywordTerminate)) platform::Sleep(500);
}

int Install(TransferWindow& window, TransferJob& job, int kind) {
  std::string hostFolder;
  if (!HostProgramFolder(&hostFolder)) return Refuse(window, kMsgDirectoryAccess);
  FileDialogRequest request;
  request.title = InterfacString(244);
  request.filter = "Orvalis Upgrade Files|*.ovp||";
  request.initialFolder = hostFolder + "Orvalis Device Software";
  request.multiSelect = false;
  const std::vector<std::string> chosen = window.AskForFiles(request);
  if (chosen.empty()) {
    window.PostTransferProgress(kProgressCancelled, 0);
    return 1;
  }

  std::vector<TransferFileEntry> entries;
  try {
    if (const int message = ReadSoftwareDescription(chosen.front(), kind, &entries)) return Refuse(window, message);
  } catch (const std::bad_alloc&) {
    return Refuse(window, kMsgNoMemory);
  }

  job.owner = &window;
  job.files = std::move(entries);
  job.startProgram = true;
  // The card installer is started from the card the job writes the package to (the data root as the
  // job finds it, "\Storage Card" on kind 2), whichever card that was when the dialog showed.
  switch (kind) {
    case kDeviceKindArm:
      job.program = u"\\2577\\autorun.exe";
      job.programOnCard = true;
      job.programArgument = kKeywordInstall;
      break;
    case kDeviceKindOther:
      job.program = u"\\4000\\autorun.exe";
      job.programOnCard = true;
      job.programArgument = kKeywordInstall;
      if (!RemoveOldCardInstall(window, job)) {
        window.PostTransferProgress(kProgressCancelled, 0);
        return 1;
      }
      break;
    default:
      job.programKind1 = kDeviceProgramKind1;
      job.programArgument.clear();
      break;
  }

  const std::u16string program = DeviceProgramFile(kind);
  AskProgramToEnd(program);
  const std::u16string_view folder = platform::CutDevicePath(std::u16string_view(program)).FolderPath();
  if (!folder.empty()) CreateDeviceFolders(folder, u"");
  bool cancelled = false;
  if (!WaitForProgramFile(window, program, &cancelled)) {
    if (cancelled) {
      window.PostTransferProgress(kProgressCancelled, 0);
      return 1;
    }
    return Refuse(window, kMsgProgramBusy);
  }
  return 0;
}

}  // namespace

const char* SoftwareSection(int kind) {
  switch (kind) {
    case kDeviceKindArm: return "PocketPC2003";
    case kDeviceKindOther: return "PocketPC";
    default: return "WinCE2X";
  }
}

const char* PackageFolder(int kind) {
  switch (kind) {
    case kDeviceKindArm: return "SetP2003";
    case kDeviceKindOther: return "SetP";
    default: return "SetWCE";
  }
}

std::u16string DeviceProgramFile(int kind) {
  return kind == kDeviceKindBefore3 ? std::u16string(kDeviceProgramKind1) : std::u16string(kDeviceProgram);
}

int ReadSoftwareDescription(const std::string& path, int kind, std::vector<TransferFileEntry>* entries) {
  entries->clear();
  platform::IniFile ini(path);
  ini.Load();
  if (Profile(ini, kDescriptionSection, "version") != kSoftwareDescriptionVersion) return kMsgBadVersion;
  const char* section = SoftwareSection(kind);
  const long count = ProfileNumber(ini, section, "nFiles");
  if (count < 0 || count > kMaxPackageFiles) return kMsgBadFileCount;

  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::string packageFolder = (folder.empty() ? std::string() : folder + "/") + PackageFolder(kind) + "/";
  std::vector<TransferFileEntry> read;
  read.reserve(size_t(count));
  for (long i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    TransferFileEntry e;
    const std::string source = Profile(ini, section, "sourcefile" + n);
    if (!InsidePackage(packageFolder, source)) return kMsgDirectoryAccess;
    e.sourceDir = packageFolder;
    e.sourceFile = HostSeparators(source);
    e.targetFile = Profile(ini, section, "targetfile" + n);
    e.targetDir = Profile(ini, section, "targetDir" + n);
    e.overwrite = IsTrue(Profile(ini, section, "overwrite" + n));
    if (kind == kDeviceKindArm) {
      e.deleteTarget = IsTrue(Profile(ini, section, "delete" + n));
      e.storeOnFlash = IsTrue(Profile(ini, section, "storeOnFlash" + n));
    }
    read.push_back(std::move(e));
  }
  *entries = std::move(read);
  return 0;
}

bool RemoveOldCardInstall(TransferWindow& window, TransferJob& job) {
  auto device = device::ProcessDevice();
  if (device->GetFileAttributes(kOldCardProgram) == device::kInvalidAttributes) return true;
  AskProgramToEnd(kOldCardProgram);
  bool cancelled = false;
  WaitForProgramFile(window, kOldCardProgram, &cancelled);
  // A cancelled wait ends the installation with the old program whole. Otherwise its files go only
  // once the new installation's files are all on the card (the job deletes them then): a card is
  // never left with neither program.
  if (cancelled) return false;
  for (const char16_t* name : {u"\\orvalisce.exe", u"\\koracomm.dll", u"\\spanfile.dll", u"\\toolhelp.dll"})
    job.replacedFiles.push_back(std::u16string(kOldCardFolder) + name);
  return true;
}

int DeviceTransfers::InstallOlderDeviceSoftware(TransferJob& job) {
  const int kind = GetDeviceKind();
  if (kind == kDeviceKindArm) return InstallDeviceSoftware(job);
  if (kind == kDeviceKindOther) {
    const uint32_t a = device::ProcessDevice()->GetFileAttributes(u"\\Storage Card");
    if (a == device::kInvalidAttributes || !(a & platform::kFileAttributeDirectory)) return Refuse(window_, kMsgNoCard);
  }
  return Install(window_, job, kind);
}

int DeviceTransfers::InstallDeviceSoftware(TransferJob& job) {
  std::u16string root;
  if (!GetDeviceDataRoot(root)) return Refuse(window_, kMsgNoCard);
  return Install(window_, job, kDeviceKindArm);
}

void LaunchOrStopDeviceProgram(TransferWindow& window, bool start) {
  using namespace interfac_strings;
  const std::string caption = InterfacString(kOrvalis);
  // The message also stays in the status line, in place of what an earlier command left there.
  auto tell = [&](int message, bool done) {
    window.ShowMessage(InterfacString(message), caption, kBoxOk);
    window.PostTransferEnd(done ? kProgressComplete : kProgressCancelled, 0, InterfacString(message));
  };
  if (!window.DeviceLinkPresent()) return tell(kNotInstalled, false);
  window.SetWaitCursor(true);
  if (ConnectToDevice() != 0) {
    CloseDeviceConnection();
    window.SetWaitCursor(false);
    return tell(kProblemConnecting, false);
  }
  const bool started =
      device::ProcessDevice()->CreateProcess(DeviceProgramFile(GetDeviceKind()), start ? u"" : kKeywordTerminate);
  CloseDeviceConnection();
  window.SetWaitCursor(false);
  tell(start ? (started ? 265 : 264) : (started ? 267 : 266), started);
}
