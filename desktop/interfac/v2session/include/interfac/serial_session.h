// One transfer over the older handhelds' serial link, from the file dialogs that come before it to
// the packet loop that answers the handheld, and the result code the window reports at its end.
//
// The handheld drives the transfer: it sends data packets (records, or requests for them) and the PC
// answers each one; a status packet from the handheld ends it. Every failure, and Cancel Transfer,
// passes through up to three SERIAL_CANCEL turns before the port is closed.
//
// Threads: RunSerialSession runs the whole transfer on the calling thread (the window's serial
// transfer thread). It reaches the window only through SerialSessionHost, whose dialogs block the
// calling thread until the GUI thread has answered. While the output file of a datalog is being
// named, the keep-alive thread is the only one writing to the port. No GUI in here.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "editors/wafer_reader.h"
#include "interfac/download_records.h"
#include "interfac/serial_link.h"
#include "interfac/serial_records.h"
#include "platform/file.h"
#include "platform/file_identity.h"

namespace v2link {

// The window's operation codes that run over the link (2, the system list, is not offered).
inline constexpr int kSerialRetrieveDatalog = 0;
inline constexpr int kSerialRetrieveCalChecks = 1;
inline constexpr int kSerialRetrieveUsers = 3;
inline constexpr int kSerialRetrieveTestResults = 4;
inline constexpr int kSerialDownloadWafer = 5;
inline constexpr int kSerialDownloadOhmFile = 6;
inline constexpr int kSerialDownloadCalibration = 7;
inline constexpr int kSerialDownloadUsers = 8;
inline constexpr int kSerialDownloadSystems = 9;
inline constexpr int kSerialDownloadTest = 10;

// Transfer results this engine gives besides the link's (0 to 12, 38) and the records' (serial_records.h).
inline constexpr int kResultInappropriateClass = 11;  // a kind above 24, or a status code above 12
inline constexpr int kResultInappropriateKind = 13;   // kinds 3 to 10, status codes 10 to 12
inline constexpr int kResultWrongOperation = 14;      // a kind of another operation
inline constexpr int kResultUserCancelled = 16;
inline constexpr int kResultFileTooLarge = 17;
inline constexpr int kResultBadFile = 18;
inline constexpr int kResultReadFailed = 20;
inline constexpr int kResultOpenFailed = 21;
inline constexpr int kResultDialogCancelled = 23;
inline constexpr int kResultUserFileFailed = 24;
inline constexpr int kResultOutputFileFailed = 25;
inline constexpr int kResultSkippedItem = 31;         // a data item's sequence word skipped one
// The handheld ended the transfer without sending what it announced (a header, a count of
// records, records in their order): the transfer's file is not put in place.
inline constexpr int kResultIncomplete = 39;

// Status codes of the window's status line that the transfer shows.
namespace serial_status {
inline constexpr int kWaiting = 2;
inline constexpr int kDataSpec = 3;
inline constexpr int kWaferSpec = 4;
inline constexpr int kSensor = 5;
inline constexpr int kDataItem = 6;
inline constexpr int kCalCheckHeader = 7;
inline constexpr int kCalCheck = 8;
inline constexpr int kWaferSummary = 9;
inline constexpr int kWaferDetails = 10;
inline constexpr int kSensorRequest = 11;
inline constexpr int kUserCount = 12;
inline constexpr int kUserRequest = 13;
inline constexpr int kCalibrationSummary = 14;
inline constexpr int kCalibrationItem = 15;
inline constexpr int kSystemCount = 17;
inline constexpr int kTestName = 19;
inline constexpr int kUserListHeader = 21;
inline constexpr int kUser = 22;
inline constexpr int kTestResultsHeader = 23;
inline constexpr int kTestResult = 24;
inline constexpr int kCancelling = 25;
}  // namespace serial_status

inline constexpr uint32_t kReceiveTimeoutMs = 500;
inline constexpr int kCancelTurns = 3;

// A file dialog the transfer asks the window for. `filter` is in the "Name|*.x|All Files|*.*||" form.
struct SerialFileDialog {
  bool save = false;
  std::string title;
  std::string filter;
  std::string initialFolder;
  std::string proposedName;   // save dialogs: the name offered, never with a folder
  bool overwritePrompt = false;  // save dialogs: ask before an existing file is chosen
  // Save dialogs: the extension the name is completed with before the overwrite question (".xls"),
  // appended unless the name ends in it in any case.
  std::string extension;
};

// A file dialog's answer.
struct SerialFileChoice {
  std::string path;
  // A save dialog that asked about replacing the file at `path`: that file, as it was when the
  // question was put, through the name's links (platform::WhereLinksLead), which is what Yes gives
  // up; none where nothing was asked.
  platform::FileAtName agreed;
};

// What the transfer needs of the window.
class SerialSessionHost {
 public:
  virtual ~SerialSessionHost() = default;
  // The status line: a status code and its (index, count). Returns at once.
  virtual void UpdateTransferStatus(int code, std::pair<int, int> indexAndCount = {0, 0}) = 0;
  // Shows the dialog and waits for it: the chosen path and the file its question was about, nothing
  // when it was cancelled (or the wait was given up because the window is ending).
  virtual std::optional<SerialFileChoice> AskFileName(const SerialFileDialog& dialog) = 0;
  // A warning box, waited for.
  virtual void ShowWarning(const std::string& text, const std::string& caption) = 0;
};

// Readers of the resistance-standard and calibration files sent by operations 6 and 7: 0, or a
// transfer result (21 the file could not be opened, 18 it is not valid, ...). Without one the
// desktop's own readers are used (ReadSerialOhmFile, ReadCalibrationFile).
struct SerialFileReaders {
  std::function<int(const std::string& path, desktop::OhmFileRecord* out)> readOhmFile;
  std::function<int(const std::string& path, desktop::CalibrationFileRecord* out)> readCalibrationFile;
};

// Operation 6's reading: the file opened (21 when it cannot be) and parsed (18 when it does not parse).
int ReadSerialOhmFile(const std::string& path, desktop::OhmFileRecord* out);

struct SerialSessionParams {
  int operation = 0;
  uint32_t portNumber = 1;
  int edition = 0;  // 1: the thermocouple edition
  uint32_t baudRate = kLinkBaudRate;
  SerialSessionHost* host = nullptr;
  std::atomic<int>* cancelFlag = nullptr;  // shared with Cancel Transfer; cleared at the start
  SerialFileReaders readers;
};

// What one transfer holds: the records sent or received, the files written, the counters.
struct SerialTransferState {
  SerialTransferState();
  ~SerialTransferState();
  SerialTransferState(const SerialTransferState&) = delete;
  SerialTransferState& operator=(const SerialTransferState&) = delete;

