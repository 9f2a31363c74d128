/*
 * Drives the handheld application in a test without a person at it. AppWithCard brings the
 * application up on a temporary card and waits until its window is settled; ModalScript then
 * answers modal dialogs from a timer that fires inside their own event loops. CardMoves swaps the
 * card by renaming folders and tells the window, and the remaining helpers write and read the
 * files and pictures that the tests compare.
 */
#include "dialogs_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <fstream>

#include "app/main_window.h"
#include "app/storage_root.h"
#include "app/window_messages.h"
#include "korafile/config_exports.h"
#include "korafile/wafer_config.h"
#include "labview_templates.h"
#include "platform/text.h"
#include "ui/termination.h"

namespace {

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void PutString(std::vector<uint8_t>& out, const std::string& s) {
  PutBigEndian32(out, uint32_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

// A user Al with the PIN 1234 takes 16 bytes after the header and count: 4 + 2 for the name, 4 + 4
// for the PIN, 2 for the flag.
std::vector<uint8_t> UserListBytes(const std::vector<TestUser>& users) {
  const auto header = labview::HeaderTemplate(labview::ListHeader::UserList);
  std::vector<uint8_t> out(header.begin(), header.end());
  PutBigEndian32(out, uint32_t(users.size()));
  for (const TestUser& u : users) {
    PutString(out, u.name);
    PutString(out, u.pin);
    out.push_back(u.admin ? 0x80 : 0x00);
    out.push_back(0x00);
  }
  return out;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct ModalScript::Poll {
  QTimer timer;
};

ModalScript::ModalScript() : poll_(std::make_unique<Poll>()) {
  poll_->timer.setInterval(5);
  QObject::connect(&poll_->timer, &QTimer::timeout, [this] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Marked once seen: a later dialog may well be built where an earlier one was.
    if (dialog == nullptr || !dialog->isVisible() || dialog->property("scriptSeen").toBool()) return;
    dialog->setProperty("scriptSeen", true);
    ++opened;
    // Rejecting the dialog lets its caller's modal loop return; left open, it would block the
    // test.
    if (steps.empty()) {
      ++unexpected;
      dialog->reject();
      return;
    }
    // Moved out before the pop, which would otherwise destroy the function about to run. The step
    // may then add to the script itself.
    auto step = std::move(steps.front());
    steps.pop_front();
    step(*dialog);
  });
  poll_->timer.start();
}

// Defined here because Poll is complete only in this file. The timer goes with it, so the callback
// holding this object cannot fire afterwards.
ModalScript::~ModalScript() = default;

AppWithCard::AppWithCard(const char* screen) {
  EnsureQtApp();
  if (screen != nullptr) screen_.emplace("ORVALIS_SCREEN", screen);
  std::filesystem::create_directories(card());
  app = std::make_unique<COrvalisCeApp>();
  app->SetHandheldSystem(std::make_unique<FakeSystem>());
  app->postQuit = [](int) {};
  bool broughtUp = false;
  app->messageObserver = [&broughtUp](uint32_t message, uint64_t, int64_t) {
    if (message == WM_ORVALIS_BRING_TO_FRONT) broughtUp = true;
  };
  instance.executable = ProgramPath();
  app->InitInstance(&instance);
  DetectStorageCard(*app);
  // The main window's activation arrives through the event queue and hides the input panel, and the
  // start's bring-to-front arrives on its own way and activates the main window: a dialog opened
  // before both came would see its panel hidden, or lose the input, behind its back.
  WaitUntil([&] { return app->mainWindow() == nullptr || (broughtUp && app->mainWindow()->isActiveWindow()); },
            20000);
  // The observer refers to a local variable of this constructor, so it must be gone before the
  // constructor returns.
  app->messageObserver = nullptr;
}

// The application goes first, while the screen setting and the box answerer still exist. Left to
// the members' own order, both would end before it.
AppWithCard::~AppWithCard() {
  app.reset();
  screen_.reset();
}

std::vector<QString> AppWithCard::BoxTexts() const {
  std::vector<QString> texts;
  for (const auto& b : boxes.boxes) texts.push_back(b.text);
  return texts;
}

EndsLikeTheProgram::EndsLikeTheProgram(COrvalisCeApp& app) {
  app.postQuit = [](int code) { QCoreApplication::exit(code); };
  COrvalisCeApp* target = &app;
  // The handler keeps a plain pointer, so the application must outlive this object, whose
  // destructor removes the handler.
  installed = ui::InstallTerminationRequestHandler([target] { target->PostMessage(winmsg::kClose, 0, 0); });
}

EndsLikeTheProgram::~EndsLikeTheProgram() { ui::RemoveTerminationRequestHandler(); }

bool InTheProgramsLoop(const std::function<void()>& body) {
  bool returned = false;
  // Queued rather than called, because an exit asked for before exec has started would have no
  // effect.
  QTimer::singleShot(0, [&] {
    body();
    returned = true;
    // A body that did not end the program ends the loop it ran in.
    QCoreApplication::exit(0);
  });
  QCoreApplication::exec();
  return returned;
}

void CardMoves::Notice(bool attached) { env_.app->MainWindowProc(WM_ORVALIS_STORAGE_CHANGED, 0, attached ? 1 : 0); }

// The rename comes before the notice, so the window already finds the card gone when it is told.
// Out has to precede BackIn and OtherIn: a rename onto a folder with content throws.
void CardMoves::Out(bool notice) {
  std::filesystem::rename(env_.card(), aside());
  if (notice) Notice(false);
}

void CardMoves::BackIn(bool notice) {
  std::filesystem::rename(aside(), env_.card());
  if (notice) Notice(true);
}

void CardMoves::OtherIn(bool notice) {
  std::filesystem::rename(other(), env_.card());
  if (notice) Notice(true);
}

void CardMoves::HousekeepingTick() {
#ifdef ORVALIS_OLDER_BUILD
  env_.app->OnDeviceWatchTimer();
#else
  env_.app->OnHousekeepingTimer();
#endif
}

// Works from whichever state the moves left, since removing an absent folder is no error. Card A's
// place aside stays absent, ready for the next Out.
void CardMoves::Reset() {
  for (const auto& folder : {env_.card(), aside(), other()}) std::filesystem::remove_all(folder);
  for (const char16_t* folder : kDataFolders) {
    const std::filesystem::path relative = platform::ToUtf8(folder);
    std::string generic = relative.string();
    // Elsewhere than on Windows a backslash is an ordinary character in a name, and nested folders
    // would become one. The result must not begin with a slash, or joining it would drop the
    // card's path.
    std::replace(generic.begin(), generic.end(), '\\', '/');
    std::filesystem::create_directories(env_.card() / generic);
    std::filesystem::create_directories(other() / generic);
  }
  Notice(true);
}

void WriteReadableWaferConfig(const std::u16string& path) {
  CWaferConfig* config = nullptr;
  // A failed allocation leaves this function at once, before the null pointer is used. The write
  // below is only an EXPECT, so the configuration is disposed of even when writing fails.
  ASSERT_EQ(AllocateBlankWaferConfig(&config, 1), 0u);
  config->SetSerialNumber(u"SN-1");
  config->SetPartNumber(u"PN-1");
  EXPECT_EQ(WriteWaferConfigFile(path.c_str(), config), 0u);
  DisposeWaferConfig(config);
}

// One fixed pixel format lets pictures be compared whatever format the grab came in.
QImage Grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

void SaveArtefact(const QImage& image, const std::string& name) {
  image.save(QString::fromStdString((ArtefactDir() / name).string()));
}
