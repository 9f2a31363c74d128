/*
 * Turns a plain description of a log into the bytes of a datalog file, and stores those bytes in a
 * folder that lasts as long as its owner object. A spec is filled in first, by hand or from the
 * ready-made handheld set, then serialised front to back into one growing vector whose size serves
 * as the current file position. Those positions are noted on the way, so a caller can patch a
 * single field before the bytes go to disk. Offsets known only later are overwritten in place.
 */
#include "datalog_builder.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testlog {

namespace {

// Appends to a vector it does not own, which must outlive it. It keeps no cursor, so bytes patched
// in the vector between writes don't disturb the next position.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  uint32_t pos() const { return uint32_t(out_.size()); }
  void U32(uint32_t v) {
    // Low byte first whatever the host's byte order: 0x5A3C1E00 goes out as 00 1E 3C 5A.
    for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  void F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    U32(bits);
  }
  // A four-byte count, then the characters without a terminator; an empty string is just four zero
  // bytes.
  void Str(const std::string& s) {
    U32(uint32_t(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void Bytes(const std::vector<uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

Spec HandheldSpec(int sensorCount, bool referenceColumn, int rowCount) {
  Spec s;
  s.startLow = 0x5A3C1E00;
  s.startHigh = 0x01DA5432;
  s.intervalMs = 1000;
  if (referenceColumn) s.columns.push_back({"REF", "C", 0});
  for (int i = 0; i < sensorCount; ++i) {
    std::string name = std::to_string(i + 1);
    name.insert(name.begin(), 'T');
    s.columns.push_back({name, "C", 0});
  }
  for (const char* name : {"Min", "Max", "Mean", "Range", "AvgMean", "AvgRng"}) s.columns.push_back({name, "C", 0});
  s.columns.push_back({"Window", "", 10});
  s.firstSensor = referenceColumn ? 2 : 1;
  int32_t after = s.firstSensor + sensorCount;
  // Column numbers count from 1. With REF and 80 sensors, the sensors take columns 2 to 81 and
  // `after` is 82, the Min column. The analog and digital groups are empty; the calculated group
  // holds seven, the six statistics and Window.
  int32_t aux[6] = {after, 0, after, 0, after, 7};
  std::memcpy(s.aux, aux, sizeof aux);
  for (int i = 0; i < sensorCount; ++i)
    s.sensors.push_back({10.0f * float(i) + 0.5f, 45.0f * float(i % 8), i % 3 - 1});
  s.waferRadiusOrX = 150.0f;
  s.waferFlatCenter = 147.5f;
  s.waferWidthOrY = 0.0f;
  s.waferStyle = 1;
  s.formFactorCode = "FF300";
  s.partNumber = "1234-5678";
  s.serialNumber = "SN00042";
  s.waferId = "W-77A";
  s.moduleSerialNumber = "KM12345";
  s.moduleFirmware = "5.2.1";
  s.modulePartNumber = "KM-0434-001";
  s.voltageCalDate = 3786825600u;  // 2024-01-01
  s.resistanceCalDate = 0;
  s.adapterCalDate = 3755289600u;  // 2023-01-01
  s.adapterId = "AD-9";
  s.startSeconds = 3789563405u;
  for (int r = 0; r < rowCount; ++r) {
    Row row;
    row.timeMs = uint32_t(1000 * (r + 1));
    // Steps of 0.25 and 1.125 are exact in binary, so modest row and column numbers give values
    // free of rounding: row 2, column 3 is 23.875.
    for (size_t c = 0; c < s.columns.size(); ++c) row.values.push_back(20.0f + float(r) * 0.25f + float(c) * 1.125f);
    s.rows.push_back(row);
  }
  return s;
}

std::vector<uint8_t> Build(const Spec& spec, Layout* layout) {
  std::vector<uint8_t> out;
  Writer w(out);
  Layout l;
  // Four offset words take bytes 0 to 15. Each text adds its four-byte count, so a 22-character
  // name and a 22-character comment put the comment at 42 and the header at 68.
  l.fileNameOffset = 16;
  l.commentOffset = 20 + uint32_t(spec.fileName.size());
  l.headerOffset = 24 + uint32_t(spec.fileName.size() + spec.comment.size());
  w.U32(l.fileNameOffset);
  w.U32(l.commentOffset);
  w.U32(l.headerOffset);
  w.U32(0);  // data offset, patched below
  w.Str(spec.fileName);
  w.Str(spec.comment);
  // The header offset was computed before the texts were written; this catches any drift between
  // that sum and the real layout.
  if (w.pos() != l.headerOffset) throw std::logic_error("header offset");
  w.U32(spec.startLow);
  w.U32(spec.startHigh);
  w.U32(spec.intervalMs);
  l.operatorLengthAt = w.pos();
  w.Str(spec.operatorName);
  l.columnCountAt = w.pos();
  w.U32(uint32_t(spec.columns.size()));
  l.firstColumnNameLengthAt = w.pos();
  for (const Column& c : spec.columns) {
    w.Str(c.name);
    w.Str(c.units);
    w.U32(c.kind);
  }
  w.U32(uint32_t(spec.firstSensor));
  l.sensorCountAt = w.pos();
  w.U32(uint32_t(spec.sensors.size()));
  for (int32_t a : spec.aux) w.U32(uint32_t(a));
  for (const Sensor& s : spec.sensors) {
    w.F32(s.radius);
    w.F32(s.theta);
    w.U32(uint32_t(s.thetaText));
  }
  w.F32(spec.waferRadiusOrX);
  w.F32(spec.waferFlatCenter);
  w.F32(spec.waferWidthOrY);
  w.U32(uint32_t(spec.waferStyle));
  w.Str(spec.formFactorCode);
  w.Str(spec.partNumber);
  l.serialLengthAt = w.pos();
  w.Str(spec.serialNumber);
  w.Str(spec.waferId);
  w.Str(spec.moduleSerialNumber);
  // Without the block, its two recorded positions stay 0.
  if (spec.extension) {
    l.extensionAt = w.pos();
    w.U32(spec.magic);
    w.U32(spec.version);
    w.Str(spec.moduleFirmware);
    w.Str(spec.modulePartNumber);
    w.U32(spec.voltageCalDate);
    w.U32(spec.resistanceCalDate);
    w.U32(spec.adapterCalDate);
    w.Str(spec.secondWaferId);
    l.adapterIdLengthAt = w.pos();
    w.Str(spec.adapterId);
    w.U32(spec.startSeconds);
  }
  l.headerEnd = w.pos();
  w.Bytes(spec.headerPadding);
  l.dataOffset = w.pos();
  PutU32(out, 12, l.dataOffset);
  // Values are written as each row holds them, without a check against the column count, so a spec
  // must keep the two equal for evenly spaced rows.
  for (const Row& r : spec.rows) {
    w.U32(r.timeMs);
    for (float v : r.values) w.F32(v);
  }
  l.dataEnd = w.pos();
  w.Bytes(spec.trailing);
  // The first copies stay behind at the front, unreferenced; the returned layout gives the new
  // positions.
  if (spec.relocateNameAndComment) {
    l.fileNameOffset = w.pos();
    w.Str(spec.fileName);
    l.commentOffset = w.pos();
    w.Str(spec.comment);
    PutU32(out, 0, l.fileNameOffset);
    PutU32(out, 4, l.commentOffset);
  }
  if (layout) *layout = l;
  return out;
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  // `at` throws beyond the end, so a patch can never lengthen the file.
  for (int i = 0; i < 4; ++i) bytes.at(at + size_t(i)) = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  // Widened before the shift, since a byte promoted to int could overflow when moved up by 24.
  for (int i = 0; i < 4; ++i) v |= uint32_t(bytes.at(at + size_t(i))) << (8 * i);
  return v;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "ov3dtlg-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the path is taken from it afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testlog
