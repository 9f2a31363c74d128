/*
 * Gives each test a temporary folder that stands for the handheld's storage, and builds file
 * contents byte by byte to compare with what the library reads and writes. SetUp must run first:
 * Host() maps handheld paths below the folder it creates, and WriteRaw and ReadRaw go through
 * Host(). Builder appends big-endian values, and the descriptor helpers nest their results from
 * the innermost element outwards until FixtureHeader wraps them in a file header. A separate
 * function runs code in a child process under a file size limit.
 */
#include "korafile_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/device_path.h"
#include "platform/text.h"

namespace kftest {

void DeviceRootTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korafile-test-XXXXXX").string();
  // mkdtemp creates the folder and replaces the six X characters in place, so tmpl holds the real
  // name only after this call.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
}

void DeviceRootTest::TearDown() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the teardown.
  std::filesystem::remove_all(root_, ec);
  deviceRoot_.reset();
}

// Adds the path part by part, so that \Orvalis\Cal\module.cal becomes Orvalis/Cal/module.cal below
// the root.
std::filesystem::path DeviceRootTest::Host(const std::u16string& handheld) const {
  std::filesystem::path p = root_;
  for (const std::u16string_view part : platform::DevicePathParts(std::u16string_view(handheld))) p /= platform::ToUtf8(part);
  return p;
}

