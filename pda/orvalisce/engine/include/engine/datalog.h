// Datalog files: one measurement per file, a header describing the module, the wafer, its sensors
// and the columns, then one row per output scan. This header holds the format's constants, the
// result codes of the readers and the writer that the executive drives while measuring. The reader
// classes are in datalog_reader.h.
//
// Layout (all numbers 32-bit little-endian, floats IEEE single; a counted string is a 32-bit
// character count followed by that many 8-bit characters, no terminator):
//   0  file-name offset (16)        4  comment offset (20 + name length)
//   8  header offset (24 + name + comment lengths)      12  data offset (patched after the header)
//   16 file name, then comment, then the header and its extension block, then the rows.
// A rename or comment edit moves the name and comment behind the rows (see datalog_reader.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace engine {

// Result codes of the datalog reader (DTLG_ERROR family). Other failures are platform error
// numbers, 38 (end of file) where the file ends before a field does.
inline constexpr uint32_t DTLG_ERR_NOT_OPEN = 0x33000001;         // no file is open
inline constexpr uint32_t DTLG_ERR_NULL_ARGUMENT = 0x33000002;    // a required argument is null
inline constexpr uint32_t DTLG_ERR_HEADER_NOT_READ = 0x33000003;  // column count 0, end of the data unknown
inline constexpr uint32_t DTLG_ERR_ROW_INDEX = 0x33000004;        // row index at or past the row count
inline constexpr uint32_t DTLG_ERR_TOO_FEW_ROWS = 0x33000005;     // fewer whole rows left than requested
inline constexpr uint32_t DTLG_ERR_OUTSIDE_DATA = 0x33000006;     // position (or data area) outside the data

// Format constants.
inline constexpr uint32_t kDatalogFileNameOffset = 16;
inline constexpr uint32_t kDatalogExtensionMagic = 0x566C7472;  // "Vltr" read big-endian
inline constexpr uint32_t kDatalogExtensionVersion = 0x02000000;
inline constexpr uint32_t kDatalogColumnKindValue = 0;   // temperature columns, units "C"
inline constexpr uint32_t kDatalogColumnKindWindow = 10; // the window-seconds column
inline constexpr uint32_t kDatalogStatisticsColumns = 7; // Min .. AvgRng and Window
inline constexpr uint32_t kDatalogDisabledValue = 0xFFFFFFFF;  // a switched-off channel's value word
inline constexpr char kDatalogMutexName[] = "OV3_CE_DATALOGWRITE_MUTEX";

}  // namespace engine

// One sensor of the configuration, as the header needs it.
struct DatalogSensorInfo {
  std::u16string name;
  int32_t method = -1;  // the module's sensor-type code; 0 to 7 are thermocouples
  double radius = 0.0;  // stored as float
  double theta = 0.0;   // stored as float
  int32_t thetaText = 0;
};

// Everything the header records apart from the comment and the operator: the executive fills it
// from its configuration, its module identification and its calibration dates.
struct DatalogDescription {
  uint32_t sampleIntervalMs = 500;  // the scan period; also the first row's time
  std::vector<DatalogSensorInfo> sensors;  // in sensor order, switched-off ones included
  double waferRadiusOrX = 0.0;
  double waferFlatCenter = 0.0;
  double waferWidthOrY = 0.0;
  uint32_t waferStyle = 0;
  std::u16string formFactorCode;
  std::u16string partNumber;
  std::u16string serialNumber;
  std::u16string waferId;  // the sensor ID
  std::u16string moduleSerialNumber;
  // Extension block.
  std::u16string moduleFirmware;
  std::u16string modulePartNumber;
  uint32_t voltageCalDate = 0;  // seconds since 1904-01-01; 0 = none
  uint32_t resistanceCalDate = 0;
  uint32_t adapterCalDate = 0;
  std::u16string adapterId;

  // A reference (cold-junction) column is logged when any sensor is a thermocouple.
  bool HasReferenceColumn() const;
  // Values per row after the time word: sensors + reference column + 7.
  uint32_t ColumnCount() const;
};

