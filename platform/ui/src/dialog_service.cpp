#include "ui/dialog_service.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QVariant>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace ui {
namespace {

// The answerer lives on the application object when there is one: the editor libraries carry
// their own copy of this code, and a test's answerer must reach their dialogs as well.
DialogAnswerer* g_fallbackAnswerer = nullptr;
constexpr const char* kAnswererProperty = "orvalis.ui.dialogAnswerer";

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

}  // namespace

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
  auto box = std::make_unique<QMessageBox>(icon, request.caption, Normalised(request.text), QMessageBox::NoButton,
                                           request.parent);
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
  if (DialogAnswerer* answerer = CurrentAnswerer()) return answerer->AnswerBox(request);
  auto box = BuildMessageBox(request);
  box->raise();
  box->activateWindow();
  box->exec();
  const QAbstractButton* clicked = box->clickedButton();
  for (const ButtonInfo& b : Buttons(request.buttons))
    if (clicked != nullptr && clicked == box->button(b.qt)) return b.result;
  // Closed without a button (the window's end): the escape answer, never the default button, which
  // may well be the one that deletes or overwrites.
  return EndedBoxResult(request.buttons);
}

int EndedBoxResult(BoxButtons buttons) {
  const std::vector<int> results = ButtonResults(buttons);
  for (int wanted : {kBoxCancel, kBoxNo, kBoxAbort})
    if (std::find(results.begin(), results.end(), wanted) != results.end()) return wanted;
  return results.front();
}

int RunModalDialog(QDialog& dialog, int endedResult) {
  QPointer<QDialog> guard(&dialog);
  const int result = dialog.exec();
  if (guard.isNull()) return endedResult;
  // A dialog that ended itself (done, accept, reject) is hidden by then; one still showing was left
  // by a loop that ended from outside.
  if (dialog.isVisible()) {
    dialog.hide();
    return endedResult;
  }
  return result;
}

int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t flags) {
  return ShowMessageBox(BoxFromFlags(parent, text, caption, flags));
}

std::optional<QString> ShowFileDialog(const FileDialogRequest& request) {
  if (DialogAnswerer* answerer = CurrentAnswerer()) return answerer->AnswerFileDialog(request);
  QString chosen;
  switch (request.kind) {
    case FileDialogKind::Open:
      chosen = QFileDialog::getOpenFileName(request.parent, request.caption, request.folder, request.filter);
      break;
    case FileDialogKind::OpenMany:
      chosen = QFileDialog::getOpenFileNames(request.parent, request.caption, request.folder, request.filter)
                   .join(QLatin1Char('\n'));
      break;
    case FileDialogKind::Save: {
      QString start = request.folder;
      if (!request.fileName.isEmpty()) start = start.isEmpty() ? request.fileName : start + "/" + request.fileName;
      chosen = QFileDialog::getSaveFileName(request.parent, request.caption, start, request.filter, nullptr,
                                            request.confirmOverwrite ? QFileDialog::Options()
                                                                     : QFileDialog::DontConfirmOverwrite);
      break;
    }
    case FileDialogKind::Folder:
      chosen = QFileDialog::getExistingDirectory(request.parent, request.caption, request.folder);
      break;
  }
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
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
