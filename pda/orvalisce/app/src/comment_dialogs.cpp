#include "app/comment_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "ui/dialog_service.h"

namespace {

CCommentDlg* g_commentDlg = nullptr;
CRenameFileDlg* g_renameDlg = nullptr;

// The texts of the comment method, in method order: prompt, record without prompt, do not record.
constexpr uint32_t kMethodStrings[] = {158, 159, 160};

// The comments are stored with CR LF line ends, as the handheld's edits hold them.
std::u16string StoredText(QString text) {
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text.toStdU16String();
}

// An empty status bar at the dialog's bottom edge, where the input panel's area begins.
QLabel* InputPanelStatusBar(HandheldDialog* dialog) {
  const int s = dialog->look().scale;
  QLabel* bar = MakeStatusBar(dialog, QString(), dialog->look());
  bar->setObjectName(QStringLiteral("statusBar"));
  bar->setGeometry(0, dialog->height() - 16 * s, dialog->width(), 16 * s);
  return bar;
}

// Every activation: the keyboard chosen and the input panel shown.
void OfferKeyboard() {
  SetInputMethod(1);
  ShowInputPanel(1);
}

}  // namespace

bool ReadStoredNameAndComment(CWceDatalogFile* open, const std::u16string& path, std::u16string* name,
                              std::u16string* comment) {
  if (name != nullptr) name->clear();
  if (comment != nullptr) comment->clear();
  std::unique_ptr<CWceDatalogFile> own;
  CWceDatalogFile* file = open;
  if (file == nullptr) {
    // Read only to validate: the file is closed again before the user types anything.
    own = std::make_unique<CWceDatalogFile>();
    COV3DataLogHeader header;
    if (path.empty() || own->OpenFile(path, 0) != 0 || own->ReadHeader(&header) != 0) return false;
    file = own.get();
  }
  uint32_t nameLength = 0, commentLength = 0;
  if (file->GetFilenameAndCommentLengths(&nameLength, &commentLength) != 0) return false;
  // The lengths were checked against the file: they are no larger than it.
  std::u16string storedName(size_t(nameLength) + 1, u'\0'), storedComment(size_t(commentLength) + 1, u'\0');
  if (file->GetFilenameAndComment(storedName.data(), storedName.size(), storedComment.data(), storedComment.size()) != 0)
    return false;
  storedName.resize(nameLength);
  storedComment.resize(commentLength);
  if (name != nullptr) *name = std::u16string(storedName.c_str());
  if (comment != nullptr) *comment = std::u16string(storedComment.c_str());
  return true;
}

// ---- Comment dialog ------------------------------------------------------------------------------

CCommentDlg::CCommentDlg(QWidget* parent, const QString& title) : HandheldDialog(parent, kWidthDlu, kHeightDlu, title) {
  g_commentDlg = this;
  setObjectName(QStringLiteral("comment_123"));
  const int top = TitleHeight();
  const int margin = DialogRect(5, 0, 0, 0).x();
  edit_ = Place(MakeMultiLineEdit(this, false, look()), kIdEdit, "edit_1048",
                QRect(margin, top + 2, width() - 2 * margin, DialogRect(0, 0, 0, 44).height()), true);
  const int comboTop = edit_->geometry().bottom() + 1 + DialogRect(0, 4, 0, 0).y();
  method_ = Place(MakeDropDownList(this, 60 * look().scale, look()), kIdMethod, "combo_1049",
                  QRect(margin, comboTop, width() - 2 * margin, kClosedComboHeight * look().scale), false);
  for (uint32_t id : kMethodStrings) method_->addItem(AppText(id));
  const int buttonsTop = comboTop + (kClosedComboHeight + 6) * look().scale;
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1",
              QRect(margin, buttonsTop, DialogRect(0, 0, 58, 0).width(), DialogRect(0, 0, 0, 16).height()), true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel_2",
                  QRect(width() - margin - ok_->width(), buttonsTop, ok_->width(), ok_->height()), true);
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  statusBar_ = InputPanelStatusBar(this);
}

CCommentDlg::CCommentDlg(COrvalisCeApp* app, QWidget* parent, int promptBeforeLogging)
    : CCommentDlg(parent, AppText(promptBeforeLogging ? 238 : 156)) {
  app_ = app;
  edit_->setPlainText(EditText(app_->comment));
  method_->setCurrentIndex(std::clamp(app_->commentRecordMethod, 0, 2));
  method_->show();
}

CCommentDlg::CCommentDlg(const std::u16string& path, QWidget* parent) : CCommentDlg(parent, AppText(207)) {
  path_ = path;
  std::u16string comment;
  ReadStoredNameAndComment(nullptr, path_, nullptr, &comment);
  edit_->setPlainText(EditText(comment));
}

