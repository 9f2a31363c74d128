// Users of the handheld and the user list "userfile.usr" (header template 131, an int32 count,
// then per user: name string, PIN string of four digit characters, administrator boolean).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include "korafile/korafile_api.h"
#include "korafile/labview_file.h"

class KORAFILE_API CUser {
 public:
  CUser() = default;
  virtual ~CUser() = default;
  CUser(const CUser&) = delete;
  CUser& operator=(const CUser&) = delete;

  const char16_t* GetName() const { return m_name.get(); }  // null while unset
  uint32_t SetName(const char16_t* name);                    // a copy; null clears it; 0

  // Digits are kept in 0..9: above 9 gives 9, below 0 gives 0.
  void SetPINA(int digit);
  void SetPINB(int digit);
  void SetPINC(int digit);
  void SetPIND(int digit);
  void SetPIN(int a, int b, int c, int d);
  uint32_t GetPINA() const { return uint32_t(m_pinA); }
  uint32_t GetPINB() const { return uint32_t(m_pinB); }
  uint32_t GetPINC() const { return uint32_t(m_pinC); }
  uint32_t GetPIND() const { return uint32_t(m_pinD); }
  // Writes the four digits as '0'..'9' and a terminator (room for 5 characters); 0.
  uint32_t GetPIN(char16_t* buffer) const;
  // Digit A in the top byte down to digit D in the lowest.
  int32_t GetPINnumber() const;

  int GetAdminStatus() const { return m_admin; }
  void SetAdminStatus(int admin) { m_admin = admin; }

  // Equal PIN digits and administrator flag, names equal ignoring case.
  bool operator==(const CUser& other) const;

 private:
  std::unique_ptr<char16_t[]> m_name;
  int32_t m_pinA = 0;
  int32_t m_pinB = 0;
  int32_t m_pinC = 0;
  int32_t m_pinD = 0;
  int m_admin = 0;
};

class KORAFILE_API CUserFile : public CLabVIEWFile {
 public:
  static constexpr uint32_t kHeaderSize = 600;

  CUserFile() = default;
  ~CUserFile() override;  // closes; a list still being written is thrown away, the old one stays
  // Reading opens the list itself. Writing creates a new version beside it, readable and
  // writable by its owner only (32 while another handle holds the list); CloseFile puts it in
  // place of the list only when every write and the flush succeeded, so a failed write leaves
  // the old list whole.
  uint32_t OpenFile(const char16_t* path, int write) override;
  // 0; FILE_ERR_WRITE when the new list could not be written, flushed or put in place (the
  // old list is kept; the system error is the last error); FILE_ERR_NOT_OPEN without a file.
  uint32_t CloseFile() override;

  // The file begins with "DTLG" and its first 600 bytes equal the user list's header.
  int IsValidDatalog();
  // Reads the users after the header (not checked here) into a new[] array that the caller
  // deletes with delete[]. Always returns 0 for a readable call: a damaged, short or empty list
  // reads as no users (null array, count 0). FILE_ERR_BAD_ARGUMENT for null outputs.
  uint32_t GetUsers(CUser** users, int32_t* count);
  // Reads one user at the current position: 0 or the error.
  uint32_t GetAUser(CUser* user);

  // Rewinds and writes the header; 1.
  int WriteUserHeader();
  // Writes name, PIN text and administrator flag; 0.
  uint32_t WriteUser(const CUser* user);
  // Writes the count and each user: 0, or FILE_ERR_WRITE when any write of this file failed
  // (the header's included); FILE_ERR_BAD_ARGUMENT for a negative count or missing users.
  uint32_t WriteUsers(const CUser* users, int32_t count);

 private:
  void ReadUser(CUser& user);
};
