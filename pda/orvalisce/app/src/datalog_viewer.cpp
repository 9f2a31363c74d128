/*
 * Shows a recorded data log in a dialog with a command bar on top, tabs at the bottom and one page
 * between them. Opening a file checks its header, sizes the buffers from it and resets the
 * position; menus, taps and scroll bars then change shared state such as the current row, zoom,
 * limits, precision and background, and ask for a repaint. Painting reads the rows it needs from
 * the open file through one row buffer and draws the page off screen before copying it to the
 * window. A page's widgets exist just while that page is selected, so the pointers to them are
 * reset at each change of page. The rules in the viewer namespace hold the arithmetic for zoom,
 * scale, scrolling and text that the dialog builds on.
 */
#include "app/datalog_viewer.h"

#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/comment_dialogs.h"
#include "app/file_lists.h"
#include "app/map_view.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/y_limit_dialog.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "korafile/config_exports.h"
#include "korafile/wafer_config.h"
#include "platform/device_path.h"
#include "platform/device_root.h"
#include "ui/fonts.h"
#include "ui/dialog_service.h"

// ---- Rules ---------------------------------------------------------------------------------------

namespace viewer {

namespace {

// Pixels per row for each preset. The two tables run in parallel: entry i belongs to command
// kCmdZoomFirst + i, in BuildMenus for the text and in PresetZoomFactor for the value, so a new
// preset must be put at the same place in both.
constexpr double kPresetFactors[] = {10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01};
constexpr uint32_t kPresetStrings[] = {332, 333, 334, 335, 40013, 40014, 40015, 40016, 40017, 40018};

// The format must consume exactly one double. A result longer than the buffer is cut at 63
// characters, which a very large custom zoom factor could reach.
QString Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return QString::fromLatin1(text);
}

}  // namespace

// OpenPath refuses a file that fails this test, and the rest of the viewer relies on it: sensor i
// is read from column i, or i + 1 with a reference column, without a further bounds check. The
// caps are tested before the sum, and the last two tests tie the counts to the vectors really
// held.
bool HeaderCountsFit(const COV3DataLogHeader& header) {
  const uint32_t reference = header.referenceColumn ? 1 : 0;
  return header.nSensors <= kMaxSensors && header.columnCount <= kMaxColumns &&
         header.nSensors + reference <= header.columnCount && header.columns.size() == header.columnCount &&
         header.sensors.size() == header.nSensors;
}

// A reference column, where the log has one, comes first and shifts the sensors by one: sensor 0
// is then in column 1, otherwise in column 0.
uint32_t SensorColumn(const COV3DataLogHeader& header, uint32_t sensor) {
  return sensor + (header.referenceColumn ? 1u : 0u);
}

// The inverse of SensorColumn, with -1 for a column that holds no sensor. The test against first
// must precede the subtraction, since the unsigned difference would wrap for the reference column.
int ColumnSensor(const COV3DataLogHeader& header, uint32_t column) {
  const uint32_t first = SensorColumn(header, 0);
  if (column < first || column - first >= header.nSensors) return -1;
  return int(column - first);
}

// A sensor keeps its channel colour in the list and the table as in the chart; other columns take
// the plain text colour.
QColor ColumnColour(const COV3DataLogHeader& header, uint32_t column, bool blackBackground) {
  const int sensor = ColumnSensor(header, column);
  return sensor >= 0 ? ChannelColour(sensor, blackBackground) : PlainTextColour(blackBackground);
}

// Returns 0 for a command outside the preset range, which SetZoom takes as a refusal and leaves
// the zoom as it was.
double PresetZoomFactor(int command) {
  if (command < kCmdZoomFirst || command > kCmdZoomLast) return 0.0;
  return kPresetFactors[command - kCmdZoomFirst];
}

// Pixels per row that spread the whole log over the plot: 240 pixels for 1000 rows give 0.24. An
// empty log gives 0 rather than a division by zero.
double BestFitFactor(int plotWidth, uint32_t rows) { return rows == 0 ? 0.0 : double(plotWidth) / double(rows); }

// The floor applies to the menu text alone. A plot of 240 pixels over 60000 rows has a factor of
// 0.004, which would read as 0.00 with two decimals, so the menu says 0.01 while the chart is
// still drawn with 0.004.
double ShownFactor(double factor) { return std::max(factor, 0.01); }

QString BestFitItemText(double factor) { return Printf("Best Fit - %.2f X", ShownFactor(factor)); }

QString CustomItemText(double factor) { return Printf("Custom - %.2lf X ...", ShownFactor(factor)); }

// ApplyZoom divides by the factor, so zero, a negative number or NaN is replaced by a tiny
// positive one. The reciprocal is then 10 million rows per pixel, large but finite.
double StoredCustomFactor(double value) { return value <= 0.0 || std::isnan(value) ? 1e-7 : value; }

// Used for the registry value as well as for menu choices, so a stored number beyond 6 cannot
// reach the format string.
uint32_t ClampPrecision(uint32_t stored) { return std::min<uint32_t>(stored, 6); }

// Builds a printf format for one floating-point value: precision 1 gives "%.1f". The doubled
// percent sign is what leaves a literal one in the result.
std::string ValueFormat(uint32_t precision) {
  char format[16];
  std::snprintf(format, sizeof format, "%%.%df", int(ClampPrecision(precision)));
  return format;
}

// Leaves a tenth of the span free above and below the limits. Limits 10 and 0 on 220 pixels give a
// margin of 1, an offset of -1 and 220 / 12 = 18.33 pixels per unit. Equal limits use half their
// size instead: 20 and 20 are shown from 10 to 30.
YScale ComputeYScale(double maximum, double minimum, int height) {
  double margin = maximum != minimum ? (maximum - minimum) * 0.1 : std::fabs(minimum * 0.5);
  // Two equal limits at 0 leave no span at all: one unit either side keeps the scale finite.
  if (margin == 0.0 || !std::isfinite(margin)) margin = 1.0;
  YScale y;
  y.offset = minimum - margin;
  y.scale = double(height) / ((maximum + margin) - (minimum - margin));
  return y;
}

// Screen rows grow downwards, so the distance is taken off the bottom. With limits 10 and 0 on 220
// pixels, the value 0 lies 18 pixels up at row 202, and 10 lies 201 pixels up at row 19.
int YOfValue(const YScale& y, int bottom, double value) {
  // Kept within a million pixels of the plot (and a value without a place, NaN, at the bottom), so
  // that the int conversions and the sums of pixels that follow stay defined.
  double pixels = (value - y.offset) * y.scale;
  if (std::isnan(pixels)) pixels = 0.0;
  return bottom - int(std::clamp(pixels, -1e6, 1e6));
}

// Keeps at least 0.05 between the limits by moving the one the user did not edit. A minimum set to
// 5 under a maximum of 3 stays at 5 and the maximum becomes 5.05.
void KeepLimitsApart(bool editedMinimum, double& maximum, double& minimum) {
  if (maximum >= minimum + 0.05) return;
  if (editedMinimum)
    maximum = minimum + 0.05;
  else
    minimum = maximum - 0.05;
}

// Picks the rows to draw and their x positions, so that a draw reads no more rows than the plot
// has pixels. Nothing is returned for an empty log, a start beyond its end, or a zoom that is
// zero, negative or NaN; the negated comparison is what catches NaN.
std::vector<ChartSample> ChartSamples(uint32_t first, int plotWidth, double rowsPerPixel, uint32_t rowCount) {
  std::vector<ChartSample> samples;
  if (rowCount == 0 || first >= rowCount || plotWidth <= 0 || !(rowsPerPixel > 0.0)) return samples;
  // Fewer than one row per pixel: the rows are spread out. At 0.25 rows per pixel the step is 4,
  // so successive rows land at x 0, 4, 8 and so on until the plot's width is reached.
  if (rowsPerPixel < 1.0) {
    const double step = 1.0 / rowsPerPixel;
    for (uint32_t row = first; row < rowCount; ++row) {
      const double x = double(row - first) * step;
      if (x >= plotWidth) break;
      samples.push_back({row, int(x)});
    }
  } else {
    // One row or more per pixel: each pixel takes a single row and the rows between are skipped,
    // not averaged. At 2.5 rows per pixel, x 0, 1, 2 and 3 show the rows 0, 2, 5 and 7 after the
    // first, so a short peak may fall between two samples.
    for (int x = 0; x < plotWidth; ++x) {
      const double row = double(first) + double(x) * rowsPerPixel;
      if (row >= double(rowCount)) break;
      samples.push_back({uint32_t(row), x});
    }
  }
  return samples;
}

