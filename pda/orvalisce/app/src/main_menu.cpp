/*
 * Builds the main menu in two steps. BuildMainMenu turns a snapshot of the program's state
 * (MenuFacts) into a plain tree of entries, touching no window, and BuildPopupMenu turns that tree
 * into a QMenu. Entries carry string numbers, looked up only in the second step, and command ids,
 * which end up as the data of the menu's actions. Two small functions translate between the
 * statistics window type and the averaging command, so that the current choice can be ticked and a
 * chosen one turned back into a type.
 */
#include "app/main_menu.h"

#include <QAction>
#include <QMenu>
#include <initializer_list>

#include "app/orvalisce_app.h"
#include "app/ui_helpers.h"

namespace {

MenuEntry Item(uint32_t text, int id, bool checked = false) { return MenuEntry{text, id, checked, {}}; }
MenuEntry Sub(uint32_t text, std::vector<MenuEntry> items) { return MenuEntry{text, 0, false, std::move(items)}; }
MenuEntry Separator() { return MenuEntry{}; }

}  // namespace

// The menu lists types 0 to 3 in reverse order, so type 0 gives the fifth command and type 3 the
// second. Type 4, like an unknown type, gives the first, so one averaging entry is ticked whatever
// the type.
int AveragingCommandFor(int statWindowType) {
  switch (statWindowType) {
    case 0: return menucmd::kFirstAveraging + 4;
    case 1: return menucmd::kFirstAveraging + 3;
    case 2: return menucmd::kFirstAveraging + 2;
    case 3: return menucmd::kFirstAveraging + 1;
    case 5: return menucmd::kFirstAveraging + 5;
    default: return menucmd::kFirstAveraging;
  }
}

// The inverse of AveragingCommandFor: the table is indexed by the command's offset and must change
// together with that switch. Type 1 gives offset 3, and kTypes[3] is 1 again. A command outside
// the six gives -1.
int WindowTypeForAveraging(int command) {
  static constexpr int kTypes[6] = {4, 3, 2, 1, 0, 5};
  const int i = command - menucmd::kFirstAveraging;
  return i >= 0 && i < 6 ? kTypes[i] : -1;
}

