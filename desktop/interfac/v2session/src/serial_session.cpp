#include "interfac/serial_session.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>
#include <thread>
#include <utility>

#include "interfac/device_access.h"
#include "interfac/strings.h"
#include "platform/device_path.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/text.h"

namespace v2link {

namespace {

constexpr uint32_t kLockViolation = 33;

// Which handheld kinds belong to which operation (operation 6 runs as 5 once its file is read).
bool KindBelongsTo(uint32_t kind, int operation) {
  switch (operation) {
    case kSerialRetrieveDatalog:
      return kind == kKindDataSpec || kind == kKindWaferSpec || kind == kKindSensor || kind == kKindDataItem;
    case kSerialRetrieveCalChecks: return kind == kKindCalCheckHeader || kind == kKindCalCheck;
    case kSerialRetrieveUsers: return kind == kKindUserListHeader || kind == kKindUser;
    case kSerialRetrieveTestResults: return kind == kKindTestResultsHeader || kind == kKindTestResult;
    case kSerialDownloadWafer:
    case kSerialDownloadOhmFile:
      return kind == kKindSummaryRequest || kind == kKindWaferDetailsRequest || kind == kKindSensorRequest;
    case kSerialDownloadCalibration: return kind == kKindSummaryRequest || kind == kKindCalibrationItemRequest;
    case kSerialDownloadUsers: return kind == kKindSummaryRequest || kind == kKindUserRequest;
    case kSerialDownloadSystems: return kind == kKindSummaryRequest || kind == kKindSystemRequest;
    case kSerialDownloadTest: return kind == kKindSummaryRequest || kind == kKindTestDefinitionRequest;
    default: return false;
  }
}

bool EndsWithNoCase(const std::string& name, const char* suffix) {
  const std::string s(suffix);
  if (name.size() < s.size()) return false;
  return std::equal(s.begin(), s.end(), name.end() - std::ptrdiff_t(s.size()), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// The name alone: a proposal from the handheld never names a folder, so it cannot point the dialog
// anywhere but the folder it starts in.
std::string WithoutFolder(const std::string& name) {
  return std::string(platform::CutDevicePath(std::string_view(name)).name);
}

int Reply(SerialTransferState& state, SerialLinkPort* port, int built, const std::vector<uint8_t>& payload) {
  const int r = SendSerialReply(port, built == kRecordOk && !payload.empty() ? &payload : nullptr);
  if (r != 0) state.Cancel();
  return r;
}

int Fail(SerialTransferState& state, int result) {
  if (result != 0) state.Cancel();
  return result;
}

// The box of a results or user-list file that could not be created.
void ShowCreateFailure(SerialSessionHost& host, uint32_t error) {
  std::string text;
  if (error == platform::kErrAccessDenied || error == platform::kErrSharingViolation || error == kLockViolation) {
    text = InterfacString(220);
  } else {
    text = platform::FormatC(InterfacString(221), int(error));
  }
  host.ShowWarning(text, InterfacString(161));
}

// The keep-alive thread for as long as it lives: the only writer to the port meanwhile.
class KeepAlive {
 public:
  explicit KeepAlive(SerialLinkPort* port) : flag_(SerialKeepAlive()) {
    flag_.Set();
    try {
      thread_ = std::thread([port, this] { SerialHeartbeatThread(port, &flag_); });
    } catch (...) {
      flag_.Clear();
    }
  }
  ~KeepAlive() {
    flag_.Clear();
    if (thread_.joinable()) thread_.join();
  }
  bool running() const { return thread_.joinable(); }

 private:
  KeepAliveFlag& flag_;
  std::thread thread_;
};

// Kind 12: one data item of a datalog. The first one names and starts the output file, with the
// keep-alive going while the user chooses it.
int HandleDataItem(SerialTransferState& state, SerialLinkPort* port, const SerialPacketHeader& header,
                   const std::vector<uint8_t>& payload) {
  if (header.sequence != state.itemsAccepted) return Fail(state, kResultSkippedItem);
  if (!state.outputOpen) {
    int result = 0;
    {
      KeepAlive keepAlive(port);
      if (!keepAlive.running()) return Fail(state, kRecordNoMemory);
      std::string name = state.dataSpec.proposedFileName;
      platform::FileAtName answered;
      std::filesystem::path file;
      if (!AskDatalogFileName(*state.host, &name, LastDataDir().Get(), true, &answered)) {
        result = kResultDialogCancelled;
      } else {
        // The text replaces the chosen file only when the whole datalog has come, and only the file
        // the dialog's question was about, where the name's links lead.
        LastDataDir().Remember(name);
        state.hostPath = name;
        if (platform::WhereLinksLead(name, &file) != 0 || state.outputFile.Open(file, std::move(answered)) != 0 ||
            WriteSerialDatalogTextHeader(state.outputFile.file(), name, state.dataSpec.DatalogSpec(),
                                         SerialDatalogWaferOf(state.wafer)) != 0) {
          result = kResultOutputFileFailed;
        } else {
          state.outputOpen = true;
        }
      }
    }  // the keep-alive has stopped before anything else goes to the port
    if (result != 0) return Fail(state, result);
  }
  ++state.itemsShown;
  state.host->UpdateTransferStatus(serial_status::kDataItem,
                                   {int(state.itemsShown), int(state.dataSpec.announcedItems)});
  if (const int r = WriteSerialRows(state.outputFile.file(), payload.data(), payload.size())) return Fail(state, r);
  ++state.itemsAccepted;
  SendSerialStatus(port, SERIAL_ACK_DATA);
  return 0;
}

// Kind 0: the summary of what operations 5 to 10 send.
int HandleSummaryRequest(SerialTransferState& state, int operation, SerialLinkPort* port) {
  std::vector<uint8_t> out;
  int built = kRecordOk;
  switch (operation) {
    case kSerialDownloadWafer:
    case kSerialDownloadOhmFile:
      state.host->UpdateTransferStatus(serial_status::kWaferSummary);
      built = EncodeWaferSummary(state.wafer, &out);
      break;
    case kSerialDownloadCalibration:
      state.host->UpdateTransferStatus(serial_status::kCalibrationSummary);
      built = EncodeCalibrationSummary(state.calibration, &out);
      break;
    case kSerialDownloadUsers:
      state.host->UpdateTransferStatus(serial_status::kUserCount);
      built = EncodeUserCount(state.users, &out);
      break;
    case kSerialDownloadSystems:
      state.host->UpdateTransferStatus(serial_status::kSystemCount);
      built = EncodeSystemCount(state.systemLabel, state.moduleLabel, state.systems, &out);
      break;
    default:
      state.host->UpdateTransferStatus(serial_status::kTestName);
      built = EncodeTestName(state.test, &out);
      break;
  }
  return Reply(state, port, built, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

SerialTransferState::SerialTransferState() = default;

SerialTransferState::~SerialTransferState() {
  desktop::FreeWaferRecord(&wafer);
  // A user list that did not reach its end is never put in place.
  if (userFile) userFile->Abort();
}

void SerialTransferState::Cancel() const {
  if (cancelFlag) *cancelFlag = 1;
}

bool SerialTransferState::Cancelled() const { return cancelFlag && cancelFlag->load() != 0; }

int SendSerialReply(SerialLinkPort* port, const std::vector<uint8_t>* payload) {
  if (payload == nullptr) {
    SendSerialStatus(port, SERIAL_CANCEL);
    return kRecordNoReply;
  }
  // A reply that never left is not a success: the transfer ends with the link's failure.
  return int(SendSerialPacket(port, 0, *payload, nullptr));
}

int ReconcileTransfer(const SerialTransferState& state, int operation) {
  bool whole = true;
  switch (operation) {
    case kSerialRetrieveDatalog:
      // Nothing at all is a log without items only if the handheld said so.
      whole = state.dataSpecReceived && state.waferSpecReceived &&
              std::find(state.sensorsReceived.begin(), state.sensorsReceived.end(), false) ==
                  state.sensorsReceived.end() &&
              state.itemsAccepted == state.dataSpec.announcedItems;
      break;
    case kSerialRetrieveCalChecks:
    case kSerialRetrieveUsers:
    case kSerialRetrieveTestResults:
      whole = state.headerReceived && !state.outOfOrder && state.resultsReceived == state.announcedTotal;
      break;
    default: break;  // the downloads: the handheld asks for what it needs
  }
  return whole ? 0 : kResultIncomplete;
}

int HandleStatusPacket(SerialTransferState& state, SerialLinkPort* port, const std::vector<uint8_t>& payload) {
  if (payload.size() < kBodyOffset) return Fail(state, int(kLinkShortPayload));
  uint32_t code = 0;
  GetLong(payload.data(), payload.size(), 4, &code);
  int result = 0;
  if (code == 0) {
    result = 0;
  } else if (code <= 9) {
    result = 25 + int(code);
  } else if (code <= 12) {
    result = kResultInappropriateKind;
  } else {
    result = kResultInappropriateClass;
  }
  SendSerialStatus(port, SERIAL_ACK_STATUS);
  return Fail(state, result);
}

int HandleSerialPacket(SerialTransferState& state, int operation, SerialLinkPort* port,
                       const SerialPacketHeader& header, const std::vector<uint8_t>& payload) {
  if (payload.size() < kBodyOffset) return Fail(state, int(kLinkShortPayload));
  const uint8_t* p = payload.data();
  const size_t n = payload.size();
  uint32_t kind = 0;
  GetLong(p, n, 4, &kind);
  if (kind >= 3 && kind <= 10) return Fail(state, kResultInappropriateKind);
  if (kind > kKindCalibrationItemRequest) return Fail(state, kResultInappropriateClass);
  if (!KindBelongsTo(kind, operation)) return Fail(state, kResultWrongOperation);
  // The index of the requests and records that carry one; a payload without it reads as 0 and the
  // record's own decoder refuses it.
  uint32_t index = 0;
  DecodeBodyWord(p, n, &index);
  SerialSessionHost& host = *state.host;
  std::vector<uint8_t> out;

  switch (kind) {
    case kKindSummaryRequest: return HandleSummaryRequest(state, operation, port);
    case kKindWaferDetailsRequest:
      host.UpdateTransferStatus(serial_status::kWaferDetails);
      return Reply(state, port, EncodeWaferDetails(state.wafer, &out), out);
    case kKindSensorRequest:
      host.UpdateTransferStatus(serial_status::kSensorRequest, {int(index) + 1, state.wafer.sensorCount});
      return Reply(state, port, EncodeSensor(state.wafer, index, &out), out);
    case kKindSystemRequest: return Reply(state, port, EncodeSystem(state.systems, index, &out), out);
    case kKindUserRequest:
      host.UpdateTransferStatus(serial_status::kUserRequest, {int(index) + 1, int(state.users.size())});
      return Reply(state, port, EncodeUser(state.users, index, &out), out);
    case kKindTestDefinitionRequest: return Reply(state, port, EncodeTestDefinition(state.test, &out), out);
    case kKindCalibrationItemRequest: {
      const int items = state.calibration.firstTable.d1;
      host.UpdateTransferStatus(serial_status::kCalibrationItem, {int(index) + 1, items});
      return Reply(state, port, EncodeCalibrationItem(state.calibration, index, &out), out);
    }

    case kKindDataSpec: {
      host.UpdateTransferStatus(serial_status::kDataSpec);
      state.itemsShown = 0;
      if (const int r = DecodeDataSpec(p, n, &state.dataSpec)) return Fail(state, r);
      state.dataSpecReceived = true;
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return 0;
    }
    case kKindWaferSpec: {
      host.UpdateTransferStatus(serial_status::kWaferSpec);
      if (const int r = DecodeWaferSpec(p, n, &state.wafer)) return Fail(state, r);
      state.waferSpecReceived = true;
      state.sensorsReceived.assign(size_t(std::max(state.wafer.sensorCount, 0)), false);
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return 0;
    }
    case kKindSensor: {
      host.UpdateTransferStatus(serial_status::kSensor, {int(index) + 1, state.wafer.sensorCount});
      int32_t slot = -1;
      if (const int r = DecodeSensor(p, n, &state.wafer, &slot)) return Fail(state, r);
      if (slot >= 0 && size_t(slot) < state.sensorsReceived.size()) state.sensorsReceived[size_t(slot)] = true;
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return 0;
    }
    case kKindDataItem: return HandleDataItem(state, port, header, payload);

    case kKindCalCheckHeader:
      host.UpdateTransferStatus(serial_status::kCalCheckHeader);
      state.resultsReceived = 0;
      state.announcedTotal = index;
      state.headerReceived = true;
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return 0;
    case kKindCalCheck: {
      host.UpdateTransferStatus(serial_status::kCalCheck, {int(index) + 1, int(state.announcedTotal)});
      SerialCalCheck check;
      int r = DecodeCalCheck(p, n, &check);
      if (r == 0) {
        if (!state.headerReceived || index != state.resultsReceived) state.outOfOrder = true;
        ++state.resultsReceived;
        if (WriteCalCheckLine(state.resultsFile.file(), check) != 0) r = kResultOutputFileFailed;
      }
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return Fail(state, r);
    }

    case kKindUserListHeader: {
      host.UpdateTransferStatus(serial_status::kUserListHeader);
      state.announcedTotal = index;
      state.resultsReceived = 0;
      // A second header would write a second template into the list.
      if (state.headerReceived) state.outOfOrder = true;
      state.headerReceived = true;
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      state.userFile->WriteHeader();
      state.userFile->WriteUserCount(int32_t(index));
      return Fail(state, state.userFile->WriteFailed() ? kResultUserFileFailed : 0);
    }
    case kKindUser: {
      host.UpdateTransferStatus(serial_status::kUser, {int(index), int(state.announcedTotal)});
      desktop::CUserItem user;
      int r = DecodeUser(p, n, &user, nullptr);
      if (r == 0) {
        if (!state.headerReceived || index != state.resultsReceived) state.outOfOrder = true;
        ++state.resultsReceived;
        state.userFile->WriteUserItem(user);
        if (state.userFile->WriteFailed()) r = kResultUserFileFailed;
      }
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return Fail(state, r);
    }

    case kKindTestResultsHeader:
      host.UpdateTransferStatus(serial_status::kTestResultsHeader);
      state.resultsReceived = 0;
      state.announcedTotal = index;
      state.headerReceived = true;
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return 0;
    case kKindTestResult: {
      host.UpdateTransferStatus(serial_status::kTestResult,
                                {int(state.resultsReceived) + 1, int(state.announcedTotal)});
      if (!state.headerReceived) state.outOfOrder = true;
      const int r = DecodeTestResult(p, n, state.resultsFile.file(), nullptr);
      if (r == 0) ++state.resultsReceived;
      SendSerialStatus(port, SERIAL_ACK_RECORD);
      return Fail(state, r);
    }
    default: return Fail(state, kResultWrongOperation);
  }
}

int ReadSerialOhmFile(const std::string& path, desktop::OhmFileRecord* out) {
  platform::File file;
  if (file.Open(path, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting) != 0)
    return kResultOpenFailed;
  desktop::OhmFileRecord* parsed = nullptr;
  uint32_t lastError = 0;
  if (desktop::ParseOhmFile(file, path.c_str(), &lastError, &parsed) != 0 || parsed == nullptr) {
    desktop::FreeOhmRecord(parsed);
    return kResultBadFile;
  }
  *out = *parsed;
  desktop::FreeOhmRecord(parsed);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Dialogs

bool AskDatalogFileName(SerialSessionHost& host, std::string* name, const std::string& initialFolder,
                        bool overwritePrompt, platform::FileAtName* agreed) {
  SerialFileDialog d;
  d.save = true;
  d.title = "Name the datafile";
  d.filter = "Orvalis files (*.xls)|*.xls|All Files (*.*)|*.*||";
  d.initialFolder = initialFolder;
  d.proposedName = WithoutFolder(*name).substr(0, 2047);
  d.overwritePrompt = overwritePrompt;
  d.extension = ".xls";
  std::optional<SerialFileChoice> chosen = host.AskFileName(d);
  if (!chosen || chosen->path.empty()) {
    name->clear();
    return false;
  }
  *name = chosen->path;
  if (!EndsWithNoCase(*name, ".xls")) *name += ".xls";
  if (agreed != nullptr) *agreed = std::move(chosen->agreed);
  return true;
}

bool AskConfigFileName(SerialSessionHost& host, int kind, std::string* name, const std::string& initialFolder) {
  static const struct {
    const char* title;
    const char* filter;
  } kKinds[] = {
      {"Select the configuration file:", "Wafer Config files (*.waf)|*.waf|All Files (*.*)|*.*||"},
      {"Select the calibration file:", "Resistor Pack files (*.ohm)|*.ohm|All Files (*.*)|*.*||"},
      {"Select the calibration file:", "Voltage Cal files (*.cal)|*.cal|All Files (*.*)|*.*||"},
  };
  SerialFileDialog d;
  d.title = kKinds[std::clamp(kind, 0, 2)].title;
  d.filter = kKinds[std::clamp(kind, 0, 2)].filter;
  d.initialFolder = initialFolder;
  const std::optional<SerialFileChoice> chosen = host.AskFileName(d);
  if (!chosen || chosen->path.empty()) {
    name->clear();
    return false;
  }
  *name = chosen->path;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The session

namespace {

// An open dialog of a list file (operations 8 to 10); the folder becomes the last configuration folder.
bool AskListFileName(SerialSessionHost& host, const char* filter, int titleId, std::string* path) {
  SerialFileDialog d;
  d.title = InterfacString(titleId);
  d.filter = filter;
  d.initialFolder = LastCfgDir().Get();
  const std::optional<SerialFileChoice> chosen = host.AskFileName(d);
  if (!chosen || chosen->path.empty()) return false;
  *path = chosen->path;
  LastCfgDir().Remember(*path);
  return true;
}

// The lines of an appending retrieval are gathered in a new version of the chosen file while the
// handheld sends them. The file is only looked at here, so that one that cannot be read or replaced
// fails before the wait; its bytes are read when the lines are committed (CommitAppended).
// A name that is a symbolic link is appended to where the link leads, and the link stays.
uint32_t OpenForAppending(platform::ReplacingFile& file, const std::string& path) {
  std::filesystem::path target;
  if (const uint32_t e = platform::WhereLinksLead(path, &target)) return e;
  platform::File present;
  const uint32_t read = present.Open(target, platform::kRead, platform::kShareReadWrite, platform::Disposition::OpenExisting);
  if (read != 0 && read != platform::kErrFileNotFound) return read;
  present.Close();
  return file.Open(target);
}

// The end of a whole appending retrieval: the file's bytes as they are now (another program may
// have added lines while the handheld was waited for), the header line when the file is empty,
// then the lines received, put in the file's place in one step, and only in the place of the file
// whose bytes went before them. A file that changes between the read and the commit is read again;
// one that keeps changing is left as it is (80).
uint32_t CommitAppended(platform::ReplacingFile& file, uint32_t (*writeHeader)(platform::File&)) {
  constexpr int kReadings = 4;
  platform::File& out = file.file();
  uint64_t size = 0;
  uint32_t e = out.Size(&size);
  std::vector<uint8_t> lines;
  if (e == 0) {
    lines.resize(size_t(size));
    size_t got = 0;
    e = out.ReadAt(0, lines.data(), lines.size(), &got);
    if (e == 0 && got != lines.size()) e = platform::kErrHandleEof;
  }
  for (int reading = 0; e == 0 && reading < kReadings; ++reading) {
    // Looked at before it is read: what is read is that file only if the name still leads to it,
    // unchanged, when the new version takes its place.
    platform::FileAtName read = platform::FileAtName::Look(file.target());
    std::vector<uint8_t> present;
    e = platform::ReadWholeFile(file.target(), present);
    if (e == platform::kErrFileNotFound) e = 0;
    if (e == 0) e = out.Seek(0, platform::SeekFrom::Begin);
    if (e == 0) e = out.SetEnd();
    if (e == 0) e = out.Write(present.data(), present.size());
    if (e == 0) e = writeHeader(out);
    if (e == 0) e = out.Write(lines.data(), lines.size());
    if (e != 0) break;
    file.Agree(std::move(read));
    e = file.Commit();
    if (e != platform::kErrFileExists) return e;
    if (reading + 1 < kReadings) e = 0;
  }
  file.Discard();
  return e;
}

// A retrieval's file that another program saved under the chosen name during the transfer: it is
// kept, and the user told why the transfer ends without its file.
void ShowKeptFile(SerialSessionHost& host, const std::string& path) {
  host.ShowWarning("Another program saved the file '" + path +
                       "' during the transfer.\r\nIt was kept, and what the handheld sent was not written.",
                   InterfacString(161));
}

// A list file opened and checked with its class: 21 unopened, 18 not of its kind.
template <typename ListFile>
int OpenListFile(ListFile& file, const std::string& path) {
  if (!file.Open(path, false)) return kResultOpenFailed;
  if (file.IsValidFile() == 0) return kResultBadFile;
  return 0;
}

int Prepare(SerialTransferState& state, int* operation, const SerialSessionParams& params) {
  SerialSessionHost& host = *params.host;
  switch (*operation) {
    case kSerialRetrieveDatalog: return 0;

    case kSerialRetrieveCalChecks: {
      std::string name;
      if (!AskDatalogFileName(host, &name, LastDataDir().Get(), false)) return kResultDialogCancelled;
      LastDataDir().Remember(name);
      state.hostPath = name;
      if (OpenForAppending(state.resultsFile, name) != 0) return kResultOutputFileFailed;
      return 0;
    }

    case kSerialRetrieveUsers: {
      SerialFileDialog d;
      d.save = true;
      d.title = InterfacString(201);
      d.filter = "User List Files (*.usr)|*.usr|All Files|*.*||";
      d.initialFolder = LastCfgDir().Get();
      d.overwritePrompt = true;
      d.extension = ".usr";
      std::optional<SerialFileChoice> chosen = host.AskFileName(d);
      if (!chosen || chosen->path.empty()) return kResultDialogCancelled;
      std::string& path = chosen->path;
      if (!EndsWithNoCase(path, ".usr")) path += ".usr";
      // The list is written beside its target and put in place only when the transfer completes, so
      // a failed transfer never leaves a list whose count promises more users than it holds. It
      // replaces only the file the dialog's question was about, where the name's links lead.
      LastCfgDir().Remember(path);
      state.hostPath = path;
      std::filesystem::path file;
      uint32_t error = platform::WhereLinksLead(path, &file);
      if (error == 0) {
        state.userFile = std::make_unique<desktop::CUserFile>();
        if (!state.userFile->OpenToReplace(file, std::move(chosen->agreed))) error = state.userFile->LastError();
      }
      if (error != 0) {
        state.userFile.reset();
        ShowCreateFailure(host, error);
        return kResultUserFileFailed;
      }
      return 0;
    }

    case kSerialRetrieveTestResults: {
      SerialFileDialog d;
      d.save = true;
      d.title = InterfacString(216);
      d.filter = "Test Result Files (*.xls)|*.xls|All Files|*.*||";
      d.initialFolder = LastDataDir().Get();
      d.overwritePrompt = true;
      d.extension = ".xls";
      std::optional<SerialFileChoice> chosen = host.AskFileName(d);
      if (!chosen || chosen->path.empty()) return kResultDialogCancelled;
      std::string& path = chosen->path;
      LastDataDir().Remember(path);
      if (!EndsWithNoCase(path, ".xls")) path += ".xls";
      state.hostPath = path;
      // The lines go after what the file holds at the end, so nothing of it is given up.
      if (const uint32_t error = OpenForAppending(state.resultsFile, path)) {
        ShowCreateFailure(host, error);
        return kResultOutputFileFailed;
      }
      return 0;
    }

    case kSerialDownloadWafer: {
      std::string path;
      if (!AskConfigFileName(host, 0, &path, LastCfgDir().Get())) return kResultDialogCancelled;
      LastCfgDir().Remember(path);
      uint32_t lastError = 0;
      return desktop::ReadWaferFile(path.c_str(), &state.wafer, &lastError);
    }

    case kSerialDownloadOhmFile: {
      std::string path;
      if (!AskConfigFileName(host, 1, &path, LastCfgDir().Get())) return kResultDialogCancelled;
      LastCfgDir().Remember(path);
      desktop::OhmFileRecord ohm;
      const int read = params.readers.readOhmFile ? params.readers.readOhmFile(path, &ohm) : ReadSerialOhmFile(path, &ohm);
      if (read != 0) return read;
      if (OhmToWaferRecord(ohm, &state.wafer) != 0) return kRecordNoMemory;
      *operation = kSerialDownloadWafer;
      return 0;
    }

    case kSerialDownloadCalibration: {
      std::string path;
      if (!AskConfigFileName(host, 2, &path, LastCfgDir().Get())) return kResultDialogCancelled;
      LastCfgDir().Remember(path);
      if (params.readers.readCalibrationFile) return params.readers.readCalibrationFile(path, &state.calibration);
      uint32_t lastError = 0;
      return desktop::ReadCalibrationFile(path.c_str(), &state.calibration, &lastError);
    }

    case kSerialDownloadUsers: {
      std::string path;
      if (!AskListFileName(host, "User List Files (*.usr)|*.usr|All Files|*.*||", 156, &path))
        return kResultDialogCancelled;
      desktop::CUserFile file;
      if (const int r = OpenListFile(file, path)) return r;
      if (file.ReadUserList() != desktop::kReadOk) return kResultReadFailed;
      state.users = file.GetUsers();
      return state.users.empty() ? kResultBadFile : 0;
    }

    case kSerialDownloadSystems: {
      std::string path;
      if (!AskListFileName(host, "System List Files (*.stm)|*.stm|All Files|*.*||", 166, &path))
        return kResultDialogCancelled;
      desktop::CTrackFile file;
      if (const int r = OpenListFile(file, path)) return r;
      if (file.ReadTrackList(state.systems) != desktop::kReadOk) return kResultReadFailed;
      if (state.systems.empty()) return kResultBadFile;
      if (params.edition == 1) {
        state.systemLabel = "";
        state.moduleLabel = "System";
      } else {
        state.systemLabel = file.GetTrackLabel();
        state.moduleLabel = file.GetChuckLabel();
      }
      return 0;
    }

    case kSerialDownloadTest: {
      std::string path;
      if (!AskListFileName(host, "Test Definition Files (*.tst)|*.tst|All Files|*.*||", 173, &path))
        return kResultDialogCancelled;
      desktop::CTestDefFile file;
      if (const int r = OpenListFile(file, path)) return r;
      if (file.ReadTestDefinition(state.test) != desktop::kReadOk) return kResultReadFailed;
      return 0;
    }
    default: return kResultWrongOperation;
  }
}

int PacketLoop(SerialTransferState& state, int operation, SerialLinkPort* port) {
  int result = 0;
  int cancelAttempts = 0;
  for (;;) {
    SerialPacketHeader header;
    std::vector<uint8_t> payload;
    uint32_t received = ReceiveSerialPacket(port, kReceiveTimeoutMs, &header, &payload, nullptr);
    bool dataTurn = false;
    if (state.Cancelled()) {
      // Whatever came is not looked at any more.
      received = kResultUserCancelled;
    } else if (received == kLinkTimeout) {
      continue;  // the PC waits for the handheld until the user cancels
    } else if (received != kLinkOk) {
      result = int(received);
      state.Cancel();
    }
    if (state.Cancelled()) {
      state.host->UpdateTransferStatus(serial_status::kCancelling);
      ++cancelAttempts;
      SendSerialStatus(port, SERIAL_CANCEL);
    } else {
      bool isData = false;
      if (const uint32_t r = ParsePacketClass(payload.size(), payload.data(), &isData)) {
        result = int(r);
        state.Cancel();
      } else if (isData) {
        dataTurn = true;
        if (const int r = HandleSerialPacket(state, operation, port, header, payload)) result = r;
      } else if (const int r = HandleStatusPacket(state, port, payload)) {
        result = r;
      }
    }
    if (dataTurn) continue;
    if (!state.Cancelled()) break;  // the handheld finished
    if (cancelAttempts >= kCancelTurns) break;
  }
  if (result == 0 && state.Cancelled()) result = kResultUserCancelled;
  return result;
}

}  // namespace

int RunSerialSession(const SerialSessionParams& params) {
  if (params.host == nullptr || params.cancelFlag == nullptr) return kRecordNoMemory;
  try {
    SerialTransferState state;
    state.host = params.host;
    state.cancelFlag = params.cancelFlag;
    state.edition = params.edition;
    *params.cancelFlag = 0;

    int operation = params.operation;
    int result = Prepare(state, &operation, params);
    SerialHandle port;
    if (result == 0) result = int(OpenSerialPort(params.portNumber, &port, params.baudRate, nullptr));
    if (result == 0) {
      params.host->UpdateTransferStatus(serial_status::kWaiting);
      result = PacketLoop(state, operation, port.get());
      if (result == 0) result = ReconcileTransfer(state, operation);
    }
    CloseSerialPort(&port, nullptr);
    // The files go in place only after a whole transfer; anything else leaves what was there. A file
    // another program saved under the chosen name meanwhile is never replaced, and the user is told.
    uint32_t committed = 0;
    if (state.userFile) {
      if (result == 0) {
        if (!state.userFile->Close()) {
          committed = state.userFile->LastError();
          result = kResultUserFileFailed;
        }
      } else {
        state.userFile->Abort();
      }
      state.userFile.reset();
    }
    if (state.resultsFile.IsOpen()) {
      if (result == 0) {
        auto header = operation == kSerialRetrieveCalChecks ? &WriteCalCheckHeader : &WriteTestResultHeader;
        committed = CommitAppended(state.resultsFile, header);
        if (committed != 0) result = kResultOutputFileFailed;
      } else {
        state.resultsFile.Discard();
      }
    }
    if (state.outputFile.IsOpen()) {
      if (result == 0) {
        committed = state.outputFile.Commit();
        if (committed != 0) result = kResultOutputFileFailed;
      }
      state.outputFile.Discard();
    }
    if (committed == platform::kErrFileExists) ShowKeptFile(*params.host, state.hostPath);
    return result;
  } catch (const std::bad_alloc&) {
    return kRecordNoMemory;
  } catch (...) {
    return kRecordNoMemory;
  }
}

}  // namespace v2link
