// The download dialogs as they show: the file dialog a download opens starts in the folder the
// utility remembers from its settings, not in the home folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "environment_guard.h"
#include "interfac/interface_dlg.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace download_folder_test {

namespace fs = std::filesystem;

TEST(DownloadFolder, EachDownloadDialogStartsInTheRememberedConfigurationFolder) {
  EnsureQtApp();
  TestDesktop desktop;
  const fs::path device = desktop.base() / "device";
  fs::create_directories(device / "Orvalis");
  const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", device.string());
  const fs::path configs = desktop.base() / "configs";
  fs::create_directories(configs);
  desktop.WriteIni("[Settings]\ncommport=0\nLastCfgDir=" + configs.string() + "/\n");

  const struct {
    const char* item;
  } downloads[] = {{"&Wafer Config"}, {"&Ohm File"}, {"&Calibration File"},
                   {"&User List"},    {"&System List"}, {"&Test Definition"}};
  std::vector<std::string> opened;
  WithUtility(nullptr, [&](CInterfaceDlg& utility) {
    for (const auto& d : downloads) {
      // The dialog runs its own loop: it is read and closed from a timer, by the Escape key.
      QString folder;
      QTimer watcher;
      QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || QApplication::activeWindow() != dialog) return;
        watcher.stop();
        folder = dialog->directory().absolutePath();
        Key(dialog, Qt::Key_Escape);
      });
      watcher.start(20);
      MenuByMouse(&utility, "&Download", d.item);
      ASSERT_TRUE(WaitUntil([&] { return !folder.isEmpty() && QApplication::activeModalWidget() == nullptr; }, 20000))
          << d.item << ": no file dialog showed";
      opened.push_back(folder.toStdString());
    }
  });
  ASSERT_EQ(opened.size(), std::size(downloads));
  for (size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(opened[i], configs.string()) << downloads[i].item;
}

}  // namespace download_folder_test
