// The editors' box for decimal numbers. It keeps a parsed value beside its text, so the owning
// dialog reads a number, never text: every time the box loses the focus the text is parsed again
// ("%lf", C locale) and shown again as "%f". GUI thread only.
#pragma once
#include <QLineEdit>

namespace desktop {

class CNumberEdit : public QLineEdit {
 public:
  explicit CNumberEdit(QWidget* parent = nullptr);

  // The value and its text.
  void SetValue(double x);
  // From now on '-' cannot be typed, and a negative value becomes 0. There is no way back. A
  // negative number can still be pasted; the callers clamp what they store.
  void ForbidNegatives();

  double Value() const { return value_; }
  bool NegativesAllowed() const { return negativesAllowed_ != 0; }

  // The typed characters let through to the box: digits, '+', '.', and '-' while negatives are
  // allowed. The filter looks at one character at a time, so "1.2.3" or "3+" can be typed.
  bool AcceptsCharacter(QChar c) const;

  // Parses `text` as the box does when it loses the focus: the number at its start, or nothing.
  static bool ParseNumber(const QString& text, double& out);
  static QString FormatNumber(double x);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  // Parses the text into the value (kept when nothing parses) and shows the value again.
  void Reread();

  double value_ = 0.0;
  int negativesAllowed_ = 1;
};

}  // namespace desktop
