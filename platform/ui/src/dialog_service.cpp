#include "ui/dialog_service.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/file_identity.h"

namespace ui {
namespace {

// The answerer lives on the application object when there is one: the editor libraries carry
// their own copy of this code, and a test's answerer must reach their dialogs as well.
DialogAnswerer* g_fallbackAnswerer = nullptr;
constexpr const char* kAnswererProperty = "orvalis.ui.dialogAnswerer";
// The program's end (EndAllDialogs) lives there too, for the same reason.
bool g_fallbackEnded = false;
constexpr const char* kEndedProperty = "orvalis.ui.dialogsEnded";
// On a dialog while one of the Run functions runs it: the answer it gives when ended from outside.
constexpr const char* kEndedResultProperty = "orvalis.ui.endedResult";
// Set on such a dialog by EndAllDialogs.
constexpr const char* kEndedFromOutsideProperty = "orvalis.ui.endedFromOutside";

DialogAnswerer* CurrentAnswerer() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    const QVariant stored = app->property(kAnswererProperty);
    if (stored.isValid()) return reinterpret_cast<DialogAnswerer*>(stored.value<quintptr>());
  }
  return g_fallbackAnswerer;
}

void SetAnswerer(DialogAnswerer* answerer) {
  g_fallbackAnswerer = answerer;
  if (QCoreApplication* app = QCoreApplication::instance())
    app->setProperty(kAnswererProperty, QVariant::fromValue(reinterpret_cast<quintptr>(answerer)));
}

struct ButtonInfo {
  int result;
  QMessageBox::StandardButton qt;
};

std::vector<ButtonInfo> Buttons(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok:
      return {{kBoxOk, QMessageBox::Ok}};
    case BoxButtons::OkCancel:
      return {{kBoxOk, QMessageBox::Ok}, {kBoxCancel, QMessageBox::Cancel}};
    case BoxButtons::AbortRetryIgnore:
      return {{kBoxAbort, QMessageBox::Abort}, {kBoxRetry, QMessageBox::Retry}, {kBoxIgnore, QMessageBox::Ignore}};
    case BoxButtons::YesNoCancel:
      return {{kBoxYes, QMessageBox::Yes}, {kBoxNo, QMessageBox::No}, {kBoxCancel, QMessageBox::Cancel}};
    case BoxButtons::YesNo:
      return {{kBoxYes, QMessageBox::Yes}, {kBoxNo, QMessageBox::No}};
    case BoxButtons::RetryCancel:
      return {{kBoxRetry, QMessageBox::Retry}, {kBoxCancel, QMessageBox::Cancel}};
  }
  return {{kBoxOk, QMessageBox::Ok}};
}

int DefaultResult(const MessageBoxRequest& request) {
  const std::vector<int> results = ButtonResults(request.buttons);
  const size_t index = size_t(std::clamp(request.defaultButton, 0, int(results.size()) - 1));
  return results[index];
}

