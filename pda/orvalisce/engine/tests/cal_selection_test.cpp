// Calibrations of a measurement: the module's memory before the handheld's files, file paths by
// module and type, the uncorrected tables of a full calibration run, the age check with its
// once-a-day questions and clock notice (the settings store of a device root of the test's own),
// and the calibrate prompt's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/cal_record.h"
#include "engine/cal_selection.h"
#include "engine/channel_setup.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/module_memory.h"
#include "module_images.h"
#include "setup_support.h"

namespace cal_selection_test {

using namespace engine;
using setuptest::CalSpec;
using setuptest::ScratchRoot;
using setuptest::WriteCalibrationFile;

namespace {

constexpr uint32_t kDay = 86400;
// 2024-03-01 00:00:00 UTC in seconds since 1904.
constexpr uint32_t kNow = 3792096000u;

// A notice host with a clock of the test's own that records the boxes and answers from a script.
class Notices : public CalNoticeHost {
 public:
  uint32_t now = kNow;
  int64_t answer = kIdYes;
  struct Box {
    std::u16string text, caption;
    uint32_t flags;
  };
  std::vector<Box> boxes;

  uint32_t Now() override { return now; }
  int64_t MessageBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) override {
    boxes.push_back({text, caption, flags});
    return (flags & kMessageBoxYesNo) != 0 ? answer : kIdOk;
  }
};

uint32_t Setting(const char16_t* name) { return RegReadDword(RegRoot::LocalMachine, kSettingsKey, name, 0); }
void SetSetting(const char16_t* name, uint32_t value) {
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, name, value);
}

TEST(CalAge, VerdictsAsATable) {
  struct Case {
    uint32_t life, date, now, last;
    CalAgeVerdict verdict;
    uint32_t daysOver;
  };
  const Case cases[] = {
      // Within the life, at the edge and past it.
      {90, kNow - 10 * kDay, kNow, 0, CalAgeVerdict::Current, 0},
      {90, kNow - 90 * kDay, kNow, 0, CalAgeVerdict::Current, 0},
      {90, kNow - 91 * kDay + 1, kNow, 0, CalAgeVerdict::Current, 0},  // 90 whole days
      {90, kNow - 91 * kDay, kNow, 0, CalAgeVerdict::Expired, 1},
      {365, kNow - 400 * kDay, kNow, 0, CalAgeVerdict::Expired, 35},
      // A life of 0 switches the check off, even for a date in the future.
      {0, kNow - 4000 * kDay, kNow, 0, CalAgeVerdict::Current, 0},
      {0, kNow + kDay, kNow, 0, CalAgeVerdict::Current, 0},
      // A calibration dated after now: the clock is wrong.
      {90, kNow + 1, kNow, 0, CalAgeVerdict::BadClock, 0},
      {90, kNow, kNow, 0, CalAgeVerdict::Current, 0},
      // Once a day: a notice less than a day ago (or exactly a day) keeps it quiet.
      {90, kNow - 100 * kDay, kNow, kNow - 3600, CalAgeVerdict::Current, 0},
      {90, kNow - 100 * kDay, kNow, kNow - kDay, CalAgeVerdict::Current, 0},
      {90, kNow - 100 * kDay, kNow, kNow - kDay - 1, CalAgeVerdict::Expired, 10},
      // A notice stored "later" than now (the clock was put back) does not silence the check.
      {90, kNow - 100 * kDay, kNow, kNow + 3600, CalAgeVerdict::Expired, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "life " << k.life << " age " << int64_t(k.now) - int64_t(k.date)
                                    << " since notice " << int64_t(k.now) - int64_t(k.last));
    const CalAgeDecision d = JudgeCalibrationAge(k.life, k.date, k.now, k.last);
    EXPECT_EQ(d.verdict, k.verdict);
    EXPECT_EQ(d.daysOver, k.daysOver);
  }
  EXPECT_FALSE(BadClockNoticeDue(kNow, kNow - kDay));
  EXPECT_TRUE(BadClockNoticeDue(kNow, kNow - kDay - 1));
  EXPECT_TRUE(BadClockNoticeDue(kNow, 0));
  EXPECT_FALSE(BadClockNoticeDue(kNow, kNow));
}

