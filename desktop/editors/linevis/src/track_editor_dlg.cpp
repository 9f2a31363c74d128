/*
 * Runs the editor window for a list of systems and their modules: a tree on the left, and a
 * read-only text and name for the current item on the right. Tree items carry only a pair of
 * indexes into the document. Commands read that pair from the selection, change the document, and
 * call Rebuild to fill the tree again, so a pair goes stale once the list is rearranged. An open
 * rename is tied to such a pair too, which is why commands that rearrange or replace the list end
 * it first. Reading fills local variables before the document is touched, and writing clears the
 * unsaved flag only after the file is in place.
 */
#include "linevis/track_editor_dlg.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editors/number_edit.h"
#include "platform/text.h"
#include "ui/dialog_service.h"

namespace linevis {

namespace {

const QString kSystemFilter = QStringLiteral("System List Files (*.stm);;All Files (*.*)");

// Latin-1 maps each byte to one character, so bytes from a record come through unchanged: 0xE9
// becomes U+00E9 and ToRecord turns it back into 0xE9. The explicit size keeps a zero byte inside
// the text from ending it early.
QString FromRecord(const std::string& text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }
std::string ToRecord(const QString& text) { return text.toLatin1().toStdString(); }

// The item's place, kept in the tree item.
constexpr int kSystemRole = Qt::UserRole;
// Rebuild stores -1 here for a system's own item and the index within the system for a module.
constexpr int kModuleRole = Qt::UserRole + 1;

// The OK button runs the given handler instead of QDialog::accept, so the dialog closes only if
// the handler accepts it. Cancel rejects directly. The dialog owns the buttons and is the context
// of both connections, which therefore end with it.
QDialogButtonBox* OkCancel(QDialog* dialog, std::function<void()> ok) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, std::move(ok));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

QString WithSystemExtension(const QString& path) { return ui::WithExtension(path, QStringLiteral(".stm")); }

// The indexes are used unchecked, so the caller must pass an item that exists; ShowItem returns
// early when nothing is selected. The "\r\n" pairs become single line breaks once the text is in
// the QPlainTextEdit.
QString InformationText(const TrackDocument& document, ItemRef item) {
  const desktop::TrackEntry& entry = document.systems()[size_t(item.system)];
  if (item.IsSystem()) {
    const desktop::CTrackItem& s = entry.system;
    return FromRecord("Name: " + s.GetName() + "\r\n\r\nMfg: " + s.GetManufacturer() + "\r\n\r\nModel: " + s.GetModel() +
                      "\r\n\r\nOther Data: " + s.GetOtherData());
  }
  const desktop::CChuckItem& m = entry.modules[size_t(item.module)];
  // The format string must take two doubles, the setpoint first and then the offset. For a new
  // module the window test expects it to yield "Setpoint: 0.000000" and "Offset: 0.000000", each
  // after a blank line.
  return FromRecord("Name: " + m.GetName() + "\r\n\r\nProcess: " + m.GetProcess() + "\r\n\r\nOther Data: " +
                    m.GetOtherData() + platform::FormatC(LinevisString(2161), m.GetSetpoint(), m.GetOffset()));
}

// The dialog keeps a reference to the record and writes to it only in OnOK, so the record must
// outlive the dialog. Properties passes an element of a copied list, which leaves the document
// alone until the result is compared.
CTrackProp::CTrackProp(desktop::CTrackItem& record, int tcMode, QWidget* parent) : QDialog(parent), record_(record) {
  (void)tcMode;
  setWindowTitle(QStringLiteral("System Properties"));
  setObjectName(QStringLiteral("1137"));
  auto* form = new QFormLayout(this);
  name_ = new QLineEdit(FromRecord(record.GetName()), this);
  model_ = new QLineEdit(FromRecord(record.GetModel()), this);
  maker_ = new QLineEdit(FromRecord(record.GetManufacturer()), this);
  other_ = new QLineEdit(FromRecord(record.GetOtherData()), this);
  form->addRow(QStringLiteral("&Name"), name_);
  form->addRow(QStringLiteral("&Model"), model_);
  form->addRow(QStringLiteral("Manu&facturer"), maker_);
  form->addRow(QStringLiteral("Other &Data"), other_);
  form->addRow(OkCancel(this, [this] { OnOK(); }));
}

// The name is checked before any field is stored, so a refused OK leaves the record as it was and
// the dialog open. Only an empty name is refused; one made of spaces passes.
void CTrackProp::OnOK() {
  if (name_->text().isEmpty()) {
    ui::ShowMessageBox(this, Text(2147), Text(2149), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
    name_->setFocus();
    return;
  }
  record_.SetName(ToRecord(name_->text()));
  record_.SetModel(ToRecord(model_->text()));
  record_.SetManufacturer(ToRecord(maker_->text()));
  record_.SetOtherData(ToRecord(other_->text()));
  accept();
}

// Both editions use this dialog for the lower level of the tree. The mode selects the window title
// and the caption of the empty-name warning, while the fields stay the same.
CChuckProp::CChuckProp(desktop::CChuckItem& record, int tcMode, QWidget* parent)
    : QDialog(parent), record_(record), tcMode_(tcMode) {
  setWindowTitle(Text(tcMode ? 2201 : 2200));
  // The window test recognises the module dialog by this object name, so changing it breaks the
  // test that Enter on the tree opens the properties.
  setObjectName(QStringLiteral("1138"));
  auto* form = new QFormLayout(this);
  name_ = new QLineEdit(FromRecord(record.GetName()), this);
  process_ = new QLineEdit(FromRecord(record.GetProcess()), this);
  offset_ = new desktop::CNumberEdit(this);
  offset_->SetValue(record.GetOffset());
  // Set after SetValue so that the field starts with six decimals: an offset of -0.25 shows as
  // "-0.250000".
  offset_->setText(QString::fromStdString(platform::FormatC("%f", record.GetOffset())));
  setpoint_ = new desktop::CNumberEdit(this);
  setpoint_->SetValue(record.GetSetpoint());
  setpoint_->setText(QString::fromStdString(platform::FormatC("%f", record.GetSetpoint())));
  other_ = new QLineEdit(FromRecord(record.GetOtherData()), this);
  form->addRow(QStringLiteral("&Name"), name_);
  form->addRow(QStringLiteral("&Process"), process_);
  form->addRow(QStringLiteral("O&ffset"), offset_);
  form->addRow(QStringLiteral("&Setpoint"), setpoint_);
  form->addRow(QStringLiteral("Other &Data"), other_);
  form->addRow(OkCancel(this, [this] { OnOK(); }));
}

void CChuckProp::OnOK() {
  if (name_->text().isEmpty()) {
    // With tcMode set the caption reads "System Properties Warning", because that edition calls
    // its modules systems; otherwise it reads "Module Properties Warning".
    ui::ShowMessageBox(this, Text(2147), Text(tcMode_ ? 2168 : 2148), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
    name_->setFocus();
    return;
  }
  record_.SetName(ToRecord(name_->text()));
  record_.SetProcess(ToRecord(process_->text()));
  record_.SetSetpoint(setpoint_->Value());
  record_.SetOffset(offset_->Value());
  record_.SetOtherData(ToRecord(other_->text()));
  accept();
}

CTrackEditorDlg::CTrackEditorDlg(RememberedFolder** lastCfgDir, int tcMode)
    : CEditorFrameDlg(editor_frame::kLinevisTraits, lastCfgDir, tcMode, editor_frame::DrawEditorIcon('S', 0xFF3C7A3C),
                      [](int id) { return Text(id); }),
      document_(tcMode) {
  setWindowTitle(Text(2162));
  auto* layout = new QHBoxLayout(this);
  // A QDialog has no place of its own for a menu bar. Giving it to the layout reserves the strip
  // above the widgets.
  layout->setMenuBar(menuBar());
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("4000"));
  tree_->setHeaderHidden(true);
  // Qt's own item editor stays off, because a rename must go through BeginLabelEdit, which
  // remembers the item and blocks Delete meanwhile.
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(tree_, 1);
  auto* right = new QVBoxLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("4001"));
  name_->setReadOnly(true);
  info_ = new QPlainTextEdit(this);
  info_->setObjectName(QStringLiteral("4003"));
  info_->setReadOnly(true);
  right->addWidget(info_, 1);
  right->addWidget(name_);
  layout->addLayout(right, 1);

  QMenu* file = AddMenu(QStringLiteral("&File"));
  // The text after the tab only shows the key beside the command; setShortcut is what makes the
  // key work. The two must be kept in step.
  AddCommand(file, kCmdNew, QStringLiteral("&New\tCtrl+N"), [this] { New(); })->setShortcut(QKeySequence("Ctrl+N"));
  AddCommand(file, kCmdOpen, QStringLiteral("&Open ...\tCtrl+O"), [this] { Open(); })->setShortcut(QKeySequence("Ctrl+O"));
  AddCommand(file, kCmdSave, QStringLiteral("&Save\tCtrl+S"), [this] { Save(); })->setShortcut(QKeySequence("Ctrl+S"));
  AddCommand(file, kCmdSaveAs, QStringLiteral("Save &As ..."), [this] { SaveAs(); });
  file->addSeparator();
  AddCommand(file, kCmdClose, QStringLiteral("&Close Editor"), [this] { CloseEditor(); });
  QMenu* edit = AddMenu(QStringLiteral("&Edit"));
  AddCommand(edit, kCmdDuplicate, QStringLiteral("D&uplicate"), [this] { Duplicate(); });
  AddCommand(edit, kCmdDelete, QStringLiteral("&Delete\tDel"), [this] { Delete(); })->setShortcut(QKeySequence::Delete);
  AddCommand(edit, kCmdRename, QStringLiteral("Re&name"), [this] { BeginLabelEdit(); });
  // With tcMode set this command does not exist and action(kCmdNewSystem) gives null, so code that
  // looks it up must allow for that. New systems of that edition are added as modules by the next
  // command.
  if (!tcMode) AddCommand(edit, kCmdNewSystem, QStringLiteral("New &System"), [this] { NewSystem(); });
  AddCommand(edit, kCmdNewModule, Text(tcMode ? 2198 : 2197), [this] { NewModule(); });
  AddCommand(edit, kCmdProperties, QStringLiteral("&Properties ...\tCtrl+P"), [this] { Properties(); })
      ->setShortcut(QKeySequence("Ctrl+P"));
  // Thermocouple edition: the one top-level item cannot be duplicated, deleted, renamed or opened
  // from the menu.
  connect(edit, &QMenu::aboutToShow, this, [this] {
    const bool top = document_.tcMode() && selected().IsSystem();
    // This enables Delete again for an ordinary item, so the check for an open label edit has to
    // come after it.
    for (int id : {kCmdDuplicate, kCmdDelete, kCmdRename, kCmdProperties}) action(id)->setEnabled(!top);
    // While a label is edited Delete is ignored (the Del key belongs to the edit box).
    if (labelEdit_) action(kCmdDelete)->setEnabled(false);
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
    // The edit belongs to the item it started on: a selection that moves ends it there.
    if (labelEdit_) EndLabelEdit(labelEdit_->text());
    ShowItem();
  });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { Properties(); });
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Mouse events of an item view arrive at its viewport and key events at the view itself, so
  // eventFilter has to watch both.
  tree_->viewport()->installEventFilter(this);
  tree_->installEventFilter(this);
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = tree_->itemAt(at);
    // A request away from any item falls back to the current one, and without a current item no
    // menu opens.
    if (item == nullptr) item = tree_->currentItem();
    if (item == nullptr) return;
    const ItemRef ref{item->data(0, kSystemRole).toInt(), item->data(0, kModuleRole).toInt()};
    std::unique_ptr<QMenu> menu = BuildContextMenu(ref);
    BusyHold hold(*this);
    menu->exec(tree_->viewport()->mapToGlobal(at));
  });

  const SavePrompt prompt{Text(2145), Text(2146), ui::kBoxFlagYesNoCancel | ui::kBoxFlagIconQuestion};
  SetDocumentFiles({kSystemFilter, Text(2194), QStringLiteral(".stm"), prompt,
                    {prompt.text, prompt.caption, ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion}, false,
                    {Text(2156), Text(2162), editor_frame::kReplaceQuestionFlags},
                    {Text(2123), Text(2124), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation}});
  // Runs after the widgets and commands exist, because New ends in Rebuild, which fills the tree
  // and both fields and sets the state of the Save command.
  New();
  AddTool(tree_, tcMode ? 5300 : 5100);
  AddTool(name_, tcMode ? 5302 : 5202);
  AddTool(info_, tcMode ? 5301 : 5201);
  // The size is fixed, but the layout still stretches if a window manager resizes the window
  // anyway; the window test lifts the limits to check that.
  setFixedSize(560, 340);
}

