/*
 * Implements the dialogs around a file retrieval: choosing files, typing a name, choosing a
 * destination folder and answering a transfer error. The file dialog leaves its decisions to
 * selection_, which sees the list widget only through the ListBox adapter. The folder dialog keeps
 * its place in current_ and derives the listing, the destination line and the answer from it,
 * checking the disk again on OK because folders can vanish while it is open. The error dialog
 * returns the chosen button's bit as its result.
 */
#include "interfac/retrieval_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_buttons.h"
#include "interfac/strings.h"
#include "interfac/utility_settings.h"
#include "interfac_text.h"
#include "ui/dialog_service.h"

namespace {

const QString kCaption = QStringLiteral("Orvalis");

// Builds a name that findChild can look up from the control's number: 1009 gives "control_1009".
void Name(QWidget* w, int control) { w->setObjectName(QStringLiteral("control_%1").arg(control)); }

}  // namespace

// The dialog's list widget as the file list's list box; each entry's item rides in its data.
class CPdaLogSelectDlg::ListBox : public FileListBox {
 public:
  explicit ListBox(QListWidget* list) : list_(list) {}
  void ResetContent() override { list_->clear(); }
  int AddString(const std::string& text) override {
    // The 8-bit names are Latin-1.
    list_->addItem(QString::fromLatin1(text.data(), qsizetype(text.size())));
    // The new row is the last one only while the widget does not sort, which the dialog's
    // constructor sees to.
    return list_->count() - 1;
  }
  void SetItemData(int index, const CFileItem* item) override {
    // Only the address is stored, as an integer. The list does not own the item, so the item must
    // outlive its row.
    list_->item(index)->setData(Qt::UserRole, QVariant::fromValue(quintptr(item)));
  }
  const CFileItem* GetItemData(int index) const override {
    const QListWidgetItem* item = list_->item(index);
    // A row outside the list has no widget item and gives null.
    return item ? reinterpret_cast<const CFileItem*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
  }
  int GetCount() const override { return list_->count(); }
  std::vector<int> GetSelectedItems() const override {
    std::vector<int> out;
    // Walks the rows from the top, so the indexes come out ascending whatever order the user
    // clicked them in.
    for (int i = 0; i < list_->count(); ++i)
      if (list_->item(i)->isSelected()) out.push_back(i);
    return out;
  }

 private:
  QListWidget* list_;
};

CPdaLogSelectDlg::CPdaLogSelectDlg(QWidget* parent)
    : QDialog(parent), list_(new QListWidget(this)), delete_(new QCheckBox(QStringLiteral("&Delete After Successful Transfer"), this)) {
  setObjectName(QStringLiteral("dialog_133"));
  setWindowTitle(QStringLiteral("Select Files to Retrieve"));
  box_ = std::make_unique<ListBox>(list_);
  Name(list_, 1009);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // AddString reports count() - 1 as the new entry's index; with sorting on, the entry could land
  // on another row and SetItemData would mark the wrong one.
  list_->setSortingEnabled(false);
  auto* selectAll = new QPushButton(QStringLiteral("Select &All"), this);
  Name(selectAll, 3);
  Name(delete_, 1010);
  connect(selectAll, &QPushButton::clicked, this, [this] { OnSelectAll(); });
  // The flag follows the box at every toggle, so selection_ has it before OK is pressed.
  connect(delete_, &QCheckBox::toggled, this, [this](bool on) { selection_.SetDeleteFlag(on); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  auto* row = new QHBoxLayout;
  row->addWidget(selectAll);
  row->addWidget(delete_);
  layout->addLayout(row);
  layout->addWidget(OkCancelButtons(this));
}

// Defaulted here, where ListBox is a complete type and can be deleted through a unique_ptr.
CPdaLogSelectDlg::~CPdaLogSelectDlg() = default;

bool CPdaLogSelectDlg::OnInitDialog() {
  // Open fills the list through the adapter. When it fails the user is told here, and Run returns
  // without showing the dialog.
  if (!selection_.Open(*box_)) {
    ui::ShowMessageBox(this, Text(interfac_strings::kNoDataFiles), Text(interfac_strings::kOrvalis), ui::kBoxFlagOk);
    return false;
  }
  // Read after Open, so the box shows the flag as selection_ holds it by then. If this changes the
  // box, the toggled handler just writes the same value back.
  delete_->setChecked(selection_.deleteFlag());
  return true;
}

int CPdaLogSelectDlg::Run() {
  if (!OnInitDialog()) return kNothingToRetrieve;
  return ui::RunModalDialog(*this, QDialog::Rejected);
}

void CPdaLogSelectDlg::OnSelectAll() {
  const auto [first, last] = PdaLogSelection::SelectAllRange(*box_);
  // Each call adds to the selection because the list is in ExtendedSelection mode. A range whose
  // last lies below its first selects nothing; otherwise it must stay within the rows, as item(i)
  // is not checked.
  for (int i = first; i <= last; ++i) list_->item(i)->setSelected(true);
}

void CPdaLogSelectDlg::accept() {
  // The choice is read from the list before the dialog finishes, so it is in selection_ by the
  // time Run returns.
  selection_.Ok(*box_);
  QDialog::accept();
}

// QDialog sends Escape and the window's close button here too, so they cancel the selection as the
// Cancel button does.
void CPdaLogSelectDlg::reject() {
  selection_.Cancel();
  QDialog::reject();
}

CTextResponse::CTextResponse(const QString& prompt, QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("dialog_304"));
  setWindowTitle(prompt);
  Name(edit_, 1017);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_);
  layout->addWidget(OkCancelButtons(this));
  edit_->setFocus();
}

