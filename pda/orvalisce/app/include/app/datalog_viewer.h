// The datalog viewer: a datalog shown on the handheld after the measurement, full screen, with five
// pages on tabs along the bottom (Map, List, Chart, Table, Info) that share one current row, and a
// command bar of menus (File, Edit, Zoom, Display) and an Open button. Every page draws through the
// viewer's back buffer and is copied to the screen in one block.
//
// The rules (zoom factors and their menu texts, the value format, the chart's Y scale and the
// limits kept apart, the header counts a file must keep to, the info page's texts, the table
// layout) are plain functions a test calls without a window; the viewer only paints what they give.
#pragma once
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/display_drawing.h"
#include "platform/time.h"

class CMapView;
class ListedFolder;
class COV3DataLogHeader;
class CWaferConfig;
class CWceDatalogFile;
class QHeaderView;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QScrollBar;
class QStandardItemModel;
class StorageCard;
class QTabBar;
class QToolBar;
class QToolButton;

namespace viewer {

// Commands of the viewer.
inline constexpr int kCmdOk = 1;
inline constexpr int kCmdClose = 40003;
inline constexpr int kCmdOpen = 40004;
inline constexpr int kCmdComment = 40005;
inline constexpr int kCmdRename = 40006;
inline constexpr int kCmdZoomFirst = 40009;  // "10 X" ... 40018 "0.01 X"
inline constexpr int kCmdZoomLast = 40018;
inline constexpr int kCmdBestFit = 40019;
inline constexpr int kCmdCustomZoom = 40024;
inline constexpr int kCmdPrecisionFirst = 40030;  // "0 Digits" ... 40033 "3 Digits"
inline constexpr int kCmdData = 40034;
inline constexpr int kCmdLabels = 40035;
inline constexpr int kCmdBackground = 40037;
inline constexpr int kCmdEditMenu = 40038;
inline constexpr int kCmdZoomMenu = 40039;
inline constexpr int kCmdDisplayMenu = 40040;
inline constexpr int kCmdFileMenu = 40041;

// Pages, in tab order.
enum Page { kMapPage = 0, kListPage, kChartPage, kTablePage, kInfoPage, kPageCount };

// What a file may hold for the viewer's buffers: sensors, and columns (sensors, the reference and
// the statistics).
inline constexpr uint32_t kMaxSensors = 80;
inline constexpr uint32_t kMaxColumns = 88;
// True when the header's counts fit: at most 80 sensors, at most 88 columns, and the columns hold
// the sensors and the reference column.
bool HeaderCountsFit(const COV3DataLogHeader& header);
// The row column of sensor i: behind the reference column when the log has one.
uint32_t SensorColumn(const COV3DataLogHeader& header, uint32_t sensor);
// The other way: the sensor a row column holds, or -1 for the reference and statistics columns.
int ColumnSensor(const COV3DataLogHeader& header, uint32_t column);
// The colour of a column's texts on the list and table pages: its sensor's channel colour, as the
// live views and the viewer's map and chart give that sensor; the plain text colour for the others.
QColor ColumnColour(const COV3DataLogHeader& header, uint32_t column, bool blackBackground);

// Pixels per row of a zoom preset (0 for any other command).
double PresetZoomFactor(int command);
// Best Fit: the plot's width over the rows (0 rows: 0, nothing to fit).
double BestFitFactor(int plotWidth, uint32_t rows);
// A factor as the menu shows it: at least 0.01.
double ShownFactor(double factor);
QString BestFitItemText(double factor);   // "Best Fit - %.2f X"
QString CustomItemText(double factor);    // "Custom - %.2lf X ..."
// A custom factor as stored: one of 0 or less becomes 1e-7.
double StoredCustomFactor(double value);

// Stored precision to digits: above 6 counts as 6. The value format ("%.<digits>f").
uint32_t ClampPrecision(uint32_t stored);
std::string ValueFormat(uint32_t precision);

// The chart's Y scale from its maximum and minimum over a band `height` pixels high: a margin of a
// tenth of the range (or half the minimum's size when they are equal) above and below.
struct YScale {
  double offset = 0.0;  // the value at the band's bottom
  double scale = 1.0;   // pixels per unit
};
YScale ComputeYScale(double maximum, double minimum, int height);
// The row of a value in a band ending at `bottom`.
int YOfValue(const YScale& y, int bottom, double value);
// A fixed scale keeps its limits 0.05 apart: editing the minimum raises the maximum, editing the
// maximum lowers the minimum.
void KeepLimitsApart(bool editedMinimum, double& maximum, double& minimum);

// Rows of the chart: from `first`, `plotWidth` pixels at `rowsPerPixel`, within `rowCount`. With
// fewer than one row per pixel every row is drawn (x advancing 1 / r), else one row per pixel
// column (the row the whole part of the position).
struct ChartSample {
  uint32_t row;
  int x;  // from the plot's left edge
};
std::vector<ChartSample> ChartSamples(uint32_t first, int plotWidth, double rowsPerPixel, uint32_t rowCount);

// The info page's date and time of a (local) creation time: "%d/%02d/%02d" and a 12-hour clock.
QString InfoDate(const platform::FileTime& local);
QString InfoTime(const platform::FileTime& local);
QString InfoFileSize(uint32_t bytes);  // kilobytes, "%.1f"

// Scroll-bar range in Qt's terms: the platform's maximum (whose last page ends on it) less the page
// plus one (never below 0).
int ScrollMaximum(int platformMaximum, int page);

}  // namespace viewer