CTrackEditorDlg::~CTrackEditorDlg() = default;

// Without a current item the result is an empty reference, whose system index is negative.
// Commands test for that before they index the document.
ItemRef CTrackEditorDlg::selected() const {
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr) return {};
  return ItemRef{item->data(0, kSystemRole).toInt(), item->data(0, kModuleRole).toInt()};
}

// An index that no longer fits gives null instead of a wrong item: the system is range-checked
// here, and QTreeWidgetItem::child returns null for a module index out of range.
QTreeWidgetItem* CTrackEditorDlg::TreeItem(ItemRef item) const {
  if (item.system < 0 || item.system >= tree_->topLevelItemCount()) return nullptr;
  QTreeWidgetItem* top = tree_->topLevelItem(item.system);
  return item.IsSystem() ? top : top->child(item.module);
}

// Moving the current item raises currentItemChanged, so this call also ends a rename open on
// another item and refreshes the right-hand side.
void CTrackEditorDlg::Select(ItemRef item) {
  if (QTreeWidgetItem* found = TreeItem(item)) tree_->setCurrentItem(found);
}

// The drop target is drawn in the selection's colours; an empty reference clears it.
void CTrackEditorDlg::SetDropTarget(ItemRef target) {
  // Mouse moves over the same item arrive in quick succession; they stop here without touching the
  // item again.
  if (target == dropTarget_) return;
  if (QTreeWidgetItem* old = TreeItem(dropTarget_)) {
    // An empty QVariant removes the colour, so the item goes back to the tree's own palette
    // instead of keeping a fixed brush.
    old->setData(0, Qt::BackgroundRole, QVariant());
    old->setData(0, Qt::ForegroundRole, QVariant());
  }
  dropTarget_ = target;
  if (QTreeWidgetItem* item = TreeItem(target)) {
    item->setBackground(0, tree_->palette().brush(QPalette::Highlight));
    item->setForeground(0, tree_->palette().brush(QPalette::HighlightedText));
  }
}

