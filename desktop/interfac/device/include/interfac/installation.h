// The Device menu's software installation and the start and stop of the handheld program.
//
// An installation reads a software description (".ovp", an INI file) naming the package's files
// for each kind of device, stops the handheld program, waits until its program file can be
// written, and hands the files to the download job, which copies them and then starts the
// storage-card installer (or, on the oldest devices, the handheld program itself).
#pragma once
#include <string>
#include <vector>

#include "interfac/downloads.h"

inline constexpr const char* kSoftwareDescriptionVersion = "5.2.4.2";
inline constexpr int kMaxPackageFiles = 100;
inline constexpr const char16_t* kKeywordTerminate = u"TERMINATEOV3";
inline constexpr const char16_t* kKeywordInstall = u"install";
// Waiting for the handheld program to let go of its program file.
inline constexpr int kProgramFileWaitMs = 10000;
inline constexpr int kProgramFileRetryMs = 200;

// Messages of the installation (string ids); kDirectoryAccessFailure has no id.
inline constexpr int kMsgBadVersion = 245;
inline constexpr int kMsgBadFileCount = 246;
inline constexpr int kMsgProgramBusy = 261;
inline constexpr int kMsgNoMemory = 274;
inline constexpr int kMsgNoCard = 275;
inline constexpr int kMsgDirectoryAccess = -1;
inline constexpr const char* kDirectoryAccessFailure = "Directory access failure.";

// The section of a device kind: "PocketPC2003" (3), "PocketPC" (2), "WinCE2X" (1), and the package
// folder beside the description ("SetP2003", "SetP", "SetWCE").
const char* SoftwareSection(int kind);
const char* PackageFolder(int kind);

// Reads the description at `path` for a device of `kind` into one entry per package file: 0, or
// the message that refuses it (kMsgBadVersion, kMsgBadFileCount, or kMsgDirectoryAccess for a
// source file outside the package folder). Values are cut to 259 characters; "true" in any case is
// true, anything else false; delete and storeOnFlash are read for kind 3 only.
int ReadSoftwareDescription(const std::string& path, int kind, std::vector<TransferFileEntry>* entries);

// The handheld program's file on a device of `kind`.
std::u16string DeviceProgramFile(int kind);

// Before a kind-2 installation: asks the card's old handheld program to end and waits until its
// file can be written. False when that wait was cancelled (the installation stops, the old program
// whole); else true, with its four files of "\Storage Card\Orvalis" listed in `job` as replaced,
// to be deleted once the new installation's files are in place (failures ignored). Needs a
// connection.
bool RemoveOldCardInstall(TransferWindow& window, TransferJob& job);

// Operation 14 (start) and 13 (stop): connects, starts the handheld program (without an argument,
// or with "TERMINATEOV3"), says what happened, and disconnects. The window is not marked busy.
void LaunchOrStopDeviceProgram(TransferWindow& window, bool start);
