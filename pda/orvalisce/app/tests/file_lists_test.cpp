// The file lists over the card's and the device's folders, and the Select-a-file dialog.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "app/file_lists.h"
#include "app/main_window.h"
#include "dialogs_fixture.h"
#include "platform/device_description.h"

namespace file_lists_test {

namespace {

// Gives the texts from top to bottom, so one comparison checks content, order and count together.
// A placeholder line such as "No files present" is a row like the others.
QStringList Rows(QListWidget* list) {
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
  return rows;
}

// Callers pass paths whose folders they have not made themselves, so this relies on WriteFileBytes
// to make them.
void Touch(const std::filesystem::path& p) { WriteFileBytes(p, {'x'}); }

TEST(FileLists, DatalogsOfEveryCardAndTheDeviceListInNameOrder) {
  AppWithCard env;
  Touch(env.card() / "Orvalis" / "Logs" / "b.log");
  Touch(env.card() / "Orvalis" / "Logs" / "a.log");
  Touch(env.device.root() / "Orvalis" / "Logs" / "c.log");
  // A folder among the logs: the count of 3 and the rows below show that it is not listed as a
  // file.
  std::filesystem::create_directories(env.card() / "Orvalis" / "Logs" / "sub");
  CFileEntryList files;
  QListWidget list;
  EXPECT_EQ(files.FillCategory(&list, 0, env.app->storageCard.Root()), 3);
  EXPECT_EQ(Rows(&list), (QStringList{"a.log", "b.log", "c.log"}));
  list.setCurrentRow(2);
  std::u16string path;
  // The return value is the selected row, and the path starts from the root the file was found
  // under: row 2 is the device's own c.log, so no card name precedes it, unlike row 0 below.
  EXPECT_EQ(CFileEntryList::GetSelectedPath(&list, path), 2);
  EXPECT_EQ(path, u"\\Orvalis\\Logs\\c.log");
  list.setCurrentRow(0);
  CFileEntryList::GetSelectedPath(&list, path);
  EXPECT_EQ(path, u"\\Storage Card\\Orvalis\\Logs\\a.log");

  // Exact order of code units: capitals first.
  Touch(env.card() / "Orvalis" / "Wafer Configs" / "a.wfr");
  Touch(env.card() / "Orvalis" / "Wafer Configs" / "B.wfr");
  // The list and the entries still hold the three datalogs here, so a result of 2 rows also shows
  // that a fill replaces the earlier content. By code unit B is 0x42 and a is 0x61, which puts
  // B.wfr first.
  EXPECT_EQ(files.FillCategory(&list, 2, env.app->storageCard.Root()), 2);
  EXPECT_EQ(Rows(&list), (QStringList{"B.wfr", "a.wfr"}));
  // No root: nothing for the card's categories.
  EXPECT_EQ(files.FillCategory(&list, 2, u""), 0);
  // The placeholder takes a row although the fill returned 0, so the list's row count does not
  // tell how many files there are.
  EXPECT_EQ(Rows(&list), QStringList{"No files present"});
  const CFileEntry* entry = nullptr;
  list.setCurrentRow(0);
  // Row 0 comes back as a valid selection even for the placeholder; only the null entry tells that
  // no file stands behind it.
  EXPECT_EQ(CFileEntryList::GetSelection(&list, &entry), 0);
  EXPECT_EQ(entry, nullptr);
}

TEST(FileLists, HiddenFilesInHiddenFoldersAreListed) {
  // As a download to the card leaves them: the folder and the file marked hidden.
  AppWithCard env;
  Touch(env.card() / "Orvalis" / "Wafer Configs" / "downloaded.WAF");
  Touch(env.card() / "Orvalis" / "Wafer Configs" / "plain.WAF");
  Touch(env.card() / "Orvalis" / "Test Definitions" / "downloaded.tst");
  for (const char* hidden : {"Storage Card/Orvalis/Wafer Configs", "Storage Card/Orvalis/Wafer Configs/downloaded.WAF",
                             "Storage Card/Orvalis/Test Definitions",
                             "Storage Card/Orvalis/Test Definitions/downloaded.tst"})
    ASSERT_EQ(platform::StoreAttributes(env.device.root(), hidden, platform::kFileAttributeHidden), 0u) << hidden;
  // Reads the mark back first, otherwise the listing below could pass merely because nothing had
  // been hidden.
  ASSERT_NE(platform::ReadStoredAttributes(env.device.root(), "Storage Card/Orvalis/Wafer Configs/downloaded.WAF") &
                platform::kFileAttributeHidden,
            0u);
  CFileEntryList files;
  QListWidget list;
  EXPECT_EQ(files.FillCategory(&list, 2, env.app->storageCard.Root()), 2);
  EXPECT_EQ(Rows(&list), (QStringList{"downloaded.WAF", "plain.WAF"}));
  EXPECT_EQ(files.FillCategory(&list, 1, env.app->storageCard.Root()), 1);
  EXPECT_EQ(Rows(&list), QStringList{"downloaded.tst"});
}

TEST(FileLists, EqualNamesKeepTheNewestFirst) {
  CFileEntryList files;
  // The names are equal and only the roots differ, so both entries must stay. B goes in last and
  // is expected at the front: an equal name is inserted ahead of the ones already there.
  for (const char16_t* root : {u"\\A\\", u"\\B\\"}) {
    auto e = std::make_unique<CFileEntry>();
    e->name = u"x.log";
    e->root = root;
    files.Insert(std::move(e));
  }
  ASSERT_EQ(files.count(), 2);
  EXPECT_EQ(files.entries().front()->root, u"\\B\\");
}

TEST(SelectFile, AnEmptyFolderOffersNoOkAndAChoiceGivesItsPath) {
  AppWithCard env;
  ModalScript script;
  {
    // This dialog is only built, never run, so it uses up no step of the script. Without a title
    // passed in, it shows its default one.
    CSelectFileDlg dialog(env.app->mainWindow(), env.app->storageCard, 2);
    EXPECT_EQ(dialog.title(), "Select a File:");
    EXPECT_EQ(Rows(dialog.list()), QStringList{"No files present"});
    EXPECT_FALSE(dialog.okButton()->isEnabled());
  }
  Touch(env.card() / "Orvalis" / "Wafer Configs" / "one.wfr");
  Touch(env.card() / "Orvalis" / "Wafer Configs" / "two.wfr");
  // The steps must be in place before the dialog runs, because RunSelectFileDialog returns only
  // when the dialog has closed. This step serves the first run and the rejecting one the second.
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CSelectFileDlg&>(d);
    EXPECT_EQ(dialog.title(), "Select Sensor File:");
    EXPECT_EQ(dialog.list()->currentRow(), 0);
    dialog.list()->setCurrentRow(1);
    dialog.okButton()->click();
  });
  script.steps.push_back([](QDialog& d) { d.reject(); });
  engine::FileSelectorRequest request;
  request.category = 2;
  request.title = u"Select Sensor File:";
  request.storageRoot = env.app->storageCard.Root();
  int fullScreenCalls = 0;
  request.fullScreen = [&] { ++fullScreenCalls; };
  std::u16string path;
  EXPECT_EQ(env.app->RunSelectFileDialog(request, path), 0);
  EXPECT_EQ(path, u"\\Storage Card\\Orvalis\\Wafer Configs\\two.wfr");
  // The path still holds two.wfr from the first run, so finding it empty afterwards shows that a
  // cancel clears it.
  EXPECT_EQ(env.app->RunSelectFileDialog(request, path), -1);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(fullScreenCalls, 2);
  EXPECT_EQ(script.unexpected, 0);
}

