// The fixed headers of the LabVIEW-style list files and the character table of encoded sections.
//
// Both halves compile this pair (the handheld's file library and the desktop's list editors), so
// the header bytes and the section characters exist in exactly one place. Standard library only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace labview {

// The list files whose first bytes must equal a fixed header.
enum class ListHeader {
  SystemList,  // "systemlist.stm", 760 bytes
  TestSpecV1,  // ".tst" without a scan rate, 1278 bytes
  TestSpecV2,  // ".tst" with a scan rate, 1292 bytes
  UserList,    // "userfile.usr", 600 bytes
};

inline constexpr size_t kSystemListHeaderSize = 760;
inline constexpr size_t kTestSpecV1HeaderSize = 1278;
inline constexpr size_t kTestSpecV2HeaderSize = 1292;
inline constexpr size_t kUserListHeaderSize = 600;

// The header bytes: "DTLG", 2, 1, the offset of the data-offset word, the record's type
// descriptor, the data offset and 508 zero bytes. Built once from the descriptor tables; the
// span stays valid for the life of the process. Empty only if the tables were inconsistent.
std::span<const uint8_t> HeaderTemplate(ListHeader which);

// Encoded sections: plain bytes are cut into groups of three (b0 + 256 b1 + 65536 b2), each giving
// four 6-bit symbols, lowest first; a final group of one or two bytes gives two or three symbols.
// Each symbol v is written as kSectionAlphabet[v].
inline constexpr char kSectionAlphabet[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr uint8_t kSectionNotDecodable = 0xFF;

// The inverse of the alphabet for all 256 byte values: the symbol, or kSectionNotDecodable.
const uint8_t* SectionDecodeTable();

// Encodes n plain bytes into out (room for EncodedLength(n) characters); returns the count.
size_t EncodeSection(const uint8_t* in, size_t n, char* out);
constexpr size_t EncodedLength(size_t n) { return (n / 3) * 4 + (n % 3 == 0 ? 0 : n % 3 + 1); }

// Decodes n characters into out (room for DecodedLength(n) bytes). A trailing group of one
// character carries no whole byte and is ignored. Returns false, with *bytes untouched, when a
// character is not in the alphabet.
bool DecodeSection(const char* in, size_t n, uint8_t* out, size_t* bytes);
constexpr size_t DecodedLength(size_t n) { return (n / 4) * 3 + (n % 4 == 0 ? 0 : n % 4 - 1); }

}  // namespace labview
