// Which calibrations a measurement uses and whether they are still good: scaling tables from the
// module's own memory or else from the handheld's calibration files, the paths of those files, the
// age check with its once-a-day notices (an expired calibration, a handheld clock set before a
// calibration date), the uncorrected resistance tables of a full calibration run, and the choices
// of the calibrate prompt.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine_host.h"
#include "korafile/cal_file.h"
#include "platform/time.h"

class CCalDataRecord;
class IModuleMemory;

namespace engine {

// A _CalFileData whose three tables (from AllocateCalTable) belong to it: they are freed when it
// is reset or destroyed. The size word is CAL_FILE_DATA_SIZE.
class CalFileTables {
 public:
  CalFileTables() { Reset(); }
  ~CalFileTables() { Reset(); }
  CalFileTables(const CalFileTables&) = delete;
  CalFileTables& operator=(const CalFileTables&) = delete;

  // Frees the tables and clears every field but the size word.
  void Reset();
  _CalFileData* get() { return &data_; }
  const _CalFileData& data() const { return data_; }
  bool HasTables() const { return data_.table1 != nullptr && data_.table2 != nullptr && data_.table3 != nullptr; }

 private:
  _CalFileData data_{};
};

// Record types of the module's memory and the file extensions of the same calibrations.
inline constexpr uint32_t kCalTypeVoltage = 0;      // ".cal"
inline constexpr uint32_t kCalTypeResistance = 1;   // ".rtd"
inline constexpr uint32_t kCalTypeVoltageAux = 5;   // ".aux": generation 3 and above, acquisition type 0
inline constexpr char16_t kAdapterCalExtension[] = u".adp";

// The voltage calibration of a module: type 5 (".aux") at generation 3 and above with acquisition
// type 0, else type 0 (".cal").
uint32_t VoltageCalType(uint32_t generation, uint32_t acquisitionType);
// ".cal", ".rtd" or ".aux" for the types above; empty for any other.
const char16_t* CalFileExtension(uint32_t type);
// "<calibrations folder><module serial number><extension of the type>" into `path`. The serial comes
// from the module and becomes part of a file name, so anything but a plain file name (a separator,
// a "." or ".." component, NUL, characters a file name cannot hold, or nothing) is refused with
// GEN_ERR_BAD_ARGUMENTS before a path is built; `path` is then left empty. So is an empty folder
// (no storage card): a bare file name would lie outside the card.
uint32_t CalFilePath(const std::u16string& calibrationsFolder, const std::u16string& moduleSerial, uint32_t type,
                     std::u16string& path);

// The module's calibration of `type`, else the file at `path`. The module's record is looked for
// in its user memory (a null memory skips it); any failure to find a sound record there falls back
// to the file (older modules have no such memory, and a never-written memory has no record). A
// record found is exported into `out` (its result returned; the record goes to `record` when that
// is not null). Otherwise ReadCalFile of the path; an empty path (no card) reads no file and gives
// FILE_ERR_NOT_FOUND. `date` (may be null) takes the calibration time on success. `out` is reset
// first; whatever tables it holds afterwards are its own.
// `memoryResult` (may be null) takes what the look in user memory gave: 0 for a record read,
// CLD_ERR_NO_RECORD for none (a blank memory gets an empty directory and so has none), the failure
// of the memory otherwise (a lost frame, a damaged record), DAQ_ERR_PORT_NOT_OPEN without a memory.
// A caller that would write the record back must not take such a failure for "no calibration".
uint32_t ReadCalibration(IModuleMemory* memory, uint32_t type, const std::u16string& path, CalFileTables& out,
                         uint32_t* date, std::unique_ptr<CCalDataRecord>* record = nullptr,
                         uint32_t* memoryResult = nullptr);

// The tables of a full resistance calibration run, which must measure uncorrected resistances:
// a = 4 gain codes, b = 2, c = 80 channels (640 values per table), offsets 0.0, gains 1.0, addends
// 0.0, middle value 0.0. FILE_ERR_NO_MEMORY when a table cannot be had (`out` then holds none).
uint32_t MakeUncorrectedResistanceTables(CalFileTables& out);

// ---- Ages and notices -------------------------------------------------------------------------------

enum class CalKind { Voltage = 0, Resistance = 1, Adapter = 2 };

// Settings of the age check: life in days ("KoraVoltCalLife" 365, "KoraOhmCalLife" 90,
// "KoraAdapterCalLife" 365; 0 switches the check off) and the time of the last notice
// ("LastNotifyOldVoltCal", "LastNotifyOldOhmCal", "LastNotifyOldAdapterCal", seconds since 1904).
const char16_t* CalLifeSetting(CalKind kind);
uint32_t DefaultCalLifeDays(CalKind kind);
const char16_t* CalNoticeSetting(CalKind kind);
inline constexpr char16_t kBadClockNoticeSetting[] = u"LastNotifyBadPdaTime";

inline constexpr uint32_t kSecondsPerDay = 86400;

// What the age check decides for one calibration.
enum class CalAgeVerdict {
  Current,   // within its life, the check is off, or asked within the day: nothing to show
  BadClock,  // dated after now: the clock is wrong (no age check)
  Expired,   // expired and no notice within the day: ask the user
};
struct CalAgeDecision {
  CalAgeVerdict verdict = CalAgeVerdict::Current;
  uint32_t daysOver = 0;  // for Expired: whole days of age minus the life
};
// Life L days, calibration date D, now N, last notice T (seconds since 1904): L = 0 is Current; D > N
// is BadClock; else with days = (N - D) / 86400, Expired with days - L when days > L and N - T
// (unsigned) > 86400, Current otherwise.
CalAgeDecision JudgeCalibrationAge(uint32_t lifeDays, uint32_t calDate, uint32_t now, uint32_t lastNotice);
// The clock notice is due when N - T (unsigned) is at least 86401 s.
bool BadClockNoticeDue(uint32_t now, uint32_t lastNotice);

// "Voltage Calibration Needed!\r\n\r\nThe voltage calibration expired %d days ago. ..." and the
// same for the resistance and adapter calibrations.
std::u16string CalExpiredText(CalKind kind, uint32_t daysOver);
// "The PDA Clock is set to the wrong date: %d/%02d/%02d ..." with the UTC date of `now`.
std::u16string BadClockText(uint32_t now);

// What the age check needs of the executive: the time and the user.
class CalNoticeHost {
 public:
  virtual ~CalNoticeHost() = default;
  // Seconds since 1904, UTC.
  virtual uint32_t Now() = 0;
  // A message box over the main window; the button (kIdYes, kIdNo, kIdOk). A box that could not be
  // shown or was given up answers kIdNo.
  virtual int64_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) = 0;
};

// The age check of one calibration dated `calDate`, with the settings of its kind: 0 to go on,
// DAQ_ERR_CAL_EXPIRED when the user declined to measure with an expired calibration. Asking stores
// now as the last notice first; a clock set before the calibration date gives the clock notice
// (NotifyBadClock) and no age check.
uint32_t CheckCalibrationAge(CalKind kind, uint32_t calDate, CalNoticeHost& host);
// The once-a-day notice that the handheld's clock is wrong; the measurement goes on.
void NotifyBadClock(CalNoticeHost& host);

// ---- Calibration runs ----------------------------------------------------------------------------------

enum class CalRunChoice { Full, Check, Cancel };
// The window's answer to WM_KORA_ASK_CALIBRATE: 2 cancels, 1 is a check, any other value a full
// calibration. A question given up (the measurement was stopped) cancels.
CalRunChoice CalRunChoiceOf(const HostAnswer& answer);
// The run's length: "CalCheckDurationMsecs" for a check, "FullCalDurationMsecs" for a calibration
// (60000 ms each by default).
uint32_t CalRunLengthMs(bool check);
inline constexpr uint32_t kDefaultCalRunLengthMs = 60000;

}  // namespace engine