// A time that cannot be converted gives an empty text, so the information page shows a blank
// instead of a false date.
QString InfoDate(const platform::FileTime& local) {
  platform::SystemTime t;
  if (!platform::FileTimeToSystemTime(local, t)) return {};
  return QString::asprintf("%d/%02d/%02d", int(t.wYear), int(t.wMonth), int(t.wDay));
}

QString InfoTime(const platform::FileTime& local) {
  platform::SystemTime t;
  if (!platform::FileTimeToSystemTime(local, t)) return {};
  // Twelve-hour clock: hours 0 and 12 both leave remainder 0 and are shown as 12, while 13 becomes
  // 1. AM or PM is chosen from the unreduced hour.
  const int hour = int(t.wHour) % 12 == 0 ? 12 : int(t.wHour) % 12;
  return QString::asprintf("%d:%02d:%02d", hour, int(t.wMinute), int(t.wSecond)) +
         (t.wHour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

QString InfoFileSize(uint32_t bytes) { return Printf("%.1f", double(bytes) / 1024.0); }

// The platform's scroll range counts the last item, while Qt's maximum is the last value the bar
// may take. For 100 items (platform maximum 99) and a page of 10 the result is 90, where items 90
// to 99 fill the page. A page longer than the list gives 0.
int ScrollMaximum(int platformMaximum, int page) { return std::max(0, platformMaximum - std::max(page, 1) + 1); }

}  // namespace viewer

using namespace viewer;

// ---- The page ------------------------------------------------------------------------------------

// The page's child window: it paints through the viewer and hands its taps to it.
class CDatalogViewer::PageWidget : public QWidget {
 public:
  PageWidget(CDatalogViewer* viewer, QWidget* parent) : QWidget(parent), viewer_(viewer) {
    setObjectName(QStringLiteral("page"));
    // Qt need not clear the background before a paint, because PaintPage covers the page's whole
    // area; clearing it first could make scrolling flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter dc(this);
    viewer_->PaintPage(dc);
  }
  // The position is relative to the page, the same coordinates the pages are drawn in.
  void mousePressEvent(QMouseEvent* e) override { viewer_->TapPage(e->pos().x(), e->pos().y()); }

 private:
  CDatalogViewer* viewer_;
};

namespace {

// Both page tables are indexed by page number. The tab bar is filled from the second in order and
// its index goes straight to SelectPage, so tab order and page constants must agree.
constexpr int kPageDialogs[kPageCount] = {172, 174, 175, 173, 176};
constexpr uint32_t kViewerTabStrings[kPageCount] = {31, 32, 33, 190, 34};
// The order matches the button texts in BuildCommandBar and the slots of menuButtons_;
// UpdateButtons relies on Zoom being slot 2 and Display slot 3.
constexpr int kMenuCommands[4] = {kCmdFileMenu, kCmdEditMenu, kCmdZoomMenu, kCmdDisplayMenu};

// Scroll bars of the pages.
constexpr int kMapBar = 1066, kListColumnBar = 1063, kListRowBar = 1064, kChartBar = 1068, kTableRowBar = 1061,
              kTableColumnBar = 1062;

QAction* AddCommand(QMenu* menu, const QString& text, int command, bool checkable = false) {
  QAction* a = menu->addAction(text);
  a->setData(command);
  a->setCheckable(checkable);
  return a;
}

// Searches submenus too, depth first, and returns null when the command has no item or the menu is
// not built yet; callers test for that.
QAction* FindCommand(QMenu* menu, int command) {
  if (menu == nullptr) return nullptr;
  for (QAction* a : menu->actions()) {
    if (a->data().toInt() == command) return a;
    if (a->menu() != nullptr)
      if (QAction* inner = FindCommand(a->menu(), command)) return inner;
  }
  return nullptr;
}

// The viewer's rename messages go to the user as boxes over the viewer.
class BoxHost : public MessageHost {
 public:
  explicit BoxHost(QWidget* window) : window_(window) {}
  // The leading :: is needed: inside the class the member's name hides the free function of the
  // same name.
  void ShowMessage(uint32_t stringId, const char16_t* text) override { ::ShowMessage(window_, stringId, text); }

 private:
  QWidget* window_;
};

}  // namespace

CDatalogViewer::CDatalogViewer(QWidget* parent, int width, int height, StorageCard& card)
    : QDialog(parent), card_(card), width_(width), height_(height) {
  setObjectName(QStringLiteral("datalogViewer_171"));
  scale_ = g_screenScale;
  // A stored value other than 1 falls back to mode 0, the data mode.
  mapMode_ = RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"ViewerMapMode", 0) == 1 ? 1 : 0;
  precision_ = ClampPrecision(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"ViewerPrecision", 1));
  valueFormat_ = ValueFormat(precision_);
  labelFont_ = PlainTextFont(CreateTahomaFont(this, ui::points::kSmall, true));
  valueFont_ = PlainTextFont(CreateTahomaFont(this, ui::points::kNormal, false));
  map_ = std::make_unique<CMapView>();
  setFont(valueFont_);
  SetBackground(this, kFrameBlue);
  setFixedSize(width_, height_);
  move(HandheldScreenOrigin());
  backBuffer_ = QImage(width_, height_, QImage::Format_RGB32);
  // The chart's plot is as wide as the pages.
  plotWidth_ = width_;
  // A new QImage holds undefined pixels, so it is filled before anything can be copied out of it.
  backBuffer_.fill(kFrameBlue);
  BuildCommandBar();
  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setShape(QTabBar::RoundedSouth);
  tabs_->setFont(CreateTahomaFont(this, ui::points::kSmall, false));
  tabs_->setExpanding(false);
  for (uint32_t id : kViewerTabStrings) tabs_->addTab(AppText(id));
  // Done before the signal is connected, as is adding the tabs, so that setting up the bar does
  // not call SelectPage while there is no page yet.
  tabs_->setCurrentIndex(page_);
  const int tabHeight = tabs_->sizeHint().height();
  tabs_->setGeometry(0, height_ - tabHeight, width_, tabHeight);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { SelectPage(index); });
  // The page's place is measured from the command bar and the tab bar, so both must have their
  // geometry by now.
  CreatePage();
  UpdateButtons();
}

CDatalogViewer::~CDatalogViewer() {
  // Stops RepaintPage during the teardown. The page goes next, since it paints through this
  // object, and then the file and the wafer configuration.
  closing_ = true;
  DestroyPage();
  CloseFile();
}

void CDatalogViewer::BuildCommandBar() {
  commandBar_ = new QToolBar(this);
  commandBar_->setObjectName(QStringLiteral("commandBar_101"));
  commandBar_->setMovable(false);
  commandBar_->setFont(CreateTahomaFont(this, ui::points::kSmall, false));
  const QString texts[4] = {QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Zoom"),
                            QStringLiteral("Display")};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) commandBar_->addSeparator();
    auto* button = new QToolButton(commandBar_);
    button->setText(texts[i]);
    button->setObjectName(QStringLiteral("menuButton_%1").arg(kMenuCommands[i]));
    // The loop's command is copied into a local so that each button's handler captures its own
    // value.
    const int command = kMenuCommands[i];
    connect(button, &QToolButton::clicked, this, [this, command] { OnCommand(command); });
    commandBar_->addWidget(button);
    menuButtons_[size_t(i)] = button;
  }
  commandBar_->addSeparator();
  openButton_ = new QToolButton(commandBar_);
  openButton_->setObjectName(QStringLiteral("openButton_40004"));
  openButton_->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  connect(openButton_, &QToolButton::clicked, this, [this] { OnCommand(kCmdOpen); });
  // The open button is kept apart from the four menu buttons, and menuButton finds it by its own
  // command.
  commandBar_->addWidget(openButton_);
  commandBar_->setGeometry(0, 0, width_, commandBar_->sizeHint().height());
}

