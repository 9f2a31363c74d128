/*
 * Runs the user-list window: edits made in its controls go into `users_`, which files are read
 * into and written from. Names and spin arrows change the selected record at once, while typed
 * digits wait in the spins until CommitDigits, which runs before the selection moves, a user is
 * added or the list is written. `showing_` is raised while the code itself fills the controls, and
 * the handlers of their signals then return at once. Open replaces the document only after the
 * users have been read; Write marks it saved only once the file is in place.
 */
#include "crewvis/crewvisor_dlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/dialog_service.h"

namespace crewvis {

namespace {

const QString kUserFilter = QStringLiteral("User List Files (*.usr);;All Files (*.*)");

// Names are 8-bit text in the files.
QString FromRecord(const std::string& text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }
std::string ToRecord(const QString& text) { return text.toLatin1().toStdString(); }

desktop::CUserItem NewUser() {
  desktop::CUserItem user;
  user.SetName(CrewvisString(4));
  user.SetPIN(0, 0, 0, 0);
  user.SetAdmin(1);
  return user;
}

int SetDigit(desktop::CUserItem& user, int digit, int value) {
  switch (digit) {
    case 0: return user.SetPINA(value);
    case 1: return user.SetPINB(value);
    case 2: return user.SetPINC(value);
    default: return user.SetPIND(value);
  }
}

}  // namespace

// A digit's spin: its arrows step the digit round (9 up gives 0, 0 down gives 9) and store it in the
// selected user at once; typing changes only the box until the digits are committed.
class DigitSpin : public QSpinBox {
 public:
  DigitSpin(CCrewvisor& editor, int digit) : QSpinBox(&editor), editor_(editor), digit_(digit) {
    setRange(0, 9);
    // Without wrapping, QSpinBox would turn off the down step at 0 and the up step at 9, and
    // stepBy would not be called there.
    setWrapping(true);
  }
  void stepBy(int steps) override { editor_.Spin(digit_, steps); }

 private:
  CCrewvisor& editor_;
  const int digit_;
};

QString WithUserExtension(const QString& path) { return ui::WithExtension(path, QStringLiteral(".usr")); }

CCrewvisor::CCrewvisor(RememberedFolder** lastCfgDir, int tcMode)
    : CEditorFrameDlg(editor_frame::kCrewvisTraits, lastCfgDir, tcMode,
                      editor_frame::DrawEditorIcon('U', 0xFF8A4B2A), [](int id) { return Text(id); }) {
  auto* layout = new QHBoxLayout(this);
  layout->setMenuBar(menuBar());
  auto* left = new QVBoxLayout;
  auto* listLabel = new QLabel(QStringLiteral("User &List"), this);
  left->addWidget(listLabel);
  list_ = new QListWidget(this);
  // The label's mnemonic (Alt+L) leads to the list; without a buddy Qt would show the "&" itself.
  listLabel->setBuddy(list_);
  list_->setObjectName(QStringLiteral("1001"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right click opens the menu for the selected row; it never moves the selection.
  list_->viewport()->installEventFilter(this);
  left->addWidget(list_);
  layout->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* nameLabel = new QLabel(QStringLiteral("&Name"), this);
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("1000"));
  nameLabel->setBuddy(name_);
  right->addWidget(nameLabel);
  right->addWidget(name_);
  auto* pin = new QGroupBox(QStringLiteral("&PIN"), this);
  auto* pinLayout = new QHBoxLayout(pin);
  const char* spinIds[4] = {"1013", "1019", "1011", "1023"};
  for (int d = 0; d < 4; ++d) {
    spins_[d] = new DigitSpin(*this, d);
    spins_[d]->setObjectName(QString::fromLatin1(spinIds[d]));
    pinLayout->addWidget(spins_[d]);
    connect(spins_[d], &QSpinBox::valueChanged, this, [this, d] { DigitTyped(d); });
    AddTool(spins_[d], 18);
  }
  right->addWidget(pin);
  right->addStretch(1);
  layout->addLayout(right, 1);

  QMenu* file = AddMenu(QStringLiteral("&File"));
  AddCommand(file, kCmdNew, QStringLiteral("&New"), [this] { New(); });
  AddCommand(file, kCmdOpen, QStringLiteral("&Open ..."), [this] { Open(); });
  AddCommand(file, kCmdSave, QStringLiteral("&Save"), [this] { Save(); });
  AddCommand(file, kCmdSaveAs, QStringLiteral("Save &As ..."), [this] { SaveAs(); });
  file->addSeparator();
  AddCommand(file, kCmdClose, QStringLiteral("&Close Editor"), [this] { CloseEditor(); });
  QMenu* users = AddMenu(QStringLiteral("&Users"));
  AddCommand(users, kCmdAddAbove, QStringLiteral("Add &Above"), [this] { Add(false); });
  AddCommand(users, kCmdAddBelow, QStringLiteral("Add &Below"), [this] { Add(true); });
  users->addSeparator();
  AddCommand(users, kCmdDelete, QStringLiteral("&Delete"), [this] { Delete(); });

  // Connected before NewList below, since its setCurrentRow reaches OnSelectionChanged only
  // through this signal and `current_` would otherwise stay -1.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { OnSelectionChanged(row); });
  connect(name_, &QLineEdit::textChanged, this, [this] { Rename(); });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    BusyHold hold(*this);
    menu->exec(list_->viewport()->mapToGlobal(at));
  });

