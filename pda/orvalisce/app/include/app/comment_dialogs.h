// The two small dialogs that edit what a datalog stores behind its data: the comment dialog (the
// default comment the program writes into new datalogs and the rule for when to ask for it, or the
// stored comment of one existing datalog) and the rename dialog (a new name for the datalog the
// viewer has open). The rewriting itself is the datalog reader's.
#pragma once
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "app/handheld_dialog.h"

class COrvalisCeApp;
class CWceDatalogFile;
class ListedFolder;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QShowEvent;

// The stored file name and comment of a datalog: read from `open` when given (its header read),
// else from the file at the handheld path `path`, which is opened for reading, its header
// validated, and closed again. False (both texts empty) when the file does not open or validate or
// the texts do not read. Either out pointer may be null.
bool ReadStoredNameAndComment(CWceDatalogFile* open, const std::u16string& path, std::u16string* name,
                              std::u16string* comment);

// What the two dialogs share: a title, one text edit typed on the input panel, OK and Cancel below
// it and an empty status bar at the panel's edge. On every activation the keyboard is offered and
// the edit focused with the caret at its end; the input panel is hidden when the dialog ends. One
// dialog of each kind is open at a time.
template <typename Dialog, typename Edit>
class DatalogTextDialog : public HandheldDialog {
 public:
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;

  // QDialog::Accepted on OK; QDialog::Rejected on Cancel, Escape, the window's close and an end
  // from outside.
  int DoModal();

  // The open dialog of this kind, or null.
  static Dialog* Current() { return static_cast<Dialog*>(current_); }

  Edit* edit() const { return edit_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  // Cancel, Escape and the window's close: nothing is written.
  void reject() override;

 protected:
  DatalogTextDialog(QWidget* parent, int widthDlu, int heightDlu, const QString& title);
  ~DatalogTextDialog() override;
  // The left and right margin of the controls.
  static int Margin() { return DialogRect(5, 0, 0, 0).x(); }
  // The edit across the dialog below its title, `heightDlu` high.
  Edit* PlaceEdit(Edit* edit, int id, const char* name, int heightDlu);
  // OK and Cancel on a row at `top`, then the status bar.
  void PlaceButtons(int top);
  // The input panel hidden and the dialog ended with `result`.
  void Finish(int result);
  void showEvent(QShowEvent* e) override;

 private:
  static inline DatalogTextDialog* current_ = nullptr;
  Edit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

class CCommentDlg : public DatalogTextDialog<CCommentDlg, QPlainTextEdit> {
 public:
  static constexpr int kIdDialog = 123;
  static constexpr int kIdEdit = 1048;
  static constexpr int kIdMethod = 1049;
  static constexpr int kWidthDlu = 156;
  static constexpr int kHeightDlu = 120;

  // Settings mode: the application's default comment and comment method. With
  // `promptBeforeLogging` the dialog is the question asked before a datalog is opened.
  CCommentDlg(COrvalisCeApp* app, QWidget* parent, int promptBeforeLogging);
  // File mode on the datalog at a handheld path (the dialog opens it when it reads and rewrites it).
  // The datalog's folder is held from here on: the comment is written only while that folder, on
  // the card it was on, is still there.
  CCommentDlg(const std::u16string& path, QWidget* parent);
  // File mode on a datalog the caller has open with its header read, from the folder `openedFrom`
  // (held since it was opened; none: not checked); the dialog neither closes nor deletes it.
  CCommentDlg(CWceDatalogFile* open, QWidget* parent, std::shared_ptr<const ListedFolder> openedFrom = nullptr);

  bool settingsMode() const { return app_ != nullptr; }
  QComboBox* methodCombo() const { return method_; }

  // OK: the settings stored, or the datalog's comment rewritten. A rewrite that fails is reported
  // with its error text and the dialog stays open with the typed comment. A datalog whose card has
  // gone meanwhile (or was replaced by another under the same name) is said to be no longer
  // available (string 274), and the dialog ends as cancelled with nothing written.
  void accept() override;

 private:
  CCommentDlg(QWidget* parent, const QString& title);

  COrvalisCeApp* app_ = nullptr;
  CWceDatalogFile* open_ = nullptr;
  std::u16string path_;
  std::shared_ptr<const ListedFolder> folder_;
  QComboBox* method_ = nullptr;
};

class CRenameFileDlg : public DatalogTextDialog<CRenameFileDlg, QLineEdit> {
 public:
  static constexpr int kIdDialog = 178;
  static constexpr int kIdEdit = 1052;
  static constexpr int kWidthDlu = 140;
  static constexpr int kHeightDlu = 70;

  // On a datalog the caller has open (header read): the edit starts with its stored file name.
  CRenameFileDlg(CWceDatalogFile* open, QWidget* parent);

  // After OK (DoModal's QDialog::Accepted), the new name. The dialog renames nothing itself.
  const std::u16string& GetNewName() const { return newName_; }

  void accept() override;

 private:
  std::u16string newName_;
};

// The rename dialog on an open datalog: true with the new name on OK, false on Cancel.
bool RunRenameFileDialog(QWidget* parent, CWceDatalogFile* open, std::u16string& newName);