// Creates missing parent folders and replaces an existing file. The stream closes on return, so
// the bytes can be read straight afterwards.
void DeviceRootTest::WriteRaw(const std::u16string& handheld, const Bytes& bytes) const {
  const auto path = Host(handheld);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes DeviceRootTest::ReadRaw(const std::u16string& handheld) const {
  std::ifstream in(Host(handheld), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Builder& Builder::u8(uint8_t v) {
  b_.push_back(v);
  return *this;
}
// High byte first: 0x1234 is stored as 12 34. The wider numbers are all built on this, so the byte
// order is decided here alone.
Builder& Builder::u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
Builder& Builder::i16(int16_t v) { return u16(uint16_t(v)); }
Builder& Builder::u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
Builder& Builder::i32(int32_t v) { return u32(uint32_t(v)); }
Builder& Builder::f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
Builder& Builder::f64(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  return u32(uint32_t(bits >> 32)).u32(uint32_t(bits));
}
// Takes two bytes, with true as 80 00.
Builder& Builder::boolean(bool v) { return u16(v ? 0x8000 : 0x0000); }
// The length word counts bytes, and no terminator follows; text() adds the characters alone.
Builder& Builder::str(const std::string& latin1) {
  i32(int32_t(latin1.size()));
  return text(latin1);
}
Builder& Builder::raw(const Bytes& b) {
  b_.insert(b_.end(), b.begin(), b.end());
  return *this;
}
Builder& Builder::text(const std::string& s) {
  for (char c : s) b_.push_back(uint8_t(c));
  return *this;
}

// A character's position is its value. The 65th element is the terminator, which TestDecode leaves
// out of its search.
const char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unlike standard Base64, the first byte goes into the lowest bits and there is no padding. The
// single byte 0x41 is 65 = 1 + 1 * 64, which gives "BB".
std::string TestEncode(const Bytes& plain) {
  std::string out;
  for (size_t i = 0; i < plain.size(); i += 3) {
    const size_t n = std::min<size_t>(3, plain.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) v += uint32_t(plain[i + k]) << (8 * k);
    for (size_t k = 0; k < n + 1; ++k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
  }
  return out;
}

// Reverses TestEncode: n characters of a group give n - 1 bytes, so "BB" becomes 1 + 64 = 0x41
// again. A lone last character gives none.
Bytes TestDecode(const std::string& chars) {
  Bytes out;
  for (size_t i = 0; i < chars.size(); i += 4) {
    const size_t n = std::min<size_t>(4, chars.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      const char* p = std::char_traits<char>::find(kAlphabet, 64, chars[i + k]);
      if (p == nullptr) throw std::runtime_error("not a section character");
      v += uint32_t(p - kAlphabet) << (6 * k);
    }
    for (size_t k = 0; k + 1 < n; ++k) out.push_back(uint8_t(v >> (8 * k)));
  }
  return out;
}

// The limit would stay with the process, so it is set in a child. The body's result travels as an
// exit code and must fit 0 to 255; 253 and 254 are also used here, for a failed fork or wait and a
// failed setrlimit.
int RunWithFileSizeLimit(uint64_t fileSizeLimit, const std::function<int()>& body) {
  // Empties the output buffers first, so that the child does not inherit pending text and print it
  // again.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl {};
    rl.rlim_cur = rl.rlim_max = rlim_t(fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(254);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 253;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A write past the limit raises SIGXFSZ, which ends a process that neither ignores nor handles
  // it. That shows here as 255 plus the signal number.
  return 255 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::u16string W(const std::string& s) {
  std::u16string out;
  // Going through unsigned char keeps 0xE9 as 0x00E9; a signed char would extend to 0xFFE9.
  for (unsigned char c : s) out.push_back(char16_t(c));
  return out;
}

namespace {

// One type descriptor: size word, flags, type, what the type carries, the name, and one filler
// byte to an even size.
Bytes Desc(uint8_t type, const std::string& name, int filler, const Bytes& inner = {}) {
  // The first two bytes are a place for the size, known only at the end.
  Bytes out = {0, 0, uint8_t(name.empty() ? 0x00 : 0x40), type};
  out.insert(out.end(), inner.begin(), inner.end());
  if (!name.empty()) {
    out.push_back(uint8_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  // The caller must pass a filler exactly when the length is odd, and a mismatch throws, which
  // catches a mistyped name. "name" gives 4 + 1 + 4 = 9 bytes, so it needs one and the size
  // becomes 10.
  if (out.size() % 2 != 0) {
    if (filler < 0) throw std::logic_error("odd descriptor without a filler: " + name);
    out.push_back(uint8_t(filler));
  } else if (filler >= 0) {
    throw std::logic_error("even descriptor with a filler: " + name);
  }
  out[0] = uint8_t(out.size() >> 8);
  out[1] = uint8_t(out.size());
  return out;
}
Bytes ArrayOf(const Bytes& element) {
  Bytes inner = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  inner.insert(inner.end(), element.begin(), element.end());
  return inner;
}
Bytes ClusterOf(const std::vector<Bytes>& elements) {
  Bytes inner = {uint8_t(elements.size() >> 8), uint8_t(elements.size())};
  for (const Bytes& e : elements) inner.insert(inner.end(), e.begin(), e.end());
  return inner;
}
constexpr uint8_t I32 = 0x03, U32 = 0x07, DBL = 0x0A, BOOL = 0x20, STR = 0x30, ARR = 0x40, CLU = 0x50;

// Shared by the system header and the track list inside the test header, so a change here alters
// both.
std::vector<Bytes> TrackElements() {
  Bytes chuck = Desc(CLU, "", -1,
                     ClusterOf({Desc(STR, "Chuck Name", 0x6C), Desc(STR, "process", -1), Desc(DBL, "setpoint", 0x00),
                                Desc(DBL, "offset", 0x6E), Desc(STR, "other data", 0x00)}));
  Bytes track = Desc(CLU, "", -1,
                     ClusterOf({Desc(STR, "Track Name", 0x6C), Desc(ARR, "Chucks", 0x68, ArrayOf(chuck)),
                                Desc(STR, "Track Mfg", -1), Desc(STR, "other data", 0x00), Desc(STR, "Track model", -1)}));
  return {Desc(STR, "Track Label", -1), Desc(ARR, "Tracks", 0x00, ArrayOf(track)), Desc(STR, "Chuck Label", -1)};
}

Bytes Header(const Bytes& descriptor) {
  Builder b;
  // The third word is where the descriptor ends, and the word after it is where the whole header
  // ends. For a descriptor of 100 bytes they are 116 and 628: 116 + 4 for the word itself + 508
  // zeros.
  b.text("DTLG").u32(2).u32(1).u32(uint32_t(16 + descriptor.size())).raw(descriptor);
  b.u32(uint32_t(16 + descriptor.size() + 512));
  b.raw(Bytes(508, 0));
  return b.bytes();
}

}  // namespace

// Names other than "system", "user" and "testv2" give the test header without the scan rate.
Bytes FixtureHeader(const std::string& which) {
  if (which == "system") return Header(Desc(CLU, "Track Record", 0x63, ClusterOf(TrackElements())));
  if (which == "user") {
    Bytes user = Desc(CLU, "", -1,
                      ClusterOf({Desc(STR, "User Name", -1), Desc(STR, "User PIN", 0x67), Desc(BOOL, "Admin", -1)}));
    return Header(Desc(ARR, "User List Record", 0x00, ArrayOf(user)));
  }
  const bool v2 = which == "testv2";
  std::vector<Bytes> e = {
      Desc(STR, "name", 0x00),
      Desc(ARR, "allowable wafer part #s", -1, ArrayOf(Desc(STR, "", -1))),
      Desc(ARR, "allowable wafer serial #s", -1, ArrayOf(Desc(STR, "", -1))),
      Desc(BOOL, "use chuck setpoint", 0x00),
      Desc(DBL, "setpoint", 0x00),
      Desc(BOOL, "use chuck process", -1),
      Desc(STR, "process", -1),
      Desc(U32, "settling time (secs)", 0x00),
      Desc(U32, "averaging period (secs)", -1),
      Desc(DBL, "mean of mean high limit", -1),
      Desc(DBL, "mean of mean low limit", 0x74),
      Desc(DBL, "mean of range magnitude limit", -1),
      Desc(STR, "start screen comment", 0x00),
      Desc(STR, "OK Mean comment", -1),
      Desc(STR, "bad Mean comment", 0x6D),
      Desc(STR, "OK Range comment", 0x00),
      Desc(STR, "bad Range comment", -1),
      Desc(BOOL, "Allow any wafer", -1),
      Desc(BOOL, "Allow any serial number", -1),
      Desc(CLU, "Track List", 0x72, ClusterOf(TrackElements())),
      Desc(ARR, "allowable tracks/chucks", -1, ArrayOf(Desc(I32, "", -1))),
  };
  // Added last, so the 21 elements before it keep their order and bytes; the cluster's count
  // becomes 22.
  if (v2) e.push_back(Desc(U32, "scan rate", -1));
  return Header(Desc(CLU, "Test Record", -1, ClusterOf(e)));
}

}  // namespace kftest
