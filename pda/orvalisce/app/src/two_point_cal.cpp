// The two-point resistance calibration: a finished calibration run's point is stored as the first
// point or paired with it, and the calibration computed from the pair is stored: in a ".rtd" file of
// the Calibrations folder for modules below generation 3, in the module's own memory from
// generation 3 on.
#include "app/two_point_cal.h"

#include <QCursor>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/strings.h"
#include "app/window_messages.h"
#include "engine/cal_point.h"
#include "engine/cal_record.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/module_memory.h"
#include "korafile/config_exports.h"
#include "korafile/file_errors.h"
#include "koracomm/kora_results.h"
#include "ui/dialog_service.h"
#include "ui/gui_bridge.h"

namespace {
constexpr const char16_t* kCalibrationsFolder = u"Orvalis\\Calibrations\\";
// Generation of the modules that keep their calibrations in their own memory.
constexpr uint32_t kGenerationWithMemory = 3;
// How long the window waits for the worker to let go of the module after a run, and in what steps.
constexpr uint32_t kWorkerLetGoMs = 3000;
constexpr uint32_t kWorkerLetGoStepMs = 20;
// The question before a damaged calibration record of the module is replaced.
constexpr const char16_t* kDamagedRecordQuestion =
    u"The module's resistance calibration record is damaged.\r\n\r\nWrite a new one from this calibration? "
    u"What it did not measure is then uncorrected until calibrated again.";
inline constexpr uint32_t kCalCaptionString = 1;
}  // namespace

// ---- Rules without a window ------------------------------------------------------------------------------

bool CalPointsPair(const CCalPoint& first, const CCalPoint& point) {
  if (point.nominalResistance == first.nominalResistance) return false;
  if (point.gainCode != first.gainCode) return false;
  if (std::u16string_view(point.GetModuleSerialNumber()) != std::u16string_view(first.GetModuleSerialNumber()))
    return false;
  const int64_t d = int64_t(point.timeStamp.Value() - first.timeStamp.Value());
  return d >= 0 && d <= kCalPairWindow;
}

uint32_t ApplyTwoPointCalibration(const CCalPoint& first, const CCalPoint& second, engine::CalFileTables& data) {
  if (!data.HasTables()) {
    if (engine::MakeUncorrectedResistanceTables(data) != 0) return FILE_ERR_NO_MEMORY;
  }
  _CalFileData& d = *data.get();
  if (d.a < 0 || d.b < 0 || d.c < 0) return engine::GEN_ERR_BAD_ARGUMENTS;
  const int64_t entries = int64_t(d.a) * d.b * d.c;
  // Every array is read only as far as both points hold values for it.
  const int32_t n = std::min({first.GetResistanceCount(), second.GetResistanceCount(), first.GetReadingCount(),
                              second.GetReadingCount(), second.GetPinMapCount()});
  std::vector<double> gains(size_t(std::max(n, 0))), offsets(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) {
    const double r1 = first.GetResistances()[i], m1 = first.GetReadings()[i];
    const double r2 = second.GetResistances()[i], m2 = second.GetReadings()[i];
    gains[size_t(i)] = (r1 - r2) / (m1 - m2);
    offsets[size_t(i)] = r2 - m2 * gains[size_t(i)];
  }
  // All entries are checked before any is changed: a pair that names an entry outside the tables is
  // refused whole.
  std::vector<int64_t> index(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) {
    index[size_t(i)] = int64_t(d.c) * (int64_t(first.gainCode) * d.b + 1) + second.GetPinMap()[i];
    if (index[size_t(i)] < 0 || index[size_t(i)] >= entries) return engine::GEN_ERR_BAD_ARGUMENTS;
  }
  for (int32_t i = 0; i < n; ++i) {
    const double gain = gains[size_t(i)], offset = offsets[size_t(i)];
    if (!std::isfinite(gain) || !std::isfinite(offset)) continue;
    const size_t k = size_t(index[size_t(i)]);
    d.table1[k] = 0.0;
    d.table2[k] = gain;
    d.table3[k] = offset;
  }
  std::fill(std::begin(d.baseID), std::end(d.baseID), u'\0');
  const std::u16string_view serial(first.GetModuleSerialNumber());
  std::copy_n(serial.begin(), std::min(serial.size(), CAL_BASE_ID_CHARS), d.baseID);
  d.calTime = FileTimeToSeconds1904(second.timeStamp);
  return 0;
}

