// The About box, Sensor Config Options and Cal Check Results, and the menu commands that open the
// handheld's dialogs.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

#include "app/about_dialog.h"
#include "app/cal_check_results_dialog.h"
#include "app/file_lists.h"
#include "app/main_window.h"
#include "app/sensor_config_options_dialog.h"
#include "app/y_limit_dialog.h"
#include "dialogs_fixture.h"
#include "engine/cal_point.h"
#include "engine/helpers.h"

namespace other_dialogs_test {

namespace {

namespace fs = std::filesystem;

// Keeps the texts in page order and drops position and weight, so one list comparison checks
// wording and order together.
QStringList Texts(const std::vector<AboutPageText>& texts) {
  QStringList out;
  for (const AboutPageText& t : texts) out << t.text;
  return out;
}

// ---- About ----------------------------------------------------------------------------------------

TEST(About, CalibrationDatesWithTheirExpiry) {
  AppWithCard env;
  // 2023/12/31 11:59:59 PM, and a day later.
  const uint32_t date = 3786911999u;
  // The date counts seconds from the start of 1904 and the life counts days. A life of 0 means the
  // calibration does not expire; a date of 0 means there is none, and then no expiry line appears
  // whatever the life.
  struct Case {
    uint32_t date, life;
    QStringList lines;
  };
  // In the last row, 20000 days add 1,728,000,000 seconds to 3,786,911,999. The sum,
  // 5,514,911,999, is above the 32-bit limit of 4,294,967,295, so the expiry has to be worked out
  // in a wider type than the stored date.
  const Case cases[] = {
      {date, 0, {"2023/12/31", "expires: Never"}},
      {date, 1, {"2023/12/31", "expires: 2024/01/01 11:59:59 PM"}},
      {0, 90, {"not available"}},
      // Past the stored dates' end in 2040: the true date, not one wrapped back to 1904.
      {date, 20000, {"2023/12/31", "expires: 2078/10/03 11:59:59 PM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.life);
    QStringList lines;
    for (const QString& l : CAboutDlg::CalDateLines(c.date, c.life)) lines << l;
    EXPECT_EQ(lines, c.lines);
  }

  // The Cals page reads each life from the registry, with its default where none is stored.
  env.app->ohmCalDate = date;
  env.app->voltCalDate = 0;
  env.app->adapterCalDate = date;
  // A stored 0 has to be told apart from a missing value: it gives "Never", while the RTD life,
  // which this test does not store, falls back to 90 days. From 2023/12/31 those run through 31
  // days of January and 29 of February to 2024/03/30.
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"KoraAdapterCalLife", 0);
  EXPECT_EQ(Texts(CAboutDlg::PageTexts(*env.app, CAboutDlg::kCals, 1)),
            (QStringList{"RTD Cal Date:", "2023/12/31", "expires: 2024/03/30 11:59:59 PM", "Volt Cal Date:",
                         "not available", "Adapter Cal Date:", "2023/12/31", "expires: Never"}));
  // The fallback passed here is 0, so reading 90 shows that the default is in the registry by now
  // and not merely used for the display.
  EXPECT_EQ(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"KoraOhmCalLife", 0), 90u);
  // Labels at x = 10 s, values at 50 s, 48 s from one calibration to the next.
  const auto texts = CAboutDlg::PageTexts(*env.app, CAboutDlg::kCals, 2);
  // The scale is 2, so x is 10 * 2 = 20 for a label and 50 * 2 = 100 for a value. Entry 3 is the
  // label of the second calibration, because the first one takes three entries (label, date,
  // expiry); its distance is 48 * 2 = 96.
  EXPECT_EQ(texts[0].x, 20);
  EXPECT_TRUE(texts[0].bold);
  EXPECT_EQ(texts[1].x, 100);
  EXPECT_EQ(texts[1].bottom - texts[0].bottom, 26);
  EXPECT_EQ(texts[3].bottom - texts[0].bottom, 96);
}

TEST(About, ProductAndHardwarePages) {
  AppWithCard env;
  env.app->versionText = u"5.2.4.2";
  // std::u16string::copy writes no terminating zero. Where the serial number and the part number
  // end therefore depends on what the buffers already hold behind the 8 and 10 characters.
  std::u16string(u"KS000042").copy(env.app->moduleSerialNumber, 8);
  std::u16string(u"KM-0434-00").copy(env.app->modulePartNumber, 10);
  const QStringList product = Texts(CAboutDlg::PageTexts(*env.app, CAboutDlg::kProduct, 1));
  ASSERT_EQ(product.size(), 4);
  EXPECT_EQ(product[0], "Application Version:");
  EXPECT_EQ(product[1], "5.2.4.2");
  EXPECT_EQ(product[2], "Available storage (megabytes) :");
  // The free space differs from one test machine to the next, so the form is checked, digits with
  // exactly two decimals, and not the amount.
  EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]{2}$").match(product[3]).hasMatch()) << product[3].toStdString();
  // The two numbers set above appear as given; the fields this test leaves alone read "not
  // available" and keep their labels, so the page has the same ten entries either way.
  EXPECT_EQ(Texts(CAboutDlg::PageTexts(*env.app, CAboutDlg::kHardware, 1)),
            (QStringList{"KORA Serial Number:", "KS000042", "KORA Part Number:", "KM-0434-00", "KORA Firmware Version:",
                         "not available", "KORA Build Code:", "not available", "Adapter ID:", "not available"}));
}

TEST(About, TabsAndScreenshotsAtBothScales) {
  // Everything is built anew for each screen size, because the scale belongs to the app and its
  // window and not to the dialog alone.
  for (const char* screen : {"240x320", "480x640"}) {
    SCOPED_TRACE(screen);
    AppWithCard env(screen);
    env.app->ohmCalDate = 3786911999u;
    CAboutDlg dialog(env.app->mainWindow(), *env.app);
    QStringList tabs;
    for (int i = 0; i < dialog.tabs()->count(); ++i) tabs << dialog.tabs()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Orvalis", "Hardware", "Cals", "Credits"}));
    EXPECT_EQ(dialog.currentTab(), 0);
    for (int tab = 0; tab < 4; ++tab) {
      dialog.SelectTab(tab);
      const QImage shot = Grab(dialog);
      // Tab and screen size are both in the name, for example about_2_480x640.png, so the eight
      // pictures do not overwrite one another.
      SaveArtefact(shot, "about_" + std::to_string(tab) + "_" + screen + ".png");
      EXPECT_EQ(shot.pixel(2, 2), qRgb(81, 81, 255));
      // Together with the pixel at the opposite corner this shows that the background reaches
      // across the whole window at both scales.
      EXPECT_EQ(shot.pixel(shot.width() - 3, shot.height() - 3), qRgb(81, 81, 255));
      // The names above the tabs and the page's texts are drawn in black.
      EXPECT_TRUE(HasColour(shot, QRect(0, 0, shot.width(), dialog.tabs()->y()), qRgb(0, 0, 0), 40));
      EXPECT_TRUE(HasColour(shot, dialog.page()->geometry(), qRgb(0, 0, 0), 40)) << tab;
      EXPECT_TRUE(HasColour(shot, dialog.page()->geometry(), qRgb(81, 81, 255), 0)) << tab;
    }
  }
}

// ---- Sensor Config Options -------------------------------------------------------------------------

class SensorOptions : public ::testing::Test {
 protected:
  // Members are built before the constructor body runs, so the card exists when these files are
  // written. The copy of good.waf one folder up has readable content: a name such as "..\good.waf"
  // must be refused for leaving the folder, not because nothing is found there.
  SensorOptions() {
    WriteReadableWaferConfig(u"\\Storage Card\\Orvalis\\Wafer Configs\\good.waf");
    WriteFileBytes(env.card() / "Orvalis" / "Wafer Configs" / "bad.waf", {'n', 'o', 't'});
    WriteFileBytes(env.card() / "Orvalis" / "good.waf", ReadFileBytes(env.card() / "Orvalis" / "Wafer Configs" / "good.waf"));
  }
  // Reads the stored name back past the dialog, to tell what was saved from what is merely shown.
  // The extra, zeroed character keeps a name of full length terminated.
  static std::u16string Stored(bool hasId) {
    char16_t name[kPreselectedConfigChars + 1] = {};
    GetPreselectedWaferConfig(name, hasId);
    return name;
  }
  AppWithCard env;
};

TEST_F(SensorOptions, ChecksAsATable) {
  // A choice is the no-ID button and name, then the ID button and name; the result is the refusal
  // text's number, then the two methods. With a refusal, both methods are 0.
  struct Case {
    SensorConfigChoice choice;
    SensorConfigCheck expected;
  };
  // Buttons 2200 to 2203 stand for methods 0 to 3, but the no-ID group has no button for method 2:
  // 2100, 2101 and 2102 give 0, 1 and 3. Names matter with method 3 alone. An empty name gives 311
  // (no ID) or 312 (ID), an unreadable one 309 or 310.
  const Case cases[] = {
      {{2100, u"", 2200, u""}, {0, 0, 0}},
      {{2101, u"", 2201, u""}, {0, 1, 1}},
      {{2100, u"", 2202, u""}, {0, 0, 2}},
      {{2102, u"good.waf", 2203, u"good.waf"}, {0, 3, 3}},
      {{2102, u"", 2200, u""}, {311, 0, 0}},
      {{2102, u"bad.waf", 2200, u""}, {309, 0, 0}},
      {{2102, u"missing.waf", 2200, u""}, {309, 0, 0}},
      // The ID group's empty name is refused although the no-ID group is valid.
      {{2102, u"good.waf", 2203, u""}, {312, 0, 0}},
      {{2100, u"", 2203, u"bad.waf"}, {310, 0, 0}},
      // The no-ID group is judged first.
      {{2102, u"", 2203, u""}, {311, 0, 0}},
      // A name that leaves the folder is no configuration of it, even where a file lies there.
      {{2102, u"..\\good.waf", 2200, u""}, {309, 0, 0}},
      {{2100, u"", 2203, u"../good.waf"}, {310, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.choice.noIdButton << " " << c.choice.idButton << " "
                                    << QString::fromStdU16String(c.choice.noIdName + u"|" + c.choice.idName).toStdString());
    // The check needs the choice and the storage root but no open dialog, so the rules can be
    // tested as a table.
    const SensorConfigCheck got = CSensorConfigOptionsDlg::Check(c.choice, env.app->storageCard.Root());
    EXPECT_EQ(got.refusal, c.expected.refusal);
    EXPECT_EQ(got.noIdMethod, c.expected.noIdMethod);
    EXPECT_EQ(got.idMethod, c.expected.idMethod);
  }
}

TEST_F(SensorOptions, OpensFromTheRegistryAndWritesOnlyWhenBothGroupsPass) {
  // The second argument picks the group: false for sensors without an ID, true for those with one.
  // Method 2 is stored for the no-ID group on purpose, as no button stands for it.
  SetWaferSelectMethod(2, false);
  SetWaferSelectMethod(1, true);
  SetPreselectedWaferConfig(u"old.waf", false);
  SetPreselectedWaferConfig(u"older.waf", true);
  CSensorConfigOptionsDlg dialog(env.app->mainWindow(), env.app->storageCard);
  EXPECT_TRUE(dialog.radio(2100)->isChecked());  // method 2 of the no-ID group shows as 0
  EXPECT_TRUE(dialog.radio(2201)->isChecked());
  EXPECT_EQ(dialog.nameEdit(false)->text(), "old.waf");
  EXPECT_EQ(dialog.nameEdit(true)->text(), "older.waf");
  EXPECT_FALSE(dialog.nameEdit(false)->isEnabled());
  EXPECT_FALSE(dialog.selectButton(true)->isEnabled());

  // Choosing the button for method 3 makes the name and its "Select" button usable at once,
  // without waiting for OK.
  dialog.radio(2203)->click();
  EXPECT_TRUE(dialog.nameEdit(true)->isEnabled());
  EXPECT_TRUE(dialog.selectButton(true)->isEnabled());
  dialog.nameEdit(true)->setText("");
  EXPECT_FALSE(dialog.Ok());
  EXPECT_EQ(env.BoxTexts(), std::vector<QString>{"For \"has ID\", you must make a selection or choose a different option."});
  // Nothing reached the registry.
  EXPECT_EQ(GetWaferSelectMethod(false), 2u);
  EXPECT_EQ(GetWaferSelectMethod(true), 1u);
  EXPECT_EQ(Stored(true), u"older.waf");

  // Now the no-ID group is valid with a readable file and the ID group fails on bad.waf. The no-ID
  // values must still be the old ones afterwards, although that group is judged first.
  dialog.radio(2102)->click();
  dialog.nameEdit(false)->setText("good.waf");
  dialog.nameEdit(true)->setText("bad.waf");
  EXPECT_FALSE(dialog.Ok());
  EXPECT_EQ(env.BoxTexts().back(),
            "The selection for \"has ID\" cannot be read successfully.\n\nPlease select another, or choose a different option.");
  EXPECT_EQ(GetWaferSelectMethod(false), 2u);
  EXPECT_EQ(Stored(false), u"old.waf");

  // Method 2 needs no file, so the unreadable name left in the disabled field no longer stands in
  // the way of OK.
  dialog.radio(2202)->click();
  EXPECT_FALSE(dialog.nameEdit(true)->isEnabled());
  EXPECT_TRUE(dialog.Ok());
  EXPECT_EQ(GetWaferSelectMethod(false), 3u);
  EXPECT_EQ(GetWaferSelectMethod(true), 2u);
  EXPECT_EQ(Stored(false), u"good.waf");
  EXPECT_EQ(Stored(true), u"bad.waf");  // the names as typed, also where the method is not 3
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SensorOptions, FactorySettingAndSelectingAFile) {
  SetWaferSelectMethod(3, false);
  SetWaferSelectMethod(3, true);
  SetPreselectedWaferConfig(u"good.waf", false);
  SetPreselectedWaferConfig(u"good.waf", true);
  // The steps answer the dialogs in the order in which they open. They must be in place before the
  // clicks below, since a modal dialog holds up the test until something closes it.
  ModalScript script;
  // "Select ..." of the ID group lists the sensor configurations under its own title.
  script.steps.push_back([](QDialog& d) {
    auto& chooser = dynamic_cast<CSelectFileDlg&>(d);
    EXPECT_EQ(chooser.title(), "Select Sensor File:");
    // The folder holds two files; the copy of good.waf one level up must not be listed. The
    // unreadable bad.waf is offered too and can be chosen, because readability is judged at OK.
    ASSERT_EQ(chooser.list()->count(), 2);
    EXPECT_EQ(chooser.list()->item(0)->text(), "bad.waf");
    chooser.list()->setCurrentRow(0);
    chooser.okButton()->click();
  });
  script.steps.push_back([](QDialog& d) { dynamic_cast<CSelectFileDlg&>(d).cancelButton()->click(); });
  CSensorConfigOptionsDlg dialog(env.app->mainWindow(), env.app->storageCard);
  dialog.selectButton(true)->click();
  EXPECT_EQ(dialog.nameEdit(true)->text(), "bad.waf");
  dialog.selectButton(false)->click();
  EXPECT_EQ(dialog.nameEdit(false)->text(), "good.waf");  // Cancel keeps the name

  // Answering No must leave the radio buttons as they were; the same click is then repeated with
  // Yes.
  env.boxes.boxAnswers = {ui::kBoxNo};
  dialog.factoryButton()->click();
  EXPECT_TRUE(dialog.radio(2102)->isChecked());
  env.boxes.boxAnswers = {ui::kBoxYes};
  dialog.factoryButton()->click();
  EXPECT_EQ(env.boxes.boxes.back().text, "This will restore the factory settings.\n\nDo you want to do this?");
  EXPECT_EQ(env.boxes.boxes.back().buttons, ui::BoxButtons::YesNo);
  EXPECT_TRUE(dialog.radio(2100)->isChecked());
  EXPECT_TRUE(dialog.radio(2200)->isChecked());
  for (bool hasId : {false, true}) {
    EXPECT_FALSE(dialog.nameEdit(hasId)->isEnabled());
    EXPECT_FALSE(dialog.selectButton(hasId)->isEnabled());
  }
  EXPECT_EQ(dialog.nameEdit(true)->text(), "bad.waf");  // the names stay
  EXPECT_EQ(GetWaferSelectMethod(false), 3u);           // until OK
  // OK passes although the ID field still says "bad.waf": with method 0 the name is not examined.
  EXPECT_TRUE(dialog.Ok());
  EXPECT_EQ(GetWaferSelectMethod(false), 0u);
  EXPECT_EQ(GetWaferSelectMethod(true), 0u);
  EXPECT_EQ(script.unexpected, 0);
}

// ---- Cal Check Results -----------------------------------------------------------------------------

TEST(CalCheckResults, DeviationsInDegreesAsATable) {
  // One row is expected for each standard. A standard whose reading is missing or infinite gets
  // the out-of-range text instead of a number.
  struct Case {
    float nominal;
    std::vector<float> standards, readings;
    std::vector<std::string> deviations;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The deviation is (reading - standard) divided by the ohms per degree, which depend on the
  // nominal resistance: 0.385 in the rows up to 499 and 3.75 in those from 500. So (399.23 - 400)
  // / 0.385 = -2, and (507.5 - 500) / 3.75 = 2.
  const Case cases[] = {
      {100.0f, {100.0f}, {100.385f}, {"1.000"}},
      {1000.0f, {1000.0f}, {996.25f}, {"-1.000"}},
      {100.0f, {100.0f, 120.0f}, {100.0f, inf}, {"0.000", "Value out of range"}},
      {499.0f, {400.0f}, {399.23f}, {"-2.000"}},
      {500.0f, {500.0f}, {507.5f}, {"2.000"}},
      {100.0f, {100.0f, 110.0f}, {100.77f}, {"2.000", "Value out of range"}},  // a standard without a reading
      {100.0f, {}, {}, {}},
  };
  for (const Case& c : cases) {
    CCalPoint point;
    point.nominalResistance = c.nominal;
    point.SetResistances(int32_t(c.standards.size()), c.standards.data());
    point.SetReadings(int32_t(c.readings.size()), c.readings.data());
    const auto rows = CCalCheckResultsDlg::Rows(point);
    // Stops the test on a wrong row count, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(rows.size(), c.deviations.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(QString::fromStdU16String(rows[k].deviation).toStdString(), c.deviations[k]) << c.nominal << " " << k;
      // Row numbers start at 1 and are padded to two places, so k = 0 gives " 1:" and k = 9 would
      // give "10:".
      EXPECT_EQ(QString::fromStdU16String(rows[k].number).toStdString(), (k < 9 ? " " : "") + std::to_string(k + 1) + ":");
    }
  }
}

TEST(CalCheckResults, TheWindowShowsTheLastCheck) {
  AppWithCard env;
  const float standards[3] = {100.0f, 120.0f, 1000.0f};
  // The middle row is the one checked below: (119.615 - 120) / 0.385 = -1.
  const float readings[3] = {100.385f, 119.615f, 1003.75f};
  env.app->calCheckPoint.nominalResistance = 100.0f;
  env.app->calCheckPoint.SetResistances(3, standards);
  env.app->calCheckPoint.SetReadings(3, readings);
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CCalCheckResultsDlg&>(d);
    EXPECT_EQ(dialog.title(), "Cal Check Results");
    ASSERT_EQ(dialog.rows().size(), 3u);
    EXPECT_EQ(dialog.rows()[1].deviation, u"-1.000");
    const QImage shot = Grab(dialog);
    SaveArtefact(shot, "cal_check_results.png");
    EXPECT_EQ(shot.pixel(2, 2), qRgb(81, 81, 255));
    EXPECT_TRUE(HasColour(shot, QRect(0, 35, shot.width(), 45), qRgb(0x80, 0x80, 0x80), 0));
    dialog.okButton()->click();
  });
  // The input panel is put up first, so that finding it hidden afterwards is the work of the
  // results dialog.
  ShowInputPanel(1);
  env.app->RunCalCheckResultsDialog();
  EXPECT_FALSE(IsInputPanelShown());
  EXPECT_EQ(script.opened, 1);
  EXPECT_EQ(script.unexpected, 0);
}

