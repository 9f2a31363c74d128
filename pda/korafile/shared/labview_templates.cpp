/*
 * Builds the fixed headers of four LabVIEW-style list files from small descriptor tables, and
 * converts between plain bytes and the characters of encoded sections. The tables are trees of
 * Desc nodes: Emit writes a tree depth first, BuildHeader wraps the result in the fixed words and
 * zero padding, and HeaderTemplate hands out views of the finished headers. The four are built
 * together on first use and kept from then on. A table whose stated sizes do not add up yields an
 * empty header instead of a wrong one. The section coding shares no state with the headers.
 */
#include "labview_templates.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace labview {

namespace {

// LabVIEW type codes of the descriptors we need.
enum : uint8_t {
  kInt32 = 0x03,
  kUInt32 = 0x07,
  kDouble = 0x0A,
  kBoolean = 0x20,
  kString = 0x30,
  kArray = 0x40,
  kCluster = 0x50,
};

// One node of a type descriptor. `size` is the size the header states for it; `filler` is the
// byte that pads it to that size (LabVIEW pads descriptors to an even size and leaves whatever
// was in its buffer there, so the values are part of each header), or -1 when none is needed.
struct Desc {
  uint8_t type;
  // A view, so the text must outlive the node; the tables below use string literals.
  std::string_view name;  // empty: unnamed
  uint16_t size;
  int filler;
  std::vector<Desc> children;  // array: one element; cluster: its elements
};

Desc Leaf(uint8_t type, std::string_view name, uint16_t size, int filler = -1) {
  return Desc{type, name, size, filler, {}};
}
Desc Str(std::string_view name, uint16_t size, int filler = -1) { return Leaf(kString, name, size, filler); }
Desc Dbl(std::string_view name, uint16_t size, int filler = -1) { return Leaf(kDouble, name, size, filler); }
Desc Bool(std::string_view name, uint16_t size, int filler = -1) { return Leaf(kBoolean, name, size, filler); }
Desc U32(std::string_view name, uint16_t size, int filler = -1) { return Leaf(kUInt32, name, size, filler); }
// The stated size includes the whole descriptor of the element. "Chucks" has 10 bytes before its
// element, 76 for the element and 7 for its name: 93 in all, padded to 94.
Desc Arr(std::string_view name, uint16_t size, int filler, Desc element) {
  return Desc{kArray, name, size, filler, {std::move(element)}};
}
Desc Cluster(std::string_view name, uint16_t size, int filler, std::initializer_list<Desc> elements) {
  return Desc{kCluster, name, size, filler, std::vector<Desc>(elements)};
}

// The three elements shared by the system list's record and a test's own copy of it.
std::vector<Desc> TrackRecordElements() {
  // Sizes have to be worked out from the inside out. Here 6 fixed bytes plus 16 + 12 + 14 + 12 +
  // 16 give 76; a longer name changes this size and that of each enclosing node.
  Desc chuck = Cluster({}, 76, -1,
                       {Str("Chuck Name", 16, 0x6C), Str("process", 12), Dbl("setpoint", 14, 0x00),
                        Dbl("offset", 12, 0x6E), Str("other data", 16, 0x00)});
  Desc track = Cluster({}, 162, -1,
                       {Str("Track Name", 16, 0x6C), Arr("Chucks", 94, 0x68, std::move(chuck)), Str("Track Mfg", 14),
                        Str("other data", 16, 0x00), Str("Track model", 16)});
  return {Str("Track Label", 16), Arr("Tracks", 180, 0x00, std::move(track)), Str("Chuck Label", 16)};
}

// The name decides the outer size: 6 fixed bytes, 212 for the elements and 13 for "Track Record"
// make 231, padded to 232, while the shorter "Track List" makes 229, padded to 230.
Desc TrackRecordCluster(std::string_view name, uint16_t size, int filler) {
  Desc d{kCluster, name, size, filler, TrackRecordElements()};
  return d;
}

Desc SystemListDescriptor() { return TrackRecordCluster("Track Record", 232, 0x63); }

Desc TestRecordDescriptor(bool withScanRate) {
  Desc record = Cluster(
      "Test Record", withScanRate ? 764 : 750, -1,
      {Str("name", 10, 0x00),
       Arr("allowable wafer part #s", 38, -1, Str({}, 4)),
       Arr("allowable wafer serial #s", 40, -1, Str({}, 4)),
       Bool("use chuck setpoint", 24, 0x00),
       Dbl("setpoint", 14, 0x00),
       Bool("use chuck process", 22),
       Str("process", 12),
       U32("settling time (secs)", 26, 0x00),
       U32("averaging period (secs)", 28),
       Dbl("mean of mean high limit", 28),
       Dbl("mean of mean low limit", 28, 0x74),
       Dbl("mean of range magnitude limit", 34),
       Str("start screen comment", 26, 0x00),
       Str("OK Mean comment", 20),
       Str("bad Mean comment", 22, 0x6D),
       Str("OK Range comment", 22, 0x00),
       Str("bad Range comment", 22),
       Bool("Allow any wafer", 20),
       Bool("Allow any serial number", 28),
       TrackRecordCluster("Track List", 230, 0x72),
       Arr("allowable tracks/chucks", 38, -1, Leaf(kInt32, {}, 4))});
  // Goes last, and its 14 bytes are the difference between the stated 750 and 764.
  if (withScanRate) record.children.push_back(U32("scan rate", 14));
  return record;
}

Desc UserListDescriptor() {
  Desc user = Cluster({}, 44, -1, {Str("User Name", 14), Str("User PIN", 14, 0x67), Bool("Admin", 10)});
  return Arr("User List Record", 72, 0x00, std::move(user));
}

// Most significant byte first, as in the rest of the header: 232 becomes 00 E8.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Appends the descriptor; false when the stated size does not fit what the grammar gives.
bool Emit(const Desc& d, std::vector<uint8_t>& out) {
  // Sizes are checked after the node has been written, so a false return leaves partial output
  // that the caller must drop. "Chuck Name" takes 2 size bytes, a flag, a type, a length byte and
  // 10 characters, 15 in all; the stated 16 then calls for the filler.
  const size_t start = out.size();
  Put16(out, d.size);
  out.push_back(d.name.empty() ? 0x00 : 0x40);
  out.push_back(d.type);
  if (d.type == kArray) {
    if (d.children.size() != 1) return false;
    Put16(out, 1);            // one dimension
    Put32(out, 0xFFFFFFFFu);  // of variable length
    if (!Emit(d.children[0], out)) return false;
  } else if (d.type == kCluster) {
    Put16(out, uint16_t(d.children.size()));
    for (const Desc& c : d.children)
      if (!Emit(c, out)) return false;
  } else if (!d.children.empty()) {
    return false;
  }
  if (!d.name.empty()) {
    // The length is stored in a single byte.
    if (d.name.size() > 255) return false;
    out.push_back(uint8_t(d.name.size()));
    out.insert(out.end(), d.name.begin(), d.name.end());
  }
  const size_t used = out.size() - start;
  // An exact fit must have no filler in the table and a gap of one byte must have one, so a slip
  // in either field is caught here.
  if (used == d.size) return d.filler < 0;
  if (used + 1 == d.size && d.filler >= 0) {
    out.push_back(uint8_t(d.filler));
    return true;
  }
  return false;
}

std::vector<uint8_t> BuildHeader(const Desc& descriptor, size_t expectedSize) {
  std::vector<uint8_t> body;
  if (!Emit(descriptor, body)) return {};
  std::vector<uint8_t> out;
  out.insert(out.end(), {'D', 'T', 'L', 'G'});
  Put32(out, 2);
  Put32(out, 1);
  // Position of the word that follows the descriptor. For the system list it is 16 + 232 = 248,
  // and that word holds 248 + 512 = 760, the first byte after the header.
  const uint32_t dataOffsetAt = uint32_t(16 + body.size());
  Put32(out, dataOffsetAt);
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, dataOffsetAt + 512);
  out.resize(out.size() + 508, 0);
  // The parts around the descriptor add up to 528 bytes, so the user list needs 72 + 528 = 600.
  if (out.size() != expectedSize) return {};
  return out;
}