uint32_t KeptCalibrationReadResult(bool inModuleMemory, uint32_t memoryResult, uint32_t readResult) {
  // The calibration read is written back with two channels' entries changed: one that could not be
  // read for any other reason than its absence would be replaced by the identity, and with it every
  // other channel's and gain's calibration. Only a memory without the record (never written, or
  // blank) goes on to the file, and only a file that does not exist starts from the identity.
  if (inModuleMemory && memoryResult != 0 && memoryResult != engine::CLD_ERR_NO_RECORD) return memoryResult;
  if (readResult != 0 && readResult != FILE_ERR_NOT_FOUND) return readResult;
  return 0;
}

uint32_t NewModuleCalRecord(const _CalFileData& data, std::unique_ptr<CCalDataRecord>& record) {
  auto made = std::make_unique<CCalDataRecord>();
  if (const uint32_t e = made->InitFromCalStruct(&data)) return e;
  record = std::move(made);
  return 0;
}

uint32_t BuildModuleCalPayload(const _CalFileData& data, CCalDataRecord& record, std::vector<uint8_t>& bytes) {
  if (const uint32_t e = record.SetCalTables(&data)) return e;
  return record.Serialize(bytes);
}

// ---- The store, on any thread -------------------------------------------------------------------------

namespace {

uint32_t StoreInModuleMemory(CKoraExec& exec, const _CalFileData& data, CCalDataRecord* record) {
  if (record == nullptr) return engine::GEN_ERR_OUT_OF_MEMORY;
  std::vector<uint8_t> bytes;
  if (const uint32_t e = BuildModuleCalPayload(data, *record, bytes)) return e;
  CModuleMemStore store;
  // The run's end reaches the window just before the worker has let go of the module; the
  // executive refuses to share the session until then. That moment is short: wait for it, bounded.
  uint32_t r = exec.WriteModuleCalRecord(store, bytes.data(), bytes.size());
  for (uint32_t waited = 0; r == DAQ_ERR_STREAMING && waited < kWorkerLetGoMs; waited += kWorkerLetGoStepMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerLetGoStepMs));
    r = exec.WriteModuleCalRecord(store, bytes.data(), bytes.size());
  }
  return r;
}

// The path of the module's resistance calibration file in `calibrationsFolder`: 0, kNoCard (and no
// path) when there is no folder because no card is chosen, or the refusal of a serial number that
// is no plain file name. A name without the card's folder would land outside the card, where the
// program never looks for it.
uint32_t ResistanceCalFilePath(const std::u16string& calibrationsFolder, const char16_t* serial, std::u16string& path) {
  path.clear();
  if (calibrationsFolder.empty()) return kNoCard;
  return engine::CalFilePath(calibrationsFolder, serial, engine::kCalTypeResistance, path);
}