QToolButton* CDatalogViewer::menuButton(int command) const {
  for (int i = 0; i < 4; ++i)
    if (kMenuCommands[i] == command) return menuButtons_[size_t(i)];
  return command == kCmdOpen ? openButton_ : nullptr;
}

// Returns null for a bar the present page does not have. UpdateScrollBars tolerates that;
// LayoutPage asks just for bars that CreatePage made for the same page.
QScrollBar* CDatalogViewer::scrollBar(int id) const {
  for (QScrollBar* bar : bars_)
    if (ControlId(bar) == id) return bar;
  return nullptr;
}

QRect CDatalogViewer::pageRect() const {
  // QRect's bottom is the last row inside the rectangle, so the page starts one below it.
  const int top = commandBar_->geometry().bottom() + 1;
  return QRect(0, top, width_, tabs_->geometry().top() - top);
}

// Zoom acts on the chart alone, and the information page has nothing for the Display menu to
// change.
void CDatalogViewer::UpdateButtons() {
  menuButtons_[2]->setEnabled(page_ == kChartPage);
  menuButtons_[3]->setEnabled(page_ != kInfoPage);
}

void CDatalogViewer::SetBlackBackground(uint32_t black) {
  blackBackground_ = black ? 1 : 0;
  RepaintPage();
}

int CDatalogViewer::Run() {
  // The file chooser comes up as soon as the viewer shows.
  QTimer::singleShot(0, this, [this] { OnCommand(kCmdOpen); });
  // The timer set above fires once the event loop runs. Cancelling that first chooser ends the
  // viewer, because Open finds no file to go back to.
  return ui::RunModalDialog(*this, QDialog::Rejected);
}

// Nothing to cancel: Escape and the window's close end the viewer as OK does.
void CDatalogViewer::reject() { done(QDialog::Accepted); }

void CDatalogViewer::showEvent(QShowEvent* e) {
  // move() places the window's outer frame, so the frame's thickness is taken off first. The
  // client area, not the title bar, then lands on the handheld screen's origin.
  move(HandheldScreenOrigin() - (geometry().topLeft() - frameGeometry().topLeft()));
  QDialog::showEvent(e);
}

void CDatalogViewer::resizeEvent(QResizeEvent* e) { QDialog::resizeEvent(e); }

// ---- Commands ------------------------------------------------------------------------------------

void CDatalogViewer::OnCommand(int command) {
  switch (command) {
    case kCmdOk:
    case kCmdClose:
      done(QDialog::Accepted);
      return;
    case kCmdOpen:
      Open();
      return;
    case kCmdComment:
      EditComment();
      return;
    case kCmdRename:
      Rename();
      return;
    case kCmdBestFit:
      // Zoom commands are ignored away from the chart page. Custom zoom differs: CustomZoom asks
      // for its factor on other pages too and applies it just on the chart.
      if (page_ == kChartPage) SetZoom(command);
      return;
    case kCmdCustomZoom:
      CustomZoom();
      return;
    case kCmdData:
    case kCmdLabels:
      SetMapMode(command == kCmdData ? 0 : 1);
      return;
    case kCmdBackground:
      ToggleBackground();
      return;
    case kCmdFileMenu:
    case kCmdEditMenu:
    case kCmdZoomMenu:
    case kCmdDisplayMenu:
      DropMenu(command);
      return;
    default:
      break;
  }
  if (command >= kCmdZoomFirst && command <= kCmdZoomLast) {
    if (page_ == kChartPage) SetZoom(command);
  } else if (command >= kCmdPrecisionFirst && command < kCmdPrecisionFirst + 4) {
    // The offset within the range is the number of decimals: the third command, first + 2, gives
    // 2.
    SetPrecision(uint32_t(command - kCmdPrecisionFirst));
  }
}

// The menus are made anew for each file that opens, because the Best Fit text depends on its row
// count. Row count, plot width, zoom command and precision must be set before the call. Until a
// first file has opened there are no menus, and DropMenu does nothing.
void CDatalogViewer::BuildMenus() {
  delete fileMenu_;
  delete editMenu_;
  delete zoomMenu_;
  delete displayMenu_;
  fileMenu_ = new QMenu(this);
  fileMenu_->setObjectName(QStringLiteral("fileMenu"));
  AddCommand(fileMenu_, AppText(328), kCmdOpen);
  fileMenu_->addSeparator();
  AddCommand(fileMenu_, AppText(329), kCmdRename);
  fileMenu_->addSeparator();
  AddCommand(fileMenu_, AppText(330), kCmdClose);

  editMenu_ = new QMenu(this);
  editMenu_->setObjectName(QStringLiteral("editMenu"));
  AddCommand(editMenu_, AppText(40026), kCmdComment);

  zoomMenu_ = new QMenu(this);
  zoomMenu_->setObjectName(QStringLiteral("zoomMenu"));
  AddCommand(zoomMenu_, BestFitItemText(BestFitFactor(plotWidth_, rowCount_)), kCmdBestFit, true);
  AddCommand(zoomMenu_, AppText(40019), kCmdCustomZoom, true);
  zoomMenu_->addSeparator();
  for (int i = 0; i < 10; ++i) AddCommand(zoomMenu_, AppText(kPresetStrings[i]), kCmdZoomFirst + i, true);
  for (QAction* a : zoomMenu_->actions()) a->setChecked(a->data().toInt() == zoomCommand_);

  displayMenu_ = new QMenu(this);
  displayMenu_->setObjectName(QStringLiteral("displayMenu"));
  // The submenu belongs to the display menu and is deleted with it, so it is not among the
  // deletions above; this line replaces the old pointer.
  precisionMenu_ = displayMenu_->addMenu(AppText(81));
  precisionMenu_->setObjectName(QStringLiteral("precisionMenu"));
  for (int i = 0; i < 4; ++i) AddCommand(precisionMenu_, AppText(40020 + uint32_t(i)), kCmdPrecisionFirst + i, true);
  for (QAction* a : precisionMenu_->actions()) a->setChecked(a->data().toInt() - kCmdPrecisionFirst == int(precision_));
  AddCommand(displayMenu_, AppText(blackBackground_ ? 40025 : 40024), kCmdBackground);
  for (QMenu* menu : {fileMenu_, editMenu_, zoomMenu_, displayMenu_, precisionMenu_}) KeepMenuOnHandheldScreen(menu);
  // The precision submenu is left out here on purpose: Qt passes its triggered actions on through
  // the parent menu, and a connection of its own would run each command twice.
  for (QMenu* menu : {fileMenu_, editMenu_, zoomMenu_, displayMenu_})
    connect(menu, &QMenu::triggered, this, [this](QAction* a) {
      // Items without a command are skipped; their missing data would otherwise be read as command
      // 0.
      if (a->data().isValid()) OnCommand(a->data().toInt());
    });
}

// Replaces the item that switches the map mode. It offers the mode that is not in use, and just on
// the map page, so the old item is removed first in case the mode or the page has changed since.
void CDatalogViewer::PrepareDisplayMenu() {
  if (displayMenu_ == nullptr) return;
  for (QAction* a : displayMenu_->actions())
    if (a->data().toInt() == kCmdData || a->data().toInt() == kCmdLabels) {
      displayMenu_->removeAction(a);
      // Deleted later, not at once: choosing this item leads through OnCommand and SetMapMode back
      // to here while its own signal is still being delivered.
      a->deleteLater();
    }
  if (page_ != kMapPage) return;
  QAction* item = new QAction(mapMode_ ? QStringLiteral("Data") : QStringLiteral("Labels"), displayMenu_);
  item->setData(mapMode_ ? kCmdData : kCmdLabels);
  // An empty menu yields a null position, for which insertAction appends.
  displayMenu_->insertAction(displayMenu_->actions().value(0), item);
}

