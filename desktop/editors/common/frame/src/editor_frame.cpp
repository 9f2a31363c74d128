#include "editors/editor_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>

#include <filesystem>

#include "editors/lv_datalog_file.h"
#include "editors/remembered_folder.h"
#include "platform/errors.h"
#include "ui/dialog_service.h"
#include "ui/help_file.h"

namespace editor_frame {

// Qt's range of user event types, offset by the message number, so that every library and the
// utility agree on them without registering anything.
QEvent::Type RequestEventType(int message) { return QEvent::Type(QEvent::User + message); }

QString UtilityWindowTitle(int tcMode) {
  return tcMode != 0 ? QStringLiteral("Orvalis TC Connection Utility") : QStringLiteral("Orvalis Connection Utility");
}

QWidget* FindUtilityWindow(int tcMode) {
  const QString title = UtilityWindowTitle(tcMode);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->windowTitle() == title) return w;
  return nullptr;
}

void BringWindowToFront(QWidget* window) {
  if (window == nullptr) return;
  if (window->isMinimized()) window->showNormal();
  // The last active popup: a modal box or dialog that the window owns, else the window.
  QWidget* front = window;
  if (QWidget* modal = QApplication::activeModalWidget()) {
    for (QWidget* p = modal->parentWidget(); p != nullptr; p = p->parentWidget())
      if (p == window) {
        front = modal;
        break;
      }
  }
  front->raise();
  front->activateWindow();
}

// The three libraries, as the frame tells them apart.
const EditorFrameTraits kSpecvisTraits{"Specvis", 129,   1003,  "Help on &Test Editor", 32781, 32783, 32785,
                                       32784,     32790, 32792, kWmShowTestEditor,      true};
const EditorFrameTraits kLinevisTraits{"Linevis", 1145,  1001,  "Help on &System Editor", 32786, 32790, 32787,
                                       32789,     32793, 32792, kWmShowSystemEditor,      false};
const EditorFrameTraits kCrewvisTraits{"Crewvis", 2000,  1002,  "Help on &User Editor", 32781, 32782, 32783,
                                       32785,     32790, 32792, kWmShowUserEditor,      false};

}  // namespace editor_frame

using namespace editor_frame;

CEditorFrameDlg::CEditorFrameDlg(const EditorFrameTraits& traits, RememberedFolder** lastCfgDir, int tcMode,
                                 const QImage& icon, std::function<QString(int)> text)
    : QDialog(nullptr), traits_(traits), lastCfgDir_(lastCfgDir), tcMode_(tcMode), text_(std::move(text)) {
  setObjectName(QStringLiteral("editor_%1").arg(traits_.dialogId));
  // No Size and no Maximize: a title, the system menu, Minimize and Close.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  menuBar_ = new QMenuBar(this);
  CreateFrameMenus();
}

CEditorFrameDlg::~CEditorFrameDlg() {
  // The queued close and the busy holds refer to this window through guarded pointers only.
  if (!ended_) WinHelp(0, kHelpQuit);
}

void CEditorFrameDlg::CreateFrameMenus() {
  windowMenu_ = menuBar_->addMenu(QStringLiteral("&Window"));
  const struct {
    int id;
    const char* text;
    int message;
  } windowItems[] = {{traits_.mainId, "&Main", 0},
                     {traits_.systemsId, "&Systems", kWmShowSystemEditor},
                     {traits_.testsId, "&Tests", kWmShowTestEditor},
                     {traits_.usersId, "&Users", kWmShowUserEditor}};
  for (const auto& item : windowItems) {
    const int message = item.message;
    if (message != 0 && message == traits_.ownMessage) {
      // The editor itself: an item without a handler.
      AddCommand(windowMenu_, item.id, QString::fromUtf8(item.text), [] {});
      continue;
    }
    AddCommand(windowMenu_, item.id, QString::fromUtf8(item.text), [this, message] { WindowCommand(message); });
  }
  helpMenu_ = menuBar_->addMenu(QStringLiteral("&Help"));
  AddCommand(helpMenu_, traits_.helpContentsId, QStringLiteral("&Contents"), [this] { WinHelp(0, kHelpFinder); });
  AddCommand(helpMenu_, traits_.helpEditorId, QString::fromUtf8(traits_.helpItemText),
             [this] { WinHelp(traits_.helpContext, kHelpContext); });
}