  SetDocumentFiles({kUserFilter,
                    Text(22),
                    QStringLiteral(".usr"),
                    {Text(12), Text(13), ui::kBoxFlagYesNoCancel},
                    {Text(185), Text(186), ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion},
                    false,
                    {Text(23), Text(14), editor_frame::kReplaceQuestionFlags},
                    {Text(7), Text(11), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation}});
  // The menus must exist by now: SetUnsaved, called inside NewList, looks up the Save command to
  // disable it.
  NewList();
  path_.clear();
  fileName_.clear();
  Caption();
  AddTool(list_, 16);
  AddTool(name_, 17);
  setFixedSize(460, 300);
}

CCrewvisor::~CCrewvisor() = default;

void CCrewvisor::FillList(int selectRow) {
  // Clearing the list can move its current row. With `showing_` raised, and `current_` at -1
  // before the new row is selected, the old user's digits in the spins are not committed into the
  // new `users_`.
  showing_ = true;
  list_->clear();
  for (const desktop::CUserItem& user : users_) list_->addItem(FromRecord(user.GetName()));
  showing_ = false;
  current_ = -1;
  SelectRow(selectRow);
}

void CCrewvisor::NewList() {
  users_.clear();
  users_.push_back(NewUser());
  FillList(0);
  SetUnsaved(false);
}

void CCrewvisor::SelectRow(int row) {
  if (row < 0 || row >= int(users_.size())) return;
  // setCurrentRow emits nothing for a row that is already current, so in that case the record is
  // loaded by a direct call.
  if (list_->currentRow() != row) {
    list_->setCurrentRow(row);  // runs OnSelectionChanged
  } else if (current_ != row) {
    OnSelectionChanged(row);
  }
}

void CCrewvisor::OnSelectionChanged(int row) {
  if (showing_) return;
  // The spins still hold the digits of the user being left, so they are stored while `current_` is
  // the old row. With the two steps swapped, the old user's PIN would go into the new one's
  // record.
  CommitDigits();
  if (row < 0 || row >= int(users_.size())) {
    current_ = -1;
    return;
  }
  current_ = row;
  Show(row);
}

void CCrewvisor::Show(int row) {
  const desktop::CUserItem& user = users_[size_t(row)];
  showing_ = true;
  name_->setText(FromRecord(user.GetName()));
  for (int d = 0; d < 4; ++d) spins_[d]->setValue(user.GetPINDigit(d));
  showing_ = false;
}

// Leaves the unsaved flag alone, as DigitTyped has already raised it when a typed digit differs
// from the record. Does nothing when no user is selected.
void CCrewvisor::CommitDigits() {
  if (current_ < 0 || current_ >= int(users_.size())) return;
  for (int d = 0; d < 4; ++d) SetDigit(users_[size_t(current_)], d, spins_[d]->value());
}