class CDatalogViewer : public QDialog {
 public:
  // `width` and `height` the viewer's size on the handheld screen; `card` the one whose files the
  // file chooser lists and follows. Reads ViewerMapMode and ViewerPrecision.
  CDatalogViewer(QWidget* parent, int width, int height, StorageCard& card);
  ~CDatalogViewer() override;

  void SetBlackBackground(uint32_t black);
  uint32_t GetBlackBackground() const { return blackBackground_; }
  // Runs the viewer modally; the file chooser opens at once.
  int Run();

  // A command of the viewer's menus, buttons and pages.
  void OnCommand(int command);
  // Switches to a page, as a tab does.
  void SelectPage(int page);
  // A tap on the current page, in the viewer's coordinates.
  void TapPage(int x, int y);
  // Opens the file at a handheld path as File > Open does after the chooser: false (the failure's
  // text shown, no file open) when it does not open or its header does not read or fit. Its folder
  // is held from then on: a rename or a comment is done only while that folder, on the card it
  // was on, is still there.
  bool OpenPath(const std::u16string& path);

  // The Y-limit and zoom pop-up: caption, the value (in and out) and the auto flag (in and out,
  // the check box shown with `showAuto`), positive values only when asked. True on OK. Tests
  // answer it; by default the program's pop-up runs.
  struct LimitRequest {
    QString caption;
    double value = 0.0;
    uint32_t autoScale = 0;
    bool showAuto = false;
    bool positiveOnly = false;
    QPoint at;
  };
  std::function<bool(LimitRequest&)> limitPopup;

  // What tests look at.
  bool hasFile() const { return file_ != nullptr; }
  const std::u16string& path() const { return path_; }
  const std::u16string& comment() const { return comment_; }
  int currentPage() const { return page_; }
  int32_t currentRow() const { return currentRow_; }
  uint32_t rowCount() const { return rowCount_; }
  uint32_t precision() const { return precision_; }
  const std::string& valueFormat() const { return valueFormat_; }
  uint32_t mapMode() const { return mapMode_; }
  double rowsPerPixel() const { return rowsPerPixel_; }
  int plotWidth() const { return plotWidth_; }
  int zoomCommand() const { return zoomCommand_; }
  double customFactor() const { return customFactor_; }
  uint32_t autoScale() const { return autoScale_; }
  double yMaximum() const { return yMax_; }
  double yMinimum() const { return yMin_; }
  int firstRowShown() const { return tableFirstRow_; }
  int firstColumnShown() const { return page_ == viewer::kTablePage ? tableFirstColumn_ : listFirstColumn_; }
  int tableRowsShown() const;
  // The rows the last chart draw read (at most one per drawn sample).
  uint32_t chartRowsRead() const { return chartRowsRead_; }
  // The menus (null before a file was opened) and the page's widgets.
  QMenu* fileMenu() const { return fileMenu_; }
  QMenu* editMenu() const { return editMenu_; }
  QMenu* zoomMenu() const { return zoomMenu_; }
  QMenu* displayMenu() const { return displayMenu_; }
  QMenu* precisionMenu() const { return precisionMenu_; }
  QToolBar* commandBar() const { return commandBar_; }
  QToolButton* menuButton(int command) const;
  QTabBar* tabs() const { return tabs_; }
  QWidget* pageWidget() const { return pageWidget_; }
  QLabel* statusBar() const { return statusBar_; }
  QScrollBar* scrollBar(int id) const;
  QLineEdit* fileNameEdit() const { return nameEdit_; }
  QPlainTextEdit* commentEdit() const { return commentEdit_; }
  QHeaderView* tableHeader() const { return header_; }
  // The Display menu as it drops on the current page.
  void PrepareDisplayMenu();
  // The page's area on the viewer and the whole viewer as drawn.
  QRect pageRect() const;
  QImage Snapshot();
  // The Y band of the chart (its top-right and bottom-right label zones are the limits' taps).
  QRect chartPlotRect() const;