QMenu* CEditorFrameDlg::AddMenu(const QString& title) {
  auto* menu = new QMenu(title, menuBar_);
  menuBar_->insertMenu(windowMenu_->menuAction(), menu);
  return menu;
}

QAction* CEditorFrameDlg::AddCommand(QMenu* menu, int id, const QString& text, std::function<void()> handler) {
  QAction* a = menu->addAction(text);
  a->setData(id);
  actions_[id] = a;
  connect(a, &QAction::triggered, this, [handler = std::move(handler)] {
    if (handler) handler();
  });
  return a;
}

QAction* CEditorFrameDlg::action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void CEditorFrameDlg::AddTool(QWidget* control, int stringId) {
  if (control != nullptr && text_) control->setToolTip(text_(stringId));
}

void CEditorFrameDlg::WindowCommand(int message) {
  QWidget* utility = FindUtilityWindow(tcMode_);
  if (utility == nullptr) return;
  if (message == 0) {
    BringWindowToFront(utility);
    return;
  }
  QCoreApplication::postEvent(utility, new QEvent(RequestEventType(message)));
}

CEditorFrameDlg::BusyHold::BusyHold(CEditorFrameDlg& editor) : editor_(&editor) { ++editor.busy_; }

CEditorFrameDlg::BusyHold::~BusyHold() {
  if (editor_) editor_->LeaveBusy();
}

void CEditorFrameDlg::LeaveBusy() {
  if (--busy_ > 0 || !closePending_) return;
  // A close that arrived while the editor was busy runs now that it is not.
  closePending_ = false;
  QMetaObject::invokeMethod(this, [this] { QueuedClose(); }, Qt::QueuedConnection);
}

std::optional<QString> CEditorFrameDlg::RunFileDialog(bool save, const QString& title, const QString& filter,
                                                     const QString& proposedName, const QString& extension,
                                                     platform::FileAtName* agreed) {
  BusyHold hold(*this);
  RememberedFolder* folder = lastCfgDir_ != nullptr ? *lastCfgDir_ : nullptr;
  ui::FileDialogRequest request;
  request.parent = this;
  request.kind = save ? ui::FileDialogKind::Save : ui::FileDialogKind::Open;
  request.caption = title;
  request.filter = filter;
  request.fileName = proposedName;
  request.extension = extension;
  // A copy of the folder is taken under its lock; the lock is not held while the dialog shows.
  if (folder != nullptr) request.folder = QString::fromStdString(folder->Get());
  std::optional<QString> chosen = ui::ShowFileDialog(request, agreed);
  if (chosen && folder != nullptr) folder->Remember(chosen->toStdString());
  return chosen;
}

bool CEditorFrameDlg::PromptToSave(bool closing) {
  if (!DocumentChanged()) return true;
  BringWindowToFront(this);
  const SavePrompt& prompt = closing ? files_.closePrompt : files_.prompt;
  const int answer = ShowMessage(prompt.text, prompt.caption, prompt.flags);
  if (answer == ui::kBoxNo) return true;
  if (answer != ui::kBoxYes) return false;
  // Yes goes on only once the edits are in a file: a cancelled dialog or a failed write keeps them.
  const bool written = files_.yesSavesAs ? SaveDocumentAs() : SaveDocument();
  return written && !DocumentChanged();
}