void CCrewvisor::Rename() {
  if (showing_ || current_ < 0) return;
  desktop::CUserItem& user = users_[size_t(current_)];
  const std::string typed = ToRecord(name_->text());
  if (typed == user.GetName()) return;
  user.SetName(typed);
  showing_ = true;
  list_->item(current_)->setText(name_->text());
  showing_ = false;
  SetUnsaved(true);
}

void CCrewvisor::Spin(int digit, int steps) {
  // `steps` may be more than one either way: 8 + 3 = 11 becomes 1, and 0 - 1 = -1 becomes 9.
  int value = spins_[digit]->value() + steps;
  while (value > 9) value -= 10;
  while (value < 0) value += 10;
  if (current_ >= 0) SetDigit(users_[size_t(current_)], digit, value);
  showing_ = true;
  spins_[digit]->setValue(value);
  showing_ = false;
  if (current_ >= 0) SetUnsaved(true);
}

// Marks the list unsaved but leaves the record alone until CommitDigits. DocumentChanged looks
// only at the flag, so it would otherwise miss a digit that is typed but not yet committed.
void CCrewvisor::DigitTyped(int digit) {
  if (showing_ || current_ < 0) return;
  if (users_[size_t(current_)].GetPINDigit(digit) != spins_[digit]->value()) SetUnsaved(true);
}

void CCrewvisor::Add(bool below) {
  if (current_ < 0) return;
  // With row 2 selected, Add Above puts the new user in row 2 and the selected one moves to 3; Add
  // Below puts the new one in row 3 and the selected one stays.
  const int at = below ? current_ + 1 : current_;
  CommitDigits();
  users_.insert(users_.begin() + at, NewUser());
  // Until `current_` is corrected below, it may point at the new user. The flag keeps a row change
  // reported in between from committing the selected user's digits there.
  showing_ = true;
  list_->insertItem(at, FromRecord(users_[size_t(at)].GetName()));
  // The same user stays selected.
  if (at <= current_) ++current_;
  list_->setCurrentRow(current_);
  showing_ = false;
  SetUnsaved(true);
}

void CCrewvisor::Delete() {
  if (current_ < 0) return;
  if (users_.size() == 1) {
    ShowMessage(Text(5), Text(6), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
    return;
  }
  const int row = current_;
  users_.erase(users_.begin() + row);
  // Taking the current item makes the list choose another row; the flag keeps that from committing
  // the deleted user's digits into the record that moved up.
  showing_ = true;
  delete list_->takeItem(row);
  showing_ = false;
  // The user below moves up into the row: of three users, deleting row 1 selects the new row 1,
  // and deleting row 2, the last, selects row 1.
  const int show = row < int(users_.size()) ? row : int(users_.size()) - 1;
  current_ = -1;  // the deleted user has nothing to commit
  showing_ = true;
  list_->setCurrentRow(show);
  showing_ = false;
  // Set and shown by hand, because OnSelectionChanged was shut out above.
  current_ = show;
  Show(show);
  SetUnsaved(true);
}

QStringList CCrewvisor::ContextMenuTexts() const {
  const QString selected = current_ >= 0 ? FromRecord(users_[size_t(current_)].GetName()) : QString();
  QStringList texts;
  for (int id : {1, 2, 3}) texts << Text(id).replace(QStringLiteral("%s"), selected);
  return texts;
}

// The menu has both an owner and a parent: the caller's unique_ptr deletes it, and its destructor
// takes it off the editor's children, so it is not deleted twice.
std::unique_ptr<QMenu> CCrewvisor::BuildContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  const QStringList texts = ContextMenuTexts();
  QAction* above = menu->addAction(texts[0]);
  above->setData(kContextAddAbove);
  connect(above, &QAction::triggered, this, [this] { Add(false); });
  QAction* below = menu->addAction(texts[1]);
  below->setData(kContextAddBelow);
  connect(below, &QAction::triggered, this, [this] { Add(true); });
  menu->addSeparator();
  QAction* del = menu->addAction(texts[2]);
  del->setData(kContextDelete);
  connect(del, &QAction::triggered, this, [this] { Delete(); });
  return menu;
}