void CDatalogViewer::DropMenu(int command) {
  QMenu* menu = command == kCmdFileMenu   ? fileMenu_
                : command == kCmdEditMenu ? editMenu_
                : command == kCmdZoomMenu ? zoomMenu_
                                          : displayMenu_;
  if (menu == nullptr) return;
  // The map item depends on the current page and mode, so it is brought up to date each time the
  // menu drops.
  if (menu == displayMenu_) PrepareDisplayMenu();
  // At the button's left edge, just below the command bar.
  QToolButton* button = menuButton(command);
  const QPoint at(button->mapTo(this, QPoint(0, 0)).x(), commandBar_->geometry().bottom() + 1);
  menu->popup(mapToGlobal(at));
}

// ---- Files ---------------------------------------------------------------------------------------

void CDatalogViewer::Open() {
  CSelectFileDlg chooser(this, card_, 0);
  if (chooser.DoModal() != QDialog::Accepted) {
    // Without an open file there is nothing to show, so cancelling ends the viewer; with one,
    // cancelling leaves it as it was.
    if (!file_) done(kCmdOk);
    return;
  }
  OpenPath(chooser.GetSelectedPath());
}

// Drops the file together with all that was derived from it. The counts return to zero with their
// buffers, so a paint that follows does not index into emptied ones. The path, current row and
// zoom are left to the caller.
void CDatalogViewer::CloseFile() {
  file_.reset();
  folder_.reset();
  logHeader_.reset();
  if (config_ != nullptr) DisposeWaferConfig(config_);
  config_ = nullptr;
  if (map_) map_->SetWaferConfig(nullptr);
  // Makes the next DrawMap hand over the new file's configuration.
  mapConfigured_ = false;
  labels_.clear();
  nSensors_ = 0;
  channelCount_ = 0;
  rowCount_ = 0;
  rowBuffer_.clear();
  points_.clear();
  comment_.clear();
}

// The previous file is closed first, so a failure leaves the viewer empty rather than on the old
// log. The new file and header stay in locals until all checks have passed; just then do they
// become members.
bool CDatalogViewer::OpenPath(const std::u16string& path) {
  CloseFile();
  // Held before the file is opened: the file read is one of this folder.
  auto folder = ListedFolder::OfFile(path);
  auto file = std::make_unique<CWceDatalogFile>();
  auto header = std::make_unique<COV3DataLogHeader>();
  // Each step runs only if the one before returned 0, so the code shown to the user is that of the
  // first failure.
  uint32_t e = file->OpenFile(path, 1);
  if (e == 0) e = file->ReadHeader(header.get());
  // The buffers are sized from these counts: a header that breaks them is not shown at all.
  if (e == 0 && !HeaderCountsFit(*header)) e = engine::DTLG_ERR_HEADER_NOT_READ;
  if (e != 0) {
    path_.clear();
    ShowMessage(this, 0, ErrorText(e));
    currentRow_ = 0;
    RepaintPage();
    return false;
  }
  file_ = std::move(file);
  logHeader_ = std::move(header);
  path_ = path;
  folder_ = std::move(folder);
  rowCount_ = logHeader_->rowCount;
  // At least one element, so that ReadRow has a real buffer to pass even for a log without
  // columns.
  rowBuffer_.assign(std::max<uint32_t>(logHeader_->columnCount, 1), 0.0f);
  nSensors_ = logHeader_->nSensors;
  // A signed copy of the sensor count, kept as a member because the map's setup takes its address.
  channelCount_ = int32_t(nSensors_);
  ReadStoredNameAndComment(file_.get(), {}, nullptr, &comment_);

  // The wafer as the header describes it, for the map.
  if (AllocateBlankWaferConfig(&config_, int32_t(nSensors_)) != 0) config_ = nullptr;
  if (config_ != nullptr) {
    config_->SetStyle(static_cast<WAFERSTYLE>(logHeader_->waferStyle));
    config_->SetWidthOrY(logHeader_->waferWidthOrY);
    config_->SetFlatCenter(logHeader_->waferFlatCenter);
    config_->SetRadiusOrX(logHeader_->waferRadiusOrX);
  }
  // Labels and map positions are stored by sensor number, while the names come from the columns,
  // which a reference column shifts by one. The labels are filled even when no wafer configuration
  // could be made.
  for (uint32_t i = 0; i < nSensors_; ++i) {
    const std::u16string& name = logHeader_->columns[SensorColumn(*logHeader_, i)].name;
    const CDataLogSensor& s = logHeader_->sensors[i];
    if (config_ != nullptr) config_->SetSensorCosmetics(int32_t(i), name.c_str(), s.theta, s.radius, s.thetaText);
    labels_.push_back(name);
  }
  points_.assign(nSensors_, {});

  currentRow_ = 0;
  listFirstColumn_ = tableFirstRow_ = tableFirstColumn_ = 0;
  mapConfigured_ = false;
  zoomCommand_ = kCmdBestFit;
  // A negative value means that no zoom is in force yet. SelectPage sees it when the chart is
  // first chosen and sets the best fit; DrawChart draws nothing until then.
  rowsPerPixel_ = -1.0;
  BuildMenus();
  if (page_ == kChartPage) SetZoom(kCmdBestFit);
  // Also refreshes the content of the page already on screen: the name and comment boxes or the
  // table's headings. The scroll bars follow, since their pages depend on the new sizes and
  // counts.
  LayoutPage();
  UpdateScrollBars();
  RepaintPage();
  return true;
}

void CDatalogViewer::Rename() {
  if (!file_) return;
  std::u16string name;
  if (!RunRenameFileDialog(this, file_.get(), name)) return;
  // While the name was typed the card may have gone, or another put in its place: a rename by the
  // path would then move whatever file has it now.
  if (!folder_ || !folder_->StillThere()) {
    ShowMessage(this, 274, nullptr);
    return;
  }
  // A copy of the path, as OpenPath closes the present file and sets path_ anew while the old name
  // may still be needed.
  const std::u16string oldPath = path_;
  const std::u16string newPath = std::u16string(platform::CutDevicePath(std::u16string_view(oldPath)).folder) + name;
  file_.reset();  // closes the file, so that it can be moved
  BoxHost host(this);
  bool renamed = false;
  if (!platform::IsSafeFileName(name))
    host.ShowMessage(172, nullptr);  // a name must stay a name in this folder
  else
    renamed = RenameFileChecked(&host, oldPath.c_str(), newPath.c_str()) == 1;
  if (renamed) {
    // The stored name follows the file's; one that could not be written is said so.
    if (const uint32_t e = RewriteDatalogNameAndComment(newPath.c_str(), name.c_str(), nullptr, nullptr))
      host.ShowMessage(0, ErrorText(e));
  }
  // The file was closed for the move, so it is opened again whether or not the rename worked,
  // under whichever name it now has. This also returns the view to the first row and the best fit.
  OpenPath(renamed ? newPath : oldPath);
}

void CDatalogViewer::EditComment() {
  if (!file_) return;
  CCommentDlg dialog(file_.get(), this, folder_);
  dialog.DoModal();
  // Read back from the file instead of taken from the dialog, so the page shows what is really
  // stored, also after a cancel or a failed write.
  ReadStoredNameAndComment(file_.get(), {}, nullptr, &comment_);
  if (page_ == kInfoPage) {
    if (commentEdit_ != nullptr) commentEdit_->setPlainText(QString::fromStdU16String(comment_));
    RepaintPage();
  }
}

// Leaves the row in rowBuffer_, where the next call overwrites it, so callers must use or copy it
// first. On failure the result is false, elapsedMs is untouched and the buffer must not be relied
// on. A negative row cast to unsigned is beyond rowCount_ and refused.
bool CDatalogViewer::ReadRow(uint32_t row, uint32_t* elapsedMs) {
  if (!file_ || row >= rowCount_) return false;
  uint32_t time = 0;
  if (file_->ReadIndexedDataRows(row, rowBuffer_.data(), &time, 1) != 0) return false;
  if (elapsedMs != nullptr) *elapsedMs = time;
  return true;
}

// ---- Display settings ----------------------------------------------------------------------------

