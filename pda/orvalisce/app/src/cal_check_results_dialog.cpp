#include "app/cal_check_results_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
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
constexpr int kWidth = 220, kHeight = 240;
}  // namespace

float CCalCheckResultsDlg::Deviation(float reading, float standard, float nominal) {
  const double perDegree = nominal < 500.0f ? 1.0 / 0.385 : 1.0 / 3.75;
  return float((reading - standard) * perDegree);
}

std::vector<CalCheckRow> CCalCheckResultsDlg::Rows(const CCalPoint& point) {
  std::vector<CalCheckRow> rows;
  const float* standards = point.GetResistances();
  const float* readings = point.GetReadings();
  for (int32_t k = 0; k < point.GetResistanceCount(); ++k) {
    const float deviation =
        k < point.GetReadingCount() ? Deviation(readings[k], standards[k], point.nominalResistance) : NAN;
    rows.push_back({platform::Widen(platform::FormatC("%2d:", int(k + 1))), NumberText(deviation, nullptr, nullptr)});
  }
  return rows;
}

CCalCheckResultsDlg::CCalCheckResultsDlg(QWidget* parent, const CCalPoint& point)
    : HandheldDialog(parent, 0, 0, Str(140)), rows_(Rows(point)) {
  setObjectName(QStringLiteral("calCheckResults_122"));
  const int s = look().scale;
  setFixedSize(kWidth * s, kHeight * s);
  rowFont_ = CreateTahomaFont(this, ui::points::kPage, false);
  Place(MakeStatic(this, QStringLiteral("degrees Celsius"), false, false, look()), -1, "units",
        QRect(110 * s, 186 * s, 100 * s, 14 * s), true);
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
  dc.setFont(rowFont_);
  const int lineHeight = QFontMetrics(rowFont_).height();
  for (size_t k = 0; k < rows_.size(); ++k) {
    const int y = (35 + 14 * int(k)) * s;
    dc.setPen(Qt::black);
    DrawTextAligned(dc, rows_[k].number.c_str(), 75 * s, y, 0, false);
    DrawTextAligned(dc, rows_[k].deviation.c_str(), 175 * s, y, 0, false);
    dc.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
    dc.drawLine(10 * s, y + lineHeight, width() - 10 * s, y + lineHeight);
  }
}

void COrvalisCeApp::RunCalCheckResultsDialog() {
  CCalCheckResultsDlg dialog(mainWnd, calCheckPoint);
  ui::RunModalDialog(dialog, QDialog::Rejected);
}
