// The datalog viewer that the main menu runs.
#include <QSize>

#include "app/datalog_viewer.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/ui_helpers.h"

uint32_t COrvalisCeApp::RunDatalogViewer(uint32_t blackBackground) {
  CloseMenu();
  const QSize screen = HandheldScreenSize();
  CDatalogViewer viewer(mainWnd, screen.width(), screen.height(), *this);
  viewer.SetBlackBackground(blackBackground);
  viewer.Run();
  return viewer.GetBlackBackground();
}