QString Normalised(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

std::function<BoxScreen()>& BoxScreenSource() {
  static std::function<BoxScreen()> source;
  return source;
}

// The box of a request. One without Cancel and with more than one button cannot be escaped: Esc
// does nothing and its close button is neither shown nor obeyed; Qt's own box would take Esc and
// the close button as its No (or Abort) button.
class ServiceBox : public QMessageBox {
 public:
  ServiceBox(Icon icon, const QString& caption, const QString& text, QWidget* parent, bool escapable)
      : QMessageBox(icon, caption, text, QMessageBox::NoButton, parent), escapable_(escapable) {
    if (!escapable_)
      setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (!escapable_ && e->matches(QKeySequence::Cancel)) {
      e->accept();
      return;
    }
    QMessageBox::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    if (!escapable_) {
      e->ignore();
      return;
    }
    QMessageBox::closeEvent(e);
  }

 private:
  const bool escapable_;
};

// A box that keeps within a screen smaller than this machine's. Qt sizes a box from the screen it
// is on (up to half its width): on a desktop that is wider than the whole handheld screen. The box
// sizes itself again whenever its layout changes, so the fit follows each of those.
class ScreenBoundBox : public ServiceBox {
 public:
  ScreenBoundBox(Icon icon, const QString& caption, const QString& text, QWidget* parent, bool escapable,
                 BoxScreen screen)
      : ServiceBox(icon, caption, text, parent, escapable), screen_(std::move(screen)) {
    setFont(screen_.font);
  }

 protected:
  bool event(QEvent* e) override {
    const bool handled = ServiceBox::event(e);
    if (e->type() == QEvent::LayoutRequest && isVisible()) Fit();
    return handled;
  }
  void showEvent(QShowEvent* e) override {
    ServiceBox::showEvent(e);
    Fit();
  }

 private:
  void Fit() {
    const QRect area = screen_.area;
    if (area.isEmpty() || layout() == nullptr) return;
    // The frame the platform may add around the box counts against the screen too.
    const QSize frame = frameGeometry().size() - size();
    const int maxWidth = area.width() - frame.width(), maxHeight = area.height() - frame.height();
    if (width() > maxWidth) {
      auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      if (label != nullptr) {
        label->setWordWrap(true);
        // A path or a name longer than the screen is wide may break after any of its separators.
        if (!broken_ && label->minimumSizeHint().width() > maxWidth) {
          QString text = label->text();
          for (const QChar c : {QChar('\\'), QChar('/'), QChar('_'), QChar('.'), QChar('-')})
            text.replace(c, QString(c) + QChar(0x200B));
          label->setText(text);
          broken_ = true;
        }
      }
      // Buttons as narrow as their texts when the row of them is wider than the screen.
      const int pad = QFontMetrics(font()).height();
      for (QPushButton* b : findChildren<QPushButton*>())
        b->setMinimumWidth(std::min(b->sizeHint().width(), QFontMetrics(b->font()).horizontalAdvance(b->text()) + pad));
      const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(maxWidth)
                                                        : layout()->totalMinimumSize().height();
      setFixedSize(maxWidth, std::min(height, maxHeight));
    } else if (height() > maxHeight) {
      setFixedSize(width(), maxHeight);
    }
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + std::max(0, (area.height() - outer.height()) / 2));
  }

  BoxScreen screen_;
  bool broken_ = false;
};

}  // namespace

void SetBoxScreen(std::function<BoxScreen()> screen) { BoxScreenSource() = std::move(screen); }

std::vector<int> ButtonResults(BoxButtons buttons) {
  std::vector<int> out;
  for (const ButtonInfo& b : Buttons(buttons)) out.push_back(b.result);
  return out;
}

MessageBoxRequest BoxFromFlags(QWidget* parent, const QString& text, const QString& caption, uint32_t flags) {
  MessageBoxRequest r;
  r.parent = parent;
  r.text = text;
  r.caption = caption;
  const uint32_t buttons = flags & 0xF;
  r.buttons = buttons <= 5 ? BoxButtons(buttons) : BoxButtons::Ok;
  switch (flags & 0xF0) {
    case kBoxFlagIconError:
      r.icon = BoxIcon::Error;
      break;
    case kBoxFlagIconQuestion:
      r.icon = BoxIcon::Question;
      break;
    case kBoxFlagIconExclamation:
      r.icon = BoxIcon::Warning;
      break;
    case kBoxFlagIconInformation:
      r.icon = BoxIcon::Information;
      break;
    default:
      r.icon = BoxIcon::None;
      break;
  }
  r.defaultButton = int((flags >> 8) & 0xF);
  return r;
}

