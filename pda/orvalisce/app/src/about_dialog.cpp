/*
 * Builds and paints the about box: a banner, a row of tabs, one page under them and an OK button.
 * The page keeps no text of its own. On every paint it asks the box for the current tab and has
 * PageTexts work out the lines afresh from the application object, so changing tabs needs no more
 * than a repaint. All sizes are handheld units multiplied by the look's scale. In the older build
 * a picture covers tabs and page until the first OK.
 */
#include "app/about_dialog.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <QPushButton>
#include <QTabBar>

#include "app/main_window.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/about_picture.h"
#endif
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "ui/fonts.h"
#include "ui/dialog_service.h"

namespace {

constexpr int kAboutWidth = 240, kAboutHeight = 300;
constexpr int kTabsTop = 52, kTabHeight = 22;
// Tab captions in tab order. PageTexts switches on the tab's index, so reordering these without
// its cases would put a caption over the wrong page.
constexpr uint32_t kTabStrings[4] = {175, 176, 173, 174};
constexpr uint32_t kSecondsPerDay = 86400;

// A null pointer and an empty text are treated alike, so a hardware value that was never filled in
// still shows a line.
QString Or(const char16_t* value) {
  return (value != nullptr && *value != 0) ? QString::fromUtf16(value) : Str(152);  // "not available"
}

// The page of the current tab (dialog 169), drawn from the box's texts.
class AboutPage : public QWidget {
 public:
  // The page keeps a reference to the application object, which must therefore outlive the box.
  AboutPage(CAboutDlg* box, const COrvalisCeApp& app) : QWidget(box), box_(box), app_(app) {
    setObjectName(QStringLiteral("aboutPage_169"));
    font_ = CreateTahomaFont(this, ui::points::kPage, false);
    bold_ = CreateTahomaFont(this, ui::points::kPage, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter dc(this);
    dc.fillRect(rect(), kFrameBlue);
    dc.setPen(Qt::black);
    for (const AboutPageText& t : CAboutDlg::PageTexts(app_, box_->currentTab(), box_->look().scale)) {
      dc.setFont(t.bold ? bold_ : font_);
      const std::u16string text = t.text.toStdU16String();
      // A text that would run past the page's edge (the expiry with its time, in this font) is
      // moved left just enough to show whole.
      const int room = width() - 2 - QFontMetrics(dc.font()).horizontalAdvance(t.text);
      // At scale 1 the page is 240 wide: a text 200 wide gets room 38, so one meant for x 50
      // starts at 38. A text wider than 238 makes room negative and starts at 0, losing its end
      // rather than its beginning.
      DrawTextAligned(dc, text.c_str(), std::max(0, std::min(t.x, room)), t.bottom, 2, true);
    }
  }

 private:
  CAboutDlg* box_;
  const COrvalisCeApp& app_;
  QFont font_, bold_;
};

}  // namespace

// A date of 0 means no calibration date and gives a single line; otherwise there are two, the date
// and the expiry. The life is in days and the date in seconds, hence the factor 86400. The sum is
// made in 64 bits because a long life overflows 32: 50000 days are already 4,320,000,000 seconds.
std::vector<QString> CAboutDlg::CalDateLines(uint32_t date, uint32_t lifeDays) {
  if (date == 0) return {Str(152)};
  const QString expiry = lifeDays == 0
                             ? Str(219)  // "Never"
                             : QString::fromStdU16String(FormatCalDate(uint64_t(date) + uint64_t(lifeDays) * kSecondsPerDay, false));
  return {QString::fromStdU16String(FormatCalDate(date, true)), Str(287) + expiry};
}

std::vector<AboutPageText> CAboutDlg::PageTexts(const COrvalisCeApp& app, int tab, int s) {
  std::vector<AboutPageText> texts;
  const int labelX = 10 * s, valueX = 50 * s;
  // Puts the bold label at y and each value 13 units below the one before, further right. At scale
  // 2 with y 40, two values land at 66 and 92. These are bottom edges, as the page draws them.
  auto labelled = [&](uint32_t label, int y, const std::vector<QString>& values) {
    texts.push_back({Str(label), labelX, y, true});
    for (size_t i = 0; i < values.size(); ++i) texts.push_back({values[i], valueX, y + 13 * s * int(i + 1), false});
  };
  int y = 20 * s;
  switch (tab) {
    case kProduct: {
      labelled(148, y, {QString::fromStdU16String(app.versionText)});
      // Asked again at each repaint, so the figure follows the card's present state.
      const double freeMb = GetStorageFreeMB(app.storageCard.Root().c_str());
      labelled(179, y + 35 * s, {QString::fromStdString(platform::FormatC("%.2f", freeMb))});
      break;
    }
    case kHardware: {
      const uint32_t labels[5] = {151, 150, 149, 147, 153};
      const char16_t* values[5] = {app.moduleSerialNumber, app.modulePartNumber, app.moduleFirmware,
                                   app.moduleRevision, app.moduleAdapterId};
      // Labels and values are paired by index, so both arrays must keep the same order. The rows
      // start at 20, 55, 90, 125 and 160 units, and the last value at 173 still fits the page's
      // height of 190.
      for (int i = 0; i < 5; ++i, y += 35 * s) labelled(labels[i], y, {Or(values[i])});
      break;
    }
    case kCals: {
      struct Cal {
        uint32_t label;
        uint32_t date;
        const char16_t* lifeName;
        uint32_t defaultLife;
      };
      const Cal cals[3] = {{248, app.ohmCalDate, u"KoraOhmCalLife", 90},
                           {249, app.voltCalDate, u"KoraVoltCalLife", 365},
                           {250, app.adapterCalDate, u"KoraAdapterCalLife", 365}};
      for (const Cal& c : cals) {
        // The life setting is read only when there is a date, since CalDateLines ignores it
        // otherwise. A stored 0 makes the expiry read as never.
        const uint32_t life = c.date != 0 ? RegReadDword(RegRoot::LocalMachine, kSettingsKey, c.lifeName, c.defaultLife) : 0;
        labelled(c.label, y, CalDateLines(c.date, life));
        y += 48 * s;
      }
      break;
    }
    // Any index without a case of its own ends here, so an unexpected tab shows the credits
    // instead of an empty page.
    default: {
      const char* credits[] = {"Orvalis handheld program", "Measurement engine, module", "library and windows:",
                               "the Orvalis team at Veltrane", "", "Windows drawn with Qt 6"};
      for (const char* line : credits) {
        texts.push_back({QString::fromLatin1(line), labelX, y, false});
        y += 14 * s;
      }
      break;
    }
  }
  return texts;
}

CAboutDlg::CAboutDlg(QWidget* parent, const COrvalisCeApp& app) : HandheldDialog(parent, 0, 0) {
  setObjectName(QStringLiteral("about_105"));
  setWindowTitle(Str(1));
  const int s = look().scale;
  setFixedSize(kAboutWidth * s, kAboutHeight * s);
  bannerFont_ = CreateTahomaFont(this, ui::points::kBanner, true);
  tabs_ = Place(new QTabBar(this), kIdTabs, "tabs_1053", QRect(6 * s, kTabsTop * s, (kAboutWidth - 12) * s, kTabHeight * s),
                true);
  tabs_->setFont(look().smallFont);
  tabs_->setUsesScrollButtons(false);
  tabs_->setExpanding(true);
  for (uint32_t id : kTabStrings) tabs_->addTab(Str(id));
  tabs_->setCurrentIndex(0);
  const int pageTop = (kTabsTop + kTabHeight) * s;
  // The page spans the whole width: the expiry's date and time need it at the values' x.
  page_ = Place(new AboutPage(this, app), kIdPage, "aboutPage_169",
                QRect(0, pageTop, kAboutWidth * s, (kAboutHeight - 36) * s - pageTop), true);
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1", QRect(70 * s, (kAboutHeight - 30) * s, 100 * s, 22 * s),
              true);
  // Connected only after the page exists: adding the first tab already emits currentChanged, and
  // the handler uses page_.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int) { page_->update(); });
  connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
#ifdef ORVALIS_OLDER_BUILD
  // The older build opens on its picture, over the tabs and the page.
  picture_ = Place(MakeAboutPicture(this, s), kIdPicture, "aboutPicture",
                   QRect(0, kTabsTop * s, kAboutWidth * s, page_->geometry().bottom() + 1 - kTabsTop * s), true);
  // Hidden, not left out: the picture's height was taken from the page's geometry, and OnOk shows
  // both again.
  tabs_->hide();
  page_->hide();
#endif
}

