// The system-list editor's window: the document shown as a tree (systems at the top level, their
// modules under them), the name and information fields, the properties dialogs and the ".stm"
// files. The frame (menus Window and Help, busy state, file dialogs, the shared folder) is the
// editors' common one. GUI thread only.
#pragma once
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <utility>

#include "editors/editor_frame.h"
#include "linevis/track_document.h"

namespace desktop {
class CNumberEdit;
}
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace linevis {

// Command ids of menu 3136.
inline constexpr int kCmdNew = 32772;
inline constexpr int kCmdOpen = 32773;
inline constexpr int kCmdSave = 32774;
inline constexpr int kCmdSaveAs = 32775;
inline constexpr int kCmdClose = 32777;
inline constexpr int kCmdDuplicate = 32780;
inline constexpr int kCmdRename = 32781;
inline constexpr int kCmdProperties = 32782;
inline constexpr int kCmdDelete = 32783;
inline constexpr int kCmdNewModule = 32784;
inline constexpr int kCmdNewSystem = 32785;

inline QString Text(int id) { return QString::fromUtf8(LinevisString(id)); }
// The name Save As writes to: ".stm" is appended unless the name ends in it, in any case.
QString WithSystemExtension(const QString& path);
// The information text of an item ("%f" in the C locale).
QString InformationText(const TrackDocument& document, ItemRef item);

// System Properties (1137) and Module Properties (1138) over one record; OK refuses an empty name.
class CTrackProp : public QDialog {
 public:
  CTrackProp(desktop::CTrackItem& record, int tcMode, QWidget* parent);
  void OnOK();
  QLineEdit* nameEdit() const { return name_; }

 private:
  desktop::CTrackItem& record_;
  QLineEdit *name_, *model_, *maker_, *other_;
};

class CChuckProp : public QDialog {
 public:
  CChuckProp(desktop::CChuckItem& record, int tcMode, QWidget* parent);
  void OnOK();
  QLineEdit* nameEdit() const { return name_; }
  desktop::CNumberEdit* setpointEdit() const { return setpoint_; }
  desktop::CNumberEdit* offsetEdit() const { return offset_; }

 private:
  desktop::CChuckItem& record_;
  const int tcMode_;
  QLineEdit *name_, *process_, *other_;
  desktop::CNumberEdit *offset_, *setpoint_;
};

class CTrackEditorDlg : public CEditorFrameDlg {
 public:
  CTrackEditorDlg(RememberedFolder** lastCfgDir, int tcMode);
  ~CTrackEditorDlg() override;

  const TrackDocument& document() const { return document_; }
  const QString& path() const { return path_; }
  ItemRef selected() const;
  void Select(ItemRef item);

  void New();
  void Open();
  void Save();
  void SaveAs();
  // Writes the list named `path` into `target` (the name its links lead to), replacing only `agreed`
  // there (what the user agreed to replace; none: no file); true when the file is in place (a
  // failure has been shown and changes nothing, and a No to the question about another program's
  // file changes nothing either).
  bool Write(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed);
  void CloseEditor() override;
  void Duplicate();
  void Delete();
  void NewSystem();
  void NewModule();
  void Properties();
  // Rename: an edit box over the selected item's label (not for the top-level item of the
  // thermocouple edition). Enter ends it with the typed text, Esc without; moving the selection ends
  // it too, with the text going to the item it started on.
  void BeginLabelEdit();
  // The end of a label edit with `text`; an empty text is refused with 2125.
  void EndLabelEdit(const QString& text);
  // A command that asks about, changes, replaces, writes or closes the list first ends an open label
  // edit with the text typed so far, on the item it began on (as the edit losing the focus to the
  // command would): the edit belongs to that item of this list and never reaches a list rebuilt or
  // read after it.
  void FinishLabelEdit();
  bool editingLabel() const { return labelEdit_ != nullptr; }
  // The drop of the selected item on `target` (left button) and the drop menu's commands.
  void DropOn(ItemRef target);
  void DropMenuCommand(ItemRef target, int command);
  // The context menu of `item` (commands 1 Duplicate, 2 Properties, 3 Delete, 4 Rename, 5 New
  // System, 6 New Module as each action's data()); the item becomes the selected one.
  std::unique_ptr<QMenu> BuildContextMenu(ItemRef item);

  // The drop menu for dragging the selected item onto `target`: 7 Move Above and 8 Move Below, or
  // 10 Move (a module onto a system), then 9 Cancel, each command as its action's data().
  std::unique_ptr<QMenu> BuildDropMenu(ItemRef target);

  // The item highlighted as the drop target while dragging (none outside a drag).
  ItemRef dropTarget() const { return dropTarget_; }

  QTreeWidget* tree() const { return tree_; }
  QLineEdit* nameField() const { return name_; }
  QPlainTextEdit* information() const { return info_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool DocumentChanged() const override { return document_.unsaved(); }
  QString DocumentPath() const override { return path_; }
  bool WriteDocument(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) override {
    return Write(path, target, std::move(agreed));
  }

 private:
  ItemRef ItemAt(const QPoint& at) const;
  QTreeWidgetItem* TreeItem(ItemRef item) const;
  void SetDropTarget(ItemRef target);
  void Rebuild(ItemRef select);
  void ShowItem();
  void Caption();
  void UpdateSave();
  void ShowError(int stringId);
  // Removes the label's edit box; the edit is over.
  void ReleaseLabelEdit();

  TrackDocument document_;
  std::string systemLabel_, moduleLabel_;
  QString path_, fileName_;
  QTreeWidget* tree_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPlainTextEdit* info_ = nullptr;
  // Dragging: the button that started it, where, and whether the pointer has moved far enough.
  Qt::MouseButton dragButton_ = Qt::NoButton;
  QPoint dragStart_;
  bool dragging_ = false;
  ItemRef dropTarget_;
  // The label edit: its box and the item it started on.
  QPointer<QLineEdit> labelEdit_;
  ItemRef labelItem_;
};

}  // namespace linevis