// The calibration read, the pair applied to it and the result stored: in the file at `path` below
// generation 3, in the module's memory from it on. Nothing of the window: it runs on the store's
// own thread (the executive serialises its session between it and the worker). A damaged record of
// the module is replaced, from the identity, only when `replaceDamaged` says so; otherwise the
// store ends with DAQ_ERR_CAL_CANCELLED and the record stays as it is. An empty `path` means no
// card: what needs the file (the file itself below generation 3; from it on, the calibration to
// build on when the module keeps no record) is refused with kNoCard, nothing read or written.
uint32_t StoreTwoPointCalibration(CKoraExec& exec, uint32_t generation, const std::u16string& path,
                                  const CCalPoint& first, const CCalPoint& second,
                                  const std::function<bool()>& replaceDamaged) {
  const bool inMemory = generation >= kGenerationWithMemory;
  if (path.empty() && !inMemory) return kNoCard;
  engine::CalFileTables data;
  std::unique_ptr<CCalDataRecord> record;
  uint32_t memory = 0;
  const uint32_t read = exec.ReadCalibration(engine::kCalTypeResistance, path, data, nullptr, &record, &memory);
  if (inMemory && IsDamagedModuleRecord(memory)) {
    // Nothing of it can be built on, and it would refuse every calibration after this one: a new
    // record is the only way on, and it takes the module's other corrections with it.
    if (!replaceDamaged()) return engine::DAQ_ERR_CAL_CANCELLED;
    data.Reset();
    record.reset();
  } else {
    // Without a record of its own the module's calibration is the card's file: a record built on
    // the identity instead would take the place of the file's other channels and gains.
    if (path.empty() && memory == engine::CLD_ERR_NO_RECORD) return kNoCard;
    if (const uint32_t e = KeptCalibrationReadResult(inMemory, memory, read)) return e;
    if (read != 0) data.Reset();
  }
  if (const uint32_t e = ApplyTwoPointCalibration(first, second, data)) return e;
  if (generation < kGenerationWithMemory) return WriteCalFile(path.c_str(), data.get());
  if (!record) {
    if (const uint32_t e = NewModuleCalRecord(data.data(), record)) return e;
  }
  return StoreInModuleMemory(exec, data.data(), record.get());
}

}  // namespace

// ---- The window ------------------------------------------------------------------------------------------

int COrvalisCeApp::AcceptCalPoint(CCalPoint& point) {
  if (!firstCalPoint) {
    auto copy = std::make_unique<CCalPoint>();
    if (copy->CopyFrom(point) != 0) return 0;
    firstCalPoint = std::move(copy);
    return 1;
  }
  return CalPointsPair(*firstCalPoint, point) ? 1 : 0;
}

void COrvalisCeApp::ProcessCalPoint(CCalPoint& point) {
  if (AcceptCalPoint(point) == 0) {
    // Not a partner: this point waits for one instead.
    auto copy = std::make_unique<CCalPoint>();
    if (copy->CopyFrom(point) == 0) firstCalPoint = std::move(copy);
    PostMessage(WM_ORVALIS_CAL_FIRST_POINT, 0, 0);
    return;
  }
  // Stored or not, the pair is used up: the next point starts a calibration again.
  const std::unique_ptr<CCalPoint> first = std::move(firstCalPoint);
  if (StartCalibrationStore(*first, point)) return;
  CalibrationStored(WriteTwoPointCalibration(*first, point), FileTimeToSeconds1904(point.timeStamp));
}

void COrvalisCeApp::CalibrationStored(uint32_t result, uint32_t calTime) {
  // The date of a calibration that was not stored would show one that never happened.
  if (result == 0) ohmCalDate = calTime;
  // The user kept the damaged record: the question has said all there is.
  if (result == engine::DAQ_ERR_CAL_CANCELLED) return;
  if (result != 0)
    PostMessage(WM_ORVALIS_CAL_RETRY, result, 0);
  else
    PostMessage(WM_ORVALIS_CAL_FILE_UPDATED, 0, 0);
}