TEST(CalAge, TextsOfTheQuestionsAndTheClockNotice) {
  EXPECT_EQ(CalExpiredText(CalKind::Resistance, 1),
            u"Resistance Calibration Needed!\r\n\r\nThe resistance calibration expired 1 days ago. You will be "
            u"allowed to make measurements, but the accuracy cannot be guaranteed.\r\n\r\nMake measurement?");
  EXPECT_EQ(CalExpiredText(CalKind::Voltage, 12).substr(0, 74),
            u"Voltage Calibration Needed!\r\n\r\nThe voltage calibration expired 12 days ago");
  EXPECT_EQ(CalExpiredText(CalKind::Adapter, 300).substr(0, 75),
            u"Adapter Calibration Needed!\r\n\r\nThe adapter calibration expired 300 days ago");
  EXPECT_EQ(BadClockText(kNow),
            u"The PDA Clock is set to the wrong date: 2024/03/01\r\n\r\nIt is impossible to determine if "
            u"calibrations are current!\r\n\r\nCorrect the time on the PDA as soon as possible.");
  EXPECT_EQ(BadClockText(0).substr(0, 50), u"The PDA Clock is set to the wrong date: 1904/01/01");
}

// The settings store decides: a resistance calibration 91 days old with a life of 90 is asked
// about (naming 1 day); No declines the measurement; the same day nobody is asked again.
TEST(CalAge, ExpiredCalibrationIsAskedOnceADay) {
  ScratchRoot root;
  Notices host;
  host.answer = kIdNo;
  const uint32_t date = kNow - 91 * kDay;
  EXPECT_EQ(CheckCalibrationAge(CalKind::Resistance, date, host), DAQ_ERR_CAL_EXPIRED);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, CalExpiredText(CalKind::Resistance, 1));
  EXPECT_EQ(host.boxes[0].caption, u"Orvalis");
  EXPECT_EQ(host.boxes[0].flags, kMessageBoxYesNo | kMessageBoxSetForeground | kMessageBoxTopMost);
  EXPECT_EQ(Setting(u"LastNotifyOldOhmCal"), kNow);
  EXPECT_EQ(Setting(u"KoraOhmCalLife"), 90u);  // the default was stored

  host.now = kNow + 3 * 3600;
  EXPECT_EQ(CheckCalibrationAge(CalKind::Resistance, date, host), 0u);
  EXPECT_EQ(host.boxes.size(), 1u);
  // The other calibrations have notice times of their own.
  EXPECT_EQ(CheckCalibrationAge(CalKind::Voltage, kNow - 400 * kDay, host), DAQ_ERR_CAL_EXPIRED);
  EXPECT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(Setting(u"LastNotifyOldVoltCal"), kNow + 3 * 3600);

  // A day and a second later the question comes again; Yes goes on.
  host.now = kNow + kDay + 1;
  host.answer = kIdYes;
  EXPECT_EQ(CheckCalibrationAge(CalKind::Resistance, date, host), 0u);
  ASSERT_EQ(host.boxes.size(), 3u);
  EXPECT_EQ(host.boxes[2].text, CalExpiredText(CalKind::Resistance, 2));
  EXPECT_EQ(Setting(u"LastNotifyOldOhmCal"), kNow + kDay + 1);
}