CCommentDlg::CCommentDlg(CWceDatalogFile* open, QWidget* parent) : CCommentDlg(parent, AppText(207)) {
  open_ = open;
  std::u16string comment;
  if (open_ != nullptr) ReadStoredNameAndComment(open_, {}, nullptr, &comment);
  edit_->setPlainText(EditText(comment));
}

CCommentDlg::~CCommentDlg() {
  if (g_commentDlg == this) g_commentDlg = nullptr;
}

CCommentDlg* CCommentDlg::Current() { return g_commentDlg; }

void CCommentDlg::showEvent(QShowEvent* e) {
  HandheldDialog::showEvent(e);
  OfferKeyboard();
  edit_->setFocus();
  edit_->moveCursor(QTextCursor::End);
}

void CCommentDlg::accept() {
  if (app_ != nullptr) {
    app_->commentRecordMethod = std::clamp(method_->currentIndex(), 0, 2);
    app_->comment = StoredText(edit_->toPlainText());
    app_->SaveCommentSettings();
  } else {
    const std::u16string text = StoredText(edit_->toPlainText());
    const uint32_t e = RewriteDatalogNameAndComment(path_.empty() ? nullptr : path_.c_str(), nullptr, text.c_str(), open_);
    if (e != 0) {
      // The typed comment would otherwise be lost without a word: say why and let the user decide.
      ShowMessage(this, 0, ErrorText(e));
      return;
    }
  }
  Finish(QDialog::Accepted);
}

void CCommentDlg::reject() { Finish(QDialog::Rejected); }

void CCommentDlg::Finish(int result) {
  ShowInputPanel(0);
  done(result);
}

int CCommentDlg::DoModal() { return ui::RunModalDialog(*this, QDialog::Rejected); }

// ---- Rename dialog -------------------------------------------------------------------------------

CRenameFileDlg::CRenameFileDlg(CWceDatalogFile* open, QWidget* parent)
    : HandheldDialog(parent, kWidthDlu, kHeightDlu, AppText(170)) {
  g_renameDlg = this;
  setObjectName(QStringLiteral("rename_178"));
  const int top = TitleHeight();
  const int margin = DialogRect(5, 0, 0, 0).x();
  edit_ = Place(new QLineEdit(this), kIdEdit, "edit_1052",
                QRect(margin, top + 2, width() - 2 * margin, DialogRect(0, 0, 0, 12).height()), true);
  edit_->setFont(look().font);
  SetBackground(edit_, look().editColour);
  const int buttonsTop = edit_->geometry().bottom() + 1 + DialogRect(0, 6, 0, 0).y();
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1",
              QRect(margin, buttonsTop, DialogRect(0, 0, 58, 0).width(), DialogRect(0, 0, 0, 16).height()), true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel_2",
                  QRect(width() - margin - ok_->width(), buttonsTop, ok_->width(), ok_->height()), true);
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  statusBar_ = InputPanelStatusBar(this);
  std::u16string name;
  if (open != nullptr) ReadStoredNameAndComment(open, {}, &name, nullptr);
  edit_->setText(QString::fromStdU16String(name));
}

CRenameFileDlg::~CRenameFileDlg() {
  if (g_renameDlg == this) g_renameDlg = nullptr;
}

CRenameFileDlg* CRenameFileDlg::Current() { return g_renameDlg; }

void CRenameFileDlg::showEvent(QShowEvent* e) {
  HandheldDialog::showEvent(e);
  OfferKeyboard();
  edit_->setFocus();
  edit_->end(false);
}

void CRenameFileDlg::accept() {
  newName_ = edit_->text().toStdU16String();
  ShowInputPanel(0);
  done(QDialog::Accepted);
}

void CRenameFileDlg::reject() {
  ShowInputPanel(0);
  done(QDialog::Rejected);
}

int CRenameFileDlg::DoModal() { return ui::RunModalDialog(*this, QDialog::Rejected); }

// ---- For other windows ---------------------------------------------------------------------------

bool RunRenameFileDialog(QWidget* parent, CWceDatalogFile* open, std::u16string& newName) {
  CRenameFileDlg dialog(open, parent);
  if (dialog.DoModal() != QDialog::Accepted) return false;
  newName = dialog.GetNewName();
  return true;
}

int COrvalisCeApp::RunCommentDialog(int mode) {
  CloseMenu();
  CCommentDlg dialog(this, mainWnd, mode == 1 ? 1 : 0);
  return dialog.DoModal();
}

int COrvalisCeApp::RunDatalogCommentDialog(const std::u16string& path) {
  // Over the dialog it was asked from (File Management), else over the main window.
  QWidget* over = QApplication::activeModalWidget();
  CCommentDlg dialog(path, over != nullptr ? over : mainWnd);
  return dialog.DoModal();
}
