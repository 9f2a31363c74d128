/*
 * Lays out a complete datalog in memory from a TestLog, and can put it on disk. Fields are
 * appended in file order to one growing buffer, so a position in the file is the buffer's size at
 * that moment. The start of the rows is written as zero first and patched once the header stands.
 */
#include "datalogs_fixture.h"

#include <bit>
#include <chrono>
#include <fstream>

namespace {

struct Bytes {
  std::vector<uint8_t> b;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void f32(float f) { u32(std::bit_cast<uint32_t>(f)); }
  void str(const std::string& latin1) {
    u32(uint32_t(latin1.size()));
    b.insert(b.end(), latin1.begin(), latin1.end());
  }
};

}  // namespace

uint64_t LocalFileTime(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days d = year_month_day{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                    std::chrono::day(unsigned(day))};
  const auto since1970 = duration_cast<seconds>(d.time_since_epoch()).count() + hour * 3600 + minute * 60 + second;
  // Counts 100 ns units from 1601, which lies 11644473600 seconds before 1970. No time zone is
  // applied: 1970-01-01 00:00:00 gives 116444736000000000.
  return uint64_t(since1970 + 11644473600LL) * 10'000'000ULL;
}

std::vector<uint8_t> TestLogBytes(const TestLog& log) {
  Bytes b;
  const uint32_t S = log.sensors;
  const uint32_t ref = log.reference ? 1 : 0;
  // The 7 are the six statistics and Window, matched by the seven floats that close a row; the
  // time that opens a row is not counted. Three sensors and a reference make 11.
  const uint32_t columns = S + ref + 7;
  // A counted string takes 4 bytes more than its text, so the default name and comment give the
  // offsets 16, 27 and 44.
  b.u32(16);
  b.u32(uint32_t(20 + log.name.size()));
  b.u32(uint32_t(24 + log.name.size() + log.comment.size()));
  b.u32(0);  // the data offset, patched below
  b.str(log.name);
  b.str(log.comment);
  b.u32(uint32_t(log.localFileTime));
  b.u32(uint32_t(log.localFileTime >> 32));
  b.u32(log.period);
  b.str(log.op);
  b.u32(log.claimedColumns ? log.claimedColumns : columns);
  if (ref) {
    b.str("REF");
    b.str("C");
    b.u32(0);
  }
  for (uint32_t i = 0; i < S; ++i) {
    b.str("T" + std::to_string(i + 1));
    b.str("C");
    b.u32(0);
  }
  for (const char* st : {"Min", "Max", "Mean", "Range", "AvgMean", "AvgRng"}) {
    b.str(st);
    b.str("C");
    b.u32(0);
  }
  b.str("Window");
  b.str("");
  b.u32(10);
  // Place of the first sensor in a row, with the time at 0: 2 behind a reference, otherwise 1.
  const uint32_t first = ref + 1;
  b.u32(first);
  b.u32(log.claimedSensors ? log.claimedSensors : S);
  for (uint32_t w : {first + S, 0u, first + S, 0u, first + S, 7u}) b.u32(w);
  for (uint32_t i = 0; i < S; ++i) {
    b.f32(float(10.0 * i));
    b.f32(float(45.0 * i));
    b.u32(i % 4);
  }
  b.f32(float(log.radius));
  b.f32(0.0f);
  b.f32(0.0f);
  b.u32(log.style);
  for (const std::string* t : {&log.part, &log.part, &log.serial, &log.serial, &log.serial}) b.str(*t);
  b.u32(0x566C7472);
  b.u32(0x02000000);
  for (int i = 0; i < 2; ++i) b.str("");
  for (int i = 0; i < 3; ++i) b.u32(0);
  b.str("");
  b.str("");
  b.u32(0);
  // Must be taken before any row is appended, or it would point past the start of the data.
  const uint32_t dataOffset = uint32_t(b.b.size());
  for (int i = 0; i < 4; ++i) b.b[12 + i] = uint8_t(dataOffset >> (8 * i));
  for (uint32_t r = 0; r < log.rows; ++r) {
    b.u32(log.period * (r + 1));
    if (ref) b.f32(25.0f);
    for (uint32_t i = 0; i < S; ++i) b.f32(log.value(r, i));
    for (int k = 0; k < 7; ++k) b.f32(1.0f);
  }
  return b.b;
}

void WriteTestLog(const std::filesystem::path& path, const TestLog& log) {
  std::filesystem::create_directories(path.parent_path());
  const std::vector<uint8_t> bytes = TestLogBytes(log);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