TEST(CalAge, LivesFromTheSettingsAndTheirDefaults) {
  ScratchRoot root;
  Notices host;
  host.answer = kIdNo;
  struct Case {
    CalKind kind;
    const char16_t* life;
    const char16_t* notice;
    uint32_t defaultLife;
  };
  const Case cases[] = {{CalKind::Voltage, u"KoraVoltCalLife", u"LastNotifyOldVoltCal", 365},
                        {CalKind::Resistance, u"KoraOhmCalLife", u"LastNotifyOldOhmCal", 90},
                        {CalKind::Adapter, u"KoraAdapterCalLife", u"LastNotifyOldAdapterCal", 365}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.life, k.life + std::char_traits<char16_t>::length(k.life)).c_str());
    EXPECT_EQ(std::u16string(CalLifeSetting(k.kind)), k.life);
    EXPECT_EQ(std::u16string(CalNoticeSetting(k.kind)), k.notice);
    EXPECT_EQ(DefaultCalLifeDays(k.kind), k.defaultLife);
    // One day past the default life is asked about.
    const size_t before = host.boxes.size();
    EXPECT_EQ(CheckCalibrationAge(k.kind, kNow - (k.defaultLife + 1) * kDay, host), DAQ_ERR_CAL_EXPIRED);
    EXPECT_EQ(host.boxes.size(), before + 1);
    // A life of 0: no check at all, however old, even with the notice due again.
    SetSetting(k.life, 0);
    SetSetting(k.notice, 0);
    EXPECT_EQ(CheckCalibrationAge(k.kind, 0, host), 0u);
    EXPECT_EQ(host.boxes.size(), before + 1);
    // A longer life from the settings.
    SetSetting(k.life, 1000);
    EXPECT_EQ(CheckCalibrationAge(k.kind, kNow - 999 * kDay, host), 0u);
    EXPECT_EQ(host.boxes.size(), before + 1);
  }
}

// A calibration dated in the future: the clock notice at most once a day, and no age question.
TEST(CalAge, FutureDateShowsTheClockNoticeOnceADay) {
  ScratchRoot root;
  Notices host;
  host.answer = kIdNo;
  EXPECT_EQ(CheckCalibrationAge(CalKind::Resistance, kNow + 10 * kDay, host), 0u);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, BadClockText(kNow));
  EXPECT_EQ(host.boxes[0].flags, kMessageBoxOk | kMessageBoxSetForeground | kMessageBoxTopMost);
  EXPECT_EQ(Setting(kBadClockNoticeSetting), kNow);
  EXPECT_EQ(Setting(u"LastNotifyOldOhmCal"), 0u);

  // Within the day (any calibration): quiet.
  host.now = kNow + kDay;
  EXPECT_EQ(CheckCalibrationAge(CalKind::Voltage, kNow + 10 * kDay, host), 0u);
  EXPECT_EQ(host.boxes.size(), 1u);
  // 86401 s later: shown again.
  host.now = kNow + kDay + 1;
  NotifyBadClock(host);
  ASSERT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(host.boxes[1].text, BadClockText(kNow + kDay + 1));
  EXPECT_EQ(Setting(kBadClockNoticeSetting), kNow + kDay + 1);
}

// ---- Reading calibrations ----------------------------------------------------------------------------------

images::Bytes ModuleCalPayload(uint32_t time, double gain, int32_t a = 4, int32_t b = 2, int32_t c = 3) {
  images::CalPayload p;
  p.text = "Calibration time\f" + std::to_string(time) + "\fID\fKSMEM001\f";
  p.dims = {a, b, c};
  const size_t n = size_t(a * b * c);
  p.t1.assign(n, 0.0);
  p.t2.assign(n, gain);
  p.t3.assign(n, 0.5);
  p.middle = 1.25;
  return images::CalRecordPayload(p);
}