std::unique_ptr<QMessageBox> BuildMessageBox(const MessageBoxRequest& request) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (request.icon) {
    case BoxIcon::None:
      break;
    case BoxIcon::Error:
      icon = QMessageBox::Critical;
      break;
    case BoxIcon::Question:
      icon = QMessageBox::Question;
      break;
    case BoxIcon::Warning:
      icon = QMessageBox::Warning;
      break;
    case BoxIcon::Information:
      icon = QMessageBox::Information;
      break;
  }
  const bool escapable = BoxEscapable(request.buttons);
  std::unique_ptr<QMessageBox> box;
  if (const auto& screen = BoxScreenSource())
    box = std::make_unique<ScreenBoundBox>(icon, request.caption, Normalised(request.text), request.parent, escapable,
                                           screen());
  else
    box = std::make_unique<ServiceBox>(icon, request.caption, Normalised(request.text), request.parent, escapable);
  box->setTextFormat(Qt::PlainText);
  const std::vector<ButtonInfo> buttons = Buttons(request.buttons);
  for (const ButtonInfo& b : buttons) box->addButton(b.qt);
  const size_t index = size_t(std::clamp(request.defaultButton, 0, int(buttons.size()) - 1));
  box->setDefaultButton(buttons[index].qt);
  // Closing the box with Escape or its title bar answers Cancel where there is one, else the only
  // button, as the platform's boxes do.
  for (const ButtonInfo& b : buttons)
    if (b.result == kBoxCancel || buttons.size() == 1) box->setEscapeButton(b.qt);
  return box;
}

int ShowMessageBox(MessageBoxRequest request) {
  request.text = Normalised(request.text);
  if (DialogsEnded()) return EndedBoxResult(request.buttons);
  if (DialogAnswerer* answerer = CurrentAnswerer()) return answerer->AnswerBox(request);
  auto box = BuildMessageBox(request);
  box->raise();
  box->activateWindow();
  RunModalDialog(*box, 0);
  const QAbstractButton* clicked = box->clickedButton();
  for (const ButtonInfo& b : Buttons(request.buttons))
    if (clicked != nullptr && clicked == box->button(b.qt)) return b.result;
  // Closed without a button (the program's end): the answer nobody gave, never the default button,
  // which may well be the one that deletes or overwrites.
  return EndedBoxResult(request.buttons);
}

bool BoxEscapable(BoxButtons buttons) {
  const std::vector<int> results = ButtonResults(buttons);
  return results.size() == 1 || std::find(results.begin(), results.end(), kBoxCancel) != results.end();
}

int EndedBoxResult(BoxButtons buttons) {
  const std::vector<int> results = ButtonResults(buttons);
  if (buttons == BoxButtons::YesNo) return kBoxCancel;
  for (int wanted : {kBoxCancel, kBoxAbort})
    if (std::find(results.begin(), results.end(), wanted) != results.end()) return wanted;
  return results.front();
}

namespace {

// The end of one run of a dialog: its result, or `endedResult` when it did not end itself.
int RunResult(QPointer<QDialog>& guard, int result, int endedResult) {
  if (guard.isNull()) return endedResult;
  QDialog& dialog = *guard;
  const bool endedFromOutside = dialog.property(kEndedFromOutsideProperty).toBool();
  dialog.setProperty(kEndedResultProperty, QVariant());
  dialog.setProperty(kEndedFromOutsideProperty, QVariant());
  // A dialog that ended itself (done, accept, reject) is hidden by then; one still showing was left
  // by a loop that ended from outside.
  if (dialog.isVisible()) {
    dialog.hide();
    return endedResult;
  }
  return endedFromOutside ? endedResult : result;
}

}  // namespace

int RunModalDialog(QDialog& dialog, int endedResult) {
  if (DialogsEnded()) return endedResult;
  QPointer<QDialog> guard(&dialog);
  dialog.setProperty(kEndedResultProperty, endedResult);
  const int result = dialog.exec();
  return RunResult(guard, result, endedResult);
}

int RunModelessDialog(QDialog& dialog, int endedResult) {
  if (DialogsEnded()) return endedResult;
  QPointer<QDialog> guard(&dialog);
  QEventLoop wait;
  int result = endedResult;
  QObject::connect(&dialog, &QDialog::finished, &wait, [&](int answer) {
    result = answer;
    wait.quit();
  });
  QObject::connect(&dialog, &QObject::destroyed, &wait, &QEventLoop::quit);
  dialog.setProperty(kEndedResultProperty, endedResult);
  dialog.show();
  wait.exec();
  return RunResult(guard, result, endedResult);
}

