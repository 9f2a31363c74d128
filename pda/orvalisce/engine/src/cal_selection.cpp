/*
 * Supplies a module's calibration tables and decides whether a calibration is too old to use
 * without asking. Tables come from the module's memory or, when that cannot be read, from the file
 * CalFilePath names; a neutral set can be made for resistance. For ages, CheckCalibrationAge reads
 * the life and the last notice time from the settings, lets JudgeCalibrationAge decide from plain
 * numbers, and puts any question to the user through the host. Those stored notice times are the
 * state that carries over between calls and keeps notices apart.
 */
#include "engine/cal_selection.h"

#include <cstdio>
#include <new>

#include "engine/cal_record.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/module_memory.h"
#include "engine/strings.h"
#include "korafile/config_exports.h"
#include "korafile/korafile.h"
#include "platform/device_root.h"
#include "platform/time.h"
#include "platform/text.h"

namespace engine {

namespace {

constexpr uint32_t kCalCaptionString = 1;
constexpr size_t kUncorrectedValues = 640;  // 4 gain codes x 2 x 80 channels

using platform::Widen;

}  // namespace

// The tables are freed before the structure is wiped, because the wipe drops the pointers to them.
// The size is written last since the wipe would overwrite it.
void CalFileTables::Reset() {
  FreeCalTable(data_.table1);
  FreeCalTable(data_.table2);
  FreeCalTable(data_.table3);
  data_ = _CalFileData{};
  data_.dwSize = CAL_FILE_DATA_SIZE;
}

// Both conditions must hold for the auxiliary type: generation 3 with acquisition type 0 gives it,
// while 3 with 1, or 2 with 0, gives the plain voltage type.
uint32_t VoltageCalType(uint32_t generation, uint32_t acquisitionType) {
  return generation >= 3 && acquisitionType == 0 ? kCalTypeVoltageAux : kCalTypeVoltage;
}

const char16_t* CalFileExtension(uint32_t type) {
  switch (type) {
    case kCalTypeVoltage: return u".cal";
    case kCalTypeResistance: return u".rtd";
    case kCalTypeVoltageAux: return u".aux";
    default: return u"";
  }
}

// The parts are joined without a separator, so the folder must already end in one. On failure the
// path stays empty, which ReadCalibration takes as "no file".
uint32_t CalFilePath(const std::u16string& calibrationsFolder, const std::u16string& moduleSerial, uint32_t type,
                     std::u16string& path) {
  path.clear();
  // No folder (no card chosen) would make a bare name, which lands outside the card.
  if (calibrationsFolder.empty()) return GEN_ERR_BAD_ARGUMENTS;
  if (!platform::IsSafeFileName(std::u16string_view(moduleSerial))) return GEN_ERR_BAD_ARGUMENTS;
  path = calibrationsFolder + moduleSerial + CalFileExtension(type);
  return 0;
}

// A failed read of the module's memory falls through to the file, but a record that was read and
// cannot be exported ends the call with that error. The date is written only on success, and the
// record is handed over only when the tables came from memory.
uint32_t ReadCalibration(IModuleMemory* memory, uint32_t type, const std::u16string& path, CalFileTables& out,
                         uint32_t* date, std::unique_ptr<CCalDataRecord>* record, uint32_t* memoryResult) {
  out.Reset();
  if (record != nullptr) record->reset();
  // This value stays when there is no memory to ask, so the caller can tell that case from a
  // failed read.
  if (memoryResult != nullptr) *memoryResult = DAQ_ERR_PORT_NOT_OPEN;
  if (memory != nullptr) {
    std::unique_ptr<CCalDataRecord> found(new (std::nothrow) CCalDataRecord);
    if (found == nullptr) return GEN_ERR_OUT_OF_MEMORY;
    CModuleMemStore store(memory);
    const uint32_t read = store.ReadCalRecord(type, *found);
    if (memoryResult != nullptr) *memoryResult = read;
    if (read == 0) {
      const uint32_t r = found->ExportCalStruct(out.get());
      if (r != 0) {
        // The export may have filled part of the tables, so none are left for the caller.
        out.Reset();
        return r;
      }
      if (date != nullptr) *date = found->GetCalTime();
      if (record != nullptr) *record = std::move(found);
      return 0;
    }
  }
  // No path, no file: an empty one would name the device's top folder.
  if (path.empty()) return FILE_ERR_NOT_FOUND;
  // A local receives the time so that a failed file read leaves the caller's date untouched.
  uint32_t calTime = 0;
  const uint32_t r = ReadCalFile(path.c_str(), out.get(), &calTime);
  if (r == 0 && date != nullptr) *date = calTime;
  return r;
}

uint32_t MakeUncorrectedResistanceTables(CalFileTables& out) {
  out.Reset();
  _CalFileData* d = out.get();
  d->table1 = AllocateCalTable(kUncorrectedValues);
  d->table2 = AllocateCalTable(kUncorrectedValues);
  d->table3 = AllocateCalTable(kUncorrectedValues);
  if (!out.HasTables()) {
    // Frees whichever tables were allocated, so a failure leaves no partial set.
    out.Reset();
    return FILE_ERR_NO_MEMORY;
  }
  for (size_t i = 0; i < kUncorrectedValues; ++i) {
    d->table1[i] = 0.0;
    d->table2[i] = 1.0;
    d->table3[i] = 0.0;
  }
  // The product of these three is the table length, 4 x 2 x 80 = 640, so they must change together
  // with kUncorrectedValues.
  d->a = 4;
  d->b = 2;
  d->c = 80;
  d->middleValue = 0.0;
  return 0;
}

// ---- Ages and notices ---------------------------------------------------------------------------------

const char16_t* CalLifeSetting(CalKind kind) {
  switch (kind) {
    case CalKind::Voltage: return u"KoraVoltCalLife";
    case CalKind::Resistance: return u"KoraOhmCalLife";
    case CalKind::Adapter: return u"KoraAdapterCalLife";
  }
  return u"";
}

uint32_t DefaultCalLifeDays(CalKind kind) { return kind == CalKind::Resistance ? 90 : 365; }

const char16_t* CalNoticeSetting(CalKind kind) {
  switch (kind) {
    case CalKind::Voltage: return u"LastNotifyOldVoltCal";
    case CalKind::Resistance: return u"LastNotifyOldOhmCal";
    case CalKind::Adapter: return u"LastNotifyOldAdapterCal";
  }
  return u"";
}

// Ages count in whole days and must exceed the life. With a life of 365, an age of 365 days and 23
// hours is not yet expired; 366 days is, with daysOver 1. An expired calibration already notified
// within the last day yields the default decision.
CalAgeDecision JudgeCalibrationAge(uint32_t lifeDays, uint32_t calDate, uint32_t now, uint32_t lastNotice) {
  CalAgeDecision d;
  if (lifeDays == 0) return d;
  // Tested before the subtraction below, which is unsigned and would wrap to a huge age for a date
  // in the future.
  if (calDate > now) {
    d.verdict = CalAgeVerdict::BadClock;
    return d;
  }
  const uint32_t days = (now - calDate) / kSecondsPerDay;
  // A last notice of 0, the default for a missing setting, makes the difference huge, so the first
  // notice is due at once. A last notice later than now wraps and is due too.
  if (days > lifeDays && now - lastNotice > kSecondsPerDay) {
    d.verdict = CalAgeVerdict::Expired;
    d.daysOver = days - lifeDays;
  }
  return d;
}

// The same limit as in JudgeCalibrationAge: exactly one day after the last notice is still too
// early, one second more is due.
bool BadClockNoticeDue(uint32_t now, uint32_t lastNotice) { return now - lastNotice >= kSecondsPerDay + 1; }

std::u16string CalExpiredText(CalKind kind, uint32_t daysOver) {
  const char* title = "Voltage Calibration Needed!";
  const char* which = "The voltage calibration";
  if (kind == CalKind::Resistance) {
    title = "Resistance Calibration Needed!";
    which = "The resistance calibration";
  } else if (kind == CalKind::Adapter) {
    title = "Adapter Calibration Needed!";
    which = "The adapter calibration";
  }
  char buffer[400];
  std::snprintf(buffer, sizeof buffer,
                "%s\r\n\r\n%s expired %d days ago. You will be allowed to make measurements, but the accuracy "
                "cannot be guaranteed.\r\n\r\nMake measurement?",
                title, which, int(daysOver));
  return Widen(buffer);
}

std::u16string BadClockText(uint32_t now) {
  const platform::FileTime ft = platform::FileTimeFromSeconds1904(now);
  platform::SystemTime st;
  platform::FileTimeToSystemTime(ft, st);
  char buffer[300];
  std::snprintf(buffer, sizeof buffer,
                "The PDA Clock is set to the wrong date: %d/%02d/%02d\r\n\r\nIt is impossible to determine if "
                "calibrations are current!\r\n\r\nCorrect the time on the PDA as soon as possible.",
                int(st.wYear), int(st.wMonth), int(st.wDay));
  return Widen(buffer);
}

// Returns 0 whenever no question is asked, so a measurement is held back only by an answer to the
// question.
uint32_t CheckCalibrationAge(CalKind kind, uint32_t calDate, CalNoticeHost& host) {
  const uint32_t life = RegReadDword(RegRoot::LocalMachine, kSettingsKey, CalLifeSetting(kind), DefaultCalLifeDays(kind));
  if (life == 0) return 0;
  const uint32_t now = host.Now();
  const uint32_t last = RegReadDword(RegRoot::LocalMachine, kSettingsKey, CalNoticeSetting(kind), 0);
  const CalAgeDecision d = JudgeCalibrationAge(life, calDate, now, last);
  switch (d.verdict) {
    case CalAgeVerdict::Current:
      return 0;
    case CalAgeVerdict::BadClock:
      // A wrong clock gives a warning but does not stop the measurement, as the age cannot be
      // known.
      NotifyBadClock(host);
      return 0;
    case CalAgeVerdict::Expired:
      break;
  }
  // Stored before asking: the question comes at most once a day, whatever the answer.
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, CalNoticeSetting(kind), now);
  const int64_t answer = host.MessageBox(CalExpiredText(kind, d.daysOver), LoadResString(kCalCaptionString),
                                         kMessageBoxYesNo | kMessageBoxSetForeground | kMessageBoxTopMost);
  // Anything but Yes counts as a refusal.
  return answer == kIdYes ? 0 : DAQ_ERR_CAL_EXPIRED;
}

