// The utility's access password: what the settings file keeps of it and how a typed password is
// checked against that. The file keeps a salted PBKDF2-HMAC-SHA256 value
// ("pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"), never the password. A value in the older,
// reversible form (the upper-case hexadecimal of EncodeAccessPassword) is still accepted, and the
// first time it unlocks it is replaced by the salted value. While the user's file keeps no value,
// the installation's default (interfac.ini beside the utility's library, [access] DefaultPassword,
// itself a salted value) stands for it.
#pragma once
#include <filesystem>
#include <string>

namespace access_password {

// New passwords are at most this many bytes of UTF-8: the longest the older stored form could match.
inline constexpr size_t kMaxPasswordBytes = 49;
// The iteration count of every new value; a stored value carries its own count.
inline constexpr int kIterations = 600000;

// The installation settings file: interfac.ini in the folder of the utility's library.
std::filesystem::path InstallationSettingsPath();

// The salted value of a password (a fresh random salt each time); empty when the random source or
// the hash failed.
std::string HashPassword(const std::string& password, int iterations = kIterations);
bool IsOldForm(const std::string& stored);
// Whether `typed` is the password of `stored` (either form), compared in constant time.
bool Matches(const std::string& typed, const std::string& stored);

// Cuts a text to at most kMaxPasswordBytes bytes without splitting a UTF-8 character.
std::string LimitPassword(const std::string& text);

// Checks a typed password against the stored one; an old-form value that matches is replaced by
// its salted value.
bool CheckPassword(const std::string& typed);

// Change Password: 0 when the new password has been stored, else the message that says why not
// (209 the original does not match, 210 the confirmation differs, 202 the settings file could not be
// written). Nothing is stored on a refusal.
int ChangePassword(const std::string& original, const std::string& newPassword, const std::string& confirmation);

}  // namespace access_password

// The older reversible encoding, kept to recognise values stored in that form: the text is replaced
// by the upper-case hexadecimal of its bytes added to a fixed 31-character key and XORed with a
// fixed byte (at least 62 digits).
void EncodeAccessPassword(std::string& text);
// The stored value: the user's file's [access] value, else the installation's default.
void ReadAccessPassword(std::string& stored);
bool WriteAccessPassword(const std::string& stored);
