// The datalog writer: the header when the log is opened, one flushed row per output scan.
#include "engine/datalog.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "engine/helpers.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "little_endian.h"

namespace {

using engine::PutU32;

// The file-name part of the name can make at most this many attempts before it gives up; two logs
// opened within one second are the only way to reach a second one.
constexpr int kMaxNameAttempts = 99;
// Offsets in the file are 32-bit: the data may not grow past what they can address.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

const char16_t* const kStatisticsNames[] = {u"Min", u"Max", u"Mean", u"Range", u"AvgMean", u"AvgRng"};

uint32_t FloatBits(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }

std::u16string MakeName(std::u16string_view prefix, const platform::SystemTime& t, int attempt) {
  char stamp[64];
  if (attempt > 1)
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d_%d.log", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, attempt);
  else
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d.log", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
  std::u16string name(prefix);
  for (const char* c = stamp; *c; ++c) name.push_back(char16_t(uint8_t(*c)));
  return name;
}

}  // namespace

bool DatalogDescription::HasReferenceColumn() const {
  for (const DatalogSensorInfo& s : sensors)
    if (s.method >= 0 && s.method <= 7) return true;
  return false;
}

uint32_t DatalogDescription::ColumnCount() const {
  return uint32_t(sensors.size()) + (HasReferenceColumn() ? 1u : 0u) + engine::kDatalogStatisticsColumns;
}