void CDatalogViewer::SetZoom(int command) {
  if (!file_ || rowCount_ == 0) return;
  double factor = command == kCmdBestFit     ? BestFitFactor(plotWidth_, rowCount_)
                  : command == kCmdCustomZoom ? customFactor_
                                              : PresetZoomFactor(command);
  // Written as a negation so that NaN is refused along with zero and negative factors; the earlier
  // zoom and its check mark then stay.
  if (!(factor > 0.0)) return;
  zoomCommand_ = command;
  if (command == kCmdBestFit)
    if (QAction* item = FindCommand(zoomMenu_, kCmdBestFit)) item->setText(BestFitItemText(factor));
  if (zoomMenu_ != nullptr)
    for (QAction* a : zoomMenu_->actions()) a->setChecked(a->data().toInt() == command);
  ApplyZoom(factor);
}

// The menus speak of pixels per row, the chart of rows per pixel: a factor of 0.24 becomes 4.17.
// The factor must be positive. The scroll bar's page depends on the result, so it is updated
// before the repaint.
void CDatalogViewer::ApplyZoom(double factor) {
  rowsPerPixel_ = 1.0 / factor;
  UpdateScrollBars();
  RepaintPage();
}

void CDatalogViewer::CustomZoom() {
  LimitRequest request;
  request.caption = QStringLiteral("Zoom");
  request.value = customFactor_;
  request.positiveOnly = true;
  request.at = mapToGlobal(pageRect().center());
  if (!RunLimitPopup(request)) return;
  // The factor is kept even when another page is showing, and it is the value the pop-up starts
  // from next time.
  customFactor_ = StoredCustomFactor(request.value);
  if (QAction* item = FindCommand(zoomMenu_, kCmdCustomZoom)) item->setText(CustomItemText(customFactor_));
  if (page_ == kChartPage) SetZoom(kCmdCustomZoom);
}

void CDatalogViewer::SetPrecision(uint32_t precision) {
  precision_ = ClampPrecision(precision);
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"ViewerPrecision", precision_);
  if (precisionMenu_ != nullptr)
    for (QAction* a : precisionMenu_->actions()) a->setChecked(a->data().toInt() - kCmdPrecisionFirst == int(precision_));
  // The lists, the chart and the map format their numbers with this text, so it must be rebuilt
  // before the repaint.
  valueFormat_ = ValueFormat(precision_);
  RepaintPage();
}

void CDatalogViewer::SetMapMode(uint32_t mode) {
  mapMode_ = mode ? 1 : 0;
  map_->SetMapMode(mapMode_);
  // The menu item must now offer the opposite mode.
  PrepareDisplayMenu();
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"ViewerMapMode", mapMode_);
  RepaintPage();
}

void CDatalogViewer::ToggleBackground() {
  blackBackground_ = blackBackground_ ? 0 : 1;
  // The choice of text must agree with the one in BuildMenus, which rebuilds this item for the
  // next file.
  if (QAction* item = FindCommand(displayMenu_, kCmdBackground)) item->setText(AppText(blackBackground_ ? 40025 : 40024));
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"DataBackground", blackBackground_);
  RepaintPage();
}

QColor CDatalogViewer::TextColour() const { return PlainTextColour(blackBackground_ != 0); }

void CDatalogViewer::ShowStatus(const QString& text) {
  // The map and chart pages have a status bar; on the others the text is dropped.
  if (statusBar_ != nullptr) statusBar_->setText(text);
}

bool CDatalogViewer::RunLimitPopup(LimitRequest& request) {
  // A callable set in limitPopup takes the place of the pop-up window. It must honour the same
  // contract: return false for a cancel, or true with the request filled in.
  if (limitPopup) return limitPopup(request);
  return RunViewerLimitPopup(this, request);
}

// ---- Pages ---------------------------------------------------------------------------------------

void CDatalogViewer::SelectPage(int page) {
  if (page < 0 || page >= kPageCount || page == page_) {
    // Puts the tab bar back in step with the page. The signal this raises comes back here with the
    // page already current and the tab right, so it ends after one round.
    if (tabs_->currentIndex() != page_) tabs_->setCurrentIndex(page_);
    return;
  }
  // The old page's area goes back to the background before the new page draws.
  {
    QPainter dc(&backBuffer_);
    dc.fillRect(pageRect(), blackBackground_ ? Qt::black : Qt::white);
  }
  DestroyPage();
  page_ = page;
  if (tabs_->currentIndex() != page) {
    // The page is being changed already; without the blocker the tab bar would report the change
    // and enter this method again.
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(page);
  }
  UpdateButtons();
  CreatePage();
  // The chart may never have been shown for this file, in which case the zoom is still at its
  // negative mark.
  if (page_ == kChartPage && file_ && rowsPerPixel_ < 0.0) SetZoom(kCmdBestFit);
  UpdateScrollBars();
  RepaintPage();
}

// The bars, boxes, header and its model are children of the page widget and are deleted with it.
// The members pointing to them must be cleared here, as later code tests them for null or searches
// the list of bars.
void CDatalogViewer::DestroyPage() {
  delete pageWidget_;
  pageWidget_ = nullptr;
  statusBar_ = nullptr;
  bars_.clear();
  nameEdit_ = nullptr;
  commentEdit_ = nullptr;
  header_ = nullptr;
  headerModel_ = nullptr;
}

void CDatalogViewer::CreatePage() {
  auto* page = new PageWidget(this, this);
  page->setProperty("dialogId", kPageDialogs[page_]);
  page->setGeometry(pageRect());
  pageWidget_ = page;
  const ControlLook look{scale_, valueFont_, labelFont_, CreateTahomaFont(this, ui::points::kSmall, false), kFrameBlue,
                         QColor(192, 192, 192)};
  auto makeBar = [&](int id, Qt::Orientation o) {
    auto* bar = new QScrollBar(o, page);
    bar->setObjectName(QStringLiteral("scrollBar_%1").arg(id));
    bar->setProperty("controlId", id);
    bar->setSingleStep(1);
    // The handler gets the bar's id, so OnScroll serves the bars of all pages. UpdateScrollBars
    // blocks this signal while it sets ranges and values.
    connect(bar, &QScrollBar::valueChanged, this, [this, id](int value) { OnScroll(id, value); });
    bars_.push_back(bar);
    return bar;
  };
  switch (page_) {
    case kMapPage:
      makeBar(kMapBar, Qt::Horizontal);
      break;
    case kListPage:
      makeBar(kListColumnBar, Qt::Vertical);
      makeBar(kListRowBar, Qt::Horizontal);
      break;
    case kChartPage:
      makeBar(kChartBar, Qt::Horizontal);
      break;
    case kTablePage: {
      makeBar(kTableRowBar, Qt::Vertical);
      makeBar(kTableColumnBar, Qt::Horizontal);
      headerModel_ = new QStandardItemModel(0, 4, page);
      header_ = new QHeaderView(Qt::Horizontal, page);
      header_->setObjectName(QStringLiteral("header_102"));
      header_->setModel(headerModel_);
      header_->setSectionResizeMode(QHeaderView::Fixed);
      header_->setSectionsClickable(false);
      header_->setFont(look.smallFont);
      break;
    }
    case kInfoPage:
      nameEdit_ = new QLineEdit(page);
      nameEdit_->setObjectName(QStringLiteral("fileName"));
      nameEdit_->setReadOnly(true);
      nameEdit_->setFont(valueFont_);
      SetBackground(nameEdit_, look.editColour);
      commentEdit_ = MakeMultiLineEdit(page, false, look);
      commentEdit_->setObjectName(QStringLiteral("comment"));
      commentEdit_->setReadOnly(true);
      break;
    default:
      break;
  }
  if (page_ == kMapPage || page_ == kChartPage) {
    statusBar_ = MakeStatusBar(page, QString(), look);
    statusBar_->setObjectName(QStringLiteral("statusBar_1001"));
  }
  // Laid out before it is shown, so the children do not appear at default positions first.
  LayoutPage();
  page->show();
}

