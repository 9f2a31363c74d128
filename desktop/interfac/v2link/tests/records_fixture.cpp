/*
 * Turns plain C++ specs into the C-style records and payload prefixes that the record code works
 * on. MakeWafer copies every string and array into its own heap block, so the record does not
 * depend on the spec after the call. TempDir ties a scratch folder to a scope, and ReadText brings
 * back what was written there.
 */
#include "records_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace v2test {

namespace {
// Copies the terminator too, so "ab" takes 3 bytes and an empty string still gives a real one-byte
// block, not null.
char* Dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}
}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // Process id plus counter keeps parallel test processes and several folders within one process
  // apart.
  path_ = std::filesystem::temp_directory_path() /
          ("v2link-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // A folder left by an earlier process with the same id would otherwise leak old files into this
  // test.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

// Binary mode keeps line endings as stored; a file that cannot be opened reads as an empty string.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

desktop::WaferRecord MakeWafer(const WaferSpec& s) {
  // Zeroed first, so an empty outline or sensor list leaves a null pointer with count 0.
  desktop::WaferRecord w{};
  w.description = Dup(s.description);
  w.partNumber = Dup(s.partNumber);
  w.serialNumber = Dup(s.serialNumber);
  w.waferId = Dup(s.waferId);
  w.formFactorCode = Dup(s.formFactorCode);
  w.buildCode = Dup(s.buildCode);
  w.fileName = Dup(s.fileName);
  w.appendix = Dup(s.appendix);
  w.radiusOrX = s.radiusOrX;
  w.flatCentre = s.flatCentre;
  w.widthOrY = s.widthOrY;
  // configurationType travels in the field named unused, so a test checking it must look there.
  w.unused = s.configurationType;
  w.style = s.style;
  if (!s.outline.empty()) {
    w.outlinePoints = static_cast<desktop::WaferPoint*>(std::calloc(s.outline.size(), sizeof(desktop::WaferPoint)));
    for (size_t i = 0; i < s.outline.size(); ++i) w.outlinePoints[i] = {s.outline[i].first, s.outline[i].second};
    w.outlinePointCount = int(s.outline.size());
  }
  if (!s.sensors.empty()) {
    w.sensors = static_cast<desktop::SensorRecord*>(std::calloc(s.sensors.size(), sizeof(desktop::SensorRecord)));
    w.sensorCount = int(s.sensors.size());
    for (size_t i = 0; i < s.sensors.size(); ++i) {
      const SensorSpec& in = s.sensors[i];
      desktop::SensorRecord& out = w.sensors[i];
      out.name = Dup(in.name);
      out.type = Dup(in.type);
      out.radius = in.radius;
      out.theta = in.theta;
      out.thetaText = in.thetaText;
      out.pin = in.pin;
      out.method = in.method;
      out.offsetVolts = in.offsetVolts;
      out.gain = in.gain;
      out.acquire = in.acquire ? 1 : 0;
      out.coefficientCount = int(in.coefficients.size());
      if (!in.coefficients.empty()) {
        out.coefficients = static_cast<double*>(std::calloc(in.coefficients.size(), sizeof(double)));
        std::memcpy(out.coefficients, in.coefficients.data(), in.coefficients.size() * sizeof(double));
      }
    }
  }
  return w;
}

v2peer::PayloadBuilder DataPayload(uint32_t kind) {
  v2peer::PayloadBuilder b;
  // The kind lands at byte offset 4, where HandleSerialPacket reads it; callers append the body to
  // the returned builder.
  b.U32(0).U32(kind);
  return b;
}

}  // namespace v2test