struct Headers {
  std::vector<uint8_t> systemList = BuildHeader(SystemListDescriptor(), kSystemListHeaderSize);
  std::vector<uint8_t> testV1 = BuildHeader(TestRecordDescriptor(false), kTestSpecV1HeaderSize);
  std::vector<uint8_t> testV2 = BuildHeader(TestRecordDescriptor(true), kTestSpecV2HeaderSize);
  std::vector<uint8_t> userList = BuildHeader(UserListDescriptor(), kUserListHeaderSize);
};

const Headers& AllHeaders() {
  // A local static is initialised once, even with several threads calling, and is not changed
  // later; the spans handed out depend on that.
  static const Headers headers;
  return headers;
}

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kSectionNotDecodable;
  for (uint8_t i = 0; i < 64; ++i) t[uint8_t(kSectionAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::span<const uint8_t> HeaderTemplate(ListHeader which) {
  const Headers& h = AllHeaders();
  switch (which) {
    case ListHeader::SystemList: return h.systemList;
    case ListHeader::TestSpecV1: return h.testV1;
    case ListHeader::TestSpecV2: return h.testV2;
    case ListHeader::UserList: return h.userList;
  }
  // Reached for a value outside the enumeration.
  return {};
}

const uint8_t* SectionDecodeTable() { return kDecodeTable.data(); }

size_t EncodeSection(const uint8_t* in, size_t n, char* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    const size_t len = n - i < 3 ? n - i : 3;
    uint32_t v = in[i];
    if (len > 1) v |= uint32_t(in[i + 1]) << 8;
    if (len > 2) v |= uint32_t(in[i + 2]) << 16;
    // A group of len bytes gives len + 1 characters. Bytes 1, 2, 3 make v = 197121 and the symbols
    // 1, 8, 48, 0, written "BIwA". Ordinary Base64 takes the high bits first and gives "AQID", so
    // the two cannot be exchanged.
    for (size_t k = 0; k <= len; ++k) out[o++] = kSectionAlphabet[(v >> (6 * k)) & 63];
  }
  return o;
}

bool DecodeSection(const char* in, size_t n, uint8_t* out, size_t* bytes) {
  size_t o = 0;
  for (size_t i = 0; i < n; i += 4) {
    const size_t len = n - i < 4 ? n - i : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < len; ++k) {
      const uint8_t s = kDecodeTable[uint8_t(in[i + k])];
      // Earlier groups may already be in out at this point.
      if (s == kSectionNotDecodable) return false;
      v |= uint32_t(s) << (6 * k);
    }
    // One byte fewer than there are characters: two characters carry 12 bits, of which the low 8
    // are kept and the rest ignored.
    for (size_t k = 0; k + 1 < len; ++k) out[o++] = uint8_t(v >> (8 * k));
  }
  *bytes = o;
  return true;
}

}  // namespace labview
