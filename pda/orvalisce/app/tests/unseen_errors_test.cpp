// Failures that used to pass without a word: a datalog whose stored name or comment could not be
// rewritten (renamed in File Management, or stopped while logging after the file went away) and a
// PIN change whose user list cannot be opened. Each is said with the error's text.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/file_management_dialog.h"
#include "app/main_window.h"
#include "app/pin_dialog.h"
#include "dialogs_fixture.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "korafile/user.h"
#include "measure_support.h"
#include "platform/device_root.h"

namespace unseen_errors_test {

namespace {

namespace fs = std::filesystem;

// An error's text as a box shows it (line ends as "\n").
QString Text(uint32_t error) { return QString::fromUtf16(ErrorText(error)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

TEST(UnseenErrors, ARenamedFileWhoseStoredNameCannotBeRewrittenIsSaidSo) {
  AppWithCard env;
  const fs::path logs = env.card() / "Orvalis" / "Logs";
  // A file of the datalogs' folder that is no datalog: its name inside cannot follow the file's.
  WriteFileBytes(logs / "a.log", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'o', 'g'});
  CFileManagementDlg dialog(env.app->mainWindow(), *env.app);
  dialog.list()->setCurrentRow(0);
  dialog.renameButton()->click();
  ASSERT_TRUE(dialog.renaming());
  dialog.newName()->setText(QStringLiteral("b.log"));
  dialog.renameOkButton()->click();
  EXPECT_FALSE(dialog.renaming());
  EXPECT_TRUE(fs::exists(logs / "b.log"));
  const uint32_t e = RewriteDatalogNameAndComment(u"\\Storage Card\\Orvalis\\Logs\\b.log", u"b.log", nullptr, nullptr);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(env.BoxTexts(), std::vector<QString>{Text(e)});
  EXPECT_EQ(ReadFileBytes(logs / "b.log"), (std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'l', 'o', 'g'}));
}

TEST(UnseenErrors, APinChangeWhoseUserListCannotBeOpenedIsSaidSo) {
  AppWithCard env;
  WriteFileBytes(env.userList(), UserListBytes({{"Alice", "1234", true}}));
  env.app->LoadUsers();
  ModalScript script;
  auto keys = [](const std::string& digits) {
    return [digits](QDialog& d) {
      auto* keypad = dynamic_cast<CPinDlg*>(&d);
      ASSERT_NE(keypad, nullptr);
      for (char c : digits) keypad->digitButton(c - '0')->click();
      keypad->okButton()->click();
    };
  };
  env.app->usersCombo->setCurrentIndex(1);
  script.steps.push_back(keys("1234"));
  env.app->LogOn();
  ASSERT_EQ(env.app->loggedOnUser, 1);
  // The card's program folder is gone (the desktop cleared it): the list cannot be opened to write.
  fs::remove_all(env.card() / "Orvalis");
  uint32_t e = 0;
  {
    CUserFile probe;
    e = probe.OpenFile(u"\\Storage Card\\Orvalis\\userfile.usr", 1);
    probe.CloseFile();
  }
  ASSERT_NE(e, 0u);
  for (const char* pin : {"1234", "5678", "5678"}) script.steps.push_back(keys(pin));
  env.app->ChangePin();
  EXPECT_EQ(script.unexpected, 0);
  ASSERT_EQ(env.BoxTexts().size(), 1u);
  EXPECT_EQ(env.BoxTexts()[0].toStdString(), Text(e).toStdString());
  // The old PIN is still the one that logs on.
  EXPECT_EQ(env.app->users[0].GetPINnumber(), 0x01020304);
}

TEST(UnseenErrors, AStoppedDatalogWhoseCommentCannotBeRewrittenIsSaidSo) {
  using namespace measuretest;
  EnsureQtApp();
  SilentHost silent;
  TestDevice device;
  fs::create_directories(device.root() / "Storage Card");
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  RecordingApp app;
  ASSERT_TRUE(OpenRecordingApp(app, instance));
  ASSERT_EQ(DetectStorageCard(app), 1);
  answers.onBox = [&](const ui::MessageBoxRequest& r) { app.Note("box " + r.text.toStdString()); };
  app.makeExecutive = [&](const COrvalisCeApp::ExecStart& s) {
    auto e = std::make_unique<StagedExec>(s, &silent);
    e->SetIdentity(u"KS000001", u"KM-0434-301", u"C", u"Firmware 5.12");
    e->SetConfig(MakeConfig(2, u"SN-7", u"PN-7"));
    return e;
  };
  app.commentRecordMethod = 1;  // the stored comment, without the dialog
  app.loggedOn = 1;
  app.StartMeasurement(0);
  app.uiState = kUiMeasuring;
  app.MainWindowProc(WM_KORA_START_LOGGING, 0, 0);
  ASSERT_TRUE(app.HasOpenDatalog());
  const std::u16string path = app.Executive()->GetDatalogPath();
  const auto file = platform::MapDevicePath(path);
  ASSERT_TRUE(file.has_value());
  app.RequestStop();
  // The card's datalog goes away before the stop is through (the desktop's retrieval took it).
  fs::remove(*file);
  app.events.clear();
  app.MainWindowProc(WM_KORA_STOPPED, 0, 0);
  EXPECT_EQ(app.uiState, kUiReady);
  const uint32_t e = RewriteDatalogNameAndComment(path.c_str(), nullptr, u"x", nullptr);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(app.events, std::vector<std::string>{"box " + BoxText(ErrorText(e))});
}

}  // namespace

}  // namespace unseen_errors_test