void CAboutDlg::OnOk() {
#ifdef ORVALIS_OLDER_BUILD
  if (picture_ != nullptr) {
    // The tap replaces the picture by the tabbed pages; the next one closes the box.
    delete picture_;
    // Clearing the pointer is what lets the next tap fall through to accept.
    picture_ = nullptr;
    tabs_->show();
    page_->show();
    if (pictureOk) pictureOk();
    return;
  }
#endif
  accept();
}

int CAboutDlg::currentTab() const { return tabs_->currentIndex(); }

// Goes through the tab bar so that its change signal repaints the page, just as a tap does.
void CAboutDlg::SelectTab(int tab) { tabs_->setCurrentIndex(tab); }

void CAboutDlg::paintEvent(QPaintEvent*) {
  const int s = look().scale;
  QPainter dc(this);
  dc.fillRect(rect(), kFrameBlue);
  dc.setPen(Qt::black);
  dc.setFont(bannerFont_);
  // Named copies keep the character pointers valid while the two banner lines are drawn, at 2 and
  // 27 units, above the tabs at 52.
  const std::u16string maker = Str(157).toStdU16String(), product = Str(1).toStdU16String();
  DrawTextAligned(dc, maker.c_str(), width() / 2, 2 * s, 1, false);
  DrawTextAligned(dc, product.c_str(), width() / 2, 27 * s, 1, false);
}

void COrvalisCeApp::RunAboutDialog() {
  CAboutDlg dialog(mainWnd, *this);
#ifdef ORVALIS_OLDER_BUILD
  dialog.pictureOk = [this] { OnAboutPictureOk(); };
#endif
  ui::RunModalDialog(dialog, QDialog::Rejected);
}