// The map and chart pages keep 35 units free at the bottom, 15 for the scroll bar and 20 for the
// status bar. DrawMap and chartPlotRect subtract the same 35, so a change here must be made there
// too.
void CDatalogViewer::LayoutPage() {
  if (pageWidget_ == nullptr) return;
  const int s = scale_;
  const int w = pageWidget_->width(), h = pageWidget_->height();
  switch (page_) {
    case kMapPage:
      statusBar_->setGeometry(0, h - 20 * s, w, 20 * s);
      scrollBar(kMapBar)->setGeometry(0, h - 35 * s, w, 15 * s);
      break;
    case kListPage:
      scrollBar(kListColumnBar)->setGeometry(w - 15 * s, 0, 15 * s, h - 15 * s);
      scrollBar(kListRowBar)->setGeometry(0, h - 15 * s, w - 15 * s, 15 * s);
      break;
    case kChartPage:
      statusBar_->setGeometry(0, h - 20 * s, w, 20 * s);
      scrollBar(kChartBar)->setGeometry(0, h - 35 * s, w, 15 * s);
      // The best fit is computed from this width.
      plotWidth_ = w;
      break;
    case kTablePage: {
      scrollBar(kTableRowBar)->setGeometry(w - 15 * s, 0, 15 * s, h - 15 * s);
      scrollBar(kTableColumnBar)->setGeometry(0, h - 15 * s, w - 15 * s, 15 * s);
      // Four columns beside the vertical bar. With a width of 240 at scale 1 they share 225
      // pixels: three of 56 and a last one of 58, two wider to take up pixels lost in the
      // division. DrawTable divides the same width in the same way.
      const int column = (w - 15 * s) / 4;
      header_->setGeometry(0, 0, w - 15 * s, 15 * s + 4);
      for (int i = 0; i < 4; ++i) header_->resizeSection(i, i == 3 ? column + 2 : column);
      UpdateTableHeader();
      break;
    }
    case kInfoPage:
      nameEdit_->setGeometry(5 * s, 20 * s, w - 10 * s, 27 * s);
      commentEdit_->setGeometry(5 * s, h - 85 * s, w - 10 * s, 85 * s);
      if (file_) {
        std::u16string folder;
        // Shows the last part of the path, thus the file's present name, not the name stored
        // inside the log.
        nameEdit_->setText(QString::fromStdU16String(SplitPath(path_, &folder)));
        commentEdit_->setPlainText(QString::fromStdU16String(comment_));
      } else {
        nameEdit_->clear();
        commentEdit_->clear();
      }
      break;
    default:
      break;
  }
}

int CDatalogViewer::tableRowsShown() const {
  if (pageWidget_ == nullptr || page_ != kTablePage) return 0;
  const int s = scale_;
  // Takes off the horizontal bar and the header, then counts whole rows. A page 260 high at scale
  // 1 leaves 226 pixels, or 15 rows. With 100 rows and the first shown being 95, just 5 remain and
  // the result is 5.
  const int fit = (pageWidget_->height() - 15 * s - (15 * s + 4)) / (15 * s);
  const int left = int(rowCount_) - tableFirstRow_;
  return std::max(0, std::min(fit, left));
}

void CDatalogViewer::UpdateScrollBars() {
  if (pageWidget_ == nullptr) return;
  const int rows = int(rowCount_);
  const int columns = logHeader_ ? int(logHeader_->columnCount) : 0;
  auto set = [&](int id, int platformMaximum, int page, int value) {
    QScrollBar* bar = scrollBar(id);
    if (bar == nullptr) return;
    // The values set here come from the viewer's state; reported back through OnScroll they would
    // change that state and repaint again.
    const QSignalBlocker block(bar);
    if (platformMaximum < 0) {
      // Nothing to scroll through.
      bar->setRange(0, 0);
      bar->setEnabled(false);
      return;
    }
    bar->setEnabled(true);
    // A page of 0 marks a bar that picks a single row: its range runs to the last row, and a click
    // beside the thumb moves it by 20.
    const bool hasPage = page > 0;
    bar->setPageStep(hasPage ? page : 20);
    bar->setRange(0, hasPage ? ScrollMaximum(platformMaximum, page) : platformMaximum);
    bar->setValue(value);
  };
  const int s = scale_;
  switch (page_) {
    case kMapPage:
      set(kMapBar, rows - 1, 0, currentRow_);
      break;
    case kListPage: {
      // Takes off the bottom bar and the two heading lines, as DrawList does; the two sums must
      // agree, or the bar would stop at the wrong column.
      const int fit = std::min(columns, (pageWidget_->height() - 15 * s - 30 * s) / (15 * s));
      set(kListColumnBar, columns - 1, std::max(fit, 1), listFirstColumn_);
      set(kListRowBar, rows - 1, 0, currentRow_);
      break;
    }
    case kChartPage:
      // The rows one plot shows, never more than the log has: at the smallest zoom the product
      // exceeds every int.
      set(kChartBar, rows - 1,
          rowsPerPixel_ > 0 ? int(std::clamp(plotWidth_ * rowsPerPixel_ + 0.5, 1.0, double(std::max(rows, 1)))) : 1,
          currentRow_);
      break;
    case kTablePage: {
      // Brings the current row into view when the table does not show it. With rows 0 to 14 on
      // screen and row 40 current, the table starts at row 40.
      if (currentRow_ < tableFirstRow_ || currentRow_ >= tableFirstRow_ + std::max(tableRowsShown(), 1))
        tableFirstRow_ = currentRow_;
      set(kTableRowBar, rows - 1, std::max(tableRowsShown(), 1), tableFirstRow_);
      set(kTableColumnBar, columns - 1, 3, tableFirstColumn_);
      break;
    }
    default:
      break;
  }
}

// The map, list and chart bars all move the one current row, so another page opens at the same
// place in the log. The table's bars move its window and leave the current row alone.
void CDatalogViewer::OnScroll(int id, int value) {
  switch (id) {
    case kMapBar:
    case kListRowBar:
    case kChartBar:
      currentRow_ = value;
      break;
    case kListColumnBar:
      listFirstColumn_ = value;
      break;
    case kTableRowBar:
      tableFirstRow_ = value;
      break;
    case kTableColumnBar:
      tableFirstColumn_ = value;
      UpdateTableHeader();
      break;
    default:
      return;
  }
  RepaintPage();
}

void CDatalogViewer::RepaintPage() {
  if (pageWidget_ == nullptr || closing_) return;
  // Asks for a paint from the event loop, so several changes in a row cost one redraw.
  pageWidget_->update();
}

