// Handheld operator accounts on the desktop, and the user-list file ("userfile.usr").
#pragma once
#include <string>
#include <vector>

#include "editors/lv_datalog_file.h"

namespace desktop {

class CUserItem {
 public:
  const std::string& GetName() const { return name_; }
  void SetName(std::string v) { name_ = std::move(v); }
  // Always four characters, one per digit ("%1d%1d%1d%1d").
  std::string GetPIN() const;
  // Each stores its digit clamped to 0..9 and returns what it stored.
  int SetPINA(int digit) { return pin_[0] = Clamp(digit); }
  int SetPINB(int digit) { return pin_[1] = Clamp(digit); }
  int SetPINC(int digit) { return pin_[2] = Clamp(digit); }
  int SetPIND(int digit) { return pin_[3] = Clamp(digit); }
  void SetPIN(int a, int b, int c, int d) {
    SetPINA(a);
    SetPINB(b);
    SetPINC(c);
    SetPIND(d);
  }
  int GetPINDigit(int index) const { return pin_[index & 3]; }
  int GetAdmin() const { return admin_; }
  void SetAdmin(int v) { admin_ = v ? 1 : 0; }
  bool operator==(const CUserItem& o) const {
    return name_ == o.name_ && pin_[0] == o.pin_[0] && pin_[1] == o.pin_[1] && pin_[2] == o.pin_[2] &&
           pin_[3] == o.pin_[3] && admin_ == o.admin_;
  }

 private:
  static int Clamp(int d) { return d > 9 ? 9 : d < 0 ? 0 : d; }
  std::string name_;
  int pin_[4] = {0, 0, 0, 0};
  int admin_ = 0;
};

class CUserFile : public CLabVIEWDatalogFile {
 public:
  CUserFile() = default;
  // Opens at once, with no users yet.
  CUserFile(const std::filesystem::path& path, bool forWrite) : CLabVIEWDatalogFile(path, forWrite) {}
  int IsValidFile() override;
  int WriteHeader();
  int WriteUserItem(const CUserItem& user);
  // The count alone (big-endian 32 bits), for a list whose users are written as they arrive.
  int WriteUserCount(int32_t count);
  // The count, then each user in order. 1 when everything was written, else 0.
  int WriteUserList(const std::vector<CUserItem>& users);
  void ReadUserItem(CUserItem& user);
  // Reads the users after the header into the list the file object holds: kReadOk, or
  // kReadNotValid (and no users) for contents that end early or an impossible count.
  int ReadUserList();
  const std::vector<CUserItem>& GetUsers() const { return users_; }
  void FreeUsers() { users_.clear(); }

 private:
  std::vector<CUserItem> users_;
};

}  // namespace desktop
