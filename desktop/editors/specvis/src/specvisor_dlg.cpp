/*
 * Shows the current test as a name and four summaries, and runs the commands that replace, edit,
 * load and save it. Menu entries and buttons lead to the same methods. A new or loaded test enters
 * through SetDocument, a sub-dialog's result through EditWith, and both end in Refresh, which
 * rebuilds the controls from the test. The unsaved flag is set by NameEdited and EditWith and
 * cleared by SetDocument and Write; together with the path it decides whether Save is enabled. The
 * frame class asks the questions and runs the file dialogs, and calls back into Write.
 */
#include "specvis/specvisor_dlg.h"

#include <QAction>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "specvis/selection_dialogs.h"
#include "specvis/specvis_strings.h"
#include "specvis/sub_dialogs.h"
#include "ui/dialog_service.h"

namespace specvis {
namespace {

// The editor's file kind first; "All Files" matches every name, as "*.*" does on the PC.
const QString kTestFilter = QStringLiteral("Test Definition Files (*.tst);;All Files (*)");

// Makes a box for text that Refresh builds from the test, hence read-only. Lines are not wrapped,
// and a tab is as wide as four blanks in the box's own font.
QPlainTextEdit* Summary(QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setTabStopDistance(QFontMetricsF(edit->font()).horizontalAdvance(QLatin1Char(' ')) * 4);
  return edit;
}

// The summaries' line ends are "\r\n"; the box wants "\n".
QString SummaryText(const std::string& latin1) {
  QString text = FromRecord(latin1);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

}  // namespace

QString WithTestExtension(const QString& path) { return ui::WithExtension(path, QStringLiteral(".tst")); }

CSpecvisorDlg::CSpecvisorDlg(RememberedFolder** lastCfgDir, int tcMode)
    : CEditorFrameDlg(editor_frame::kSpecvisTraits, lastCfgDir, tcMode, editor_frame::DrawEditorIcon('T', 0xFF2A6F97),
                      [](int id) { return Text(id); }),
      test_(std::make_unique<desktop::CTestDefinition>()) {
  setWindowTitle(Text(54));

  pathEdit_ = new QLineEdit(this);
  pathEdit_->setReadOnly(true);
  nameEdit_ = new QLineEdit(this);
  // The controls' ids as their names, so that a caller holding only the window finds them.
  pathEdit_->setObjectName(QStringLiteral("1011"));
  nameEdit_->setObjectName(QStringLiteral("1012"));
  parameters_ = Summary(this);
  modules_ = Summary(this);
  comments_ = Summary(this);
  wafers_ = Summary(this);
  auto* parametersButton = new QPushButton("Test &Parameters...", this);
  modulesButton_ = new QPushButton(this);
  auto* commentsButton = new QPushButton("Test &Comments...", this);
  auto* wafersButton = new QPushButton("Apply Test with these W&afers...", this);
  // Without this, Enter in the name field could press one of these buttons and open its dialog.
  for (QPushButton* b : {parametersButton, modulesButton_, commentsButton, wafersButton}) b->setAutoDefault(false);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Test Definition File:", this), 0, 0);
  grid->addWidget(pathEdit_, 0, 1);
  auto* nameLabel = new QLabel("Test &Name", this);
  nameLabel->setBuddy(nameEdit_);
  grid->addWidget(nameLabel, 1, 0);
  grid->addWidget(nameEdit_, 1, 1);
  auto* boxes = new QGridLayout;
  boxes->addWidget(parametersButton, 0, 0);
  boxes->addWidget(parameters_, 1, 0);
  boxes->addWidget(modulesButton_, 0, 1);
  boxes->addWidget(modules_, 1, 1);
  boxes->addWidget(commentsButton, 2, 0);
  boxes->addWidget(comments_, 3, 0);
  boxes->addWidget(wafersButton, 2, 1);
  boxes->addWidget(wafers_, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menuBar());
  layout->addLayout(grid);
  layout->addLayout(boxes);

  QMenu* file = AddMenu("&File");
  AddCommand(file, kCmdNew, "&New", [this] { New(); });
  AddCommand(file, kCmdOpen, "&Open", [this] { Open(); });
  AddCommand(file, kCmdSave, "&Save", [this] { Save(); });
  AddCommand(file, kCmdSaveAs, "Save &As ...", [this] { SaveAs(); });
  file->addSeparator();
  AddCommand(file, kCmdClose, "&Close Editor", [this] { CloseEditor(); });
  // The menu bar's state is worked out as the menu opens, and kept current for the shortcut.
  QObject::connect(file, &QMenu::aboutToShow, this, [this] { UpdateSaveCommand(); });
  QMenu* edit = AddMenu("&Edit");
  AddCommand(edit, kCmdParameters, "Test &Parameters ...", [this] { EditParameters(); });
  AddCommand(edit, kCmdComments, "&Comments ...", [this] { EditComments(); });
  AddCommand(edit, kCmdModules, "&Modules ...", [this] { EditModules(); });
  AddCommand(edit, kCmdWafers, "W&afers ...", [this] { EditWafers(); });

  QObject::connect(parametersButton, &QPushButton::clicked, this, [this] { EditParameters(); });
  QObject::connect(commentsButton, &QPushButton::clicked, this, [this] { EditComments(); });
  QObject::connect(modulesButton_, &QPushButton::clicked, this, [this] { EditModules(); });
  QObject::connect(wafersButton, &QPushButton::clicked, this, [this] { EditWafers(); });
  QObject::connect(nameEdit_, &QLineEdit::textChanged, this, [this] { NameEdited(); });

  // Setting the name here can run NameEdited, connected just above. It finds the name equal to the
  // test's own and returns, so a new editor starts without unsaved changes.
  Refresh();

  AddTool(nameEdit_, 23);
  AddTool(pathEdit_, 20);
  AddTool(parametersButton, 21);
  AddTool(parameters_, 28);
  AddTool(commentsButton, 22);
  AddTool(comments_, 29);
  AddTool(modulesButton_, tcMode ? 44 : 24);
  AddTool(modules_, tcMode ? 45 : 26);
  AddTool(wafersButton, 25);
  AddTool(wafers_, 27);
  // The button and the menu entry got no text or a general one when made; the edition's wording is
  // set here.
  modulesButton_->setText(Text(tcMode, 190, 191));
  if (QAction* modules = action(kCmdModules)) modules->setText(Text(tcMode, 193, 194));
  UpdateSaveCommand();
  // Yes to the unsaved-changes question runs Save As, also for a test that has its file.
  const SavePrompt prompt{Text(185), Text(186), ui::kBoxFlagYesNoCancel | ui::kBoxFlagIconQuestion};
  // The unsaved-changes question is given in two forms with the same text: with Cancel for New and
  // Open, without it for Close. Prompt picks between them.
  SetDocumentFiles({kTestFilter, Text(189), QStringLiteral(".tst"), prompt,
                    {prompt.text, prompt.caption, ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion}, true,
                    {Text(55), Text(54), editor_frame::kReplaceQuestionFlags},
                    {Text(123), Text(124), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation}});
  resize(640, 500);
}

CSpecvisorDlg::~CSpecvisorDlg() = default;

// Call it only after test_ and path_ have their new values. The name it sets runs NameEdited,
// which would take a difference from the test's name for an edit by the user.
void CSpecvisorDlg::Refresh() {
  pathEdit_->setText(path_);
  nameEdit_->setText(FromRecord(test_->GetName()));
  wafers_->setPlainText(SummaryText(test_->GetWafersSummary()));
  modules_->setPlainText(SummaryText(test_->GetChucksSummary(tcMode())));
  parameters_->setPlainText(SummaryText(test_->GetParametersSummary(tcMode())));
  comments_->setPlainText(SummaryText(test_->GetCommentsSummary()));
  UpdateSaveCommand();
}

void CSpecvisorDlg::Caption() {
  // A file a.tst gives "a.tst - Test Editor"; a test without a file shows the editor's title
  // alone.
  setWindowTitle(fileName_.isEmpty() ? Text(54) : fileName_ + QStringLiteral(" - ") + Text(54));
}

void CSpecvisorDlg::NameEdited() {
  // The flag is set by the first difference and stays, even when the old name is typed back.
  const std::string name = ToRecord(nameEdit_->text());
  // Keeps a name set by the program from counting as an edit.
  if (name == test_->GetName()) return;
  unsaved_ = 1;
  test_->SetName(name);
  UpdateSaveCommand();
}

void CSpecvisorDlg::UpdateSaveCommand() {
  // Save needs both a file and a change. A new test with an edited name has no path, so its entry
  // stays disabled and Save As is the way to write it.
  if (QAction* save = action(kCmdSave)) save->setEnabled(!path_.isEmpty() && unsaved_ != 0);
}

void CSpecvisorDlg::ShowError(int stringId) {
  ShowMessage(Text(stringId), Text(124), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
}

void CSpecvisorDlg::SetDocument(std::unique_ptr<desktop::CTestDefinition> test, const QString& path,
                                platform::FileAtName file) {
  {
    // The hold covers the change of document and ends with this block, before the controls are
    // rebuilt.
    BusyHold hold(*this);
    test_ = std::move(test);
    SetDocumentFile(std::move(file));
    // An empty path marks a new test, and Save relies on it. Other paths are made absolute, so
    // they do not depend on the working folder later.
    path_ = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    fileName_ = path.isEmpty() ? QString() : QFileInfo(path).fileName();
    // Cleared before Refresh, whose last step reads the flag to set the Save command.
    unsaved_ = 0;
  }
  Refresh();
  Caption();
}

// The sense is turned round: PromptToSave is told whether to leave Cancel out. Close passes false
// here and so true there.
int CSpecvisorDlg::Prompt(bool offerCancel) { return PromptToSave(!offerCancel) ? 1 : 0; }

void CSpecvisorDlg::New() {
  if (Prompt(true) == 0) return;
  SetDocument(std::make_unique<desktop::CTestDefinition>(), QString(), platform::FileAtName());
}

void CSpecvisorDlg::Open() {
  if (Prompt(true) == 0) return;
  // Busy from the file dialog to the end of the load.
  BusyHold hold(*this);
  const std::optional<QString> chosen = RunFileDialog(false, Text(188), kTestFilter);
  if (!chosen) return;
  desktop::CTestDefFile file;
  if (!file.Open(chosen->toStdString(), false)) {
    ShowError(123);
    return;
  }
  if (!file.IsValidFile()) {
    ShowError(125);
    return;
  }
  // Read into a separate object, so each failure above or below leaves the current test, its path
  // and its flag untouched.
  auto read = std::make_unique<desktop::CTestDefinition>();
  if (file.ReadTestDefinition(*read) != desktop::kReadOk) {
    ShowError(126);
    return;
  }
  file.Close();
  // The file's state as found on opening goes along with the test, so that a later save can tell
  // whether another program has changed it.
  SetDocument(std::move(read), *chosen, file.OpenedFile());
}

int CSpecvisorDlg::Save() {
  // With no file yet, the result is that of Save As, so a cancelled file dialog gives 0.
  if (path_.isEmpty()) return SaveAs();
  // A failed write to the test's own file has been reported; the command itself is done.
  SaveDocument();
  return 1;
}

int CSpecvisorDlg::SaveAs() { return SaveDocumentAs() ? 1 : 0; }

bool CSpecvisorDlg::Write(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) {
  desktop::CTestDefFile file;
  if (!file.OpenToReplace(target, std::move(agreed))) {
    ShowError(123);
    return false;
  }
  // The new version replaces the old file only once it is whole; a failure leaves the old one.
  file.WriteHeader();
  // The commit is tried only when the whole definition was written; any result other than 1 counts
  // as a failure.
  const Committed committed =
      file.WriteTestDefinition(*test_) == 1 ? CommitDocument(file, path) : Committed::Failed;
  // Both other outcomes drop the new version and keep path and flag as they were. Only Failed
  // shows a box; a No from the user needs no message.
  if (committed != Committed::Placed) {
    file.Abort();
    if (committed == Committed::Failed) ShowError(174);
    return false;
  }
  // The document takes its new path and loses its flag only now, with the file in place. The test
  // has not changed, so the path, caption and Save command are updated without a full Refresh.
  unsaved_ = 0;
  path_ = QFileInfo(path).absoluteFilePath();
  fileName_ = QFileInfo(path).fileName();
  pathEdit_->setText(path_);
  Caption();
  UpdateSaveCommand();
  return true;
}

void CSpecvisorDlg::EditWith(const SubDialogFactory& make) {
  // Declared before the dialog, which holds a reference to it, so that on leaving the method the
  // dialog is destroyed first.
  std::unique_ptr<desktop::CTestDefinition> copy;
  std::unique_ptr<QDialog> dialog;
  {
    BusyHold hold(*this);
    copy = std::make_unique<desktop::CTestDefinition>(*test_);
    dialog = make(*copy);
  }
  if (!dialog) return;
  // Runs outside the holds, so the editor is not kept busy by this method while the user works in
  // the dialog. Any other result drops the copy and leaves test and flag alone.
  if (RunSubDialog(*dialog) == QDialog::Accepted) {
    {
      BusyHold hold(*this);
      // Compared before the move, while both versions exist. OK without a change leaves the flag
      // as it was, and a flag already set is not cleared.
      if (*copy != *test_) unsaved_ = 1;
      // The object itself lives on in test_, so the dialog's reference to it stays valid until the
      // dialog is destroyed below.
      test_ = std::move(copy);
    }
    Refresh();
  }
  BusyHold hold(*this);
  dialog.reset();
}

void CSpecvisorDlg::EditParameters() {
  EditWith([this](desktop::CTestDefinition& copy) { return std::make_unique<CSpecvisorParameters>(copy, tcMode(), this); });
}

void CSpecvisorDlg::EditComments() {
  EditWith([this](desktop::CTestDefinition& copy) { return std::make_unique<CSpecvisorComments>(copy, this); });
}

void CSpecvisorDlg::EditModules() {
  // This dialog also gets the editor itself, since it shows its file dialog and error boxes
  // through it and holds it busy during a read.
  EditWith([this](desktop::CTestDefinition& copy) { return std::make_unique<CChuckSelectDlg>(*this, copy, tcMode(), this); });
}

void CSpecvisorDlg::EditWafers() {
  EditWith([this](desktop::CTestDefinition& copy) { return std::make_unique<CSelectWafers>(copy, this); });
}

void CSpecvisorDlg::CloseEditor() {
  // Yes without a file written keeps the editor open with its edits.
  if (Prompt(false) == 0) return;
  EndEditor();
}

}  // namespace specvis
