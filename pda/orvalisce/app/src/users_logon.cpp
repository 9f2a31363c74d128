// Log-on, users and PINs: the user list and the users combo, log-on, log-off and the PIN change.
// The dispatcher calls LoadUsers for a second start's "NEWUSERS", the storage code when a card
// comes, and the housekeeping timer while no card is found; the main button calls LogOn and the
// menu LogOff and ChangePin.
#include <QComboBox>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/pin_dialog.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/user_list.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "korafile/file_errors.h"

namespace {

constexpr const char16_t* kUserListFile = u"Orvalis\\userfile.usr";

constexpr const char16_t* kSoundWhoosh = u"WHOOSH";

int PinByte(int32_t pin, int byte) { return int((uint32_t(pin) >> (8 * byte)) & 0xFF); }

void FillUsersCombo(QComboBox* combo, const CUser* users, int count) {
  if (combo == nullptr) return;
  combo->clear();
  for (const std::u16string& line : UserComboLines(AppString(53), users, count))
    combo->addItem(QString::fromStdU16String(line));
  combo->setCurrentIndex(0);
}

std::u16string NoLongerListed(const ChosenUser& user) { return u"\"" + user.name + u"\" is no longer in the user list."; }

constexpr const char16_t* kChangeNotPerformed = u"\r\nChange not performed.";

}  // namespace

void COrvalisCeApp::LoadUsers() {
  if (ReadUserList(StoragePath(kUserListFile), users, userCount) == 0) FillUsersCombo(usersCombo, users.get(), userCount);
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

// While a keypad shows, the list may be loaded again (a card taken out and put back, another card, a
// download, the timer's reload once a card is back), which frees the array the command began with:
// the commands hold the user they are about by value, and find that user again once answered.

void COrvalisCeApp::LogOn() {
  const int selected = usersCombo != nullptr ? usersCombo->currentIndex() : 0;
  int user = (selected >= 1 && selected <= userCount && users) ? selected : 0;
  if (user != 0) {
    const ChosenUser chosen = ChooseUser(users.get(), user - 1);
    const int32_t pin = RunPinDialog(CPinDlg::kEnterPin);
    if (pin == -1 || mainWindowDestroyed()) return;
    // Nobody logs on without a card, as the main button says.
    if (storageRoot.empty()) {
      ShowNoCardMessage();
      return;
    }
    const int at = FindUser(users.get(), userCount, chosen);
    if (at < 0) {
      CloseMenu();
      ShowMessage(mainWnd, 0, NoLongerListed(chosen).c_str());
      return;
    }
    // The PIN of the user that was chosen, which the list must still give that user.
    if (pin != chosen.pin || pin != users[at].GetPINnumber()) {
      CloseMenu();
      ShowMessage(mainWnd, 54, nullptr);  // "Invalid Password"
      return;
    }
    user = at + 1;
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
  if (loggedOnUser < 1 || loggedOnUser > userCount || !users) {
    // Offered only to a logged-on user; a menu opened before a reload made the operator Guest
    // still offers it.
    if (loggedOn) {
      CloseMenu();
      ShowMessage(mainWnd, 0, u"The user list has been loaded again.\r\nPlease log on again to change the PIN.");
    }
    return;
  }
  const ChosenUser chosen = ChooseUser(users.get(), loggedOnUser - 1);
  const int32_t original = RunPinDialog(CPinDlg::kEnterOriginal);
  if (original == -1) return;
  if (original != chosen.pin) {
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
  if (confirmation == -1 || mainWindowDestroyed()) return;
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
  // The change goes into the list as the card holds it now, for the same user with the PIN that was
  // entered as the original; anything else is said, and the card keeps its list.
  std::unique_ptr<CUser[]> list;
  int count = 0;
  const uint32_t read = ReadUserList(path, list, count);
  const int at = read == 0 ? FindUser(list.get(), count, chosen) : -1;
  // A card without a list (or with a damaged one) lists nobody; a list that cannot be opened says
  // why (the card's program folder gone, ...).
  if (read != 0 && read != FILE_ERR_FORMAT && read != FILE_ERR_NOT_FOUND) {
    CloseMenu();
    ShowMessage(mainWnd, 0, ErrorText(read));
    return;
  }
  if (at < 0 || list[at].GetPINnumber() != original) {
    const std::u16string why =
        at < 0 ? NoLongerListed(chosen) : u"The user list holds another PIN for \"" + chosen.name + u"\" now.";
    CloseMenu();
    ShowMessage(mainWnd, 0, (why + kChangeNotPerformed).c_str());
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
  list[at].SetPIN(PinByte(fresh, 3), PinByte(fresh, 2), PinByte(fresh, 1), PinByte(fresh, 0));
  file.WriteUserHeader();
  uint32_t error = file.WriteUsers(list.get(), count);
  // The new list replaces the old one only when all of it was written.
  const uint32_t closed = file.CloseFile();
  if (error == 0) error = closed;
  CloseMenu();
  if (error != 0) {
    // The old list is still in place and still the loaded one, so the old PIN logs on.
    ShowMessage(mainWnd, 0, ErrorText(error));
    return;
  }
  // What the card holds is the loaded list from now on. The user stays logged on as himself, unless
  // a reload during the keypads already made the operator Guest.
  const bool namesChanged = UserComboLines(u"", users.get(), userCount) != UserComboLines(u"", list.get(), count);
  users = std::move(list);
  userCount = count;
  if (namesChanged) FillUsersCombo(usersCombo, users.get(), userCount);
  if (loggedOnUser != 0) loggedOnUser = at + 1;
  ShowMessage(mainWnd, 57, nullptr);  // "Password Changed"
}
