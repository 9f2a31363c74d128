#include "app/file_management_dialog.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "app/comment_dialogs.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/window_messages.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "ui/dialog_service.h"

namespace {

// The boxes of RenameFileChecked, over the dialog with the product's name as caption.
class DialogMessages : public MessageHost {
 public:
  explicit DialogMessages(QWidget* owner) : owner_(owner) {}
  void ShowMessage(uint32_t stringId, const char16_t* text) override {
    ui::ShowMessageBox(owner_, text != nullptr ? QString::fromUtf16(text) : Str(stringId), Str(1),
                       ui::kBoxFlagIconExclamation);
  }

 private:
  QWidget* owner_;
};

}  // namespace

CFileManagementDlg::CFileManagementDlg(QWidget* parent, COrvalisCeApp& app)
    : HandheldDialog(parent, kWidthDlu, kHeightDlu, Str(166)), app_(app) {
  setObjectName(QStringLiteral("fileManagement_177"));
  const int s = look().scale;
  const int top = TitleHeight() + 2 * s;
  const int margin = DialogRect(7, 0, 0, 0).x();
  const int inner = width() - 2 * margin;
  QRect row2 = DialogRect(7, 0, kWidthDlu - 14, 16);
  row2.moveBottom(height() - 1 - DialogUnitsToPixels(0, 6).height());
  const QRect row1 = row2.translated(0, -(row2.height() + 4 * s));
  const int third = (inner - 8 * s) / 3;

  category_combo_ = Place(MakeDropDownList(this, 120 * s, look()), kIdCategory, "category_1050",
                          QRect(margin, top, inner, kClosedComboHeight * s), true);
  for (uint32_t id : kCategoryStrings) category_combo_->addItem(Str(id));
  list_ = Place(new QListWidget(this), kIdList, "list_1051",
                QRect(margin, top + (kClosedComboHeight + 4) * s, inner, row1.y() - 4 * s - (top + (kClosedComboHeight + 4) * s)),
                true);
  list_->setFont(look().font);
  delete_ = Place(MakeButton(this, QStringLiteral("Delete")), kIdDelete, "delete_2",
                  QRect(margin, row1.y(), third, row1.height()), true);
  rename_ = Place(MakeButton(this, QStringLiteral("Rename")), kIdRename, "rename_3",
                  QRect(margin + third + 4 * s, row1.y(), third, row1.height()), true);
  comment_ = Place(MakeButton(this, QStringLiteral("Comment")), kIdComment, "comment_4",
                   QRect(margin + inner - third, row1.y(), third, row1.height()), true);
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1", row2, true);

  // Rename mode: the edit in the middle with its title above it, OK and Cancel below.
  const int editTop = height() / 3;
  newName_ = Place(new QLineEdit(this), kIdNewName, "newName_1052", QRect(margin, editTop, inner, 20 * s), false);
  newName_->setFont(look().font);
  SetBackground(newName_, look().editColour);
  const int half = (inner - 8 * s) / 2;
  renameOk_ = Place(MakeButton(this, QStringLiteral("OK")), kIdRenameOk, "renameOk_5",
                    QRect(margin, editTop + 28 * s, half, row2.height()), false);
  renameCancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdRenameCancel, "renameCancel_6",
                        QRect(margin + inner - half, editTop + 28 * s, half, row2.height()), false);
  // The empty status bar at the top edge of the input panel's area (the lower part of the screen).
  statusBar_ = Place(MakeStatusBar(this, QString(), look()), kIdStatusBar, "statusBar_120",
                     QRect(0, height() - 20 * s, width(), 20 * s), false);

  connect(category_combo_, &QComboBox::activated, this, [this](int index) { ChooseCategory(index); });
  connect(delete_, &QPushButton::clicked, this, [this] { Delete(); });
  connect(rename_, &QPushButton::clicked, this, [this] { StartRename(); });
  connect(comment_, &QPushButton::clicked, this, [this] { Comment(); });
  connect(ok_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(renameOk_, &QPushButton::clicked, this, [this] { RenameOk(); });
  connect(renameCancel_, &QPushButton::clicked, this, [this] { RenameCancel(); });

  delete_->setEnabled(false);
  category_combo_->setCurrentIndex(0);
  FillFileManagementList(0);
  if (found_ > 0) list_->setCurrentRow(0);
  SetInputMethod(1);
  // The list follows the card that is in, in rename mode too (where it waits hidden).
  listening_ = app_.storageCard.Listen([this] { FillFileManagementList(category_, true); });
}

