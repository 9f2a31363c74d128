#include "autorun/installer.h"

#include <vector>

#include "platform/device_description.h"
#include "platform/device_programs.h"
#include "platform/device_root.h"
#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/text.h"

namespace autorun {

namespace {

constexpr size_t kMaxPath = 260;

// Copies a device file over another; failures are the installer's to ignore.
void CopyDeviceFile(std::u16string_view from, std::u16string_view to) {
  const auto source = platform::MapDevicePath(from);
  const auto target = platform::MapDevicePath(to);
  if (source && target) platform::CopyFile(*source, *target, false);
}

// Every entry of a device folder copied into "\Orvalis", replacing what is there. Sub-folders are
// listed too and fail to copy, as they would on the device.
void CopyFolderIntoProgramFolder(const std::u16string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (platform::ListDeviceFolder(folder + u"\\*.*", platform::kListAll, entries) != 0) return;
  for (const auto& e : entries) CopyDeviceFile(folder + u"\\" + e.name, u"\\Orvalis\\" + e.name);
}

}  // namespace

bool FindCardFolder(std::u16string_view path, std::u16string& found) {
  for (const std::string& card : platform::MountedCards(platform::DeviceRoot())) {
    // The card's name and the path are joined with a separator of their own, so the path's
    // leading one doubles it; a doubled separator reads as one.
    std::u16string candidate = u"\\" + platform::FromUtf8(card) + u"\\" + std::u16string(path);
    if (candidate.size() >= kMaxPath) continue;
    const auto host = platform::MapDevicePath(candidate);
    if (host && platform::DirectoryExists(*host)) {
      found = std::move(candidate);
      return true;
    }
  }
  return false;
}

#ifndef ORVALIS_OLDER_BUILD

void InstallFromCard() {
  if (const auto folder = platform::MapDevicePath(std::string_view("\\Orvalis"))) platform::CreateDirectory(*folder);
  std::u16string found;
  if (FindCardFolder(u"\\Orvalis\\Executables", found)) CopyFolderIntoProgramFolder(found);
  if (FindCardFolder(u"\\Orvalis\\Link", found)) {
    // The start menu's sub-folder is not made: without it that copy fails, as it may.
    CopyDeviceFile(found + u"\\Orvalis.lnk", u"\\Windows\\StartUp\\Orvalis.lnk");
    CopyDeviceFile(found + u"\\Orvalis.lnk", u"\\Windows\\Start Menu\\Orvalis\\Orvalis.lnk");
  }
}

#else

void InstallFromCard() {
  platform::CreateFolderPath(platform::DeviceRoot(), "\\Orvalis");
  CopyFolderIntoProgramFolder(u"\\Storage Card\\Orvalis\\Executables");
  CopyDeviceFile(u"\\Storage Card\\Orvalis\\Link\\Orvalis.lnk", u"\\Windows\\StartUp\\Orvalis.lnk");
  CopyDeviceFile(u"\\Storage Card\\Orvalis\\Link\\Orvalis.lnk", u"\\Windows\\Start Menu\\Orvalis.lnk");
}

#endif

void LaunchExecutive() { platform::StartDeviceProgram(platform::DeviceRoot(), "\\Orvalis\\orvalisce.exe", ""); }

int Run(int argc, const char* const* argv) {
  // The device hands the program one command line; "install" alone is the only one acted on (the
  // older build's "uninstall" is recognised and does nothing, like any other).
  if (argc == 2 && std::string_view(argv[1]) == "install") {
    InstallFromCard();
    LaunchExecutive();
  }
  return 0;
}

}  // namespace autorun
