/*
 * Shows the result of a calibration check: for each standard, how far the reading lies from it in
 * degrees. The constructor has Rows turn the CCalPoint into finished text through Deviation, and a
 * scrolling page paints those strings, so the point is not read again once the rows exist. The
 * dialog itself paints only the background and the heading; the rows, the unit label and OK are
 * child widgets.
 */
#include "app/cal_check_results_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/y_limit_dialog.h"
#include "engine/cal_point.h"
#include "platform/text.h"
#include "ui/fonts.h"
#include "ui/dialog_service.h"

namespace {
constexpr int kResultsWidth = 220, kResultsHeight = 240;
}  // namespace

float CCalCheckResultsDlg::Deviation(float reading, float standard, float nominal) {
  const double perDegree = nominal < 500.0f ? 1.0 / 0.385 : 1.0 / 3.75;
  return float((reading - standard) * perDegree);
}

std::vector<CalCheckRow> CCalCheckResultsDlg::Rows(const CCalPoint& point) {
  std::vector<CalCheckRow> rows;
  const float* standards = point.GetResistances();
  const float* readings = point.GetReadings();
  // One row per standard, even where there are fewer readings: such a row hands NAN to NumberText,
  // and readings is not indexed past its count.
  for (int32_t k = 0; k < point.GetResistanceCount(); ++k) {
    const float deviation =
        k < point.GetReadingCount() ? Deviation(readings[k], standards[k], point.nominalResistance) : NAN;
    rows.push_back({platform::Widen(platform::FormatC("%2d:", int(k + 1))), NumberText(deviation, nullptr, nullptr)});
  }
  return rows;
}

namespace {

// The rows, drawn on a page as tall as all of them: a check of many standards has more rows than the
// dialog has room for between its title and "degrees Celsius", and the page scrolls there.
class CalCheckRowsPage : public QWidget {
 public:
  CalCheckRowsPage(QWidget* parent, const std::vector<CalCheckRow>& rows, const QFont& font, int scale)
      : QWidget(parent), rows_(rows), font_(font), s_(scale) {
    setObjectName(QStringLiteral("rows"));
    SetBackground(this, kFrameBlue);
  }
  // Where row k's text starts on the page.
  int RowTop(size_t k) const { return (kFirstRowTop - kPageTop + 14 * int(k)) * s_; }
  // One row pitch past the last row's top, plus 2 units. Ten rows give 5 + 140 + 2 = 147, which
  // fits the 154 units the dialog leaves for them; eleven give 161 and scroll.
  int PageHeight() const { return RowTop(rows_.size()) + 2 * s_; }

  static constexpr int kPageTop = 30;      // the page's top in the dialog, times the scale
  static constexpr int kFirstRowTop = 35;  // the first row's top in the dialog, times the scale

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter dc(this);
    dc.fillRect(rect(), kFrameBlue);
    dc.setFont(font_);
    const int lineHeight = QFontMetrics(font_).height();
    for (size_t k = 0; k < rows_.size(); ++k) {
      const int y = RowTop(k);
      dc.setPen(Qt::black);
      DrawTextAligned(dc, rows_[k].number.c_str(), 75 * s_, y, 0, false);
      DrawTextAligned(dc, rows_[k].deviation.c_str(), 175 * s_, y, 0, false);
      dc.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
      dc.drawLine(10 * s_, y + lineHeight, 210 * s_, y + lineHeight);
    }
  }

 private:
  // Refers to the dialog's own vector, not a copy, so that vector must live as long as the page
  // can be painted.
  const std::vector<CalCheckRow>& rows_;
  QFont font_;
  int s_;
};

}  // namespace

CCalCheckResultsDlg::CCalCheckResultsDlg(QWidget* parent, const CCalPoint& point)
    : HandheldDialog(parent, 0, 0, Str(140)), rows_(Rows(point)) {
  setObjectName(QStringLiteral("calCheckResults_122"));
  const int s = look().scale;
  setFixedSize(kResultsWidth * s, kResultsHeight * s);
  rowFont_ = CreateTahomaFont(this, ui::points::kPage, false);
  const QRect units(110 * s, 186 * s, 100 * s, 14 * s);
  Place(MakeStatic(this, QStringLiteral("degrees Celsius"), false, false, look()), -1, "units", units, true);
  // Created without a parent, because setWidget below makes the scroll area its owner.
  auto* page = new CalCheckRowsPage(nullptr, rows_, rowFont_, s);
  rowsArea_ = Place(new QScrollArea(this), -1, "rowsArea",
                    QRect(0, CalCheckRowsPage::kPageTop * s, width(), units.top() - 2 * s - CalCheckRowsPage::kPageTop * s),
                    true);
  rowsArea_->setFrameShape(QFrame::NoFrame);
  rowsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rowsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  SetBackground(rowsArea_->viewport(), kFrameBlue);
  // The scroll bar's width is set aside even when no bar is needed, so a bar that appears does not
  // cover the page, which could not be scrolled sideways.
  page->setFixedSize(width() - rowsArea_->verticalScrollBar()->sizeHint().width(), page->PageHeight());
  rowsArea_->setWidget(page);
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1", QRect(60 * s, 208 * s, 100 * s, 22 * s), true);
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  // The chart's Y-limit pop-up may be open over the window when the check ends: it goes, as Cancel.
  if (CYLimitDlg* popup = CYLimitDlg::Current()) popup->Close();
  ShowInputPanel(0);
}

void CCalCheckResultsDlg::paintEvent(QPaintEvent*) {
  const int s = look().scale;
  QPainter dc(this);
  dc.fillRect(rect(), kFrameBlue);
  dc.setPen(Qt::black);
  dc.setFont(titleFont());
  const std::u16string heading = title().toStdU16String();
  DrawTextAligned(dc, heading.c_str(), width() / 2, 5 * s, 1, false);
}

void COrvalisCeApp::RunCalCheckResultsDialog() {
  CCalCheckResultsDlg dialog(mainWnd, calCheckPoint);
  ui::RunModalDialog(dialog, QDialog::Rejected);
}
