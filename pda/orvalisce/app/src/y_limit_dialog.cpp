#include "app/y_limit_dialog.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

#include "app/strings.h"
#include "app/ui_helpers.h"
#include "platform/text.h"
#include "ui/dialog_service.h"

namespace {

CYLimitDlg* g_open = nullptr;

// The edit's number as "%lf" reads it: 0 when the text does not start with one. A text that reads
// as no finite number (pasted, since such letters cannot be typed) also counts as 0, so no limit
// or zoom factor is ever infinite or NaN.
double ParseEditNumber(const QString& text) {
  const std::string latin1 = text.toLatin1().toStdString();
  size_t used = 0;
  const double v = platform::ParseDoubleC(latin1.c_str(), &used);
  return used > 0 && std::isfinite(v) ? v : 0.0;
}

QString OneDecimal(double v) { return QString::fromStdString(platform::FormatC("%.1f", v)); }

// One half of the spin control: the edit's height split in two leaves no room for a button's text
// and frame margins at either scale, so each half shows an arrow that fills it.
class SpinArrowButton : public QPushButton {
 public:
  SpinArrowButton(QWidget* parent, bool up) : QPushButton(parent), up_(up) {
    setAutoDefault(false);
    setAccessibleName(up ? QStringLiteral("+") : QStringLiteral("-"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    p.drawControl(QStyle::CE_PushButtonBevel, option);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = rect().adjusted(1, 1, -1, -1);
    p.drawPrimitive(up_ ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, arrow);
  }

 private:
  bool up_;
};

}  // namespace

CYLimitDlg* CYLimitDlg::Current() { return g_open; }

bool CYLimitDlg::IsAcceptedChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'\b';
}

QPoint CYLimitDlg::Placement(const QRect& parent, const QSize& size, QPoint tap) {
  const int right = parent.left() + parent.width(), bottom = parent.top() + parent.height();
  const int x = std::max(parent.left(), std::min(tap.x() - size.width() / 2, right - size.width()));
  const int y = std::max(parent.top(), std::min(tap.y() - size.height() / 2, bottom - size.height()));
  return QPoint(x, y);
}

CYLimitDlg::CYLimitDlg(QWidget* parent, const std::u16string& caption, uint32_t autoScale, double value, QPoint tap)
    : HandheldDialog(parent, kWidthDlu, kHeightDlu), tap_(tap), autoScale_(autoScale != 0 ? 1 : 0), value_(value),
      showAutoScale_(true) {
  Build(caption, value);
}

CYLimitDlg::CYLimitDlg(QWidget* parent, const std::u16string& caption, double value, QPoint tap)
    : HandheldDialog(parent, kWidthDlu, kHeightDlu), tap_(tap), autoScale_(0), value_(value), showAutoScale_(false) {
  Build(caption, value);
}

CYLimitDlg::~CYLimitDlg() {
  if (g_open == this) g_open = nullptr;
}

void CYLimitDlg::Build(const std::u16string& caption, double value) {
  if (g_open == nullptr) g_open = this;
  setObjectName(QStringLiteral("yLimit_111"));
  setWindowTitle(QString::fromStdU16String(caption));
  edit_ = Place(new QLineEdit(this), kIdEdit, "edit_1011", DialogRect(4, 4, 44, 12), true);
  edit_->setFont(look().font);
  SetBackground(edit_, look().editColour);
  edit_->setText(OneDecimal(value));
  edit_->installEventFilter(this);
  // The two halves share the edit's height without overlapping where dialog units round unevenly.
  const QRect upper = DialogRect(49, 4, 12, 6), spin = DialogRect(49, 4, 12, 12);
  stepUp_ = Place(new SpinArrowButton(this, true), kIdSpin, "spinUp_1012", upper, true);
  stepDown_ = Place(new SpinArrowButton(this, false), kIdSpin, "spinDown_1012",
                    QRect(upper.left(), upper.bottom() + 1, upper.width(), spin.bottom() - upper.bottom()), true);
  connect(stepUp_, &QPushButton::clicked, this, [this] { Step(+1); });
  connect(stepDown_, &QPushButton::clicked, this, [this] { Step(-1); });
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1", DialogRect(64, 4, 24, 12), true);
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  autoBox_ = Place(MakeCheck(this, QStringLiteral("Auto-scale"), look()), kIdAutoScale, "autoScale_1071",
                   DialogRect(4, 21, 60, 11), showAutoScale_);
  autoBox_->setChecked(autoScale_ != 0);
  connect(autoBox_, &QCheckBox::toggled, this, [this](bool checked) { ApplyAutoScale(checked); });
}

QRect CYLimitDlg::ParentScreenRect() const {
  const QWidget* parent = parentWidget();
  if (parent != nullptr) return QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
  const int s = g_screenScale;
  return QRect(HandheldScreenOrigin(), QSize(240 * s, 320 * s));
}

void CYLimitDlg::showEvent(QShowEvent* e) {
  // Placed at the tap rather than centred as the other dialogs are.
  QDialog::showEvent(e);
  // The whole pop-up, its frame included, is kept inside the parent.
  move(Placement(ParentScreenRect(), frameGeometry().size(), tap_));
  ApplyAutoScale(showAutoScale_ && autoBox_->isChecked());
}

bool CYLimitDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    // Characters only: keys that type nothing (arrows, Delete) and control characters other than
    // backspace (Enter and Escape belong to the dialog, shortcuts to the edit) pass.
    if (!text.isEmpty() && (text.at(0).unicode() >= 0x20 || text.at(0) == QLatin1Char('\b'))) {
      for (QChar c : text)
        if (!IsAcceptedChar(c.unicode())) return true;
    }
  }
  return HandheldDialog::eventFilter(watched, event);
}

void CYLimitDlg::Step(int delta) {
  const double v = ParseEditNumber(edit_->text()) + delta;
  if (positiveOnly_ != 0 && v <= 0.0) return;
  edit_->setText(OneDecimal(v));
}

void CYLimitDlg::ApplyAutoScale(bool checked) {
  edit_->setEnabled(!checked);
  stepUp_->setEnabled(!checked);
  stepDown_->setEnabled(!checked);
  if (checked) {
    ShowInputPanel(0);
    return;
  }
  ShowInputPanel(1);
  // Lifted so that its bottom meets the panel's top when the panel would cover it.
  const int panelTop = HandheldScreenOrigin().y() + InputPanelArea().top();
  const QRect frame = frameGeometry();
  if (frame.bottom() + 1 > panelTop) move(frame.left(), panelTop - frame.height());
}

bool CYLimitDlg::PressOk() {
  ShowInputPanel(0);
  const double v = ParseEditNumber(edit_->text());
  if (positiveOnly_ != 0 && v <= 0.0) {
    ShowMessage(this, 273, nullptr);
    return false;
  }
  value_ = v;
  autoScale_ = showAutoScale_ && autoBox_->isChecked() ? 1 : 0;
  done(QDialog::Accepted);
  return true;
}

void CYLimitDlg::accept() { PressOk(); }

void CYLimitDlg::reject() {
  ShowInputPanel(0);
  done(QDialog::Rejected);
}

int CYLimitDlg::DoModal() {
  if (g_open != this || running_) return QDialog::Rejected;
  running_ = true;
  const int result = ui::RunModalDialog(*this, QDialog::Rejected);
  running_ = false;
  return result;
}

void CYLimitDlg::GetValue(double* value, uint32_t* autoScale) const {
  if (value != nullptr) *value = value_;
  if (autoScale != nullptr) *autoScale = autoScale_;
}

void CYLimitDlg::Close() {
  QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
}