std::vector<MenuEntry> BuildMainMenu(const MenuFacts& f) {
  using namespace menucmd;
  std::vector<MenuEntry> menu;
  const bool readyIdle = f.uiState == kUiReady && !f.measuring;
  if (readyIdle) {
    if (f.moduleHasTests) {
      menu.push_back(Item(296, kStartTest));
      menu.push_back(Separator());
    }
    menu.push_back(Sub(203, {Item(126, kSensors), Item(125, kOhms), Item(124, kMilliVolts), Item(132, kTimed)}));
  }
  if (f.uiState != kUiLoggedOff) {
    if (f.measuring) menu.push_back(Item(295, kStopMeasurement));
    const int checkedAveraging = AveragingCommandFor(f.statWindowType);
    std::vector<MenuEntry> averaging;
    // The texts are strings 230 to 235, in the same order as the commands.
    for (int i = 0; i < 6; ++i)
      averaging.push_back(Item(230 + uint32_t(i), kFirstAveraging + i, kFirstAveraging + i == checkedAveraging));
    menu.push_back(Sub(229, std::move(averaging)));
    if (f.measuring && f.statWindowType == 5) menu.push_back(Item(236, kResetAverage));
    if (readyIdle) {
      std::vector<MenuEntry> periods;
      // An index outside the list ticks no period.
      for (int i = 0; i < kScanPeriodCount; ++i)
        periods.push_back(Item(kScanPeriodStrings[i], kFirstScanPeriod + i, i == f.scanPeriodIndex));
      menu.push_back(Sub(28, std::move(periods)));
      menu.push_back(Separator());
      menu.push_back(Item(290, kSensorConfigOptions));
    }
    menu.push_back(Separator());
  }
  if (readyIdle) {
    menu.push_back(Item(40028, kAutologData, f.autolog));
    menu.push_back(Sub(202, {Item(201, kManageFiles), Item(167, kViewData)}));
  }
  // The comment can be set while logged on, except during a measurement whose datalog is open.
  if (f.uiState != kUiLoggedOff && (!f.measuring || !f.datalogOpen)) menu.push_back(Item(156, kSetComment));
  // While a measurement is starting or stopping, f.measuring can be true with another uiState; the
  // logging and display entries are then left out.
  const bool measuringShown = f.measuring && f.uiState == kUiMeasuring;
  if (measuringShown) menu.push_back(f.datalogOpen ? Item(68, kStopLogging) : Item(69, kStartLogging));
  if (measuringShown && f.view != 4) {
    std::vector<MenuEntry> display;
    if (f.view == 0) {
      // Each of these switches names the state it leads to, not the current one: with labels
      // showing, the entry offers the data.
      display.push_back(f.mapShowsLabels ? Item(35, kShowData) : Item(36, kShowLabels));
      if (!f.rotationMode && f.rawMode == 0) display.push_back(Item(264, kRotate));
    }
    if (f.view == 2) display.push_back(f.stripMode ? Item(87, kScopeMode) : Item(88, kStripMode));
    display.push_back(f.blackBackground ? Item(40025, kWhiteBackground) : Item(40024, kBlackBackground));
    std::vector<MenuEntry> precision;
    for (int i = 0; i < 4; ++i) precision.push_back(Item(82 + uint32_t(i), kFirstPrecision + i, i == f.precision));
    display.push_back(Sub(81, std::move(precision)));
    menu.push_back(Separator());
    menu.push_back(Sub(86, std::move(display)));
  }
  if (f.uiState != kUiLoggedOff) {
    menu.push_back(Separator());
    std::vector<MenuEntry> settings;
    // The sleep times are offered only without a measurement; a time other than these four leaves
    // all of them unticked.
    if (!f.measuring)
      settings.push_back(Sub(61, {Item(41, kSleepNever, f.sleepSeconds == 0), Item(59, kSleep1Min, f.sleepSeconds == 60),
                                  Item(60, kSleep2Min, f.sleepSeconds == 120),
                                  Item(42, kSleep5Min, f.sleepSeconds == 300)}));
#ifdef ORVALIS_OLDER_BUILD
    const bool ce4 = f.platformFlag != 1;
    if (ce4) settings.push_back(Item(225, kBacklight));
    settings.push_back(Item(37, kSetContrast));
#endif
    settings.push_back(Item(40, kSetTimeDate));
    menu.push_back(Sub(217, std::move(settings)));
    std::vector<MenuEntry> utilities{Item(38, kCalibrateScreen)};
#ifdef ORVALIS_OLDER_BUILD
    if (ce4) {
      utilities.push_back(Item(39, kLinkToPc));
      utilities.push_back(Item(251, kLinkOptions));
    }
#endif
    menu.push_back(Sub(43, std::move(utilities)));
    menu.push_back(Separator());
  }
  menu.push_back(Item(44, kAbout));
  if (!f.measuring) {
    if (f.loggedOn) {
      if (!f.guest) menu.push_back(Item(45, kChangePin));
      menu.push_back(Item(46, kLogOff));
    }
#ifdef ORVALIS_OLDER_BUILD
    // Leaving here drops just the last separator and the Exit entry.
    if (!f.exitFlag) return menu;
#endif
    menu.push_back(Separator());
    menu.push_back(Item(47, kExit));
  }
  return menu;
}

// Calls itself for submenus, each made a child of the menu above it, so deleting the top menu
// deletes the whole tree. With a null parent the caller has to delete the top menu.
QMenu* BuildPopupMenu(const std::vector<MenuEntry>& model, QWidget* parent) {
  auto* menu = new QMenu(parent);
  KeepMenuOnHandheldScreen(menu);
  for (const MenuEntry& e : model) {
    if (e.isSeparator()) {
      menu->addSeparator();
    } else if (e.isSubmenu()) {
      QMenu* sub = BuildPopupMenu(e.items, menu);
      sub->setTitle(Str(e.text));
      menu->addMenu(sub);
    } else {
      QAction* a = menu->addAction(Str(e.text));
      a->setData(e.id);
      // Only a ticked entry is made checkable, which must come before ticking it; the others stay
      // plain commands.
      a->setCheckable(e.checked);
      a->setChecked(e.checked);
    }
  }
  return menu;
}