TEST(CalCheckResults, ClosesAnOpenYLimitPopUp) {
  AppWithCard env;
  const float one = 100.0f;
  env.app->calCheckPoint.nominalResistance = 100.0f;
  env.app->calCheckPoint.SetResistances(1, &one);
  env.app->calCheckPoint.SetReadings(1, &one);
  // Declared out here because the inner script is gone by the time the result is checked.
  int innerOpened = 0;
  ModalScript outer;
  // The check ends while the pop-up is open: the results come up over it, and the pop-up is gone
  // once they are closed, without an answer of its own.
  outer.steps.push_back([&](QDialog& d) {
    ASSERT_NE(dynamic_cast<CYLimitDlg*>(&d), nullptr);
    // The inner script takes over while the results dialog is up, so that dialog is answered here
    // and does not use up a step of the outer script.
    ModalScript inner;
    inner.steps.push_back([](QDialog& r) { dynamic_cast<CCalCheckResultsDlg&>(r).okButton()->click(); });
    env.app->RunCalCheckResultsDialog();
    // Folds two counts into one number: 1 means one dialog opened and none was unexpected, while a
    // single unexpected one brings it to at least 100.
    innerOpened = inner.opened + inner.unexpected * 100;
  });
  CYLimitDlg popup(env.app->mainWindow(), u"Maximum", 1, 50.0, QPoint(10, 10));
  // No step closes the pop-up itself, so DoModal returning at all shows that the results dialog
  // ended it, and Rejected shows that no limit was taken over.
  EXPECT_EQ(popup.DoModal(), QDialog::Rejected);
  EXPECT_EQ(innerOpened, 1);
  EXPECT_EQ(outer.opened, 1);
}

// ---- The menu's way to the dialogs --------------------------------------------------------------------

TEST(DialogMenu, EachCommandOpensItsDialog) {
  AppWithCard env;
  env.app->uiState = kUiReady;
  struct Case {
    int command;
    const char* dialog;
  };
  const Case cases[] = {{menucmd::kTimed, "timedSetup_121"},
                        {menucmd::kAbout, "about_105"},
                        {menucmd::kSensorConfigOptions, "sensorConfigOptions_181"},
                        {menucmd::kManageFiles, "fileManagement_177"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    ModalScript script;
    // Stays empty if the command opens nothing, so the name comparison then fails.
    QString seen;
    script.steps.push_back([&](QDialog& d) {
      seen = d.objectName();
      d.reject();
    });
    // Made anew for each command, so that calls from an earlier dialog cannot make up the count
    // expected below.
    FullScreenCallRecorder record;
    env.app->OnMenuCommand(c.command);
    EXPECT_EQ(seen, c.dialog);
    EXPECT_EQ(script.unexpected, 0);
    // Every handheld dialog hides the shell's bars when it becomes active.
    EXPECT_GE(record.calls().size(), 3u);
  }
}

}  // namespace

}  // namespace other_dialogs_test