bool CCrewvisor::eventFilter(QObject* watched, QEvent* e) {
  if (watched == list_->viewport() && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                                       e->type() == QEvent::MouseButtonDblClick)) {
    // Right presses and double clicks are swallowed before the list can select the row under them.
    // The release asks for the menu, at a point in viewport coordinates, as the signal's handler
    // expects.
    if (static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
      if (e->type() == QEvent::MouseButtonRelease)
        emit list_->customContextMenuRequested(static_cast<QMouseEvent*>(e)->position().toPoint());
      return true;
    }
  }
  return CEditorFrameDlg::eventFilter(watched, e);
}

void CCrewvisor::SetUnsaved(bool unsaved) {
  unsaved_ = unsaved ? 1 : 0;
  if (QAction* save = action(kCmdSave)) save->setEnabled(unsaved);
}

void CCrewvisor::Caption() {
  setWindowTitle((fileName_.isEmpty() ? QString() : fileName_ + QStringLiteral(" - ")) + Text(14));
}

void CCrewvisor::New() {
  if (!PromptToSave(false)) return;
  NewList();
  SetDocumentFile(platform::FileAtName());
  path_.clear();
  fileName_.clear();
  Caption();
}

void CCrewvisor::ShowError(int stringId) {
  ShowMessage(Text(stringId), Text(11), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
}

void CCrewvisor::Open() {
  if (!PromptToSave(false)) return;
  // Busy from before the file dialog to the end of loading.
  BusyHold hold(*this);
  const std::optional<QString> chosen = RunFileDialog(false, Text(21), kUserFilter);
  if (!chosen) return;
  desktop::CUserFile file;
  // Each failure returns before `users_` is assigned, so the document already open stays as it
  // was.
  if (!file.Open(chosen->toStdString(), false)) return ShowError(7);
  if (!file.IsValidFile()) return ShowError(8);
  if (file.ReadUserList() != desktop::kReadOk) return ShowError(9);
  if (file.GetUsers().empty()) return ShowError(10);
  users_ = file.GetUsers();
  file.FreeUsers();
  file.Close();
  SetDocumentFile(file.OpenedFile());
  FillList(0);
  SetUnsaved(false);
  path_ = QFileInfo(*chosen).absoluteFilePath();
  fileName_ = QFileInfo(*chosen).fileName();
  Caption();
}

void CCrewvisor::Save() { SaveDocument(); }

void CCrewvisor::SaveAs() { SaveDocumentAs(); }

bool CCrewvisor::Write(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) {
  // Digits typed since the last commit are still only in the spins and would be missing from the
  // file.
  CommitDigits();
  desktop::CUserFile file;
  if (!file.OpenToReplace(target, std::move(agreed))) {
    ShowError(7);
    return false;
  }
  // The new version replaces the old file only once it is whole; a failure leaves the old one.
  file.WriteHeader();
  // CommitDocument runs only when WriteUserList returns 1. An outcome other than Placed or Failed,
  // such as the user's No, is aborted without an error box.
  const Committed committed = file.WriteUserList(users_) == 1 ? CommitDocument(file, path) : Committed::Failed;
  if (committed != Committed::Placed) {
    file.Abort();
    if (committed == Committed::Failed) ShowError(15);
    return false;
  }
  // The flag, path and caption change only from here on, so a failed Save As keeps the old path
  // and any unsaved mark.
  SetUnsaved(false);
  path_ = QFileInfo(path).absoluteFilePath();
  fileName_ = QFileInfo(path).fileName();
  Caption();
  return true;
}

void CCrewvisor::CloseEditor() {
  // Yes without a file written keeps the editor open with its edits.
  if (!PromptToSave(true)) return;
  // With no users and no current row, a signal that still arrives from the controls finds no
  // record to change.
  users_.clear();
  current_ = -1;
  EndEditor();
}

}  // namespace crewvis
