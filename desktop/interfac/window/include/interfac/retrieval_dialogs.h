// The datalog retrieval's dialogs: the choice of logs (133), the folder chooser (135) with its
// New Dir prompt (304), and the transfer-error dialog (134) that a transfer thread shows through
// the window. Their rules are small functions a test drives without clicking.
#pragma once
#include <QDialog>
#include <memory>
#include <string>

#include "interfac/file_list.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Dialog 133 "Select Files to Retrieve". The connection must be open while it runs.
class CPdaLogSelectDlg : public QDialog {
 public:
  explicit CPdaLogSelectDlg(QWidget* parent = nullptr);
  ~CPdaLogSelectDlg() override;
  // What Run answers when the device has no log.
  static constexpr int kNothingToRetrieve = -2;
  // Lists the logs and runs the dialog: Accepted or Rejected; with no log, "No data files to
  // retrieve." and kNothingToRetrieve.
  int Run();
  // On opening: false (after the message) when the device has no log.
  bool OnInitDialog();
  void OnSelectAll();

  QListWidget* list() const { return list_; }
  QCheckBox* deleteBox() const { return delete_; }
  bool deleteFlag() const { return selection_.deleteFlag(); }
  CFileList& chosen() { return selection_.chosen(); }

 public:
  // OK takes the selection; both save the delete flag.
  void accept() override;
  void reject() override;

 private:
  class ListBox;
  QListWidget* list_;
  QCheckBox* delete_;
  std::unique_ptr<ListBox> box_;
  PdaLogSelection selection_;
};

// Dialog 304: a one-line answer; the prompt is the title.
class CTextResponse : public QDialog {
 public:
  CTextResponse(const QString& prompt, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  const QString& response() const { return response_; }

 public:
  void accept() override;

 private:
  QLineEdit* edit_;
  QString response_;
};

// Dialog 135 "Select a Directory": shows only folders. The list holds ".." and the current
// folder's sub-folders; a double click enters one. OK gives the current folder, or the selected
// sub-folder in it, ending in a separator; the dialog shows that folder, as it changes, above its
// buttons, so that a highlighted sub-folder is never chosen unseen. It starts in `start`, or, when
// that folder is gone, in the nearest folder above it that is there. A folder renamed or removed
// since the list was made (the one OK would give, or one double-clicked) is said and the list made
// again; the dialog stays for the user's next choice.
class CDirectorySelectDlg : public QDialog {
 public:
  CDirectorySelectDlg(const std::string& start, QWidget* parent = nullptr);
  const std::string& currentDirectory() const { return current_; }
  void EnterFolder(const QString& name);
  // New Dir with the name the prompt gave: created inside the current folder, appended to the
  // list and selected; an existing path changes nothing; a failure tells so.
  void MakeDirectory(const QString& name);
  // The folder OK returns.
  std::string ResultFolder() const;
  QListWidget* folders() const { return folders_; }
  QPushButton* newDirButton() const { return newDir_; }
  // "Files go to:" and the folder OK gives.
  QLabel* destination() const { return destination_; }

 public:
  // Closes with OK only while the folder it gives is there.
  void accept() override;

 private:
  void Fill();
  // "The folder ... is no longer there", then the list made again.
  void SayGone(const std::string& folder);
  void OnNewDir();
  void ShowDestination();
  std::string current_;
  QLabel* path_;
  QLabel* destination_;
  QListWidget* folders_;
  QPushButton* newDir_;
};

// Dialog 134 "File Transfer Error": Skip File ends with 1, Retry (and Esc, and the close box) with
// 2, Cancel All with 4; `mask` chooses the buttons shown (1 Skip, 2 Retry, 4 Cancel All).
class CFileXferErrorDlg : public QDialog {
 public:
  CFileXferErrorDlg(const QString& text, int mask, QWidget* parent = nullptr);
  QPushButton* button(int result) const;

 public:
  void reject() override { done(2); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QPushButton* skip_;
  QPushButton* retry_;
  QPushButton* cancelAll_;
};