int CFileManagementDlg::Box(const QString& text, uint32_t flags) { return ui::ShowMessageBox(this, text, Str(1), flags); }

void CFileManagementDlg::FillFileManagementList(int category, bool keepSelection) {
  category_ = category;
  found_ = keepSelection ? files_.RefillKeepingSelection(list_, category, app_.storageCard.Root())
                         : files_.FillCategory(list_, category, app_.storageCard.Root());
  delete_->setEnabled(found_ > 0);
  rename_->setEnabled(found_ > 0 && category == 0);
  comment_->setEnabled(found_ > 0 && category == 0);
}

void CFileManagementDlg::ChooseCategory(int category) {
  FillFileManagementList(category);
  list_->setCurrentRow(0);
}

void CFileManagementDlg::SelectRow(int row) {
  if (list_->count() == 0) return;
  list_->setCurrentRow(std::min(row, list_->count() - 1));
}

int CFileManagementDlg::DeleteListedFile(const CFileEntry& entry, int row) {
  const platform::StillThere state = entry.State();
  if (state != platform::StillThere::Yes) {
    if (!platform::NoLongerThere(state)) return -1;
    Box(Str(274), ui::kBoxFlagIconExclamation);
    return row;
  }
  const auto mapped = platform::MapDevicePath(std::u16string_view(entry.FullPath()));
  const uint32_t error = mapped ? platform::DeleteFile(*mapped) : platform::kErrPathNotFound;
  if (error != 0) {
    Box(QStringLiteral("Unable to delete file.\r\nError: %1").arg(error), ui::kBoxFlagIconExclamation);
    return -1;
  }
  // A test definition fewer: the main window reads its systems and tests again.
  if (entry.folder == CategoryFolder(1)) app_.PostMessage(WM_ORVALIS_NEW_SYSTEMS, 0, 0);
  return row;
}

void CFileManagementDlg::Delete() {
  app_.CloseMenu();
  // The file the question is about is the one selected now: the list may be filled again while it
  // shows (a card out, in, or another in its place), and only this file, on the card it was listed
  // from, is deleted.
  const CFileEntry* selected = nullptr;
  const int row = CFileEntryList::GetSelection(list_, &selected);
  const std::optional<CFileEntry> entry = selected != nullptr ? std::optional<CFileEntry>(*selected) : std::nullopt;
  if (Box(Str(169), ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion) != ui::kBoxYes || !entry) return;
  const int at = DeleteListedFile(*entry, row);
  if (at < 0) return;
  FillFileManagementList(category_);
  SelectRow(at);
}

void CFileManagementDlg::ShowRenameControls(bool rename) {
  renaming_ = rename;
  for (QWidget* w : {static_cast<QWidget*>(list_), static_cast<QWidget*>(category_combo_),
                     static_cast<QWidget*>(ok_), static_cast<QWidget*>(delete_), static_cast<QWidget*>(rename_),
                     static_cast<QWidget*>(comment_)})
    w->setVisible(!rename);
  for (QWidget* w : {static_cast<QWidget*>(renameOk_), static_cast<QWidget*>(newName_),
                     static_cast<QWidget*>(renameCancel_), static_cast<QWidget*>(statusBar_)})
    w->setVisible(rename);
  update();
}