void CTextResponse::accept() {
  // Stored only on OK; after a cancel response_ does not carry the text typed.
  response_ = edit_->text();
  QDialog::accept();
}

namespace {

// The folder the dialog starts in: `start`, else the nearest folder above it that exists, else the
// folder a new user's settings start in.
QString StartFolder(const std::string& start) {
  QString folder = start.empty() ? QString() : QDir::cleanPath(QDir(QString::fromStdString(start)).absolutePath());
  // Climbs one level at a time: with only /data present, /data/a/b becomes /data/a and then /data.
  // The root is its own parent, so reaching it without success empties the path and ends the loop.
  while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
    const QString up = QFileInfo(folder).path();
    folder = up == folder ? QString() : up;
  }
  if (folder.isEmpty()) folder = QString::fromStdString(utility_settings::DefaultFolder());
  return QDir(folder).absolutePath();
}

}  // namespace

CDirectorySelectDlg::CDirectorySelectDlg(const std::string& start, QWidget* parent)
    : QDialog(parent),
      path_(new QLabel(this)),
      destination_(new QLabel(this)),
      folders_(new QListWidget(this)),
      newDir_(new QPushButton(QStringLiteral("&New Dir"), this)) {
  setObjectName(QStringLiteral("dialog_135"));
  setWindowTitle(QStringLiteral("Select a Directory"));
  Name(folders_, 1121);
  Name(newDir_, 1016);
  destination_->setObjectName(QStringLiteral("destination"));
  // Folder names are shown literally; automatic format detection could take one for markup.
  destination_->setTextFormat(Qt::PlainText);
  destination_->setWordWrap(true);
  // Must be set before Fill, which lists this folder.
  current_ = StartFolder(start).toStdString();
  connect(folders_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { EnterFolder(item->text()); });
  connect(folders_, &QListWidget::itemSelectionChanged, this, [this] { ShowDestination(); });
  // Both signals are needed: ResultFolder looks at the current item and at whether it is selected,
  // and either can change without the other.
  connect(folders_, &QListWidget::currentItemChanged, this, [this] { ShowDestination(); });
  connect(newDir_, &QPushButton::clicked, this, [this] { OnNewDir(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(path_);
  layout->addWidget(folders_);
  layout->addWidget(destination_);
  auto* row = new QHBoxLayout;
  row->addWidget(newDir_);
  row->addStretch();
  row->addWidget(OkCancelButtons(this));
  layout->addLayout(row);
  Fill();
  folders_->setFocus();
}

// Rebuilds the view from current_. Clearing the list can fire the selection signals midway, which
// ResultFolder bears by accepting that there is no current item; the closing ShowDestination
// covers the case where none fired. The root gets no ".." entry.
void CDirectorySelectDlg::Fill() {
  path_->setText(QString::fromStdString(current_));
  folders_->clear();
  QDir dir(QString::fromStdString(current_));
  if (!dir.isRoot()) folders_->addItem(QStringLiteral(".."));
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) folders_->addItem(name);
  ShowDestination();
}

void CDirectorySelectDlg::ShowDestination() {
  destination_->setText(QStringLiteral("Files go to: ") + QString::fromStdString(ResultFolder()));
}

void CDirectorySelectDlg::EnterFolder(const QString& name) {
  QDir dir(QString::fromStdString(current_));
  // cd also resolves "..", so going up and going down share this path. On failure current_ is left
  // for SayGone to settle.
  if (!dir.cd(name)) {
    // The listing is older than the folder: the one shown was renamed or removed meanwhile.
    SayGone(dir.absoluteFilePath(name).toStdString());
    return;
  }
  current_ = dir.absolutePath().toStdString();
  Fill();
}

void CDirectorySelectDlg::SayGone(const std::string& folder) {
  ui::ShowMessageBox(this, QStringLiteral("The folder ") + QString::fromStdString(folder) +
                               QStringLiteral(" is no longer there.\r\nPlease choose the folder again."),
                     kCaption, ui::kBoxFlagOk);
  // The listing again, of the folder shown or, when that is gone too, of the nearest one above it.
  current_ = StartFolder(current_).toStdString();
  Fill();
}

void CDirectorySelectDlg::accept() {
  // The answer is the folder the user chose: one renamed or removed while the dialog showed is
  // said and asked for again, never taken for the folder above it.
  const std::string chosen = ResultFolder();
  if (!QFileInfo(QString::fromStdString(chosen)).isDir()) {
    // Drops the slash ResultFolder adds, for the message: "/data/logs/" is shown as "/data/logs",
    // while "/" stays whole. The dialog remains open for another choice.
    SayGone(chosen.size() > 1 ? chosen.substr(0, chosen.size() - 1) : chosen);
    return;
  }
  QDialog::accept();
}

void CDirectorySelectDlg::MakeDirectory(const QString& name) {
  std::string path = current_;
  // The root already ends in a slash, so "/" and "logs" give "/logs" and not "//logs".
  if (path.empty() || path.back() != '/') path += '/';
  path += name.toStdString();
  const QString qpath = QString::fromStdString(path);
  // Nothing is created or selected for a name already there. An empty name ends here as well,
  // since the path is then the current folder.
  if (QFileInfo::exists(qpath)) return;
  // mkdir makes a single level: a name such as "a/b" fails unless "a" exists.
  if (!QDir().mkdir(qpath)) {
    ui::ShowMessageBox(this, QStringLiteral("Unable to create directory:\r\n") + qpath, kCaption, ui::kBoxFlagOk);
    return;
  }
  // Appended at the end, out of name order until the next Fill. Making it the current row also
  // selects it, so the new folder becomes the destination.
  folders_->addItem(name);
  folders_->setCurrentRow(folders_->count() - 1);
}

void CDirectorySelectDlg::OnNewDir() {
  CTextResponse prompt(QStringLiteral("Name the directory"), this);
  if (ui::RunModalDialog(prompt, QDialog::Rejected) == QDialog::Accepted) MakeDirectory(prompt.response());
}

// Gives the selected subfolder or, with nothing or ".." selected, the folder shown. The result
// ends in exactly one slash: "logs" in /data gives "/data/logs/", and the root stays "/".
std::string CDirectorySelectDlg::ResultFolder() const {
  const QDir dir(QString::fromStdString(current_));
  const QListWidgetItem* item = folders_->currentItem();
  // The path named, whether or not it is still there: OK checks that.
  const QString chosen = item && item->isSelected() && item->text() != QStringLiteral("..")
                             ? dir.absoluteFilePath(item->text())
                             : dir.absolutePath();
  std::string folder = QDir::cleanPath(chosen).toStdString();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

CFileXferErrorDlg::CFileXferErrorDlg(const QString& text, int mask, QWidget* parent)
    : QDialog(parent),
      skip_(new QPushButton(QStringLiteral("&Skip File"), this)),
      retry_(new QPushButton(QStringLiteral("&Retry"), this)),
      cancelAll_(new QPushButton(QStringLiteral("&Cancel All"), this)) {
  setObjectName(QStringLiteral("dialog_134"));
  setWindowTitle(Text(interfac_strings::kFileTransferError));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* message = new QLabel(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
  Name(message, 1014);
  message->setWordWrap(true);
  Name(skip_, 1011);
  Name(retry_, 1012);
  Name(cancelAll_, 1013);
  skip_->setDefault(true);
  // The mask uses the same bits as the results below: 1 skip, 2 retry, 4 cancel all. A mask of 5
  // shows Skip File and Cancel All.
  skip_->setVisible(mask & 1);
  retry_->setVisible(mask & 2);
  cancelAll_->setVisible(mask & 4);
  connect(skip_, &QPushButton::clicked, this, [this] { done(1); });
  connect(retry_, &QPushButton::clicked, this, [this] { done(2); });
  connect(cancelAll_, &QPushButton::clicked, this, [this] { done(4); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message);
  auto* row = new QHBoxLayout;
  row->addWidget(skip_);
  row->addWidget(retry_);
  row->addWidget(cancelAll_);
  layout->addLayout(row);
}

// Takes a result value, not a mask: a combination such as 3 gives null. A button hidden by the
// mask is still returned.
QPushButton* CFileXferErrorDlg::button(int result) const {
  switch (result) {
    case 1: return skip_;
    case 2: return retry_;
    case 4: return cancelAll_;
    default: return nullptr;
  }
}

void CFileXferErrorDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Done after the base class has handled the event, and at every showing, to bring the question
  // to the front and ask for keyboard focus.
  raise();
  activateWindow();
}
