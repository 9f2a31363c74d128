#include "editors/number_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <cmath>

#include "platform/text.h"

namespace desktop {

CNumberEdit::CNumberEdit(QWidget* parent) : QLineEdit(parent) {}

void CNumberEdit::SetValue(double x) {
  value_ = x;
  setText(FormatNumber(x));
}

void CNumberEdit::ForbidNegatives() {
  negativesAllowed_ = 0;
  if (value_ < 0.0) SetValue(0.0);
}

bool CNumberEdit::AcceptsCharacter(QChar c) const {
  if (c >= u'0' && c <= u'9') return true;
  if (c == u'+' || c == u'.' || c == u'\b') return true;
  return c == u'-' && negativesAllowed_ != 0;
}

bool CNumberEdit::ParseNumber(const QString& text, double& out) {
  const QByteArray bytes = text.toUtf8();
  size_t used = 0;
  const double v = platform::ParseDoubleC(bytes.constData(), &used);
  // A pasted "inf", "nan" or "1e999" would reach the files as a value no reader can use; it is
  // taken as no number at all, so the box keeps what it had.
  if (used == 0 || !std::isfinite(v)) return false;
  out = v;
  return true;
}

QString CNumberEdit::FormatNumber(double x) {
  return QString::fromStdString(platform::FormatC("%f", x));
}

bool CNumberEdit::event(QEvent* e) {
  // Tab and Shift+Tab would be the dialog's anyway; taking them here keeps them focus moves even
  // inside widgets that would otherwise keep Tab for themselves.
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    const bool ctrlOrAlt = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (!ctrlOrAlt && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
      const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
      focusNextPrevChild(!back);
      key->accept();
      return true;
    }
  }
  return QLineEdit::event(e);
}

void CNumberEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // Enter commits the number by taking the focus away, and goes no further: the dialog's
    // default button is pressed only by an Enter that reaches the dialog itself.
    if (QWidget* top = window(); top != this) top->setFocus(Qt::OtherFocusReason);
    e->accept();
    return;
  }
  // Shortcuts (copy, paste, undo, select all) are not typed characters.
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    e->accept();  // the box takes every key for itself, Escape included
    return;
  }
  const QString text = e->text();
  if (text.size() == 1 && text.front().isPrint() && !AcceptsCharacter(text.front())) {
    e->accept();  // dropped
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void CNumberEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  // The box's own context menu takes the focus only for a moment and gives it back; re-reading
  // then would drop the selection that a Paste from that menu is meant to replace.
  if (e->reason() == Qt::PopupFocusReason) return;
  Reread();
}

void CNumberEdit::Reread() {
  double v = value_;
  if (ParseNumber(text(), v)) value_ = v;
  setText(FormatNumber(value_));
}

}  // namespace desktop
