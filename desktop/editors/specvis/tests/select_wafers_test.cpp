// The wafer dialog over fixture folders of wafer configurations written by the handheld's library.
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "environment_guard.h"
#include "korafile/config_exports.h"
#include "korafile/korafile.h"
#include "list_files_fixture.h"
#include "specvis/selection_dialogs.h"
#include "ui_fixture.h"

namespace select_wafers_test {

namespace fs = std::filesystem;
using desktop::CTestDefinition;
using specvis::CSelectWafers;

namespace {

// Writes small wafer configurations into a scratch folder, scans them or opens the wafer dialog on
// them, and checks the rows, the selection and what ends up in the test definition. The writer
// takes a device path and the dialog a host folder; ORVALIS_DEVICE_ROOT, set in SetUp before a
// file is written, makes both mean the same Configs folder. The dialog works on the caller's
// definition: opening reads it, accept writes the mode and both selections back, reject leaves it
// as it was.
class SelectWafers : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    root_ = ScratchDir();
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
    fs::create_directories(root_ / "Configs");
  }
  void TearDown() override {
    // The guard is destroyed while the folder it was given still exists; the folder goes
    // afterwards.
    deviceRoot_.reset();
    fs::remove_all(root_);
  }
  fs::path folder() const { return root_ / "Configs"; }
  // A wafer configuration written by the handheld's library.
  void Wafer(const char* file, const char16_t* part, const char16_t* serial) {
    CWaferConfig* config = nullptr;
    // ASSERT leaves this helper but not the test that called it, so a failure here shows up again
    // as a missing row.
    ASSERT_EQ(AllocateBlankWaferConfig(&config, 0), 0u);
    config->SetPartNumber(part);
    config->SetSerialNumber(serial);
    config->SetWaferID(u"ID");
    config->SetFilename(u"w.waf");
    // Widens byte by byte, which holds for plain ASCII names: "a.waf" becomes \Configs\a.waf.
    const std::u16string path = u"\\Configs\\" + std::u16string(file, file + std::strlen(file));
    // EXPECT rather than ASSERT, so the configuration is still disposed of when the write fails.
    EXPECT_EQ(WriteWaferConfigFile(path.c_str(), config), 0u);
    DisposeWaferConfig(config);
  }
  static std::vector<std::string> Rows(QTreeWidget* list, int column = 0) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(column).toStdString());
    return out;
  }
  // Row indices in display order, whatever order the rows were selected in.
  static std::vector<int> Selected(QTreeWidget* list) {
    std::vector<int> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->isSelected()) out.push_back(i);
    return out;
  }
  // The mode is held in two flags: any wafer sets the first, by part sets the second, and by
  // serial leaves both clear.
  static CTestDefinition InMode(int mode, std::vector<std::string> parts, std::vector<std::string> serials) {
    CTestDefinition t;
    t.SetAllowAnyWafer(mode == CSelectWafers::kAnyWafer);
    t.SetAllowAnySerialNum(mode == CSelectWafers::kByPart);
    t.SetWaferPartNums(std::move(parts));
    t.SetWaferSerialNums(std::move(serials));
    return t;
  }
  fs::path root_;
  // Optional because the guard needs the scratch path, which is known only once SetUp runs.
  std::optional<EnvironmentGuard> deviceRoot_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(SelectWafers, CataloguesKeepCaseSortPartsAndKeepSerialsInScanOrder) {
  Wafer("a.waf", u"PN-b", u"S2");
  Wafer("b.WAF", u"PN-B", u"S1");  // the handheld writes ".WAF"
  Wafer("c.waf", u"PN-B", u"S2");
  Wafer("d.waf", u"PN-A", u"S0");
  // Right extension but unreadable content, then the wrong extension: neither file may add a part
  // or a pair.
  WriteBytes(folder() / "e.waf", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'f', 'e', 'r'});
  WriteBytes(folder() / "f.txt", {'x'});
  const auto c = specvis::ScanWaferConfigs(folder());
  // PN-B comes from two files and is listed once; upper case sorts before lower, so PN-B and PN-b
  // stay separate.
  EXPECT_EQ(c.parts, (std::vector<std::string>{"PN-A", "PN-B", "PN-b"}));
  // Pairs are ordered by serial alone. Both S2 entries keep scan order, PN-b from a.waf before
  // PN-B from c.waf; sorting by part as well would swap them.
  EXPECT_EQ(c.pairs, (Pairs{{"S0", "PN-A"}, {"S1", "PN-B"}, {"S2", "PN-b"}, {"S2", "PN-B"}}));
  const auto none = specvis::ScanWaferConfigs(root_ / "missing");
  EXPECT_TRUE(none.parts.empty());
  EXPECT_TRUE(none.pairs.empty());
}