bool CEditorFrameDlg::SaveDocument() {
  BusyHold hold(*this);
  const QString path = DocumentPath();
  if (path.isEmpty()) return SaveDocumentAs();
  const std::optional<std::filesystem::path> file = FileToWrite(path);
  if (!file) return false;
  if (documentFile_.IsUnchangedAt(*file)) return WriteDocument(path, *file, documentFile_);
  // Another program has saved or changed the file since the editor opened or saved it: that file
  // is the user's to give up, never ours. One that has gone takes nothing with it.
  platform::FileAtName there = platform::FileAtName::Look(*file);
  if (there.none() || there.IsFolder()) return WriteDocument(path, *file, std::move(there));
  // What the name holds as the question is put is what Yes gives up: a file saved while the box
  // shows is another, which the commit meets and asks about in turn.
  if (!AgreesToReplace(path)) return false;
  return WriteDocument(path, *file, std::move(there));
}

bool CEditorFrameDlg::SaveDocumentAs() {
  // Busy from before the dialog to the end of the write.
  BusyHold hold(*this);
  platform::FileAtName agreed;
  const std::optional<QString> chosen =
      RunFileDialog(true, files_.saveAsTitle, files_.filter, QString(), files_.extension, &agreed);
  if (!chosen) return false;
  // The dialog asked about a file at the chosen name: that one, as it was when asked, may go.
  const std::optional<std::filesystem::path> file = FileToWrite(*chosen);
  if (!file) return false;
  return WriteDocument(*chosen, *file, std::move(agreed));
}

std::optional<std::filesystem::path> CEditorFrameDlg::FileToWrite(const QString& path) {
  // A list opened or named through a symbolic link is saved where the link leads, and the link
  // stays: the file it leads to gets the edits, and its later changes are asked about.
  std::filesystem::path file;
  if (platform::WhereLinksLead(path.toStdString(), &file) == 0) return file;
  // Links that go round lead to no file: the name cannot be opened.
  ShowMessage(files_.openFailure.text, files_.openFailure.caption, files_.openFailure.flags);
  return std::nullopt;
}

bool CEditorFrameDlg::AgreesToReplace(const QString& path) {
  const SavePrompt& question = files_.replacePrompt;
  QString text = question.text;
  text.replace(QStringLiteral("%s"), path);
  return ShowMessage(text, question.caption, question.flags) == ui::kBoxYes;
}

CEditorFrameDlg::Committed CEditorFrameDlg::CommitDocument(desktop::CLabVIEWDatalogFile& file, const QString& path) {
  file.BeforeTakingName(beforeTakingName_);
  while (!file.Close()) {
    if (file.LastError() != platform::kErrFileExists || !file.IsOpen()) return Committed::Failed;
    // Another program saved under the name after the user's answer: asked again, never replaced
    // unseen. What the name holds as the question is put is what Yes gives up; a file saved while
    // the box shows meets the next commit and is asked about in turn.
    platform::FileAtName there = platform::FileAtName::Look(file.Target());
    if (!AgreesToReplace(path)) {
      file.Abort();
      return Committed::Declined;
    }
    file.Agree(std::move(there));
  }
  documentFile_ = file.PlacedFile();
  return Committed::Placed;
}

int CEditorFrameDlg::ShowMessage(const QString& text, const QString& caption, uint32_t flags) {
  BusyHold hold(*this);
  return ui::ShowMessageBox(this, text, caption, flags);
}

int CEditorFrameDlg::RunSubDialog(QDialog& dialog) {
  QPointer<QDialog> previous = subDialog_;
  subDialog_ = &dialog;
  const int result = ui::RunModalDialog(dialog, QDialog::Rejected);
  subDialog_ = previous;
  return result;
}

void CEditorFrameDlg::CloseEditor() { EndEditor(); }

void CEditorFrameDlg::EndEditor() {
  if (ended_) return;
  ended_ = true;
  closePending_ = false;
  if (subDialog_) subDialog_->reject();
  hide();
  WinHelp(0, kHelpQuit);
  if (onEnded) {
    // The handler may delete this window later; nothing here touches it afterwards.
    std::function<void()> ended = std::move(onEnded);
    onEnded = nullptr;
    ended();
  }
}

