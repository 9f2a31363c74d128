// The datalog viewer on arbitrary files: opened as File > Open opens them, then every page drawn at
// the first and the last row, the chart at Best Fit and at the largest zoom. A file the viewer
// refuses must leave it without a file; one it takes must draw without reading past its buffers.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/datalog_viewer.h"
#include "app/storage_root.h"
#include "app/ui_helpers.h"
#include "ui/dialog_service.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path r = base / ("orvalis-viewer-fuzz-" + std::to_string(getpid()));
    fs::create_directories(r);
    setenv("ORVALIS_DEVICE_ROOT", r.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return r;
  }();
  return root;
}

// Boxes (the refusal's text) are answered at once.
struct Quiet : ui::DialogAnswerer {
  int AnswerBox(const ui::MessageBoxRequest&) override { return 1; }
  std::optional<QString> AnswerFileDialog(const ui::FileDialogRequest&) override { return std::nullopt; }
};

CDatalogViewer& Viewer() {
  static CDatalogViewer* viewer = [] {
    Root();
    InstallFontSubstitutions();
    static int argc = 1;
    static char name[] = "datalog_viewer_fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    static Quiet quiet;
    ui::InstallDialogAnswerer(&quiet);
    // The file lies under the device root itself.
    static StorageCard card;
    card.Choose(u"\\");
    auto* v = new CDatalogViewer(nullptr, 240, 320, card);
    v->limitPopup = [](CDatalogViewer::LimitRequest&) { return false; };
    v->show();
    return v;
  }();
  return *viewer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDatalogViewer& v = Viewer();
  {
    std::ofstream out(Root() / "fuzz.log", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const bool opened = v.OpenPath(u"\\fuzz.log");
  if (!opened && v.hasFile()) abort();
  for (int page = 0; page < viewer::kPageCount; ++page) {
    v.SelectPage(page);
    v.pageWidget()->repaint();
    if (opened && v.rowCount() > 0) {
      if (QScrollBar* bar = v.scrollBar(page == viewer::kMapPage ? 1066 : page == viewer::kChartPage ? 1068 : 1061))
        bar->setValue(bar->maximum());
      v.pageWidget()->repaint();
    }
  }
  v.SelectPage(viewer::kChartPage);
  v.OnCommand(viewer::kCmdZoomFirst);
  v.pageWidget()->repaint();
  v.SelectPage(viewer::kTablePage);
  return 0;
}