TEST_F(SelectWafers, TheTestsModeIsShownWithItsSelection) {
  Wafer("a.waf", u"A", u"S1");
  Wafer("b.waf", u"B", u"S2");
  {
    CTestDefinition t = InMode(CSelectWafers::kAnyWafer, {"A"}, {});
    CSelectWafers dlg(t, nullptr, folder());
    EXPECT_TRUE(dlg.anyWafer()->isChecked());
    // In this mode the list holds a single disabled message row, which SelectAll must not select.
    EXPECT_EQ(Rows(dlg.list()), (std::vector<std::string>{"All wafers allowed."}));
    EXPECT_EQ(dlg.list()->headerItem()->text(0), "Serial Number");
    EXPECT_FALSE(dlg.list()->isEnabled());
    dlg.SelectAll(true);
    EXPECT_TRUE(Selected(dlg.list()).empty());
  }
  {
    CTestDefinition t = InMode(CSelectWafers::kByPart, {"B"}, {});
    CSelectWafers dlg(t, nullptr, folder());
    EXPECT_TRUE(dlg.byPart()->isChecked());
    EXPECT_EQ(dlg.list()->columnCount(), 1);
    EXPECT_EQ(dlg.list()->headerItem()->text(0), "Part Number");
    EXPECT_EQ(Rows(dlg.list()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{1}));
  }
  {
    // A stored serial entry is the serial number followed directly by the part number, so "S2B"
    // means serial S2 of part B, row 1.
    CTestDefinition t = InMode(CSelectWafers::kBySerial, {}, {"S2B"});
    CSelectWafers dlg(t, nullptr, folder());
    EXPECT_TRUE(dlg.bySerial()->isChecked());
    EXPECT_EQ(dlg.list()->columnCount(), 2);
    EXPECT_EQ(dlg.list()->headerItem()->text(1), "Part Number");
    EXPECT_EQ(Rows(dlg.list(), 1), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{1}));
    dlg.show();
    // Column widths settle only after the window is shown and laid out. The result of the wait is
    // ignored because the expectations below report the actual widths.
    WaitUntil([&dlg] {
      const int w = dlg.list()->viewport()->width();
      return dlg.list()->columnWidth(0) == w / 2 && dlg.list()->columnWidth(1) == w / 2;
    }, 20000);
    const int w = dlg.list()->viewport()->width();
    EXPECT_EQ(dlg.list()->columnWidth(0), w / 2);
    EXPECT_EQ(dlg.list()->columnWidth(1), w / 2);
    EXPECT_TRUE(dlg.grab().toImage().save(QString::fromStdString((ArtefactDir() / "specvis_select_wafers.png").string())));
  }
}

TEST_F(SelectWafers, APartOnlyOnDiskSurvivesEnteringThePartModeButNotOtherwise) {
  Wafer("a.waf", u"A", u"S1");
  // Part B has no file. Each block copies this start, since accept changes the definition it was
  // given.
  const CTestDefinition start = InMode(CSelectWafers::kBySerial, {"A", "B"}, {});
  {
    CTestDefinition t = start;
    CSelectWafers dlg(t, nullptr, folder());
    // Entering part mode rebuilds the selection from the rows, and B has no row, so {A, B} shrinks
    // to {A}.
    dlg.byPart()->click();
    EXPECT_EQ(dlg.mode(), CSelectWafers::kByPart);
    dlg.accept();
    EXPECT_EQ(t.GetWaferPartNums(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(t.GetAllowAnyWafer(), 0);
    EXPECT_EQ(t.GetAllowAnySerialNum(), 1);
  }
  {
    CTestDefinition t = start;
    CSelectWafers dlg(t, nullptr, folder());
    // Part mode was never entered, so the stored parts go back untouched, B included.
    dlg.accept();
    EXPECT_EQ(t.GetWaferPartNums(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(t.GetAllowAnySerialNum(), 0);
  }
}

TEST_F(SelectWafers, SwitchingAwayAndBackRestoresTheSelection) {
  Wafer("a.waf", u"A", u"S1");
  Wafer("b.waf", u"B", u"S2");
  Wafer("c.waf", u"C", u"S3");
  CTestDefinition t = InMode(CSelectWafers::kByPart, {}, {});
  CSelectWafers dlg(t, nullptr, folder());
  dlg.list()->topLevelItem(0)->setSelected(true);
  dlg.list()->topLevelItem(2)->setSelected(true);
  dlg.bySerial()->click();
  dlg.list()->topLevelItem(1)->setSelected(true);
  // Passing through the any-wafer mode, whose list has no real rows, must not lose the part or the
  // serial selection.
  dlg.anyWafer()->click();
  dlg.byPart()->click();
  EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{0, 2}));
  dlg.bySerial()->click();
  EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{1}));
  dlg.accept();  // both selections are stored, whatever the mode
  EXPECT_EQ(t.GetWaferPartNums(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(t.GetWaferSerialNums(), (std::vector<std::string>{"S2B"}));
  EXPECT_EQ(t.GetAllowAnySerialNum(), 0);
}

// Both wafers share serial S1; joining the part number keeps their entries apart as S1A and S1B.
TEST_F(SelectWafers, SelectAllAndNone) {
  Wafer("a.waf", u"A", u"S1");
  Wafer("b.waf", u"B", u"S1");
  CTestDefinition t = InMode(CSelectWafers::kBySerial, {}, {});
  CSelectWafers dlg(t, nullptr, folder());
  dlg.selectAll()->click();
  EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{0, 1}));
  dlg.accept();
  EXPECT_EQ(t.GetWaferSerialNums(), (std::vector<std::string>{"S1A", "S1B"}));
  CSelectWafers again(t, nullptr, folder());
  // Cleared while the serial rows are still listed, so the empty selection is what the mode switch
  // carries along and accept stores.
  again.selectNone()->click();
  EXPECT_TRUE(Selected(again.list()).empty());
  again.anyWafer()->click();
  again.accept();
  EXPECT_EQ(t.GetAllowAnyWafer(), 1);
  EXPECT_TRUE(t.GetWaferSerialNums().empty());
}

TEST_F(SelectWafers, CancelLeavesTheTestAlone) {
  Wafer("a.waf", u"A", u"S1");
  // Z has no file, so the final comparison would also catch a part dropped merely by opening the
  // dialog.
  CTestDefinition t = InMode(CSelectWafers::kByPart, {"A", "Z"}, {});
  const CTestDefinition before = t;
  CSelectWafers dlg(t, nullptr, folder());
  dlg.selectNone()->click();
  dlg.anyWafer()->click();
  dlg.reject();
  EXPECT_EQ(t, before);
}

}  // namespace

}  // namespace select_wafers_test