bool DialogsEnded() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    const QVariant stored = app->property(kEndedProperty);
    if (stored.isValid()) return stored.toBool();
  }
  return g_fallbackEnded;
}

namespace {
void SetDialogsEnded(bool ended) {
  g_fallbackEnded = ended;
  if (QCoreApplication* app = QCoreApplication::instance()) app->setProperty(kEndedProperty, ended);
}
}  // namespace

namespace {

// Ends one dialog a Run function runs: its loop returns and it answers its `endedResult`.
bool EndRunDialog(QDialog& dialog) {
  const QVariant ended = dialog.property(kEndedResultProperty);
  if (!ended.isValid()) return false;
  dialog.setProperty(kEndedFromOutsideProperty, true);
  dialog.done(ended.toInt());
  return true;
}

// Ends a modal window that none of the Run functions runs: a box that Qt's own file dialog opens
// ("file not found", "Are you sure you want to delete"), or any other whose loop would hold the
// program's end. It is closed as its user would close it, so that it gives its cancel answer (a
// box's Escape button, a dialog's reject), never a button nobody pressed; one that refuses to close
// is ended all the same, rejected.
void EndOtherModalWindow(QWidget& window) {
  QPointer<QWidget> guard(&window);
  window.close();
  if (guard.isNull() || !guard->isVisible()) return;
  if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
    dialog->done(QDialog::Rejected);
  } else {
    guard->hide();
  }
}

}  // namespace

void EndAllDialogs() {
  SetDialogsEnded(true);
  // A popup menu runs a loop of its own; closed, it chooses nothing. (A bounded number of tries: a
  // popup that refuses to close must not hold the program's end.)
  for (int i = 0; i < 16; ++i) {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) break;
    popup->close();
  }
  // Every modal window of the program, whoever opened it, innermost first: each nested loop is told
  // to end, and the innermost returns first as the callers unwind. Ended, a window leaves the stack
  // of modal windows and the one below it comes to the front. (Bounded, and each window is ended
  // once: one that stays in front after its end must not hold the program's end either.)
  std::vector<QPointer<QWidget>> ended;
  for (int i = 0; i < 64; ++i) {
    QWidget* front = QApplication::activeModalWidget();
    if (front == nullptr || !front->isVisible()) break;
    if (std::find(ended.begin(), ended.end(), front) != ended.end()) {
      front->hide();
      if (QApplication::activeModalWidget() == front) break;
      continue;
    }
    ended.emplace_back(front);
    auto* dialog = qobject_cast<QDialog*>(front);
    if (dialog == nullptr || !EndRunDialog(*dialog)) EndOtherModalWindow(*front);
  }
  // Then every dialog a Run function runs that leaves the other windows usable (not modal), and any
  // modal one the above did not reach. (Guarded: what one dialog's end runs may take another window
  // with it.)
  std::vector<QPointer<QDialog>> running;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->property(kEndedResultProperty).isValid())
      running.emplace_back(dialog);
  for (const QPointer<QDialog>& dialog : running)
    if (!dialog.isNull()) EndRunDialog(*dialog);
}

void ResumeDialogs() { SetDialogsEnded(false); }

int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t flags) {
  return ShowMessageBox(BoxFromFlags(parent, text, caption, flags));
}

QString WithExtension(const QString& path, const QString& extension) {
  if (extension.isEmpty() || path.endsWith(extension, Qt::CaseInsensitive)) return path;
  return path + extension;
}

