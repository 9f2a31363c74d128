// The About box (dialog 105): the maker's and the product's names above four tabs, whose page
// (dialog 169) shows the program's version and free storage, the last identified module, the
// calibration dates with their expiry, and the credits.
#pragma once
#include <QFont>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/handheld_dialog.h"

class COrvalisCeApp;
class QPushButton;
class QTabBar;

// One text of a page: left-aligned at x with its bottom at y (pixels of the page), bold or not.
struct AboutPageText {
  QString text;
  int x = 0;
  int bottom = 0;
  bool bold = false;
};

class CAboutDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 105;
  static constexpr int kIdPage = 169;
  static constexpr int kIdOk = 1;
  static constexpr int kIdTabs = 1053;
  enum Tab { kProduct = 0, kHardware = 1, kCals = 2, kCredits = 3 };

  explicit CAboutDlg(QWidget* parent, const COrvalisCeApp& app);

  // What the page of a tab shows at a screen scale.
  static std::vector<AboutPageText> PageTexts(const COrvalisCeApp& app, int tab, int scale);
  // A calibration's date line and expiry line ("expires: " and the date and time of date + life
  // days, or "Never" for a life of 0); "not available" alone for a date of 0.
  static std::vector<QString> CalDateLines(uint32_t date, uint32_t lifeDays);

  QTabBar* tabs() const { return tabs_; }
  QWidget* page() const { return page_; }
  QPushButton* okButton() const { return ok_; }
  int currentTab() const;
  void SelectTab(int tab);
  // OK: closes the box (the older build's first OK shows the tabbed pages in place of its picture).
  void OnOk();
#ifdef ORVALIS_OLDER_BUILD
  static constexpr int kIdPicture = 1054;
  // The opening picture while it shows, else null; told when OK replaces it.
  QWidget* picture() const { return picture_; }
  std::function<void()> pictureOk;
#endif

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QFont bannerFont_;
  QTabBar* tabs_ = nullptr;
  QWidget* page_ = nullptr;
  QPushButton* ok_ = nullptr;
#ifdef ORVALIS_OLDER_BUILD
  QWidget* picture_ = nullptr;
#endif
};