bool COrvalisCeApp::StartCalibrationStore(const CCalPoint& first, const CCalPoint& second) {
  RunningMeasurement* m = measurement_.get();
  if (m == nullptr || m->Store() != nullptr) return false;
  // The path is the window's to build (the storage root may change under it); a refused one is
  // answered at once, on this thread. No card: no path, and the store says what it cannot do.
  std::u16string path;
  if (const uint32_t e = ResistanceCalFilePath(StoragePath(kCalibrationsFolder), first.GetModuleSerialNumber(), path);
      e != 0 && e != kNoCard)
    return false;
  auto firstCopy = std::make_shared<CCalPoint>();
  auto secondCopy = std::make_shared<CCalPoint>();
  if (firstCopy->CopyFrom(first) != 0 || secondCopy->CopyFrom(second) != 0) return false;
  auto job = std::make_unique<CalibrationStore>();
  job->serial = ++calStoreSerial_;
  job->calTime = FileTimeToSeconds1904(second.timeStamp);
  CKoraExec* exec = &m->exec();
  const uint32_t generation = exec->GetModuleGeneration();
  CalibrationStore* running = job.get();
  std::shared_ptr<ui::GuiBridge> bridge = bridge_;
  // The question about a damaged record goes to the window and waits for its answer, unless the
  // store is waited for meanwhile (a stop, the program's end): then it is a No.
  auto replaceDamaged = [bridge, question = job->question]() -> bool {
    if (!bridge) return false;
    const ui::SendResult answer =
        bridge->Send([] { return OrvalisWndProc(nullptr, WM_ORVALIS_CAL_RECORD_DAMAGED, 0, 0); }, question);
    return !answer.cancelled && answer.value == ui::kBoxYes;
  };
  // Busy until the store is through; the window keeps answering the engine and second starts.
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  job->thread = std::thread([running, exec, generation, bridge, path, firstCopy, secondCopy, replaceDamaged] {
    running->result = StoreTwoPointCalibration(*exec, generation, path, *firstCopy, *secondCopy, replaceDamaged);
    const uint64_t serial = running->serial;
    if (bridge) bridge->Post([serial] { OrvalisWndProc(nullptr, WM_ORVALIS_CAL_STORED, 0, int64_t(serial)); });
  });
  m->BeginStore(std::move(job));
  // No Stop and no menu while it runs: the status says what the window waits for.
  SetUiState(kUiStopping);
  return true;
}

void COrvalisCeApp::EndCalibrationStore(RunningMeasurement& m) {
  const std::unique_ptr<CalibrationStore> store = m.TakeStore();
  if (!store) return;
  // Never cut short: the module's record would be left half written. Only a question it still
  // waits on is given up (a No), so that the wait ends with the store.
  store->question.Cancel();
  if (store->thread.joinable()) store->thread.join();
  const uint32_t result = store->result, calTime = store->calTime;
  QGuiApplication::restoreOverrideCursor();
  // Its outcome is said whoever waited for it.
  CalibrationStored(result, calTime);
}

bool COrvalisCeApp::AskToReplaceDamagedCalRecord() {
  if (mainWindowDestroyed()) return false;
  CloseMenu();
  const int answer = ui::ShowMessageBox(mainWnd, QString::fromStdU16String(kDamagedRecordQuestion), AppText(kCalCaptionString),
                                        ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion);
  // An answer that comes after the window's end is none.
  return answer == ui::kBoxYes && !mainWindowDestroyed();
}

bool COrvalisCeApp::OnCalibrationStored(uint64_t serial) {
  // A store already waited for (the measurement was stopped) has said all it had to.
  if (!measurement_ || measurement_->Store() == nullptr || measurement_->Store()->serial != serial) return false;
  EndCalibrationStore(*measurement_);
  return true;
}

uint32_t COrvalisCeApp::WriteTwoPointCalibration(const CCalPoint& first, const CCalPoint& second) {
  // The serial number comes from the module and names a file: anything but a plain name is refused.
  std::u16string path;
  if (const uint32_t e = ResistanceCalFilePath(StoragePath(kCalibrationsFolder), first.GetModuleSerialNumber(), path);
      e != 0 && e != kNoCard)
    return e;
  CKoraExec* exec = Executive();
  if (exec == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  return StoreTwoPointCalibration(*exec, exec->GetModuleGeneration(), path, first, second,
                                  [this] { return AskToReplaceDamagedCalRecord(); });
}

uint32_t COrvalisCeApp::WriteModuleCalibration(const _CalFileData& data, CCalDataRecord* record) {
  CKoraExec* exec = Executive();
  if (record == nullptr || exec == nullptr) return engine::GEN_ERR_OUT_OF_MEMORY;
  return StoreInModuleMemory(*exec, data, record);
}