void CTrackEditorDlg::Rebuild(ItemRef select) {
  // The commands have ended any label edit already; one still open would be ended by the clearing
  // below against the list as it is now, not the one it began in.
  ReleaseLabelEdit();
  // Reset directly and not through SetDropTarget, because the highlighted item is about to be
  // deleted with the rest of the tree.
  dropTarget_ = ItemRef{};
  tree_->clear();
  const auto& systems = document_.systems();
  for (size_t s = 0; s < systems.size(); ++s) {
    auto* top = new QTreeWidgetItem(tree_, QStringList{FromRecord(systems[s].system.GetName())});
    top->setData(0, kSystemRole, int(s));
    top->setData(0, kModuleRole, -1);
    for (size_t m = 0; m < systems[s].modules.size(); ++m) {
      auto* child = new QTreeWidgetItem(top, QStringList{FromRecord(systems[s].modules[m].GetName())});
      child->setData(0, kSystemRole, int(s));
      child->setData(0, kModuleRole, int(m));
    }
  }
  // Clearing loses which systems were open. After a rebuild the first system and the one holding
  // the selection are expanded and the others are closed.
  if (tree_->topLevelItemCount() > 0) tree_->topLevelItem(0)->setExpanded(true);
  // A system index that is not negative must exist in the new list, since the item is used without
  // a null check.
  if (select.system >= 0) tree_->topLevelItem(select.system)->setExpanded(true);
  Select(select);
  // Needed even though a change of selection shows the item too: Select does nothing when it finds
  // no item.
  ShowItem();
  UpdateSave();
}

