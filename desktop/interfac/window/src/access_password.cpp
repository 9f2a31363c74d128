/*
 * Checks and changes the access password kept in the utility's settings. The stored text is either
 * an older hex encoding made with a fixed key or a salted PBKDF2 hash that carries its own
 * parameters. CheckPassword and ChangePassword read it, let Matches choose the comparison by its
 * form, and write back only the hashed form. With nothing stored, both refuse whatever is typed.
 */
#include "interfac/access_password.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "interfac/utility_settings.h"
#include "platform/ini.h"

namespace {

// The older form's fixed settings: they must never change while values in that form may be read.
constexpr std::string_view kKey = "Tq4#Wm8!Zr2$Lx6&Pk9*Hd3@Nf7%Bv5";
static_assert(kKey.size() == 31);
constexpr unsigned char kConstant = 0xA7;

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// A stored count above this is taken as damage, not as a value to spend minutes on.
constexpr long kMaxIterations = 100000000;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Digits are upper case because IsOldForm accepts no others and Matches compares the older form as
// text: byte 0x3F must give "3F", not "3f".
std::string Hex(const unsigned char* bytes, size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 15];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// On false, out may hold the bytes decoded before the bad digit, so the caller must drop it. Empty
// text succeeds with no bytes, which is why MatchesHash checks for an empty salt itself.
bool Unhex(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// Writes kHashBytes bytes, so out must have room for 32.
bool Derive(const std::string& password, const unsigned char* salt, size_t saltBytes, int iterations,
            unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, int(saltBytes), iterations, EVP_sha256(),
                           int(kHashBytes), out) == 1;
}

// Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both buffers.
bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool MatchesHash(const std::string& typed, const std::string& stored) {
  // scheme $ iterations $ salt $ hash
  std::vector<std::string_view> parts;
  std::string_view rest(stored);
  for (size_t pos; (pos = rest.find('$')) != std::string_view::npos; rest.remove_prefix(pos + 1))
    parts.push_back(rest.substr(0, pos));
  // The text after the last '$' has no separator behind it, so the loop leaves it here as the
  // fourth part.
  parts.push_back(rest);
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  long iterations = 0;
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The number must fill its whole field: "1000x" stops early and is refused, as are an
  // overflowing value and a negative one. The upper limit also keeps the later cast to int exact.
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 || iterations > kMaxIterations)
    return false;
  std::vector<unsigned char> salt, hash;
  if (!Unhex(parts[2], salt) || salt.empty() || !Unhex(parts[3], hash) || hash.size() != kHashBytes) return false;
  unsigned char derived[kHashBytes];
  if (!Derive(typed, salt.data(), salt.size(), int(iterations), derived)) return false;
  return CRYPTO_memcmp(derived, hash.data(), kHashBytes) == 0;
}

}  // namespace

// Each byte of the overlap is the sum of text and key modulo 256; the rest comes from the longer
// of the two, and every byte is then XORed. The result has max(n, 31) bytes: 5 characters give 62
// digits, 40 give 80.
void EncodeAccessPassword(std::string& text) {
  const size_t n = text.size(), k = kKey.size(), m = std::min(n, k), L = std::max(n, k);
  std::vector<unsigned char> buffer(L);
  for (size_t i = 0; i < L; ++i) {
    unsigned char b;
    if (i < m)
      b = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) + static_cast<unsigned char>(kKey[i]));
    else
      b = static_cast<unsigned char>(n <= k ? kKey[i] : text[i]);
    buffer[i] = b ^ kConstant;
  }
  text = Hex(buffer.data(), L);
}

void ReadAccessPassword(std::string& stored) {
  namespace us = utility_settings;
  // The user's setting wins; an empty one counts as absent and falls back to the installation's
  // default. WriteAccessPassword changes only the setting.
  stored = us::ReadSetting(us::kAccess, us::kAccessValue, "");
  if (stored.empty())
    stored = platform::IniReadString(access_password::InstallationSettingsPath(), "access", "DefaultPassword", "");
}

bool WriteAccessPassword(const std::string& stored) {
  namespace us = utility_settings;
  return us::WriteSetting(us::kAccess, us::kAccessValue, stored);
}

namespace access_password {

std::filesystem::path InstallationSettingsPath() {
  Dl_info info{};
  // Finds the module that contains this function, so the ini file is sought beside it and not
  // beside the host program. Without that answer the name is relative to the working directory.
  if (dladdr(reinterpret_cast<void*>(&InstallationSettingsPath), &info) == 0 || info.dli_fname == nullptr)
    return "interfac.ini";
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
  // A failed canonical leaves an empty path, so the unresolved name is used instead.
  if (ec) self = info.dli_fname;
  return self.parent_path() / "interfac.ini";
}

std::string HashPassword(const std::string& password, int iterations) {
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  // Each call draws a new salt, so hashing one password twice gives different texts; compare
  // through Matches, never by equality. An empty result means failure, and callers must not store
  // it.
  if (iterations < 1 || RAND_bytes(salt, int(kSaltBytes)) != 1) return "";
  if (!Derive(password, salt, kSaltBytes, iterations, hash)) return "";
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt, kSaltBytes) + "$" +
         Hex(hash, kHashBytes);
}

bool IsOldForm(const std::string& stored) {
  // The hashed form can't pass here, since its scheme name and '$' separators aren't upper-case
  // hex digits.
  return stored.size() >= 2 * kKey.size() && stored.size() % 2 == 0 &&
         std::all_of(stored.begin(), stored.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool Matches(const std::string& typed, const std::string& stored) {
  if (IsOldForm(stored)) {
    std::string encoded = typed;
    EncodeAccessPassword(encoded);
    return ConstantTimeEqual(encoded, stored);
  }
  return MatchesHash(typed, stored);
}

std::string LimitPassword(const std::string& text) {
  if (text.size() <= kMaxPasswordBytes) return text;
  // text[cut] is the first byte left out. If it continues a character, cut moves back to that
  // character's first byte, and the whole character is dropped.
  size_t cut = kMaxPasswordBytes;
  // Back off continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool CheckPassword(const std::string& typed) {
  std::string stored;
  ReadAccessPassword(stored);
  if (stored.empty() || !Matches(typed, stored)) return false;
  // Only now is the plain password known to be right, so the older form can be replaced by a hash.
  // A failed hash or write leaves the stored value to be tried next time and doesn't refuse the
  // user.
  if (IsOldForm(stored)) {
    const std::string hashed = HashPassword(typed);
    if (!hashed.empty()) WriteAccessPassword(hashed);
  }
  return true;
}

int ChangePassword(const std::string& original, const std::string& newPassword, const std::string& confirmation) {
  std::string stored;
  ReadAccessPassword(stored);
  // Each failure has its own code: 209 for the original password, 210 for the confirmation, 202
  // for hashing or writing. The write comes last, so a refused change leaves the stored value
  // alone.
  if (stored.empty() || !Matches(original, stored)) return 209;
  if (!ConstantTimeEqual(newPassword, confirmation)) return 210;
  const std::string hashed = HashPassword(LimitPassword(newPassword));
  if (hashed.empty() || !WriteAccessPassword(hashed)) return 202;
  return 0;
}

}  // namespace access_password
