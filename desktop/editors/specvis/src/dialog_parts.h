// Pieces the test editor's dialogs share.
#pragma once

class QDialog;
class QDialogButtonBox;
class QTreeWidget;
class QWidget;

namespace specvis {

// OK (the default button) and Cancel, wired to the dialog's accept and reject.
QDialogButtonBox* OkCancel(QDialog* dialog);
// A list of rows with columns, several rows selectable; the dialogs size the columns themselves.
QTreeWidget* ReportList(QWidget* parent);

}  // namespace specvis
