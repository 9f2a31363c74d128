// Pieces of the handheld program's dialog tests: an application object with its main window and a
// storage card on a device of the test's own, user lists built byte by byte from the list's layout,
// a keypad answered from a script, and screenshots of dialogs.
#pragma once
#include <QDialog>
#include <QImage>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orvalisce_app.h"
#include "app_fixture.h"
#include "ui/dialog_service.h"

// One user of a list the test writes: name, the PIN as four digit characters, administrator flag.
struct TestUser {
  std::string name;
  std::string pin;
  bool admin = false;
};

// The bytes of a user list: the list header, the big-endian count, then per user the name and the
// PIN as counted 8-bit strings and the administrator flag as a 2-byte boolean (0x8000 for true).
std::vector<uint8_t> UserListBytes(const std::vector<TestUser>& users);
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Runs `action` on each modal dialog as it opens, one script entry per dialog, in order: the
// entries are consumed as dialogs appear (a dialog that opens with the script empty is rejected
// and counted as unexpected).
class ModalScript {
 public:
  ModalScript();
  ~ModalScript();
  std::deque<std::function<void(QDialog&)>> steps;
  int unexpected = 0;
  int opened = 0;

 private:
  struct Poll;
  std::unique_ptr<Poll> poll_;
};

// An application object with its main window, on a device whose card "Storage Card" holds the
// data folders; message boxes answered by a script.
class AppWithCard {
 public:
  explicit AppWithCard(const char* screen = nullptr);
  ~AppWithCard();
  // The card's folder on this machine, and a handheld path's place on it.
  std::filesystem::path card() const { return device.root() / "Storage Card"; }
  std::filesystem::path userList() const { return card() / "Orvalis" / "userfile.usr"; }
  // The texts of the boxes shown so far.
  std::vector<QString> BoxTexts() const;

  TestDevice device;
  AppInstance instance;
  std::unique_ptr<COrvalisCeApp> app;
  ui::ScriptedAnswerer boxes;

 private:
  std::optional<EnvironmentGuard> screen_;  // the screen asked for, while the window lives
};

// The window's end wired as the program wires it: a signal posts the close to the window, whose
// destruction ends the application's loops.
class EndsLikeTheProgram {
 public:
  explicit EndsLikeTheProgram(COrvalisCeApp& app);
  ~EndsLikeTheProgram();
  bool installed = false;
};

// Runs `body` as the program runs everything: from inside the application's loop. Returns whether
// the body ran to its end.
bool InTheProgramsLoop(const std::function<void()>& body);

// The storage card of an AppWithCard taken out, put back, or replaced by another card under the
// same name, as an operator does it: the card's folder goes aside (the card kept in a pocket) and
// comes back, or another card's folder, prepared beside it, takes its name. Each move is the card
// notice to the window (WM_ORVALIS_STORAGE_CHANGED) unless it is asked for without (the notice not
// yet come).
class CardMoves {
 public:
  explicit CardMoves(AppWithCard& env) : env_(env) {}
  // Card A (the one in at the start) while it is out; card B, prepared, before it goes in.
  std::filesystem::path aside() const { return env_.device.base() / "card A"; }
  std::filesystem::path other() const { return env_.device.base() / "card B"; }
  void Out(bool notice = true);
  void BackIn(bool notice = true);
  void OtherIn(bool notice = true);
  void Notice(bool attached);
  // The older build looks at the card every 5 s (timer 10), the current one at every housekeeping
  // tick while it has none.
  void HousekeepingTick();
  // Both cards as at the start: A in (with its data folders, chosen as the root), B waiting, empty.
  void Reset();

 private:
  AppWithCard& env_;
};

// A sensor configuration that reads (one sensor, serial SN-1, part PN-1), written at a handheld path
// of the test's device; a failure to write it fails the test.
void WriteReadableWaferConfig(const std::u16string& path);

// A widget as it shows, in RGB.
QImage Grab(QWidget& w);
// Saves a screenshot among the test artefacts.
void SaveArtefact(const QImage& image, const std::string& name);
