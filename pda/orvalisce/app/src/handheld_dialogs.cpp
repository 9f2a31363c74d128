// The dialogs that take the card rather than the window, as the window runs them: the datalog
// viewer of the main menu, Sensor Config Options, and the file chooser that the executive asks for.
#include <QSize>

#include "app/datalog_viewer.h"
#include "app/file_lists.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/sensor_config_options_dialog.h"
#include "app/ui_helpers.h"

uint32_t COrvalisCeApp::RunDatalogViewer(uint32_t blackBackground) {
  CloseMenu();
  const QSize screen = HandheldScreenSize();
  CDatalogViewer viewer(mainWnd, screen.width(), screen.height(), storageCard);
  viewer.SetBlackBackground(blackBackground);
  viewer.Run();
  return viewer.GetBlackBackground();
}

int COrvalisCeApp::RunSensorConfigOptionsDialog() {
  CSensorConfigOptionsDlg dialog(mainWnd, storageCard);
  return dialog.DoModal();
}

int64_t COrvalisCeApp::RunSelectFileDialog(const engine::FileSelectorRequest& request, std::u16string& path) {
  // The executive takes a file of its own root's folders only.
  CSelectFileDlg dialog(mainWnd, storageCard, int(request.category), request.storageRoot,
                        QString::fromStdU16String(request.title));
  const bool chosen = dialog.DoModal() == QDialog::Accepted;
  if (request.fullScreen) request.fullScreen();
  path = chosen ? dialog.GetSelectedPath() : std::u16string();
  // The engine's answer: 0 with the path, -1 when none was chosen.
  return chosen ? 0 : -1;
}
