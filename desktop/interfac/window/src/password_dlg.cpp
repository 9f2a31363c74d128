/*
 * Builds the two password dialogs and the functions that run them. CPasswordDlg takes one password
 * and closes after one check, right or wrong; CChangePasswordDlg stays open until a change is
 * taken or the user cancels. The rules for passwords live in access_password: the dialogs pass it
 * UTF-8 text and turn its answer into a message box and a dialog result.
 */
#include "interfac/password_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "interfac/access_password.h"
#include "dialog_buttons.h"
#include "interfac/strings.h"
#include "interfac_text.h"
#include "ui/dialog_service.h"

namespace {

std::string Utf8(const QLineEdit* edit) { return edit->text().toStdString(); }

QLineEdit* PasswordEdit(QWidget* parent, int control) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QStringLiteral("control_%1").arg(control));
  edit->setEchoMode(QLineEdit::Password);
  // setMaxLength counts UTF-16 units, not bytes, so the handler below is still needed: "é" is one
  // unit here but two bytes in UTF-8.
  edit->setMaxLength(int(access_password::kMaxPasswordBytes));
  // The limit is in bytes: characters beyond one byte are cut too.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    const std::string bytes = text.toStdString();
    const std::string limited = access_password::LimitPassword(bytes);
    // setText emits textChanged again, so the handler re-enters itself; comparing sizes first is
    // what ends this, as text already within the limit is not written back.
    if (limited.size() != bytes.size()) edit->setText(QString::fromStdString(limited));
  });
  return edit;
}

}  // namespace

CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent), password_(PasswordEdit(this, 1000)) {
  setObjectName(QStringLiteral("dialog_130"));
  setWindowTitle(QStringLiteral("Enter Password"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(password_);
  layout->addWidget(OkCancelButtons(this));
}

void CPasswordDlg::OnOK() {
  if (access_password::CheckPassword(Utf8(password_))) {
    QDialog::accept();
    return;
  }
  ui::ShowMessageBox(this, Text(207), Text(208), ui::kBoxFlagOk | ui::kBoxFlagIconError);
  // A wrong password ends the dialog as a cancel does, so another try means opening it again.
  reject();
}

CChangePasswordDlg::CChangePasswordDlg(QWidget* parent)
    : QDialog(parent), original_(PasswordEdit(this, 1004)), new_(PasswordEdit(this, 1001)), confirm_(PasswordEdit(this, 1002)) {
  setObjectName(QStringLiteral("dialog_131"));
  setWindowTitle(QStringLiteral("Change Password:"));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Original Password"), original_);
  form->addRow(QStringLiteral("&New Password"), new_);
  form->addRow(QStringLiteral("&Confirm New Password"), confirm_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancelButtons(this));
}

void CChangePasswordDlg::OnOK() {
  const int refusal = access_password::ChangePassword(Utf8(original_), Utf8(new_), Utf8(confirm_));
  // Zero means the password was changed; any other value doubles as the number of the string that
  // tells why not. The dialog stays open with the entries kept.
  if (refusal != 0) {
    ui::ShowMessageBox(this, Text(refusal), Text(208), ui::kBoxFlagOk | ui::kBoxFlagIconError);
    (refusal == 209 ? original_ : new_)->setFocus();
    return;
  }
  new_->setFocus();
  ui::ShowMessageBox(this, Text(211), Text(16), ui::kBoxFlagOk | ui::kBoxFlagIconInformation);
  QDialog::accept();
}

// Leaving the locked state takes the password; entering it takes only a Yes. Any other outcome
// counts as a refusal.
bool ApproveAccessLockChange(QWidget* parent, bool locked) {
  if (locked) {
    CPasswordDlg dialog(parent);
    return ui::RunModalDialog(dialog, QDialog::Rejected) == QDialog::Accepted;
  }
  return ui::ShowMessageBox(parent, Text(203), Text(204), ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion) == ui::kBoxYes;
}

void RunChangePassword(QWidget* parent) {
  CChangePasswordDlg dialog(parent);
  // The result can be dropped because OnOK has already made the change and reported it.
  ui::RunModalDialog(dialog, QDialog::Rejected);
}