// The module's memory first, then the file; what each source gives, as a table.
TEST(ReadCalibration, ModuleMemoryBeforeFile) {
  ScratchRoot root;
  const std::u16string path = u"\\Orvalis\\Calibrations\\KS000001.rtd";
  enum class Memory { None, Empty, Record, Damaged, Failing };
  struct Case {
    const char* name;
    Memory memory;
    bool file;
    uint32_t result;
    uint32_t date;       // 0: not checked (failure)
    double gain;         // table 2's first value
    bool recordHandedOut;
  };
  const Case cases[] = {
      {"record and file", Memory::Record, true, 0, 3000000000u, 0.75, true},
      {"record only", Memory::Record, false, 0, 3000000000u, 0.75, true},
      {"never-written memory", Memory::Empty, true, 0, 2900000000u, 1.5, false},
      {"damaged record", Memory::Damaged, true, 0, 2900000000u, 1.5, false},
      {"memory that fails", Memory::Failing, true, 0, 2900000000u, 1.5, false},
      {"no memory", Memory::None, true, 0, 2900000000u, 1.5, false},
      {"nothing at all", Memory::Empty, false, FILE_ERR_NOT_FOUND, 0, 0.0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(root.path() / "Orvalis/Calibrations/KS000001.rtd");
    if (k.file) {
      CalSpec spec;
      spec.time = 2900000000u;
      spec.gain = 1.5;
      ASSERT_EQ(WriteCalibrationFile(path, spec), 0u);
    }
    images::FakeModule module;
    if (k.memory == Memory::Record || k.memory == Memory::Damaged) {
      CModuleMemStore store(&module);
      const images::Bytes payload = ModuleCalPayload(3000000000u, 0.75);
      ASSERT_EQ(store.WriteRecord(kModuleCalResistance, payload.data(), payload.size()), 0u);
      if (k.memory == Memory::Damaged) module.user[3 * images::FakeModule::kSector + 40] ^= 0x01;
    }
    if (k.memory == Memory::Failing) module.fail = [](const std::string&) { return 0x3000000Du; };

    CalFileTables tables;
    uint32_t date = 0;
    std::unique_ptr<CCalDataRecord> record;
    const uint32_t r = ReadCalibration(k.memory == Memory::None ? nullptr : &module, kCalTypeResistance, path, tables,
                                       &date, &record);
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(record != nullptr, k.recordHandedOut);
    if (k.result != 0) continue;
    EXPECT_EQ(date, k.date);
    EXPECT_EQ(tables.data().calTime, k.date);
    EXPECT_EQ(tables.data().dwSize, CAL_FILE_DATA_SIZE);
    ASSERT_TRUE(tables.HasTables());
    EXPECT_DOUBLE_EQ(tables.data().table2[0], k.gain);
    if (k.recordHandedOut) {
      EXPECT_EQ(tables.data().a, 4);
      EXPECT_EQ(tables.data().c, 3);
      EXPECT_DOUBLE_EQ(tables.data().middleValue, 1.25);
      EXPECT_DOUBLE_EQ(tables.data().table3[23], 0.5);
      EXPECT_EQ(record->GetCalTime(), 3000000000u);
    } else {
      EXPECT_EQ(tables.data().c, 80);
    }
  }
}

// No card, no path: the module's record is read as ever, and without one no file is read in its place.
TEST(ReadCalibration, WithoutAPathOnlyTheModulesMemory) {
  ScratchRoot root;
  for (const bool withRecord : {true, false}) {
    SCOPED_TRACE(withRecord ? "record" : "no record");
    images::FakeModule module;
    if (withRecord) {
      CModuleMemStore store(&module);
      const images::Bytes payload = ModuleCalPayload(3000000000u, 0.75);
      ASSERT_EQ(store.WriteRecord(kModuleCalResistance, payload.data(), payload.size()), 0u);
    }
    CalFileTables tables;
    uint32_t date = 0, memory = 0;
    std::unique_ptr<CCalDataRecord> record;
    EXPECT_EQ(ReadCalibration(&module, kCalTypeResistance, u"", tables, &date, &record, &memory),
              withRecord ? 0u : FILE_ERR_NOT_FOUND);
    EXPECT_EQ(memory, withRecord ? 0u : engine::CLD_ERR_NO_RECORD);
    EXPECT_EQ(record != nullptr, withRecord);
    EXPECT_EQ(tables.HasTables(), withRecord);
    EXPECT_EQ(date, withRecord ? 3000000000u : 0u);
  }
}

// A record of another type is not the one asked for; an empty record in the memory is an error of
// its own rather than a reason to read the file.
TEST(ReadCalibration, TypesAndEmptyRecords) {
  ScratchRoot root;
  const std::u16string path = u"\\Orvalis\\Calibrations\\KS000001.aux";
  CalSpec spec;
  spec.time = 123456u;
  ASSERT_EQ(WriteCalibrationFile(path, spec), 0u);
  images::FakeModule module;
  CModuleMemStore store(&module);
  const images::Bytes voltage = ModuleCalPayload(777u, 2.0);
  ASSERT_EQ(store.WriteRecord(kModuleCalVoltage, voltage.data(), voltage.size()), 0u);

  CalFileTables tables;
  uint32_t date = 0;
  EXPECT_EQ(ReadCalibration(&module, kCalTypeVoltageAux, path, tables, &date), 0u);
  EXPECT_EQ(date, 123456u);
  EXPECT_EQ(ReadCalibration(&module, kCalTypeVoltage, path, tables, &date), 0u);
  EXPECT_EQ(date, 777u);
  EXPECT_DOUBLE_EQ(tables.data().table2[5], 2.0);

  const images::Bytes empty = ModuleCalPayload(888u, 1.0, 0, 2, 3);
  ASSERT_EQ(store.WriteRecord(kModuleCalVoltageGen3, empty.data(), empty.size()), 0u);
  date = 0;
  EXPECT_EQ(ReadCalibration(&module, kCalTypeVoltageAux, path, tables, &date), OBC_ERR_EMPTY_TABLES);
  EXPECT_FALSE(tables.HasTables());
  EXPECT_EQ(date, 0u);
}

TEST(ReadCalibration, TypesExtensionsAndPaths) {
  struct Case {
    uint32_t generation, acquisitionType, type;
    const char16_t* extension;
  };
  const Case cases[] = {{1, 0, kCalTypeVoltage, u".cal"},   {2, 0, kCalTypeVoltage, u".cal"},
                        {3, 0, kCalTypeVoltageAux, u".aux"}, {3, 1, kCalTypeVoltage, u".cal"},
                        {3, 2, kCalTypeVoltage, u".cal"},   {4, 0, kCalTypeVoltageAux, u".aux"}};
  for (const Case& k : cases) {
    EXPECT_EQ(VoltageCalType(k.generation, k.acquisitionType), k.type) << k.generation << " " << k.acquisitionType;
    EXPECT_EQ(std::u16string(CalFileExtension(k.type)), k.extension);
  }
  EXPECT_EQ(std::u16string(CalFileExtension(kCalTypeResistance)), u".rtd");
  EXPECT_EQ(std::u16string(CalFileExtension(3)), u"");
}

// The serial number read from the module becomes a file name only when it is a plain one.
TEST(CalSelection, CalFilePathTakesOnlyAPlainSerial) {
  struct Case {
    std::u16string folder, serial;
    uint32_t type;
    uint32_t result;
    std::u16string path;
  } cases[] = {
      {u"\\Orvalis\\Calibrations\\", u"KS000042", kCalTypeResistance, 0, u"\\Orvalis\\Calibrations\\KS000042.rtd"},
      {u"\\Storage Card\\Orvalis\\Calibrations\\", u"KS1", kCalTypeVoltageAux, 0,
       u"\\Storage Card\\Orvalis\\Calibrations\\KS1.aux"},
      {u"\\Orvalis\\Calibrations\\", u"KS-7 A", kCalTypeVoltage, 0, u"\\Orvalis\\Calibrations\\KS-7 A.cal"},
      {u"\\Orvalis\\Calibrations\\", u"a/b", kCalTypeVoltage, engine::GEN_ERR_BAD_ARGUMENTS, u""},
      {u"\\Orvalis\\Calibrations\\", u"a\\b", kCalTypeVoltage, engine::GEN_ERR_BAD_ARGUMENTS, u""},
      {u"\\Orvalis\\Calibrations\\", u"..", kCalTypeResistance, engine::GEN_ERR_BAD_ARGUMENTS, u""},
      {u"\\Orvalis\\Calibrations\\", u".", kCalTypeResistance, engine::GEN_ERR_BAD_ARGUMENTS, u""},
      {u"\\Orvalis\\Calibrations\\", std::u16string(u"x\0y", 3), kCalTypeVoltageAux, engine::GEN_ERR_BAD_ARGUMENTS,
       u""},
      {u"\\Orvalis\\Calibrations\\", u"", kCalTypeVoltage, engine::GEN_ERR_BAD_ARGUMENTS, u""},
      {u"", u"KS000042", kCalTypeResistance, engine::GEN_ERR_BAD_ARGUMENTS, u""},
  };
  for (const Case& k : cases) {
    std::u16string path = u"(before)";
    EXPECT_EQ(CalFilePath(k.folder, k.serial, k.type, path), k.result) << k.serial.size();
    EXPECT_EQ(path, k.path);
  }
}

TEST(ReadCalibration, UncorrectedTablesOfAFullCalibration) {
  CalFileTables tables;
  ASSERT_EQ(MakeUncorrectedResistanceTables(tables), 0u);
  const _CalFileData& d = tables.data();
  EXPECT_EQ(d.a, 4);
  EXPECT_EQ(d.b, 2);
  EXPECT_EQ(d.c, 80);
  EXPECT_EQ(d.middleValue, 0.0);
  for (size_t i = 0; i < 640; ++i) {
    ASSERT_EQ(d.table1[i], 0.0) << i;
    ASSERT_EQ(d.table2[i], 1.0) << i;
    ASSERT_EQ(d.table3[i], 0.0) << i;
  }
  tables.Reset();
  EXPECT_FALSE(tables.HasTables());
  EXPECT_EQ(tables.data().dwSize, CAL_FILE_DATA_SIZE);
}

// ---- Calibration runs -----------------------------------------------------------------------------------------

// The prompt's answers, the run each leads to, its length from the settings and its period on
// the module kinds.
TEST(CalRun, AnswersLeadToRunsAndPeriods) {
  ScratchRoot root;
  SetSetting(u"CalCheckDurationMsecs", 20000);
  struct Case {
    HostAnswer answer;
    CalRunChoice choice;
    std::optional<uint32_t> length;
  };
  const Case cases[] = {
      {{.cancelled = false, .value = 0, .text = {}}, CalRunChoice::Full, 60000},
      {{.cancelled = false, .value = 1, .text = {}}, CalRunChoice::Check, 20000},
      {{.cancelled = false, .value = 2, .text = {}}, CalRunChoice::Cancel, std::nullopt},
      {{.cancelled = false, .value = 3, .text = {}}, CalRunChoice::Full, 60000},
      {{.cancelled = false, .value = -1, .text = {}}, CalRunChoice::Full, 60000},
      {{.cancelled = true, .value = 0, .text = {}}, CalRunChoice::Cancel, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << k.answer.value << (k.answer.cancelled ? " (given up)" : ""));
    EXPECT_EQ(CalRunChoiceOf(k.answer), k.choice);
    if (k.length) {
      EXPECT_EQ(CalRunLengthMs(k.choice == CalRunChoice::Check), *k.length);
    }
  }
  EXPECT_EQ(Setting(u"FullCalDurationMsecs"), 60000u);
  SetSetting(u"FullCalDurationMsecs", 90000);
  EXPECT_EQ(CalRunLengthMs(false), 90000u);
}

}  // namespace

}  // namespace cal_selection_test