// The statistics of one row, in the order of the row's columns.
struct DatalogRowStats {
  float min = 0.0f;
  float max = 0.0f;
  float mean = 0.0f;
  float range = 0.0f;
  float meanOfMeans = 0.0f;   // "AvgMean"
  float meanOfRanges = 0.0f;  // "AvgRng"
  float windowSeconds = 0.0f; // "Window"
};

// What the writer tells the main window (the executive maps these to its window messages).
enum class DatalogNotice {
  CreateFailed,  // the file could not be created (no file exists)
  HeaderFailed,  // writing the header failed (the file was deleted)
  WriteError,    // a row could not be written; the file is closed, the rows before it stay readable
};

// The open datalog of one measurement. Opened and closed on the user-interface thread, written on
// the worker thread; every use of the file is under the named datalog mutex, which the executive
// may also hold around a row (it is recursive).
class CDatalogWriter {
 public:
  // `notify` (may be empty) is called with the failure and its code (a platform error number, or
  // 0 for a create failure without one). It is called while the datalog mutex is held, so it must
  // only post, never wait for another thread.
  using NotifyFn = std::function<void(DatalogNotice notice, uint32_t code)>;
  // The clock, UTC as FILETIME; replaceable so that tests can write a known time.
  using ClockFn = std::function<platform::FileTime()>;

  explicit CDatalogWriter(NotifyFn notify = {});
  virtual ~CDatalogWriter();
  CDatalogWriter(const CDatalogWriter&) = delete;
  CDatalogWriter& operator=(const CDatalogWriter&) = delete;

  // Names the file prefix + YYYYMMDD_HHMMSS.log (local time) in `folder` (a handheld path such as
  // "\Storage Card\Orvalis\Logs\"), creates it and writes everything up to the first row. A name
  // that is taken gets "_2", "_3", ... before ".log": an existing file is never replaced. A prefix
  // that is not a plain file-name part (separators, "..") is refused. Returns 0, or the failure
  // that was also notified. A datalog that is still open is closed first.
  uint32_t OpenDatalog(const DatalogDescription& description, std::u16string_view prefix,
                       std::u16string_view comment, std::u16string_view operatorName, std::u16string_view folder);

  // Appends one row and flushes it to the disk; nothing (0) when no datalog is open. `values` holds
  // one value per sensor of the description (more are ignored; fewer gives 87 and writes nothing).
  // A failure closes the file, notifies WriteError with the code (112 for a full disk) and returns it.
  uint32_t WriteDatalogRow(uint32_t elapsedMs, std::span<const float> values, float referenceTemperature,
                           const DatalogRowStats& stats);

  // Closes the file (nothing when none is open); the row count goes back to 0.
  void CloseDatalog();

  int IsLogging() const { return open_.load(std::memory_order_acquire) ? 1 : 0; }
  uint32_t GetLoggedRowCount() const { return rows_.load(std::memory_order_acquire); }
  // Handheld path of the current (or last) datalog: folder + name.
  std::u16string GetDatalogPath() const;

  // The datalog mutex, for the executive's scan step that takes a statistics snapshot and writes
  // the row under one hold.
  platform::Mutex& GetMutex() { return *mutex_; }

  void SetClock(ClockFn clock);

 private:
  class Hold;
  uint32_t WriteHeader(const DatalogDescription& d, const std::u16string& name, std::u16string_view comment,
                       std::u16string_view operatorName, const platform::FileTime& localStart,
                       uint32_t utcStart1904);
  void Notify(DatalogNotice notice, uint32_t code);

  NotifyFn notify_;
  ClockFn clock_;
  std::shared_ptr<platform::Mutex> mutex_;
  platform::File file_;
  std::u16string path_;
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> rows_{0};
  // Row geometry of the open file.
  uint32_t sensorCount_ = 0;
  bool referenceColumn_ = false;
  uint32_t periodMs_ = 500;
  uint32_t timeBase_ = 0;
  bool timeBaseSet_ = false;
  uint64_t dataEnd_ = 0;  // end of the last whole row
  std::vector<uint8_t> row_;
};
