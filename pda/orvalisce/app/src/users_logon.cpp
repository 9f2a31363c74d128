// Log-on, users and PINs: the user list and the users combo, log-on, log-off and the PIN change.
// The dispatcher calls LoadUsers for a second start's "NEWUSERS", the storage code when a card
// comes, and the housekeeping timer while no card is found; the main button calls LogOn and the
// menu LogOff and ChangePin.
#include <QComboBox>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/pin_dialog.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/user_list.h"
#include "engine/errors.h"
#include "engine/helpers.h"

namespace {

constexpr const char16_t* kUserListFile = u"Orvalis\\userfile.usr";

constexpr const char16_t* kSoundWhoosh = u"WHOOSH";

int PinByte(int32_t pin, int byte) { return int((uint32_t(pin) >> (8 * byte)) & 0xFF); }

}  // namespace

void COrvalisCeApp::LoadUsers() {
  if (ReadUserList(StoragePath(kUserListFile), users, userCount) && usersCombo != nullptr) {
    usersCombo->clear();
    for (const std::u16string& line : UserComboLines(AppString(53), users.get(), userCount))
      usersCombo->addItem(QString::fromStdU16String(line));
    usersCombo->setCurrentIndex(0);
  }
  if (usersCombo != nullptr && usersCombo->count() == 0) {
    usersCombo->addItem(AppText(53));
    usersCombo->setCurrentIndex(0);
  }
  // The list may have changed under a logged-on user: whoever it was, the operator is Guest now.
  loggedOnUser = 0;
}

std::u16string COrvalisCeApp::UserName(int user) const {
  if (user < 1 || user > userCount || !users) return {};
  const char16_t* name = users[user - 1].GetName();
  return name != nullptr ? std::u16string(name) : std::u16string();
}

int32_t COrvalisCeApp::RunPinDialog(int mode) {
  // One keypad at a time.
  if (CPinDlg::IsOpen()) return -1;
  CPinDlg keypad(mainWnd, mode);
  return keypad.Run();
}

void COrvalisCeApp::LogOn() {
  const int selected = usersCombo != nullptr ? usersCombo->currentIndex() : 0;
  const int user = (selected >= 1 && selected <= userCount) ? selected : 0;
  if (user != 0) {
    const int32_t pin = RunPinDialog(CPinDlg::kEnterPin);
    if (pin == -1) return;
    if (pin != users[user - 1].GetPINnumber()) {
      CloseMenu();
      ShowMessage(mainWnd, 54, nullptr);  // "Invalid Password"
      return;
    }
  }
  PlayAppSound(kSoundWhoosh);
  loggedOnUser = user;
  SetUiState(1);
  loggedOn = 1;
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 1);
}

void COrvalisCeApp::LogOff() {
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 0);
  loggedOn = 0;
  SetUiState(0);
}

void COrvalisCeApp::ChangePin() {
  if (loggedOnUser < 1 || loggedOnUser > userCount || !users) return;
  CUser& user = users[loggedOnUser - 1];
  const int32_t original = RunPinDialog(CPinDlg::kEnterOriginal);
  if (original == -1) return;
  if (original != user.GetPINnumber()) {
    CloseMenu();
    ShowMessage(mainWnd, 54, nullptr);  // "Invalid Password"
    return;
  }
  const int32_t fresh = RunPinDialog(CPinDlg::kEnterNew);
  if (fresh == -1) return;
  if (fresh == original) {
    CloseMenu();
    ShowMessage(mainWnd, 55, nullptr);  // the same PIN again
    return;
  }
  const int32_t confirmation = RunPinDialog(CPinDlg::kConfirm);
  if (confirmation == -1) return;
  if (confirmation != fresh) {
    CloseMenu();
    ShowMessage(mainWnd, 56, nullptr);  // the confirmation differs
    return;
  }

  // The card may have gone while the PINs were entered: the list is written there or nowhere.
  const std::u16string path = StoragePath(kUserListFile);
  if (path.empty()) {
    ShowNoCardMessage();
    return;
  }
  CUserFile file;
  // A list that cannot be opened for writing is left as it is, and the user told why: the old PIN
  // is still the one that logs on.
  if (const uint32_t e = file.OpenFile(path.c_str(), 1)) {
    CloseMenu();
    ShowMessage(mainWnd, 0, ErrorText(e));
    return;
  }
  const int old[4] = {int(user.GetPINA()), int(user.GetPINB()), int(user.GetPINC()), int(user.GetPIND())};
  user.SetPIN(PinByte(fresh, 3), PinByte(fresh, 2), PinByte(fresh, 1), PinByte(fresh, 0));
  file.WriteUserHeader();
  uint32_t error = file.WriteUsers(users.get(), userCount);
  // The new list replaces the old one only when all of it was written.
  const uint32_t closed = file.CloseFile();
  if (error == 0) error = closed;
  CloseMenu();
  if (error != 0) {
    // The old list is still in place, so the old PIN stays the one that logs on.
    user.SetPIN(old[0], old[1], old[2], old[3]);
    ShowMessage(mainWnd, 0, ErrorText(error));
    return;
  }
  ShowMessage(mainWnd, 57, nullptr);  // "Password Changed"
}
