/*
 * Shows string 112 in a small window that stays on top but does not block the rest of the program,
 * with OK as its one button.
 */
#include "app/older/power_off_notice.h"

#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kWidth = 220, kHeight = 180;  // pixels at screen scale 1
}  // namespace

CPowerOffNoticeDlg::CPowerOffNoticeDlg(QWidget* parent, bool ce3)
    : HandheldDialog(parent, 0, 0, Str(1)), ce3_(ce3) {
  setObjectName(QStringLiteral("powerOffNotice_124"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Closing deletes the object, so it has to be created with new, and a plain pointer to it is
  // dead after OK.
  setAttribute(Qt::WA_DeleteOnClose, true);
  setModal(false);
  const int s = look().scale;
  setFixedSize(kWidth * s, kHeight * s);
  const int top = TitleHeight() + 6 * s;
  // A static control breaks its lines at each "\r\n"; Qt's label at each "\n".
  QString text = Str(112);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text_ = Place(MakeStatic(this, text, false, false, look()), kIdText, "text_1069",
                QRect(10 * s, top, (kWidth - 20) * s, (kHeight - 40) * s - top), true);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1", QRect(60 * s, (kHeight - 30) * s, 100 * s, 22 * s),
              true);
  connect(ok_, &QPushButton::clicked, this, [this] { close(); });
}

// With ce3 false the event skips HandheldDialog's own handling and gets the plain QDialog
// behaviour.
bool CPowerOffNoticeDlg::event(QEvent* e) { return ce3_ ? HandheldDialog::event(e) : QDialog::event(e); }
