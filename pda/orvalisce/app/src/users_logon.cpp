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

std::u16string NoLongerListed(const ChosenUser& user) { return AppStringWith(kStrUserNoLongerListed, {user.name}); }

// Where a step of the PIN change left it: going on, ended without a word (a keypad cancelled, the
// window gone), or ended with the no-card box or a message.
struct PinStep {
  enum class Then { GoOn, Quiet, NoCard, Say } then = Then::GoOn;
  std::u16string text;  // the message

  bool goesOn() const { return then == Then::GoOn; }
  static PinStep Quiet() { return {Then::Quiet, {}}; }
  static PinStep NoCard() { return {Then::NoCard, {}}; }
  static PinStep Say(std::u16string text) { return {Then::Say, std::move(text)}; }
  // The change is not made: the card keeps its list.
  static PinStep NotPerformed(const std::u16string& why) { return Say(AppStringWith(kStrChangeNotPerformed, {why})); }
};

// The PINs the keypads gave.
struct PinEntries {
  int32_t original = 0;
  int32_t fresh = 0;
};

// The user list as the card holds it now, and the place in it of the user whose PIN changes.
struct CardUsers {
  std::u16string path;
  std::unique_ptr<CUser[]> users;
  int count = 0;
  int at = -1;
};

PinStep TakeLoggedOnUser(const COrvalisCeApp& app, ChosenUser& chosen) {
  if (app.loggedOnUser < 1 || app.loggedOnUser > app.userCount || !app.users) {
    // Offered only to a logged-on user; a menu opened before a reload made the operator Guest
    // still offers it.
    return app.loggedOn ? PinStep::Say(AppString(kStrUserListLoadedAgain)) : PinStep::Quiet();
  }
  chosen = ChooseUser(app.users.get(), app.loggedOnUser - 1);
  return {};
}

PinStep EnterPins(COrvalisCeApp& app, const ChosenUser& chosen, PinEntries& pins) {
  pins.original = app.RunPinDialog(CPinDlg::kEnterOriginal);
  if (pins.original == -1) return PinStep::Quiet();
  if (pins.original != chosen.pin) return PinStep::Say(AppString(54));  // "Invalid Password"
  pins.fresh = app.RunPinDialog(CPinDlg::kEnterNew);
  if (pins.fresh == -1) return PinStep::Quiet();
  if (pins.fresh == pins.original) return PinStep::Say(AppString(55));  // the same PIN again
  const int32_t confirmation = app.RunPinDialog(CPinDlg::kConfirm);
  if (confirmation == -1 || app.mainWindowDestroyed()) return PinStep::Quiet();
  if (confirmation != pins.fresh) return PinStep::Say(AppString(56));  // the confirmation differs
  return {};
}

PinStep ReadCardUsers(const COrvalisCeApp& app, CardUsers& list) {
  // The card may have gone while the PINs were entered: the list is written there or nowhere.
  list.path = app.StoragePath(kUserListFile);
  if (list.path.empty()) return PinStep::NoCard();
  // A card without a list (or with a damaged one) lists nobody; a list that cannot be opened says
  // why (the card's program folder gone, ...).
  const UserListRead read = ReadUserList(list.path, list.users, list.count);
  if (read.outcome == UserListRead::Outcome::Unreadable) return PinStep::Say(ErrorText(read.error));
  return {};
}

// The change goes into the list as the card holds it now, for the same user with the PIN that was
// entered as the original; anything else is said, and the card keeps its list.
PinStep FindUserAgain(const ChosenUser& chosen, int32_t original, CardUsers& list) {
  list.at = FindUser(list.users.get(), list.count, chosen);
  if (list.at < 0) return PinStep::NotPerformed(NoLongerListed(chosen));
  if (list.users[list.at].GetPINnumber() != original)
    return PinStep::NotPerformed(AppStringWith(kStrUserHasAnotherPin, {chosen.name}));
  return {};
}

PinStep WritePin(CardUsers& list, int32_t fresh) {
  CUserFile file;
  // A list that cannot be opened for writing is left as it is, and the user told why: the old PIN
  // is still the one that logs on.
  if (const uint32_t e = file.OpenFile(list.path.c_str(), 1)) return PinStep::Say(ErrorText(e));
  list.users[list.at].SetPIN(PinByte(fresh, 3), PinByte(fresh, 2), PinByte(fresh, 1), PinByte(fresh, 0));
  file.WriteUserHeader();
  uint32_t error = file.WriteUsers(list.users.get(), list.count);
  // The new list replaces the old one only when all of it was written.
  const uint32_t closed = file.CloseFile();
  if (error == 0) error = closed;
  // Otherwise the old list is still in place and still the loaded one, so the old PIN logs on.
  if (error != 0) return PinStep::Say(ErrorText(error));
  return {};
}

// What the card holds is the loaded list from now on. The user stays logged on as himself, unless
// a reload during the keypads already made the operator Guest.
void TakeWrittenList(COrvalisCeApp& app, CardUsers& list) {
  const bool namesChanged =
      UserComboLines(u"", app.users.get(), app.userCount) != UserComboLines(u"", list.users.get(), list.count);
  app.users = std::move(list.users);
  app.userCount = list.count;
  if (namesChanged) FillUsersCombo(app.usersCombo, app.users.get(), app.userCount);
  if (app.loggedOnUser != 0) app.loggedOnUser = list.at + 1;
}

}  // namespace

void COrvalisCeApp::LoadUsers() {
  if (ReadUserList(StoragePath(kUserListFile), users, userCount).read()) FillUsersCombo(usersCombo, users.get(), userCount);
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
    if (storageCard.Root().empty()) {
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
  SetUiState(kUiReady);
  loggedOn = 1;
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 1);
}

void COrvalisCeApp::LogOff() {
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 0);
  loggedOn = 0;
  SetUiState(kUiLoggedOff);
}

void COrvalisCeApp::ChangePin() {
  ChosenUser chosen;
  PinEntries pins;
  CardUsers list;
  PinStep step = TakeLoggedOnUser(*this, chosen);
  if (step.goesOn()) step = EnterPins(*this, chosen, pins);
  if (step.goesOn()) step = ReadCardUsers(*this, list);
  if (step.goesOn()) step = FindUserAgain(chosen, pins.original, list);
  if (step.goesOn()) step = WritePin(list, pins.fresh);
  switch (step.then) {
    case PinStep::Then::Quiet:
      return;
    case PinStep::Then::NoCard:
      ShowNoCardMessage();
      return;
    case PinStep::Then::Say:
      CloseMenu();
      ShowMessage(mainWnd, 0, step.text.c_str());
      return;
    case PinStep::Then::GoOn:
      break;
  }
  CloseMenu();
  TakeWrittenList(*this, list);
  ShowMessage(mainWnd, 57, nullptr);  // "Password Changed"
}
