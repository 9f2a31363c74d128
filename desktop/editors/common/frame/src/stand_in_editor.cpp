/*
 * Builds a small editor dialog on the shared editor frame, with command ids, caption and file
 * extension picked from the traits it is given. The constructor wires the menu commands to methods
 * that change text_, path_ and changed_, and the label repeats the last two. The frame asks for
 * that state through DocumentChanged and DocumentPath, and calls back into WriteDocument to put
 * the text on disk. Opening replaces the whole document, while a save or close goes through the
 * frame's own prompts first.
 */
#include "editors/stand_in_editor.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <filesystem>
#include <utility>

#include "editors/lv_datalog_file.h"
#include "platform/file_identity.h"
#include "ui/dialog_service.h"

namespace {

struct StandInCommands {
  int open, saveAs, close, subDialog;  // subDialog 0: none
  const char* caption;
  const char* extension;
  QChar letter;
  QRgb colour;
};

// Matching is by dialogId alone. An id that is neither of the first two gets the last set, whose
// subDialog of 0 leaves the Details item out of the Edit menu.
StandInCommands CommandsOf(const EditorFrameTraits& traits) {
  if (traits.dialogId == editor_frame::kSpecvisTraits.dialogId)
    return {32772, 32774, 32775, 32776, "Test Editor", "tst", 'T', 0xFF2A6F97};
  if (traits.dialogId == editor_frame::kLinevisTraits.dialogId)
    return {32773, 32775, 32777, 32782, "System Editor", "stm", 'S', 0xFF3C7A3C};
  return {32773, 32775, 32771, 0, "User List Editor", "usr", 'U', 0xFF8A4B2A};
}

class CStandInEditorDlg : public CEditorFrameDlg {
 public:
  // The base class is initialised before commands_, so its arguments call CommandsOf(traits)
  // afresh; reading commands_ there would read a member not yet constructed.
  CStandInEditorDlg(const EditorFrameTraits& traits, RememberedFolder** lastCfgDir, int tcMode)
      : CEditorFrameDlg(traits, lastCfgDir, tcMode,
                        editor_frame::DrawEditorIcon(CommandsOf(traits).letter, CommandsOf(traits).colour),
                        [](int id) { return QStringLiteral("Tool %1").arg(id); }),
        commands_(CommandsOf(traits)) {
    setWindowTitle(QString::fromUtf8(commands_.caption));
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar());
    document_ = new QLabel(this);
    document_->setObjectName(QStringLiteral("document"));
    layout->addWidget(document_);
    AddTool(document_, 1);
    QMenu* file = AddMenu(QStringLiteral("&File"));
    AddCommand(file, commands_.open, QStringLiteral("&Open ..."), [this] { Open(); });
    AddCommand(file, commands_.saveAs, QStringLiteral("Save &As ..."), [this] { SaveAs(); });
    file->addSeparator();
    AddCommand(file, commands_.close, QStringLiteral("&Close Editor"), [this] { CloseEditor(); });
    QMenu* edit = AddMenu(QStringLiteral("&Edit"));
    AddCommand(edit, kChangeCommand, QStringLiteral("C&hange"), [this] { SetChanged(true); });
    if (commands_.subDialog != 0)
      AddCommand(edit, commands_.subDialog, QStringLiteral("&Details ..."), [this] { EditDetails(); });
    const QString extension = QStringLiteral(".") + QString::fromUtf8(commands_.extension);
    SetDocumentFiles({Filter(), QStringLiteral("Name the file:"), extension, {},
                      {QStringLiteral("Save your changes?"), QStringLiteral("Unsaved changes exist"),
                       ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion},
                      true,
                      {QStringLiteral("%s\nReplace another program's file?"), QStringLiteral("Changed"),
                       editor_frame::kReplaceQuestionFlags},
                      {QStringLiteral("Unable to open file."), QStringLiteral("Error"),
                       ui::kBoxFlagOk | ui::kBoxFlagIconExclamation}});
    setFixedSize(320, 160);
    // Fills the label through this class's own Show, not QWidget::show, so the window stays hidden
    // here. With no path and no change the label reads "(new)".
    Show();
  }