namespace {

// One showing of the dialog, answered by the installed answerer or by the real dialog.
std::optional<QString> AskOnce(const FileDialogRequest& request) {
  if (DialogsEnded()) return std::nullopt;
  if (DialogAnswerer* answerer = CurrentAnswerer()) return answerer->AnswerFileDialog(request);
  QString start = request.folder;
  if (request.kind == FileDialogKind::Save && !request.fileName.isEmpty())
    start = start.isEmpty() ? request.fileName : start + "/" + request.fileName;
  QFileDialog dialog(request.parent, request.caption, start, request.filter);
  switch (request.kind) {
    case FileDialogKind::Open:
      dialog.setFileMode(QFileDialog::ExistingFile);
      break;
    case FileDialogKind::OpenMany:
      dialog.setFileMode(QFileDialog::ExistingFiles);
      break;
    case FileDialogKind::Save:
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      // The dialog would ask about the name as typed, before the extension is added: the question
      // is ours, asked once about the name that will be written.
      dialog.setOption(QFileDialog::DontConfirmOverwrite);
      break;
    case FileDialogKind::Folder:
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  if (RunModalDialog(dialog, QDialog::Rejected) != QDialog::Accepted) return std::nullopt;
  const QString chosen = dialog.selectedFiles().join(QLatin1Char('\n'));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

}  // namespace

std::optional<QString> ShowFileDialog(const FileDialogRequest& request) { return ShowFileDialog(request, nullptr); }

std::optional<QString> ShowFileDialog(const FileDialogRequest& request, platform::FileAtName* agreed) {
  if (agreed != nullptr) *agreed = platform::FileAtName();
  if (request.kind != FileDialogKind::Save) return AskOnce(request);
  FileDialogRequest ask = request;
  for (;;) {
    const std::optional<QString> chosen = AskOnce(ask);
    if (!chosen) return std::nullopt;
    const QString path = WithExtension(*chosen, request.extension);
    const QFileInfo file(path);
    if (!request.confirmOverwrite || !file.exists()) return path;
    // Looked at before the question: what the name holds as it is put is what Yes gives up.
    std::filesystem::path written;
    platform::FileAtName there;
    if (platform::WhereLinksLead(path.toStdString(), &written) == 0) there = platform::FileAtName::Look(written);
    const QString question =
        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(file.fileName());
    if (ShowMessageBox(request.parent, question, request.caption,
                       kBoxFlagYesNo | kBoxFlagIconExclamation | kBoxFlagDefaultButton2) == kBoxYes) {
      if (agreed != nullptr) *agreed = std::move(there);
      return path;
    }
    // No: the dialog again, where the user was, with the name they gave.
    ask.folder = file.absolutePath();
    ask.fileName = file.fileName();
  }
}

std::vector<QString> ShowOpenFilesDialog(FileDialogRequest request) {
  request.kind = FileDialogKind::OpenMany;
  std::vector<QString> paths;
  if (const std::optional<QString> chosen = ShowFileDialog(request))
    for (const QString& path : chosen->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) paths.push_back(path);
  return paths;
}

DialogAnswerer* InstallDialogAnswerer(DialogAnswerer* answerer) {
  DialogAnswerer* previous = CurrentAnswerer();
  SetAnswerer(answerer);
  return previous;
}

ScriptedAnswerer::ScriptedAnswerer() { previous_ = InstallDialogAnswerer(this); }

ScriptedAnswerer::~ScriptedAnswerer() {
  if (CurrentAnswerer() == this) SetAnswerer(previous_);
}

int ScriptedAnswerer::AnswerBox(const MessageBoxRequest& request) {
  boxes.push_back(request);
  if (onBox) onBox(request);
  if (boxAnswers.empty()) return DefaultResult(request);
  const int answer = boxAnswers.front();
  boxAnswers.pop_front();
  return answer;
}

std::optional<QString> ScriptedAnswerer::AnswerFileDialog(const FileDialogRequest& request) {
  fileDialogs.push_back(request);
  if (fileAnswers.empty() || !fileAnswers.front().has_value()) {
    if (!fileAnswers.empty()) fileAnswers.pop_front();
    return std::nullopt;
  }
  const QString answer = *fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

}  // namespace ui