QImage CDatalogViewer::Snapshot() {
  // Paints at once, so changes still waiting for the event loop are in the picture.
  if (pageWidget_ != nullptr) pageWidget_->repaint();
  return grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void CDatalogViewer::PaintPage(QPainter& dc) {
  // Every page draws into the back buffer at its place there and is copied in one block.
  const QRect area = pageRect();
  QImage& buffer = backBuffer_;
  {
    QPainter b(&buffer);
    b.fillRect(area, blackBackground_ ? Qt::black : Qt::white);
  }
  // The copy has its own origin, so the drawing methods work in page coordinates from 0, 0. Each
  // painter sits in a block of its own so that it has ended before its image is drawn elsewhere or
  // painted on again.
  QImage page = buffer.copy(area);
  {
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Without a file the page is plain background; the drawing methods use the header without
    // testing it.
    if (file_) {
      switch (page_) {
        case kMapPage:
          DrawMap(&p);
          break;
        case kListPage:
          DrawList(&p);
          break;
        case kChartPage:
          DrawChart(&p);
          break;
        case kTablePage:
          DrawTable(&p);
          break;
        case kInfoPage:
          DrawInfo(&p);
          break;
        default:
          break;
      }
    }
  }
  {
    QPainter b(&buffer);
    b.drawImage(area.topLeft(), page);
  }
  dc.drawImage(0, 0, page);
}

void CDatalogViewer::DrawMap(QPainter* dc) {
  const int s = scale_;
  // The height left above the bars. A page of 320 by 255 at scale 1 leaves 220, so the map is 220
  // square and spans x 50 to 269 and y 0 to 219.
  const int w = pageWidget_->width(), h = pageWidget_->height() - 35 * s;
  // A page wider than tall shows the square map in the middle.
  const int side = std::min(w, h);
  // The map counts its rectangle's right and bottom edges in.
  GdiRect rect{(w - side) / 2, 0, (w - side) / 2 + side - 1, side - 1};
  uint32_t elapsed = 0;
  // Starts from NaN so that a row that cannot be read does not leave the previous row's values on
  // the map.
  sensorValues_.fill(std::nanf(""));
  if (ReadRow(uint32_t(currentRow_), &elapsed)) {
    for (uint32_t i = 0; i < nSensors_; ++i) sensorValues_[i] = rowBuffer_[SensorColumn(*logHeader_, i)];
    ShowStatus(QStringLiteral("elapsed time: ") + QString::fromUtf16(FormatElapsedTime(elapsed, true)));
  }
  // The setup points into members of the viewer, not into locals, and is given anew at each draw,
  // so the current format and values are used.
  DataViewSetup setup;
  setup.window = pageWidget_;
  setup.rect = rect;
  setup.scale = s;
  setup.valueFont = valueFont_;
  setup.backBuffer = nullptr;
  setup.valueFormat = valueFormat_.c_str();
  setup.labels = &labels_;
  setup.channelCount = &channelCount_;
  setup.values = sensorValues_.data();
  map_->SetUp(setup, labelFont_);
  if (!mapConfigured_) {
    // The map takes the sensors for the channel count it was set up with.
    map_->SetWaferConfig(config_);
    mapConfigured_ = true;
  }
  map_->SetMapMode(mapMode_);
  map_->SetBlackBackground(blackBackground_);
  map_->Draw(dc);
}

// Shows one row of the log, the current one, with its columns running down the page. If the row
// cannot be read, the names still appear and the values are left out.
void CDatalogViewer::DrawList(QPainter* dc) {
  const int s = scale_;
  const int right = pageWidget_->width() - 15 * s;
  const int h = pageWidget_->height();
  uint32_t elapsed = 0;
  const bool read = ReadRow(uint32_t(currentRow_), &elapsed);
  dc->setFont(valueFont_);
  dc->setPen(TextColour());
  const std::u16string time = AppString(198);
  // The heading row sits on the first rule, never across it, whatever the font's height.
  const int headingTop = std::max(0, 15 * s - 2 - QFontMetrics(valueFont_).height());
  DrawTextAligned(*dc, time.c_str(), 120 * s, headingTop, 0, false);
  if (read) DrawTextAligned(*dc, FormatElapsedTime(elapsed, true), right - 5, headingTop, 0, false);
  const int columns = int(logHeader_->columnCount);
  const int fit = std::min(columns, (h - 15 * s - 30 * s) / (15 * s));
  const std::u16string off = AppString(5);
  for (int i = 0; i < fit; ++i) {
    const int k = listFirstColumn_ + i;
    if (k >= columns) break;
    const int top = 30 * s + 15 * s * i;
    dc->setPen(ColumnColour(*logHeader_, uint32_t(k), blackBackground_ != 0));
    DrawTextAligned(*dc, logHeader_->columns[size_t(k)].name.c_str(), 120 * s, top, 0, false);
    if (read) DrawNumber(*dc, rowBuffer_[size_t(k)], right - 5, top, off.c_str(), valueFormat_.c_str(), 0, false);
  }
  dc->setPen(DashedRulePen());
  for (int k = 0; k <= 17; ++k) {
    // The rules lie at 14, 29, 44 and so on at scale 1. Column names start at 30, 45 and onwards,
    // so each line of text sits between two rules.
    const int y = 15 * s * (k + 1) - 1;
    if (y >= h - 15 * s) break;
    DrawRule(*dc, 0, right, y);
  }
}

// Shared by DrawChart and TapPage, so that a tap is measured against the same rectangle the chart
// was drawn in.
QRect CDatalogViewer::chartPlotRect() const {
  if (pageWidget_ == nullptr) return {};
  return QRect(0, 0, pageWidget_->width(), pageWidget_->height() - 35 * scale_);
}

void CDatalogViewer::DrawChart(QPainter* dc) {
  chartRowsRead_ = 0;
  const QRect plot = chartPlotRect();
  // The right and bottom edges are one past the last pixel, unlike QRect's own, so the lines drawn
  // across end at right - 1.
  const int left = plot.left(), top = plot.top(), right = plot.right() + 1, bottom = plot.bottom() + 1;
  if (rowCount_ == 0 || rowsPerPixel_ <= 0.0) return;
  // The rows this draw shows, read once each; the scale is fitted to them alone.
  const std::vector<ChartSample> samples =
      ChartSamples(uint32_t(std::max(currentRow_, 0)), plot.width(), rowsPerPixel_, rowCount_);
  std::vector<float> values;
  values.reserve(samples.size() * nSensors_);
  size_t drawn = 0;
  for (const ChartSample& sample : samples) {
    if (!ReadRow(sample.row, nullptr)) break;  // the trace ends at the first row that does not read
    ++chartRowsRead_;
    // Values are stored row after row: sensor i of sample k is at k * nSensors_ + i, which is how
    // the traces below pick them out. Copying is needed because the next read overwrites the row
    // buffer.
    for (uint32_t i = 0; i < nSensors_; ++i) values.push_back(rowBuffer_[SensorColumn(*logHeader_, i)]);
    ++drawn;
  }
  if (autoScale_) {
    double hi = -HUGE_VAL, lo = HUGE_VAL;
    // An infinite value has no place on a scale: it is a gap in its trace, as in the live chart.
    for (float v : values)
      if (std::isfinite(v)) {
        hi = std::max(hi, double(v));
        lo = std::min(lo, double(v));
      }
    // False when the shown rows hold no finite value at all; the limits then stay as they were
    // instead of becoming infinite. The fitted limits are stored in the members, where TapPage and
    // EditLimit find them.
    if (hi >= lo) {
      yMax_ = hi;
      yMin_ = lo;
    }
  }
  const YScale y = ComputeYScale(yMax_, yMin_, plot.height());
  dc->setFont(valueFont_);
  dc->setPen(TextColour());
  const std::u16string kind = AppString(autoScale_ ? 272 : 288);
  // A limit of 1e10 or beyond gets no label.
  if (std::fabs(yMax_) < 1e10) {
    const std::u16string text = NumberText(yMax_, nullptr, valueFormat_.c_str()) + kind;
    DrawTextAligned(*dc, text.c_str(), right - 2, top + 1, 0, false);
  }
  if (std::fabs(yMin_) < 1e10) {
    const std::u16string text = NumberText(yMin_, nullptr, valueFormat_.c_str()) + kind;
    DrawTextAligned(*dc, text.c_str(), right - 2, bottom - 1, 0, true);
  }
  const int yHi = YOfValue(y, bottom, yMax_), yLo = YOfValue(y, bottom, yMin_);
  dc->setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 0));
  dc->drawLine(left, yHi, right - 1, yHi);
  dc->drawLine(left, yLo, right - 1, yLo);
  dc->setPen(DashedRulePen());
  for (int q = 1; q <= 3; ++q) {
    // Grid lines at the quarters between the limits: for 0 and 8 they stand at 2, 4 and 6.
    const int gy = YOfValue(y, bottom, yMin_ + (yMax_ - yMin_) * q / 4.0);
    dc->drawLine(left, gy, right - 1, gy);
  }
  // With limits set by hand, values may lie outside them; the clip keeps those parts of a trace
  // out of the margins where the labels stand.
  dc->setClipRect(QRect(left, yHi, right - left, yLo - yHi + 1));
  for (uint32_t i = 0; i < nSensors_; ++i) {
    std::vector<QPointF>& points = points_[i];
    points.clear();
    dc->setPen(QPen(ChannelColour(int(i), blackBackground_ != 0), 0));
    // Draws the run collected so far and starts a new one. A run of one point, between two gaps,
    // draws nothing because a line needs two.
    auto flush = [&] {
      if (points.size() >= 2) dc->drawPolyline(points.data(), int(points.size()));
      points.clear();
    };
    for (size_t k = 0; k < drawn; ++k) {
      const float v = values[k * nSensors_ + i];
      if (!std::isfinite(v)) {
        flush();
        continue;
      }
      points.emplace_back(left + samples[k].x, YOfValue(y, bottom, v));
    }
    flush();
  }
  dc->setClipping(false);
}