// One setting serves every kind of calibration, so checking several against the same wrong clock
// shows a single message a day.
void NotifyBadClock(CalNoticeHost& host) {
  const uint32_t now = host.Now();
  const uint32_t last = RegReadDword(RegRoot::LocalMachine, kSettingsKey, kBadClockNoticeSetting, 0);
  if (!BadClockNoticeDue(now, last)) return;
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, kBadClockNoticeSetting, now);
  host.MessageBox(BadClockText(now), LoadResString(kCalCaptionString),
                  kMessageBoxOk | kMessageBoxSetForeground | kMessageBoxTopMost);
}

// ---- Calibration runs ------------------------------------------------------------------------------------

CalRunChoice CalRunChoiceOf(const HostAnswer& answer) {
  // The cancelled flag wins over the value. Values other than 1 and 2, 0 included, mean a full
  // run.
  if (answer.cancelled || answer.value == 2) return CalRunChoice::Cancel;
  if (answer.value == 1) return CalRunChoice::Check;
  return CalRunChoice::Full;
}

uint32_t CalRunLengthMs(bool check) {
  return RegReadDword(RegRoot::LocalMachine, kSettingsKey, check ? u"CalCheckDurationMsecs" : u"FullCalDurationMsecs",
                      kDefaultCalRunLengthMs);
}

}  // namespace engine