void CFileManagementDlg::StartRename() {
  const CFileEntry* entry = nullptr;
  CFileEntryList::GetSelection(list_, &entry);
  if (entry == nullptr || category_ != 0) return;
  // What the new name is typed for, whatever the hidden list shows by the time it is confirmed.
  renamed_ = *entry;
  ShowRenameControls(true);
  newName_->setText(QString::fromStdU16String(entry->name));
  ShowInputPanel(1);
  newName_->setFocus();
  newName_->setCursorPosition(int(newName_->text().size()));
}

void CFileManagementDlg::RenameOk() {
  auto backToList = [this] {
    renamed_.reset();
    ShowRenameControls(false);
    ShowInputPanel(0);
    FillFileManagementList(category_);
    SelectRow(0);
  };
  if (!renamed_) {
    backToList();
    return;
  }
  const CFileEntry* entry = &*renamed_;
  const std::u16string oldPath = entry->FullPath();
  const std::u16string base = entry->root + entry->folder;
  std::u16string name = newName_->text().toStdU16String();
  if (base.size() + name.size() > kMaxPathChars) name.resize(base.size() < kMaxPathChars ? kMaxPathChars - base.size() : 0);
  const std::u16string newPath = base + name;
  auto stayInRename = [this] {
    ShowInputPanel(1);
    newName_->setFocus();
  };
  if (platform::NoLongerThere(entry->State())) {
    Box(Str(274), ui::kBoxFlagIconExclamation);
    backToList();
    return;
  }
  if (!IsPlainFileName(name)) {
    Box(Str(172), ui::kBoxFlagIconExclamation);
    stayInRename();
    return;
  }
  DialogMessages messages(this);
  if (RenameFileChecked(&messages, oldPath.c_str(), newPath.c_str()) == 0) {
    stayInRename();
    return;
  }
  // The datalog keeps its own name inside: it follows the file's; the comment stays. A name that
  // could not be written is said so (the file has its new name all the same).
  if (const uint32_t e = RewriteDatalogNameAndComment(newPath.c_str(), name.c_str(), nullptr, nullptr))
    Box(QString::fromUtf16(ErrorText(e)), ui::kBoxFlagIconExclamation);
  renamed_.reset();
  ShowRenameControls(false);
  ShowInputPanel(0);
  FillFileManagementList(category_);
  const QString renamed = QString::fromStdU16String(name);
  for (int row = 0; row < list_->count(); ++row) {
    if (list_->item(row)->text() == renamed) {
      list_->setCurrentRow(row);
      break;
    }
  }
}

void CFileManagementDlg::RenameCancel() {
  renamed_.reset();
  ShowRenameControls(false);
  ShowInputPanel(0);
}

void CFileManagementDlg::Comment() {
  const CFileEntry* entry = nullptr;
  const int row = CFileEntryList::GetSelection(list_, &entry);
  if (entry == nullptr || category_ != 0) return;
  if (platform::NoLongerThere(entry->State())) {
    Box(Str(274), ui::kBoxFlagIconExclamation);
    FillFileManagementList(category_);
    SelectRow(row);
    return;
  }
  // The comment dialog holds the file's folder from here on and writes only while it is there.
  app_.RunDatalogCommentDialog(entry->FullPath());
}

void CFileManagementDlg::reject() {
  // Escape in rename mode leaves rename mode; otherwise the dialog ends as with OK.
  if (renaming_) {
    RenameCancel();
    return;
  }
  done(QDialog::Accepted);
}

void CFileManagementDlg::paintEvent(QPaintEvent* e) {
  HandheldDialog::paintEvent(e);
  if (!renaming_) return;
  QPainter dc(this);
  dc.setFont(titleFont());
  dc.setPen(Qt::black);
  const std::u16string title = Str(170).toStdU16String();
  DrawTextAligned(dc, title.c_str(), width() / 2, newName_->geometry().top() - 5 * look().scale, 1, true);
}

void COrvalisCeApp::RunFileManagementDialog() {
  CFileManagementDlg dialog(mainWnd, *this);
  ui::RunModalDialog(dialog, QDialog::Rejected);
}