  SerialSessionHost* host = nullptr;
  std::atomic<int>* cancelFlag = nullptr;
  int edition = 0;

  desktop::WaferRecord wafer{};  // sent (ops 5, 6), or the wafer of a retrieved datalog
  SerialDataSpec dataSpec;
  desktop::CalibrationFileRecord calibration;
  std::vector<desktop::TrackEntry> systems;
  std::string systemLabel;
  std::string moduleLabel;
  std::vector<desktop::CUserItem> users;
  desktop::CTestDefinition test;

  // The files a retrieval writes: each a new version beside its target, put in place only when the
  // transfer ends whole. The appending operations' new version holds only the lines received until
  // then, when the target's bytes as they are at that moment go before them.
  std::unique_ptr<desktop::CUserFile> userFile;  // op 3
  platform::ReplacingFile resultsFile;           // ops 1 and 4, appended to
  platform::ReplacingFile outputFile;            // op 0
  std::string hostPath;                          // the file a retrieval writes, as chosen
  bool outputOpen = false;                       // op 0: the datalog text exists

  uint32_t itemsAccepted = 0;  // the sequence word every data item must carry
  uint32_t itemsShown = 0;
  uint32_t resultsReceived = 0;  // calibration checks, users or test results received
  uint32_t announcedTotal = 0;

  // What the handheld announced and what arrived, reconciled at the end (ReconcileTransfer).
  bool dataSpecReceived = false;   // op 0
  bool waferSpecReceived = false;  // op 0
  std::vector<bool> sensorsReceived;  // op 0: by sensor slot
  bool headerReceived = false;     // ops 1, 3, 4: the record with the announced count
  bool outOfOrder = false;         // a record before its header, or not at the index it should have

  void Cancel() const;
  bool Cancelled() const;
};

// The whole transfer: the preparation of its operation, the port, the packet loop and the clean-up.
// Returns the transfer result code (the table the window reports).
int RunSerialSession(const SerialSessionParams& params);

// One data packet of the handheld (the class word was 0). 0, or the result that ends the transfer
// (then the cancel flag is set).
int HandleSerialPacket(SerialTransferState& state, int operation, SerialLinkPort* port,
                       const SerialPacketHeader& header, const std::vector<uint8_t>& payload);
// At the end of a transfer the handheld called finished: 0 when everything it announced arrived
// (the header, as many records as it counted, each at its index), else kResultIncomplete.
int ReconcileTransfer(const SerialTransferState& state, int operation);
// One status packet of the handheld: 0 when it finished, else the result (the cancel flag set).
int HandleStatusPacket(SerialTransferState& state, SerialLinkPort* port, const std::vector<uint8_t>& payload);
// Sends a built record as a type-0 packet: 0, or the link's failure. Without a record (null) it sends
// SERIAL_CANCEL and returns 15.
int SendSerialReply(SerialLinkPort* port, const std::vector<uint8_t>* payload);

// The datalog's save dialog (".xls"). `name` holds the proposal (its folder part is dropped) and
// receives the chosen path, ".xls" appended unless it ends in it; emptied on cancel. `agreed` (may be
// null) receives the file the overwrite question was about (SerialFileChoice).
bool AskDatalogFileName(SerialSessionHost& host, std::string* name, const std::string& initialFolder,
                        bool overwritePrompt, platform::FileAtName* agreed = nullptr);
// The open dialog of a configuration file: kind 0 wafer configuration, 1 resistance standards,
// 2 voltage calibration. `name` receives the chosen path; emptied on cancel.
bool AskConfigFileName(SerialSessionHost& host, int kind, std::string* name, const std::string& initialFolder);

}  // namespace v2link