void CTrackEditorDlg::ShowItem() {
  const ItemRef item = selected();
  // While the tree is being cleared there may be no current item; the fields then keep their text
  // until Rebuild selects one.
  if (item.system < 0) return;
  name_->setText(FromRecord(document_.Name(item)));
  info_->setPlainText(InformationText(document_, item));
}

void CTrackEditorDlg::Caption() {
  // A saved list gives "list.stm - System Editor"; a list without a file gives only "System
  // Editor".
  setWindowTitle((fileName_.isEmpty() ? QString() : fileName_ + QStringLiteral(" - ")) + Text(2162));
}

// Save is enabled exactly while the document is unsaved, so code that changes that flag must call
// this afterwards or go through Rebuild.
void CTrackEditorDlg::UpdateSave() {
  if (QAction* save = action(kCmdSave)) save->setEnabled(document_.unsaved());
}

void CTrackEditorDlg::ShowError(int stringId) {
  ShowMessage(Text(stringId), Text(2124), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
}

void CTrackEditorDlg::New() {
  // Ending the rename first turns typed text into an edit of the document, so the question about
  // saving takes it into account.
  FinishLabelEdit();
  if (!PromptToSave(false)) return;
  // These two labels are written into the file with the list. A new list takes the built-in texts,
  // while Open replaces them with the labels it reads, so that saving keeps a file's own.
  systemLabel_ = LinevisString(5305);
  moduleLabel_ = LinevisString(5306);
  document_.New();
  // Drops the identity of the previous file, as a new list belongs to none yet.
  SetDocumentFile(platform::FileAtName());
  path_.clear();
  fileName_.clear();
  Rebuild(ItemRef{0, -1});
  Caption();
}

void CTrackEditorDlg::Open() {
  FinishLabelEdit();
  if (!PromptToSave(false)) return;
  BusyHold hold(*this);
  const std::optional<QString> chosen = RunFileDialog(false, Text(2191), kSystemFilter);
  if (!chosen) return;
  // The file is read into local variables, and the document, labels and path change only after the
  // four checks below. A failed open therefore leaves the current list and tree as they were.
  desktop::CTrackFile file;
  std::vector<desktop::TrackEntry> systems;
  if (!file.Open(chosen->toStdString(), false)) return ShowError(2123);
  if (!file.IsValidFile()) return ShowError(2122);
  if (file.ReadTrackList(systems) != desktop::kReadOk) return ShowError(2121);
  // An empty list is refused because Rebuild below selects the first system and needs it to exist.
  if (systems.empty()) return ShowError(2120);
  file.Close();
  // The identity of the file that was read is kept for later saves. The window test shows Save
  // asking before it replaces a file another program has changed since.
  SetDocumentFile(file.OpenedFile());
  document_.ReplaceSystems(std::move(systems));
  systemLabel_ = file.GetTrackLabel();
  moduleLabel_ = file.GetChuckLabel();
  path_ = QFileInfo(*chosen).absoluteFilePath();
  fileName_ = QFileInfo(*chosen).fileName();
  Rebuild(ItemRef{0, -1});
  Caption();
}

void CTrackEditorDlg::Save() {
  FinishLabelEdit();
  SaveDocument();
}

void CTrackEditorDlg::SaveAs() {
  FinishLabelEdit();
  SaveDocumentAs();
}

// The bytes go to target, while path is what the editor remembers and shows in its caption. The
// return value tells the caller whether the list is now in that file.
bool CTrackEditorDlg::Write(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) {
  desktop::CTrackFile file;
  if (!file.OpenToReplace(target, std::move(agreed))) {
    ShowError(2123);
    return false;
  }
  file.SetTrackLabel(systemLabel_);
  file.SetChuckLabel(moduleLabel_);
  // The new version replaces the old file only once it is whole; a failure leaves the old one.
  file.WriteHeader();
  // Only a list written in full, reported as 1, goes on to CommitDocument; otherwise the outcome
  // is Failed without a commit.
  const Committed committed =
      file.WriteTrackList(document_.systems()) == 1 ? CommitDocument(file, path) : Committed::Failed;
  if (committed != Committed::Placed) {
    file.Abort();
    // Any result other than Placed aborts the file, but only Failed brings up this error box. In
    // both cases the document stays unsaved.
    if (committed == Committed::Failed) ShowError(2150);
    return false;
  }
  document_.SetUnsaved(false);
  path_ = QFileInfo(path).absoluteFilePath();
  fileName_ = QFileInfo(path).fileName();
  UpdateSave();
  Caption();
  return true;
}

void CTrackEditorDlg::CloseEditor() {
  // An open properties dialog is rejected first, so Properties sees a result other than Accepted
  // and drops what was typed there.
  if (QDialog* properties = openSubDialog()) properties->reject();
  FinishLabelEdit();
  // Yes without a file written keeps the editor open with its edits.
  if (!PromptToSave(true)) return;
  EndEditor();
}

void CTrackEditorDlg::Duplicate() {
  FinishLabelEdit();
  const ItemRef item = selected();
  if (item.system < 0 || (document_.tcMode() && item.IsSystem())) return;
  document_.Duplicate(item);
  // The copy goes in right after its original, so the same reference still points to the original
  // and keeps it selected.
  Rebuild(item);
}

void CTrackEditorDlg::Delete() {
  const ItemRef item = selected();
  // Unlike the other commands this one does not end a rename but gives way to it, since the Del
  // key then edits the label.
  if (item.system < 0 || labelEdit_ || !action(kCmdDelete)->isEnabled()) return;
  // The result is the string number of the reason for refusing, or 0 when the item may be deleted.
  if (const int refusal = document_.DeleteRefusal(item)) {
    ShowMessage(Text(refusal), Text(2124), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
    return;
  }
  if (ShowMessage(FromRecord(document_.DeleteQuestion(item)), Text(2144),
                  ui::kBoxFlagOkCancel | ui::kBoxFlagIconQuestion) != ui::kBoxOk)
    return;
  document_.Delete(item);
  ItemRef next = item;
  if (item.IsSystem()) {
    // The item that moves up into the gap is selected, or the new last one: deleting index 2 of
    // three systems gives min(2, 1) = 1. DeleteRefusal has kept at least one item on the level, so
    // the index does not fall to -1.
    next.system = std::min(item.system, int(document_.systems().size()) - 1);
  } else {
    next.module = std::min(item.module, int(document_.systems()[size_t(item.system)].modules.size()) - 1);
  }
  Rebuild(next);
}

void CTrackEditorDlg::NewSystem() {
  if (document_.tcMode()) return;
  FinishLabelEdit();
  ItemRef at = selected();
  // The document returns where the new system went, and Rebuild selects it. From a selected system
  // that is the next place; from a module it is the end of the list.
  Rebuild(document_.NewSystem(at));
}

void CTrackEditorDlg::NewModule() {
  FinishLabelEdit();
  const ItemRef at = selected();
  if (at.system < 0) return;
  Rebuild(document_.NewModule(at));
}

void CTrackEditorDlg::Properties() {
  FinishLabelEdit();
  const ItemRef item = selected();
  if (item.system < 0) return;
  std::vector<desktop::TrackEntry> before = document_.systems();
  // The dialog edits an element of this copy through a reference, so the vector must not grow,
  // shrink or go away while the dialog runs. The document changes only if the copy ends up
  // different from before, which keeps an unchanged OK from marking the list as unsaved.
  std::vector<desktop::TrackEntry> edited = before;
  std::unique_ptr<QDialog> dialog;
  if (item.IsSystem()) {
    dialog = std::make_unique<CTrackProp>(edited[size_t(item.system)].system, document_.tcMode(), this);
  } else {
    dialog = std::make_unique<CChuckProp>(edited[size_t(item.system)].modules[size_t(item.module)], document_.tcMode(),
                                          this);
  }
  // The editor can be closed while the dialog runs its own event loop, so ended() is checked as
  // well as the result.
  if (RunSubDialog(*dialog) != QDialog::Accepted || ended()) return;
  if (edited == before) return;
  document_.ReplaceSystems(std::move(edited));
  // ReplaceSystems does not by itself mark the list as edited, so the flag is set after it.
  document_.SetUnsaved(true);
  Rebuild(item);
}

void CTrackEditorDlg::BeginLabelEdit() {
  if (labelEdit_) return;
  QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr) return;
  if (document_.tcMode() && !item->parent()) return;  // the one top-level item keeps its name
  // The place is stored as indexes and not as a tree item pointer, so the rename can still find
  // its item after the selection has moved.
  labelItem_ = selected();
  auto* editor = new QLineEdit(item->text(0), tree_);
  editor->setObjectName(QStringLiteral("label_edit"));
  editor->selectAll();
  labelEdit_ = editor;
  tree_->setItemWidget(item, 0, editor);
  // While a label is edited the Delete key belongs to the edit box.
  action(kCmdDelete)->setEnabled(false);
  // Enter and Esc are the edit's own: neither reaches the tree or the window.
  editor->installEventFilter(this);
  editor->setFocus();
}

// Takes the edit box away without using its text. Esc ends here, and EndLabelEdit calls it before
// it applies a name.
void CTrackEditorDlg::ReleaseLabelEdit() {
  if (!labelEdit_) return;
  QLineEdit* editor = labelEdit_;
  // Cleared before the widget is removed, so that events raised by the removal find no open edit
  // and cannot end it twice.
  labelEdit_ = nullptr;
  editor->removeEventFilter(this);
  // The tree deletes the removed widget later, from the event loop. That is why the editor can
  // still be asked for focus below, and why this may run inside the editor's own key event.
  if (QTreeWidgetItem* item = TreeItem(labelItem_)) tree_->removeItemWidget(item, 0);
  action(kCmdDelete)->setEnabled(true);
  if (editor->hasFocus()) tree_->setFocus();
}

void CTrackEditorDlg::FinishLabelEdit() {
  if (labelEdit_) EndLabelEdit(labelEdit_->text());
}

void CTrackEditorDlg::EndLabelEdit(const QString& text) {
  if (!labelEdit_) return;
  const ItemRef ref = labelItem_;
  // The edit is closed before any message box opens, because the box runs an event loop in which a
  // second attempt to end it could arrive.
  ReleaseLabelEdit();
  QTreeWidgetItem* item = TreeItem(ref);
  if (item == nullptr) return;
  if (text.isEmpty()) {
    ShowMessage(Text(2125), Text(2126), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
    item->setText(0, FromRecord(document_.Name(ref)));
    return;
  }
  // The comparison uses the stored form of the name. Typing "New Module" over "New Module" changes
  // nothing and leaves the list saved.
  if (ToRecord(text) == document_.Name(ref)) return;
  std::vector<desktop::TrackEntry> systems = document_.systems();
  if (ref.IsSystem()) {
    systems[size_t(ref.system)].system.SetName(ToRecord(text));
  } else {
    systems[size_t(ref.system)].modules[size_t(ref.module)].SetName(ToRecord(text));
  }
  document_.ReplaceSystems(std::move(systems));
  document_.SetUnsaved(true);
  // Only a name changed: the item's text in place, so that a selection on its way elsewhere stays.
  item->setText(0, FromRecord(document_.Name(ref)));
  ShowItem();
  UpdateSave();
}

std::unique_ptr<QMenu> CTrackEditorDlg::BuildContextMenu(ItemRef item) {
  // The commands below act on the selection, so the item the menu was asked for has to become
  // current first.
  Select(item);
  auto menu = std::make_unique<QMenu>(this);
  auto add = [&](int stringId, int command, std::function<void()> run) {
    QAction* a = menu->addAction(Text(stringId));
    // The number identifies the command independently of its text; the window test triggers
    // Duplicate by looking for 1.
    a->setData(command);
    connect(a, &QAction::triggered, this, std::move(run));
  };
  const bool top = document_.tcMode() && item.IsSystem();
  if (!top) {
    add(2127, 1, [this] { Duplicate(); });
    add(2128, 3, [this] { Delete(); });
    // Goes through the Edit menu's action, so it does nothing while that action is disabled.
    add(2129, 4, [this] { action(kCmdRename)->trigger(); });
    menu->addSeparator();
    if (item.IsSystem()) add(2130, 5, [this] { NewSystem(); });
  }
  add(document_.tcMode() ? 2196 : 2131, 6, [this] { NewModule(); });
  if (!top) add(2132, 2, [this, item] {
      Properties();
      Select(item);
    });
  return menu;
}

ItemRef CTrackEditorDlg::ItemAt(const QPoint& at) const {
  QTreeWidgetItem* item = tree_->itemAt(at);
  if (item == nullptr) return {};
  return ItemRef{item->data(0, kSystemRole).toInt(), item->data(0, kModuleRole).toInt()};
}

std::unique_ptr<QMenu> CTrackEditorDlg::BuildDropMenu(ItemRef target) {
  auto menu = std::make_unique<QMenu>(this);
  const ItemRef dragged = selected();
  auto add = [&](int stringId, int command) {
    QAction* a = menu->addAction(Text(stringId));
    a->setData(command);
    connect(a, &QAction::triggered, this, [this, target, command] { DropMenuCommand(target, command); });
  };
  // A dragged system gets the above and below moves whatever the target is, and a module gets them
  // only over another module. A module over a system gets the single Move, which puts it last
  // there.
  if (dragged.IsSystem() || (dragged.IsModule() && target.IsModule())) {
    add(2151, 7);
    add(2152, 8);
  } else if (dragged.IsModule() && target.IsSystem()) {
    add(2154, 10);
  }
  menu->addSeparator();
  // Cancel runs through DropMenuCommand like the moves; for 9 the document changes nothing and the
  // tree is simply rebuilt.
  add(2153, 9);
  return menu;
}

bool CTrackEditorDlg::eventFilter(QObject* watched, QEvent* e) {
  // In the label edit, Esc ends it and keeps the old name (it never reaches the window's Close), and
  // Enter ends it with the typed text (it never reaches the tree, where it opens Properties).
  if (watched == labelEdit_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Escape) {
      ReleaseLabelEdit();
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      EndLabelEdit(labelEdit_->text());
      return true;
    }
  }
  if (watched == tree_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Enter opens Properties only when no edit box sits on the current item.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && tree_->itemWidget(tree_->currentItem(), 0) == nullptr) {
      Properties();
      return true;
    }
  }
  const QEvent::Type type = e->type();
  if (watched == tree_->viewport() &&
      (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease)) {
    auto* mouse = static_cast<QMouseEvent*>(e);  // only the mouse events are one
    switch (type) {
      case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
          if (ItemAt(mouse->position().toPoint()).system >= 0) {
            // The press selects the item, so from here on the selection stands for what is being
            // dragged. If the item was already current, nothing changes and a rename open on it
            // stays open.
            Select(ItemAt(mouse->position().toPoint()));
            dragButton_ = mouse->button();
            dragStart_ = mouse->position().toPoint();
            dragging_ = false;
            // A right press is consumed here, while a left press goes on to the base filter after
            // the same preparation.
            return mouse->button() == Qt::RightButton;
          }
        }
        break;
      case QEvent::MouseMove:
        // The distance is the sum of both directions: from (10, 10) to (16, 14) it is 6 + 4 = 10,
        // enough for a start distance of 10. Once set, dragging_ stays set until the button is
        // released, even if the mouse returns.
        if (dragButton_ != Qt::NoButton &&
            (mouse->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance())
          dragging_ = true;
        if (dragging_) {
          // Over an item it may be dropped on, that item is highlighted; elsewhere nothing changes.
          const ItemRef dragged = selected();
          const ItemRef over = ItemAt(mouse->position().toPoint());
          if (over.system >= 0 && (dragged.IsModule() || (dragged.IsSystem() && over.IsSystem() && !document_.tcMode())))
            SetDropTarget(over);
          return true;
        }
        break;
      case QEvent::MouseButtonRelease:
        if (mouse->button() == dragButton_) {
          // The drag state is copied and reset before anything is dropped, since the message box
          // or menu that may follow runs an event loop that can deliver new mouse events.
          const bool wasDragging = dragging_;
          const Qt::MouseButton button = dragButton_;
          dragButton_ = Qt::NoButton;
          dragging_ = false;
          SetDropTarget(ItemRef{});
          const ItemRef target = ItemAt(mouse->position().toPoint());
          // A press without enough movement, a release outside the items and a drop on the dragged
          // item itself do not count as drops.
          if (wasDragging && target.system >= 0 && !(target == selected())) {
            if (button == Qt::LeftButton) {
              DropOn(target);
            } else {
              std::unique_ptr<QMenu> menu = BuildDropMenu(target);
              BusyHold hold(*this);
              menu->exec(tree_->viewport()->mapToGlobal(mouse->position().toPoint()));
            }
            return true;
          }
          if (button == Qt::RightButton) {
            // A right click that was no drop asks for the context menu through the same signal Qt
            // uses, so one handler serves both.
            emit tree_->customContextMenuRequested(mouse->position().toPoint());
            return true;
          }
        }
        break;
      default: break;
    }
  }
  return CEditorFrameDlg::eventFilter(watched, e);
}

void CTrackEditorDlg::DropOn(ItemRef target) {
  // Must come before Drop: once the list is rearranged, the rename's indexes could name another
  // item.
  FinishLabelEdit();
  int message = 0;
  // Drop returns where the dragged item is afterwards and Rebuild selects it there. The message
  // stays 0 unless the move is refused, as for the only module of a system.
  const ItemRef moved = document_.Drop(selected(), target, false, &message);
  if (message) ShowMessage(Text(message), Text(2126), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
  Rebuild(moved);
}

void CTrackEditorDlg::DropMenuCommand(ItemRef target, int command) {
  FinishLabelEdit();
  int message = 0;
  const ItemRef moved = document_.DropMenuCommand(selected(), target, command, &message);
  if (message) ShowMessage(Text(message), Text(2126), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
  Rebuild(moved);
}

}  // namespace linevis
