#include "korafile/user.h"

#include <algorithm>
#include <new>

#include "labview_templates.h"
#include "platform/text.h"
#include "text_util.h"

namespace {
int ClampDigit(int d) { return std::clamp(d, 0, 9); }
// A user takes at least an empty name, an empty PIN and the boolean.
constexpr uint32_t kMinUserBytes = 4 + 4 + 2;
}  // namespace

// ---- CUser -----------------------------------------------------------------------------------

uint32_t CUser::SetName(const char16_t* name) {
  m_name = korafile::CopyText(name);
  return 0;
}

void CUser::SetPINA(int digit) { m_pinA = ClampDigit(digit); }
void CUser::SetPINB(int digit) { m_pinB = ClampDigit(digit); }
void CUser::SetPINC(int digit) { m_pinC = ClampDigit(digit); }
void CUser::SetPIND(int digit) { m_pinD = ClampDigit(digit); }

void CUser::SetPIN(int a, int b, int c, int d) {
  SetPINA(a);
  SetPINB(b);
  SetPINC(c);
  SetPIND(d);
}

uint32_t CUser::GetPIN(char16_t* buffer) const {
  if (buffer == nullptr) return 0;
  buffer[0] = char16_t(u'0' + m_pinA);
  buffer[1] = char16_t(u'0' + m_pinB);
  buffer[2] = char16_t(u'0' + m_pinC);
  buffer[3] = char16_t(u'0' + m_pinD);
  buffer[4] = 0;
  return 0;
}

int32_t CUser::GetPINnumber() const { return m_pinA << 24 | m_pinB << 16 | m_pinC << 8 | m_pinD; }

bool CUser::operator==(const CUser& other) const {
  if (m_pinA != other.m_pinA || m_pinB != other.m_pinB || m_pinC != other.m_pinC || m_pinD != other.m_pinD ||
      m_admin != other.m_admin)
    return false;
  const char16_t* a = m_name ? m_name.get() : u"";
  const char16_t* b = other.m_name ? other.m_name.get() : u"";
  return platform::EqualsNoCase(std::u16string_view(a), std::u16string_view(b));
}

// ---- CUserFile -------------------------------------------------------------------------------

// A list still being written when the object goes is not finished: the old list stays.
CUserFile::~CUserFile() { CLabVIEWFile::CloseFile(); }

uint32_t CUserFile::OpenFile(const char16_t* path, int write) {
  if (IsFileOpen()) {
    CloseFile();
    return FILE_ERR_ALREADY_OPEN;
  }
  if (!write) return CLabVIEWFile::OpenFile(path, 0);
  std::filesystem::path target;
  if (uint32_t e = MapPath(path, &target)) {
    SetLastLVFileError(e);
    return e;
  }
  // A list is rewritten beside itself and takes the old one's place only once it is whole: a card
  // that fills up or is pulled out during the write leaves the old list as it was.
  return OpenReplacement(target, 0600);  // user names and PINs: the owner's only
}

uint32_t CUserFile::CloseFile() {
  if (!IsReplacing()) return CLabVIEWFile::CloseFile();
  if (WriteFailed()) {
    CLabVIEWFile::CloseFile();
    return FILE_ERR_WRITE;
  }
  return CommitReplacement() == 0 ? 0 : FILE_ERR_WRITE;
}

int CUserFile::IsValidDatalog() {
  const auto header = labview::HeaderTemplate(labview::ListHeader::UserList);
  if (header.size() != kHeaderSize || !CLabVIEWFile::IsValidDatalog()) return 0;
  return MatchesHeader(header.data(), header.size());
}

void CUserFile::ReadUser(CUser& user) {
  user.SetName(ReadLVString().get());
  const auto pin = ReadLVString();
  const size_t length = korafile::TextLength(pin.get());
  int digits[4];
  for (size_t i = 0; i < 4; ++i) digits[i] = length > i ? int(pin[i]) - int(u'0') : 0;
  user.SetPIN(digits[0], digits[1], digits[2], digits[3]);  // each clamped: a letter gives 9
  user.SetAdminStatus(ReadLVBoolean());
}

uint32_t CUserFile::GetAUser(CUser* user) {
  if (user == nullptr) return FILE_ERR_BAD_ARGUMENT;
  try {
    ReadUser(*user);
    return 0;
  } catch (const CLVReadFault& fault) {
    return fault.error();
  } catch (const std::bad_alloc&) {
    SetLastLVFileError(FILE_ERR_NO_MEMORY);
    return FILE_ERR_NO_MEMORY;
  }
}

uint32_t CUserFile::GetUsers(CUser** users, int32_t* count) {
  if (users == nullptr || count == nullptr) return FILE_ERR_BAD_ARGUMENT;
  *users = nullptr;
  *count = 0;
  try {
    if (SeekFile(kHeaderSize) != 0) Fault(FILE_ERR_SEEK);
    const int32_t n = ReadLVint32();
    // A stored count of 0 or less reads no users and is handed back as stored.
    if (n <= 0) {
      *count = n;
      return 0;
    }
    // A count the rest of the file cannot hold is damage: an empty list, count 0.
    RequireBytes(uint64_t(n), kMinUserBytes);
    std::unique_ptr<CUser[]> list(new CUser[size_t(n)]);
    for (int32_t i = 0; i < n; ++i) ReadUser(list[size_t(i)]);
    *users = list.release();
    *count = n;
  } catch (const CLVReadFault&) {
    // A damaged list reads as an empty one.
  } catch (const std::bad_alloc&) {
    SetLastLVFileError(FILE_ERR_NO_MEMORY);
  }
  return 0;
}

int CUserFile::WriteUserHeader() {
  const auto header = labview::HeaderTemplate(labview::ListHeader::UserList);
  if (RewindFile() != 0 || header.size() != kHeaderSize) {
    // Recorded as a failed write, so the list is not put in place.
    SetLastLVFileError(FILE_ERR_WRITE);
    MarkWriteFailed();
    return 1;
  }
  WriteLVFile(header.data(), uint32_t(header.size()));
  return 1;
}

uint32_t CUserFile::WriteUser(const CUser* user) {
  if (user == nullptr) return FILE_ERR_BAD_ARGUMENT;
  char16_t pin[5];
  user->GetPIN(pin);
  WriteLVString(user->GetName());
  WriteLVString(pin);
  WriteLVBoolean(user->GetAdminStatus());
  return 0;
}

uint32_t CUserFile::WriteUsers(const CUser* users, int32_t count) {
  if (count < 0 || (count > 0 && users == nullptr)) return FILE_ERR_BAD_ARGUMENT;
  WriteLVint32(count);
  for (int32_t i = 0; i < count; ++i) WriteUser(&users[i]);
  return WriteFailed() ? FILE_ERR_WRITE : 0;
}