void CDatalogViewer::DrawTable(QPainter* dc) {
  const int s = scale_;
  const int w = pageWidget_->width() - 15 * s;
  const int column = w / 4;
  const int headerBottom = header_ != nullptr ? header_->geometry().bottom() + 1 : 15 * s;
  const int columns = int(logHeader_->columnCount);
  dc->setFont(valueFont_);
  const std::u16string off = AppString(5);
  const int shown = tableRowsShown();
  for (int i = 0; i < shown; ++i) {
    const int row = tableFirstRow_ + i;
    const int top = headerBottom + 15 * s * i;
    uint32_t elapsed = 0;
    // Ends the table at the first row that cannot be read.
    if (!ReadRow(uint32_t(row), &elapsed)) break;
    dc->setPen(TextColour());
    // Milliseconds to seconds with one decimal: 12345 is shown as 12.3.
    DrawTextAligned(*dc, QString::asprintf("%.1f", elapsed * 0.001).toStdU16String().c_str(), column - 2, top, 0, false);
    for (int c = 0; c < 3; ++c) {
      const int k = tableFirstColumn_ + c;
      if (k >= columns) break;
      const float v = rowBuffer_[size_t(k)];
      dc->setPen(std::isnan(v) ? TextColour() : ColumnColour(*logHeader_, uint32_t(k), blackBackground_ != 0));
      // The third value column ends at the full width, not at four times the column width, so the
      // pixels lost in the division fall to it. For a width of 225 the positions are 110, 166 and
      // 223.
      const int x = (c == 2 ? w : column * (c + 2)) - 2;
      DrawNumber(*dc, v, x, top, off.c_str(), valueFormat_.c_str(), 0, false);
    }
    dc->setPen(DashedRulePen());
    DrawRule(*dc, 0, w, top + 15 * s - 1);
    // Blue lines above and below mark the row that the map, list and chart pages work from; a tap
    // on the table chooses it.
    if (row == currentRow_) {
      dc->setPen(QPen(QColor(0, 0, 255), 0));
      dc->drawLine(0, top, w - 1, top);
      dc->drawLine(0, top + 15 * s - 1, w - 1, top + 15 * s - 1);
    }
  }
}

// Must be called when the file or the first visible column changes, since the headings are copies
// of the column names. Columns past the last get an empty heading. The model owns the new items
// and deletes those they replace.
void CDatalogViewer::UpdateTableHeader() {
  if (headerModel_ == nullptr) return;
  const int columns = logHeader_ ? int(logHeader_->columnCount) : 0;
  headerModel_->setHorizontalHeaderItem(0, new QStandardItem(AppText(198)));
  for (int c = 0; c < 3; ++c) {
    const int k = tableFirstColumn_ + c;
    headerModel_->setHorizontalHeaderItem(
        c + 1, new QStandardItem(k < columns ? QString::fromStdU16String(logHeader_->columns[size_t(k)].name) : QString()));
  }
}

void CDatalogViewer::DrawInfo(QPainter* dc) {
  const int s = scale_;
  const COV3DataLogHeader& h = *logHeader_;
  const QString values[] = {InfoDate(h.startTime),
                            InfoTime(h.startTime),
                            InfoFileSize(h.fileSize),
                            QString::fromStdU16String(h.operatorName),
                            QString::fromStdU16String(h.waferType),
                            QString::fromStdU16String(h.waferSerialNumber),
                            QString::asprintf("%.0f", double(h.nSensors))};
  // The label strings run in parallel with the values above, so a line added or moved in one must
  // be changed in the other, along with the loop's count.
  constexpr uint32_t kLabels[] = {191, 193, 297, 194, 197, 196, 195};
  dc->setPen(TextColour());
  for (int i = 0; i < 7; ++i) {
    // The lines start just below the name box, which LayoutPage ends at 47 units.
    const int top = 47 * s + 5 + 15 * s * i;
    dc->setFont(labelFont_);
    DrawTextAligned(*dc, AppString(kLabels[i]).c_str(), 100 * s, top, 0, false);
    dc->setFont(valueFont_);
    DrawTextAligned(*dc, values[i].toStdU16String().c_str(), 110 * s, top, 2, false);
  }
  dc->setFont(labelFont_);
  DrawTextAligned(*dc, AppString(192).c_str(), 5 * s, 20 * s - 1, 2, true);
  // The captions sit directly above their boxes, so these heights follow the 20 and the 85 units
  // used in LayoutPage.
  DrawTextAligned(*dc, AppString(269).c_str(), 5 * s, pageWidget_->height() - 85 * s - 1, 2, true);
}

// ---- Taps ----------------------------------------------------------------------------------------

void CDatalogViewer::TapPage(int x, int y) {
  if (!file_) return;
  if (page_ == kTablePage) {
    const int headerBottom = header_ != nullptr ? header_->geometry().bottom() + 1 : 15 * scale_;
    if (y < headerBottom) return;
    const int i = (y - headerBottom) / (15 * scale_);
    if (i >= tableRowsShown()) return;
    currentRow_ = tableFirstRow_ + i;
    RepaintPage();
    return;
  }
  if (page_ != kChartPage) return;
  const QRect plot = chartPlotRect();
  if (!plot.contains(x, y)) return;
  // The limit labels stand at the right edge, so the outer 180 pixels in the top 20 rows edit the
  // maximum and those in the bottom 20 the minimum. These sizes do not grow with the screen scale.
  // Elsewhere on the plot a tap reads out time and value.
  if (x >= plot.right() + 1 - 180 && y < plot.top() + 20) {
    EditLimit(false);
  } else if (x >= plot.right() + 1 - 180 && y >= plot.bottom() + 1 - 20) {
    EditLimit(true);
  } else if (rowsPerPixel_ > 0.0) {
    const YScale scale = ComputeYScale(yMax_, yMin_, plot.height());
    // Held to the last row, for a tap right of where a short log ends.
    const double at = std::min(double(currentRow_) + double(x - plot.left()) * rowsPerPixel_,
                               double(rowCount_ > 0 ? rowCount_ - 1 : 0));
    const uint32_t row = uint32_t(at);
    const uint32_t ms = row * logHeader_->sampleInterval;
    // Reverses YOfValue with the scale DrawChart used. For limits 10 and 0 on 220 pixels, a tap at
    // y 110 is 110 / 18.33 = 6 units up from the offset of -1, so the value is 5.
    const double value = double(plot.bottom() + 1 - y) / scale.scale + scale.offset;
    char text[96];
    std::snprintf(text, sizeof text, "time: %s  y: %.2f",
                  QString::fromUtf16(FormatElapsedTime(ms, true)).toLatin1().constData(), value);
    ShowStatus(QString::fromLatin1(text));
  }
}

void CDatalogViewer::EditLimit(bool minimum) {
  LimitRequest request;
  request.caption = AppText(minimum ? 270 : 271);
  // With automatic scaling this is the limit fitted at the last draw, so the pop-up starts from
  // the number on screen.
  request.value = minimum ? yMin_ : yMax_;
  request.autoScale = autoScale_;
  request.showAuto = true;
  request.at = QCursor::pos();
  if (!RunLimitPopup(request)) return;
  autoScale_ = request.autoScale ? 1 : 0;
  (minimum ? yMin_ : yMax_) = request.value;
  // Needed for fixed limits alone, since automatic scaling fits both again at the next draw. The
  // limit just typed is kept and the other gives way.
  if (!autoScale_) KeepLimitsApart(minimum, yMax_, yMin_);
  RepaintPage();
}

// The request carries values both ways: it supplies the starting value and, after an accepted
// pop-up, takes the new value and scaling. A cancel returns false and leaves it unchanged.
bool RunViewerLimitPopup(QWidget* parent, CDatalogViewer::LimitRequest& request) {
  const std::u16string caption = request.caption.toStdU16String();
  std::unique_ptr<CYLimitDlg> popup =
      request.showAuto ? std::make_unique<CYLimitDlg>(parent, caption, request.autoScale, request.value, request.at)
                       : std::make_unique<CYLimitDlg>(parent, caption, request.value, request.at);
  // Must be set before the pop-up runs; CustomZoom asks for it because a zoom factor has to be
  // greater than zero.
  popup->SetPositiveOnly(request.positiveOnly ? 1 : 0);
  if (popup->DoModal() != QDialog::Accepted) return false;
  popup->GetValue(&request.value, &request.autoScale);
  return true;
}