TEST(SelectFile, FollowsTheCardItIsGivenWithoutAWindow) {
  // No AppWithCard here to bring up Qt, and a widget cannot be built before the application object
  // exists.
  EnsureQtApp();
  TestDevice device;
  for (const char* card : {"A", "B"})
    Touch(device.root() / card / "Orvalis" / "Wafer Configs" / (std::string(card) + ".wfr"));
  // Declared ahead of the dialog so that it outlives it: the dialog goes on following this object
  // after its construction.
  StorageCard card;
  card.Choose(u"\\A\\");
  CSelectFileDlg dialog(nullptr, card, 2);
  EXPECT_EQ(Rows(dialog.list()), QStringList{"A.wfr"});
  // Another root is another card; the same root after a card notice may be another card too; the
  // same root looked at again is the card the list shows. Before each step a file comes that only a
  // new fill of the list shows.
  struct Step {
    const char16_t* root;
    StorageCard::Reason reason;
    QStringList rows;
  };
  // Step 1 adds 1.wfr but looks again at the same root, so the list still shows only 0.wfr and
  // B.wfr. The card notice in step 2 forces a fill, and 1.wfr and 2.wfr appear together.
  const Step steps[] = {
      {u"\\B\\", StorageCard::Reason::LookAgain, {"0.wfr", "B.wfr"}},
      {u"\\B\\", StorageCard::Reason::LookAgain, {"0.wfr", "B.wfr"}},
      {u"\\B\\", StorageCard::Reason::CardNotice, {"0.wfr", "1.wfr", "2.wfr", "B.wfr"}},
      {u"", StorageCard::Reason::LookAgain, {"No files present"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    // The new file must exist before Choose, since the list is compared straight after it. It goes
    // to card B in the last step too, where the empty root keeps it from showing.
    Touch(device.root() / "B" / "Orvalis" / "Wafer Configs" / (std::to_string(i) + ".wfr"));
    card.Choose(step.root, step.reason);
    EXPECT_EQ(Rows(dialog.list()), step.rows);
  }
}

}  // namespace

}  // namespace file_lists_test