  // A false answer from PromptToSave leaves the editor open with its edits intact.
  void CloseEditor() override {
    if (!PromptToSave(true)) return;
    EndEditor();
  }

 protected:
  bool DocumentChanged() const override { return changed_; }
  QString DocumentPath() const override { return path_; }
  // `target` is the file written, while `path` is the name the document keeps afterwards. Neither
  // path_ nor changed_ moves unless the commit ends as Placed.
  bool WriteDocument(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) override {
    desktop::CLabVIEWDatalogFile file;
    const QByteArray bytes = text_.toUtf8();
    // Starting as Failed sends an open that fails down the same error path as a failed commit.
    Committed committed = Committed::Failed;
    if (file.OpenToReplace(target, std::move(agreed))) {
      file.WriteBytes(bytes.constData(), size_t(bytes.size()));
      committed = CommitDocument(file, path);
    }
    // Abort drops the new version, so the old file stays whole. An outcome that is neither Placed
    // nor Failed returns false without a message.
    if (committed != Committed::Placed) {
      file.Abort();
      if (committed == Committed::Failed)
        ShowMessage(QStringLiteral("Unable to write file."), QStringLiteral("Error"),
                    ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
      return false;
    }
    // Set before SetChanged, which redraws the label from path_.
    path_ = path;
    SetChanged(false);
    return true;
  }

 private:
  static constexpr int kChangeCommand = 32900;

  QString Filter() const {
    return QStringLiteral("Files (*.%1);;All Files (*.*)").arg(QString::fromUtf8(commands_.extension));
  }

  void Open() {
    // Lasts until the function returns, so the dialog, the read and an error box all fall within
    // the hold.
    BusyHold hold(*this);
    const std::optional<QString> path = RunFileDialog(false, QStringLiteral("Select a file:"), Filter());
    if (!path) return;
    // Looked at before the read, through its links, as the editors' file classes do.
    std::filesystem::path read;
    platform::WhereLinksLead(path->toStdString(), &read);
    platform::FileAtName opened = platform::FileAtName::Look(read);
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
      ShowMessage(QStringLiteral("Unable to open file."), QStringLiteral("Error"),
                  ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
      return;
    }
    // Reached only after the file has opened, so a failed or cancelled Open keeps the previous
    // document.
    text_ = QString::fromUtf8(file.readAll());
    SetDocumentFile(std::move(opened));
    path_ = *path;
    SetChanged(false);
  }

  void SaveAs() { SaveDocumentAs(); }

  void EditDetails() {
    QDialog details(this);
    details.setObjectName(QStringLiteral("details"));
    details.setWindowTitle(QStringLiteral("Details"));
    auto* layout = new QVBoxLayout(&details);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &details);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &details, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &details, &QDialog::reject);
    if (RunSubDialog(details) == QDialog::Accepted) SetChanged(true);
  }

  // Setting true also appends a line, so two changes to an empty document leave
  // "changed\nchanged\n" to be saved. Setting false clears the mark and keeps the text.
  void SetChanged(bool changed) {
    changed_ = changed;
    if (changed) text_ += QStringLiteral("changed\n");
    Show();
  }

  void Show() {
    document_->setText((path_.isEmpty() ? QStringLiteral("(new)") : path_) + (changed_ ? QStringLiteral(" *") : QString()));
  }

  const StandInCommands commands_;
  QLabel* document_ = nullptr;
  QString text_;
  QString path_;
  bool changed_ = false;
};

}  // namespace

std::unique_ptr<CEditorFrameDlg> MakeStandInEditor(const EditorFrameTraits& traits, RememberedFolder** lastCfgDir,
                                                   int tcMode) {
  return std::make_unique<CStandInEditorDlg>(traits, lastCfgDir, tcMode);
}
