// The access password's dialogs: Enter Password (unlocking) and Change Password. Their edits hide
// what is typed and take at most access_password::kMaxPasswordBytes bytes.
#pragma once
#include <QDialog>

class QLineEdit;

// Dialog 130 "Enter Password".
class CPasswordDlg : public QDialog {
 public:
  explicit CPasswordDlg(QWidget* parent = nullptr);
  QLineEdit* passwordEdit() const { return password_; }
  // Ends with OK when the password is right; else "Invalid password!" and the dialog ends cancelled.
  void OnOK();

 protected:
  void accept() override { OnOK(); }

 private:
  QLineEdit* password_;
};

// Dialog 131 "Change Password:".
class CChangePasswordDlg : public QDialog {
 public:
  explicit CChangePasswordDlg(QWidget* parent = nullptr);
  QLineEdit* originalEdit() const { return original_; }
  QLineEdit* newEdit() const { return new_; }
  QLineEdit* confirmEdit() const { return confirm_; }
  // Stores the new password and ends with OK, or says why not and stays open.
  void OnOK();

 protected:
  void accept() override { OnOK(); }

 private:
  QLineEdit* original_;
  QLineEdit* new_;
  QLineEdit* confirm_;
};

// Whether the lock may change: unlocking asks for the password, locking for a confirmation.
// Closing the editors at Lock is the editors' part and comes after this.
bool ApproveAccessLockChange(QWidget* parent, bool locked);
// Security > Change Password: the dialog, modally.
void RunChangePassword(QWidget* parent);
