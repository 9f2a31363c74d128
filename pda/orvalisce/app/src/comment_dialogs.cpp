#include "app/comment_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "app/file_lists.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "ui/dialog_service.h"

namespace {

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

void CaretToEnd(QPlainTextEdit* edit) { edit->moveCursor(QTextCursor::End); }
void CaretToEnd(QLineEdit* edit) { edit->end(false); }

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

// ---- What both dialogs share --------------------------------------------------------------------

template <typename Dialog, typename Edit>
DatalogTextDialog<Dialog, Edit>::DatalogTextDialog(QWidget* parent, int widthDlu, int heightDlu, const QString& title)
    : HandheldDialog(parent, widthDlu, heightDlu, title) {
  current_ = this;
}

template <typename Dialog, typename Edit>
DatalogTextDialog<Dialog, Edit>::~DatalogTextDialog() {
  if (current_ == this) current_ = nullptr;
}

template <typename Dialog, typename Edit>
Edit* DatalogTextDialog<Dialog, Edit>::PlaceEdit(Edit* edit, int id, const char* name, int heightDlu) {
  edit_ = Place(edit, id, name,
                QRect(Margin(), TitleHeight() + 2, width() - 2 * Margin(), DialogRect(0, 0, 0, heightDlu).height()),
                true);
  return edit_;
}

template <typename Dialog, typename Edit>
void DatalogTextDialog<Dialog, Edit>::PlaceButtons(int top) {
  const int margin = Margin();
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1",
              QRect(margin, top, DialogRect(0, 0, 58, 0).width(), DialogRect(0, 0, 0, 16).height()), true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel_2",
                  QRect(width() - margin - ok_->width(), top, ok_->width(), ok_->height()), true);
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  InputPanelStatusBar(this);
}

// Every activation: the keyboard chosen, the input panel shown, the caret at the end of the text.
template <typename Dialog, typename Edit>
void DatalogTextDialog<Dialog, Edit>::showEvent(QShowEvent* e) {
  HandheldDialog::showEvent(e);
  SetInputMethod(1);
  ShowInputPanel(1);
  edit_->setFocus();
  CaretToEnd(edit_);
}

template <typename Dialog, typename Edit>
void DatalogTextDialog<Dialog, Edit>::reject() {
  Finish(QDialog::Rejected);
}

template <typename Dialog, typename Edit>
void DatalogTextDialog<Dialog, Edit>::Finish(int result) {
  ShowInputPanel(0);
  done(result);
}

template <typename Dialog, typename Edit>
int DatalogTextDialog<Dialog, Edit>::DoModal() {
  return ui::RunModalDialog(*this, QDialog::Rejected);
}

template class DatalogTextDialog<CCommentDlg, QPlainTextEdit>;
template class DatalogTextDialog<CRenameFileDlg, QLineEdit>;

// ---- Comment dialog ------------------------------------------------------------------------------

CCommentDlg::CCommentDlg(QWidget* parent, const QString& title)
    : DatalogTextDialog(parent, kWidthDlu, kHeightDlu, title) {
  setObjectName(QStringLiteral("comment_123"));
  QPlainTextEdit* text = PlaceEdit(MakeMultiLineEdit(this, false, look()), kIdEdit, "edit_1048", 44);
  const int comboTop = text->geometry().bottom() + 1 + DialogRect(0, 4, 0, 0).y();
  method_ = Place(MakeDropDownList(this, 60 * look().scale, look()), kIdMethod, "combo_1049",
                  QRect(Margin(), comboTop, width() - 2 * Margin(), kClosedComboHeight * look().scale), false);
  for (uint32_t id : kMethodStrings) method_->addItem(AppText(id));
  PlaceButtons(comboTop + (kClosedComboHeight + 6) * look().scale);
}

CCommentDlg::CCommentDlg(COrvalisCeApp* app, QWidget* parent, int promptBeforeLogging)
    : CCommentDlg(parent, AppText(promptBeforeLogging ? 238 : 156)) {
  app_ = app;
  edit()->setPlainText(EditText(app_->comment));
  method_->setCurrentIndex(std::clamp(app_->commentRecordMethod, 0, 2));
  method_->show();
}

CCommentDlg::CCommentDlg(const std::u16string& path, QWidget* parent) : CCommentDlg(parent, AppText(207)) {
  path_ = path;
  folder_ = ListedFolder::OfFile(path_);
  std::u16string comment;
  ReadStoredNameAndComment(nullptr, path_, nullptr, &comment);
  edit()->setPlainText(EditText(comment));
}

CCommentDlg::CCommentDlg(CWceDatalogFile* open, QWidget* parent, std::shared_ptr<const ListedFolder> openedFrom)
    : CCommentDlg(parent, AppText(207)) {
  open_ = open;
  folder_ = std::move(openedFrom);
  std::u16string comment;
  if (open_ != nullptr) ReadStoredNameAndComment(open_, {}, nullptr, &comment);
  edit()->setPlainText(EditText(comment));
}

void CCommentDlg::accept() {
  if (app_ != nullptr) {
    app_->commentRecordMethod = std::clamp(method_->currentIndex(), 0, 2);
    app_->comment = StoredText(edit()->toPlainText());
    app_->SaveCommentSettings();
  } else {
    // The card may have gone while the comment was typed, or another been put in its place: the
    // comment would then land on a card that is out, or in whatever file has the name now.
    if (folder_ && !folder_->StillThere()) {
      ShowMessage(this, 274, nullptr);
      Finish(QDialog::Rejected);
      return;
    }
    const std::u16string text = StoredText(edit()->toPlainText());
    const uint32_t e = RewriteDatalogNameAndComment(path_.empty() ? nullptr : path_.c_str(), nullptr, text.c_str(), open_);
    if (e != 0) {
      // The typed comment would otherwise be lost without a word: say why and let the user decide.
      ShowMessage(this, 0, ErrorText(e));
      return;
    }
  }
  Finish(QDialog::Accepted);
}

// ---- Rename dialog -------------------------------------------------------------------------------

CRenameFileDlg::CRenameFileDlg(CWceDatalogFile* open, QWidget* parent)
    : DatalogTextDialog(parent, kWidthDlu, kHeightDlu, AppText(170)) {
  setObjectName(QStringLiteral("rename_178"));
  QLineEdit* name = PlaceEdit(new QLineEdit(this), kIdEdit, "edit_1052", 12);
  name->setFont(look().font);
  SetBackground(name, look().editColour);
  PlaceButtons(name->geometry().bottom() + 1 + DialogRect(0, 6, 0, 0).y());
  std::u16string stored;
  if (open != nullptr) ReadStoredNameAndComment(open, {}, &stored, nullptr);
  name->setText(QString::fromStdU16String(stored));
}

void CRenameFileDlg::accept() {
  newName_ = edit()->text().toStdU16String();
  Finish(QDialog::Accepted);
}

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