  // Escape and the window's close end the viewer.
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  // The viewer covers the handheld screen from its top-left corner, its frame outside it.
  void showEvent(QShowEvent* e) override;

 private:
  class PageWidget;
  friend class PageWidget;

  void BuildCommandBar();
  void BuildMenus();
  void UpdateButtons();
  void DropMenu(int command);
  void CreatePage();
  void DestroyPage();
  void LayoutPage();
  void RepaintPage();
  void PaintPage(QPainter& dc);
  void DrawMap(QPainter* dc);
  void DrawList(QPainter* dc);
  void DrawChart(QPainter* dc);
  void DrawTable(QPainter* dc);
  void DrawInfo(QPainter* dc);
  void UpdateTableHeader();
  void OnScroll(int id, int value);
  void UpdateScrollBars();

  void Open();
  void CloseFile();
  void Rename();
  void EditComment();
  void SetZoom(int command);
  void ApplyZoom(double factor);
  void CustomZoom();
  void SetPrecision(uint32_t precision);
  void SetMapMode(uint32_t mode);
  void ToggleBackground();
  void EditLimit(bool minimum);
  bool ReadRow(uint32_t row, uint32_t* elapsedMs);
  QColor TextColour() const;
  void ShowStatus(const QString& text);
  bool RunLimitPopup(LimitRequest& request);

  StorageCard& card_;
  int width_, height_;
  int scale_ = 1;
  uint32_t blackBackground_ = 1;
  QFont labelFont_, valueFont_;
  uint32_t mapMode_ = 0;
  uint32_t precision_ = 1;
  std::string valueFormat_;
  double customFactor_ = 1.0;
  int zoomCommand_ = viewer::kCmdBestFit;
  uint32_t autoScale_ = 1;
  double yMax_ = 1.0, yMin_ = 0.0;

  QMenu* fileMenu_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QMenu* zoomMenu_ = nullptr;
  QMenu* displayMenu_ = nullptr;
  QMenu* precisionMenu_ = nullptr;

  std::u16string comment_;
  CWaferConfig* config_ = nullptr;
  uint32_t nSensors_ = 0;
  std::vector<std::u16string> labels_;
  std::unique_ptr<CMapView> map_;
  bool mapConfigured_ = false;
  std::array<float, viewer::kMaxSensors> sensorValues_{};
  int32_t channelCount_ = 0;

  int listFirstColumn_ = 0;
  int tableFirstRow_ = 0, tableFirstColumn_ = 0;
  int plotWidth_ = 0;
  double rowsPerPixel_ = -1.0;
  uint32_t chartRowsRead_ = 0;
  std::vector<std::vector<QPointF>> points_;

  std::u16string path_;
  std::shared_ptr<const ListedFolder> folder_;  // of the open file
  QImage backBuffer_;
  int32_t currentRow_ = 0;
  int page_ = viewer::kTablePage;

  QToolBar* commandBar_ = nullptr;
  std::array<QToolButton*, 4> menuButtons_{};  // File, Edit, Zoom, Display
  QToolButton* openButton_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QWidget* pageWidget_ = nullptr;
  QLabel* statusBar_ = nullptr;
  std::vector<QScrollBar*> bars_;
  QLineEdit* nameEdit_ = nullptr;
  QPlainTextEdit* commentEdit_ = nullptr;
  QHeaderView* header_ = nullptr;
  QStandardItemModel* headerModel_ = nullptr;

  std::unique_ptr<COV3DataLogHeader> logHeader_;
  std::unique_ptr<CWceDatalogFile> file_;
  uint32_t rowCount_ = 0;
  std::vector<float> rowBuffer_;
  bool closing_ = false;
};

// The viewer's Y-limit and zoom pop-up over `parent`: true on OK with the value and auto flag.
bool RunViewerLimitPopup(QWidget* parent, CDatalogViewer::LimitRequest& request);