// Holds the datalog mutex for a scope.
class CDatalogWriter::Hold {
 public:
  explicit Hold(platform::Mutex& m) : m_(m) { m_.Wait(); }
  ~Hold() { m_.Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  platform::Mutex& m_;
};

CDatalogWriter::CDatalogWriter(NotifyFn notify)
    : notify_(std::move(notify)),
      clock_(platform::GetSystemTimeAsFileTime),
      mutex_(platform::CreateNamedMutex(engine::kDatalogMutexName)) {}

CDatalogWriter::~CDatalogWriter() { CloseDatalog(); }

void CDatalogWriter::SetClock(ClockFn clock) {
  Hold hold(*mutex_);
  clock_ = clock ? std::move(clock) : ClockFn(platform::GetSystemTimeAsFileTime);
}

void CDatalogWriter::Notify(DatalogNotice notice, uint32_t code) {
  if (notify_) notify_(notice, code);
}

std::u16string CDatalogWriter::GetDatalogPath() const {
  Hold hold(*mutex_);
  return path_;
}

uint32_t CDatalogWriter::OpenDatalog(const DatalogDescription& description, std::u16string_view prefix,
                                     std::u16string_view comment, std::u16string_view operatorName,
                                     std::u16string_view folder) {
  Hold hold(*mutex_);
  if (file_.IsOpen()) {
    // A second open without a close would otherwise lose the first file's handle.
    file_.Close();
    open_.store(false, std::memory_order_release);
  }
  const platform::FileTime utcNow = clock_();
  platform::FileTime localStart;
  platform::FileTimeToLocalFileTime(utcNow, localStart);
  platform::SystemTime local;
  platform::FileTimeToSystemTime(localStart, local);
  timeBaseSet_ = false;
  timeBase_ = 0;

  std::u16string dir(folder);
  if (!dir.empty() && dir.back() != u'\\' && dir.back() != u'/') dir += u'\\';

  // The prefix comes from track and module names that users and downloaded lists supply: it must
  // stay a part of one file name, so the log lands in its folder and nowhere else.
  if (!prefix.empty() && !platform::IsSafeFileName(prefix)) {
    path_ = dir + std::u16string(prefix);
    Notify(DatalogNotice::CreateFailed, platform::kErrInvalidName);
    return platform::kErrInvalidName;
  }

  uint32_t err = platform::kErrFileExists;
  std::u16string name;
  std::filesystem::path host;
  for (int attempt = 1; attempt <= kMaxNameAttempts && err == platform::kErrFileExists; ++attempt) {
    name = MakeName(prefix, local, attempt);
    path_ = dir + name;
    auto mapped = platform::MapDevicePath(path_);
    if (!mapped || !platform::IsSafeFileName(name)) {
      err = platform::kErrInvalidName;
      break;
    }
    host = *mapped;
    // Never replace a file: a name that is taken moves on to the next one.
    err = file_.Open(host, platform::kWrite, platform::kShareNone, platform::Disposition::CreateNew);
  }
  if (err) {
    Notify(DatalogNotice::CreateFailed, err);
    return err;
  }

  err = WriteHeader(description, name, comment, operatorName, localStart, FileTimeToSeconds1904(utcNow));
  if (err) {
    file_.Close();
    platform::DeleteFile(host);
    Notify(DatalogNotice::HeaderFailed, err);
    return err;
  }
  sensorCount_ = uint32_t(description.sensors.size());
  referenceColumn_ = description.HasReferenceColumn();
  periodMs_ = description.sampleIntervalMs;
  row_.assign(size_t(description.ColumnCount() + 1) * 4, 0);
  rows_.store(0, std::memory_order_release);
  open_.store(true, std::memory_order_release);
  return 0;
}

uint32_t CDatalogWriter::WriteHeader(const DatalogDescription& d, const std::u16string& name,
                                     std::u16string_view comment, std::u16string_view operatorName,
                                     const platform::FileTime& localStart, uint32_t utcStart1904) {
  const std::u16string commentText(comment);
  const std::u16string operatorText(operatorName);
  const uint32_t nameLength = uint32_t(name.size());
  const uint32_t commentLength = uint32_t(commentText.size());
  const bool reference = d.HasReferenceColumn();
  const uint32_t sensors = uint32_t(d.sensors.size());
  const uint32_t firstSensor = reference ? 2 : 1;

  uint32_t e = 0;
  auto dword = [&](uint32_t v) {
    if (!e) e = WriteDatalogDword(file_, v);
  };
  auto text = [&](const std::u16string& s) {
    if (!e) e = WriteDatalogString(file_, s.c_str());
  };
  auto column = [&](const std::u16string& columnName, const char16_t* units, uint32_t kind) {
    text(columnName);
    text(units);
    dword(kind);
  };

  dword(engine::kDatalogFileNameOffset);
  dword(20 + nameLength);
  dword(24 + nameLength + commentLength);
  dword(0);  // the data offset, patched once the header is complete
  text(name);
  text(commentText);

  dword(localStart.dwLowDateTime);
  dword(localStart.dwHighDateTime);
  dword(d.sampleIntervalMs);
  text(operatorText);
  dword(d.ColumnCount());
  if (reference) column(u"REF", u"C", engine::kDatalogColumnKindValue);
  for (const DatalogSensorInfo& s : d.sensors) column(s.name, u"C", engine::kDatalogColumnKindValue);
  for (const char16_t* stat : kStatisticsNames) column(stat, u"C", engine::kDatalogColumnKindValue);
  column(u"Window", u"", engine::kDatalogColumnKindWindow);
  dword(firstSensor);
  dword(sensors);
  // Analog aux, digital aux and calculated columns: none of the first two, the seven statistics.
  dword(firstSensor + sensors);
  dword(0);
  dword(firstSensor + sensors);
  dword(0);
  dword(firstSensor + sensors);
  dword(engine::kDatalogStatisticsColumns);
  for (const DatalogSensorInfo& s : d.sensors) {
    dword(FloatBits(s.radius));
    dword(FloatBits(s.theta));
    dword(uint32_t(s.thetaText));
  }
  dword(FloatBits(d.waferRadiusOrX));
  dword(FloatBits(d.waferFlatCenter));
  dword(FloatBits(d.waferWidthOrY));
  dword(d.waferStyle);
  text(d.formFactorCode);
  text(d.partNumber);
  text(d.serialNumber);
  text(d.waferId);
  text(d.moduleSerialNumber);

  dword(engine::kDatalogExtensionMagic);
  dword(engine::kDatalogExtensionVersion);
  text(d.moduleFirmware);
  text(d.modulePartNumber);
  dword(d.voltageCalDate);
  dword(d.resistanceCalDate);
  dword(d.adapterCalDate);
  text(u"");  // second connector: the handheld reads one
  text(d.adapterId);
  dword(utcStart1904);
  if (e) return e;

  uint64_t dataOffset = 0;
  if ((e = file_.Tell(&dataOffset))) return e;
  if (dataOffset > kMaxFileSize) return platform::kErrDiskFull;
  if ((e = file_.Seek(12, platform::SeekFrom::Begin))) return e;
  if ((e = WriteDatalogDword(file_, uint32_t(dataOffset)))) return e;
  if ((e = file_.Seek(0, platform::SeekFrom::End))) return e;
  if ((e = file_.Flush())) return e;
  dataEnd_ = dataOffset;
  return 0;
}

uint32_t CDatalogWriter::WriteDatalogRow(uint32_t elapsedMs, std::span<const float> values,
                                         float referenceTemperature, const DatalogRowStats& stats) {
  Hold hold(*mutex_);
  if (!file_.IsOpen()) return 0;
  if (values.size() < sensorCount_) return platform::kErrInvalidParameter;

  if (!timeBaseSet_) {
    // The first row holds the scan period, later rows advance with the scans.
    timeBase_ = elapsedMs - periodMs_;
    timeBaseSet_ = true;
  }
  uint8_t* p = row_.data();
  PutU32(p, elapsedMs - timeBase_);
  p += 4;
  if (referenceColumn_) {
    PutU32(p, std::bit_cast<uint32_t>(referenceTemperature));
    p += 4;
  }
  for (uint32_t i = 0; i < sensorCount_; ++i, p += 4) PutU32(p, std::bit_cast<uint32_t>(values[i]));
  const float statistics[] = {stats.min,         stats.max,          stats.mean,         stats.range,
                              stats.meanOfMeans, stats.meanOfRanges, stats.windowSeconds};
  for (float f : statistics) {
    PutU32(p, std::bit_cast<uint32_t>(f));
    p += 4;
  }

  uint32_t e = 0;
  if (dataEnd_ + row_.size() > kMaxFileSize) e = platform::kErrDiskFull;
  if (!e) e = file_.Write(row_.data(), row_.size());
  if (!e) e = file_.Flush();
  if (!e) {
    dataEnd_ += row_.size();
    rows_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
  }
  // Give back a partly written row where the file still allows it, so the log ends on a whole row.
  if (file_.Seek(int64_t(dataEnd_), platform::SeekFrom::Begin) == 0) file_.SetEnd();
  file_.Close();
  open_.store(false, std::memory_order_release);
  Notify(DatalogNotice::WriteError, e);
  return e;
}

void CDatalogWriter::CloseDatalog() {
  Hold hold(*mutex_);
  if (!file_.IsOpen()) return;
  file_.Close();
  open_.store(false, std::memory_order_release);
  rows_.store(0, std::memory_order_release);
}