void CEditorFrameDlg::RequestClose() {
  if (ended_) return;
  if (traits_.abortCancelsSubDialog && subDialog_) subDialog_->reject();
  QMetaObject::invokeMethod(this, [this] { QueuedClose(); }, Qt::QueuedConnection);
}

void CEditorFrameDlg::QueuedClose() {
  if (ended_) return;
  // Closing now would tear down a file dialog, a load or save, or a box: the close waits for the
  // editor to be done with it.
  if (busy()) {
    closePending_ = true;
    return;
  }
  // A sub-dialog that Abort cancelled is still unwinding: the close follows once it has returned.
  if (traits_.abortCancelsSubDialog && subDialog_) {
    QMetaObject::invokeMethod(this, [this] { QueuedClose(); }, Qt::QueuedConnection);
    return;
  }
  QPointer<CEditorFrameDlg> self(this);
  CloseEditor();
  // The user kept unsaved edits: whoever asked for the close is told that the editor stays.
  if (self && !self->ended_ && self->onCloseDeclined) self->onCloseDeclined();
}

void CEditorFrameDlg::WinHelp(int data, int command) {
  helpRequests_.emplace_back(command, data);
  if (command == kHelpQuit) return;
  // The help file lies beside the editor's library.
  ui::OpenHelpFileBeside(reinterpret_cast<const void*>(&RequestEventType));
}

void CEditorFrameDlg::closeEvent(QCloseEvent* e) {
  // The window's close button is the editor's Close; the window ends only through EndEditor.
  e->ignore();
  if (!ended_ && !busy()) CloseEditor();
}

void CEditorFrameDlg::reject() {
  if (!ended_ && !busy()) CloseEditor();
}

void CEditorFrameDlg::accept() {}

EditorLibrary::EditorLibrary(Factory factory) : factory_(std::move(factory)) {}

int EditorLibrary::Open(RememberedFolder** lastCfgDir, int tcMode) noexcept {
  try {
    if (running_) return 1;
    if (QApplication::instance() == nullptr) return 1;
    std::unique_ptr<CEditorFrameDlg> editor = factory_(lastCfgDir, tcMode);
    if (!editor) {
      Notify(1);
      return 1;
    }
    running_ = editor.release();
    running_->onEnded = [this] { Ended(); };
    running_->onCloseDeclined = [this] { Notify(0); };
    running_->show();
    BringWindowToFront(running_);
  } catch (...) {
    // The editor could not be made: as if it had closed at once, so that the caller does not wait
    // for it and may open it again.
    if (running_) {
      CEditorFrameDlg* editor = running_;
      running_ = nullptr;
      editor->onEnded = nullptr;
      editor->deleteLater();
    }
    Notify(1);
  }
  return 1;
}

void EditorLibrary::Notify(int closed) {
  if (closedHandler_ != nullptr) closedHandler_(closedContext_, closed);
}

void EditorLibrary::Ended() {
  CEditorFrameDlg* editor = running_;
  running_ = nullptr;
  // The editor may be ending from inside one of its own handlers: it goes once they are done.
  if (editor != nullptr) editor->deleteLater();
  Notify(1);
}

int EditorLibrary::Abort() noexcept {
  if (!running_) return 1;
  if (running_->busy()) return 0;
  try {
    running_->RequestClose();
  } catch (...) {
  }
  return 1;
}

int EditorLibrary::BringToFront() noexcept {
  try {
    if (running_ && !running_->ended()) BringWindowToFront(running_);
  } catch (...) {
  }
  return 1;
}

int EditorLibrary::SetClosedHandler(ClosedHandler handler, void* context) noexcept {
  closedHandler_ = handler;
  closedContext_ = context;
  return 1;
}

namespace editor_frame {

QImage DrawEditorIcon(QChar letter, QRgb colour) {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QColor(0x20, 0x20, 0x20));
  p.setBrush(QColor::fromRgb(colour));
  p.drawRect(4, 2, 23, 27);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(18);
  p.setFont(font);
  p.drawText(QRect(4, 2, 24, 28), Qt::AlignCenter, QString(letter));
  return image;
}

}  // namespace editor_frame
