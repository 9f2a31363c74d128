// Files of the storage card held across a question while the card is taken out, put back, or
// replaced by another card under the same name (its notices come, or have not come yet, or the
// housekeeping timer finds it): File Management's Delete, Comment and Rename, the file chooser, the
// comment and rename of the datalog viewer, and Sensor Config Options. The real dialogs are driven
// with taps and keys; each trigger is fired while the question is open; the files are checked byte
// for byte afterwards. What a question was about is what its answer acts on, or the dialog says
// that the file is no longer available and changes nothing; a list follows the card that is in.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/comment_dialogs.h"
#include "app/datalog_viewer.h"
#include "app/file_lists.h"
#include "app/file_management_dialog.h"
#include "app/main_window.h"
#include "app/sensor_config_options_dialog.h"
#include "datalogs_fixture.h"
#include "dialogs_fixture.h"
#include "engine/helpers.h"

namespace card_questions_test {

namespace {

namespace fs = std::filesystem;

const QString kNoLongerAvailable = QStringLiteral("The file appears to be no longer available.");
const QString kDeleteQuestion = QStringLiteral("Are you sure you want to delete this file?");

// The lines of a list, as text a failure shows readably.
using Names = std::vector<std::string>;
Names Rows(QListWidget* list) {
  Names rows;
  for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
  return rows;
}

void Tap(QWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible());
  ASSERT_TRUE(w->isEnabled());
  QTest::mouseClick(w, Qt::LeftButton);
}

// A tap on the row of the list that shows `text`.
void TapRow(QListWidget* list, const QString& text) {
  const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text.toStdString();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(found[0]).center());
  ASSERT_EQ(list->currentItem(), found[0]);
}

// What the operator does while the question is open, and what the dialog then has to act on.
struct Trigger {
  const char* name;
  std::function<void(CardMoves&)> fire;
  bool noticed;   // the window has heard of the change when the question is answered
  bool sameCard;  // the card the file was listed from is the one in afterwards
  bool otherIn;   // another card stands in its place
};

const std::vector<Trigger>& Triggers() {
  static const std::vector<Trigger> triggers = {
      {"another card in its place, with its notices", [](CardMoves& m) { m.Out(), m.OtherIn(); }, true, false, true},
      {"another card in its place, its notices not come yet",
       [](CardMoves& m) { m.Out(false), m.OtherIn(false); }, false, false, true},
      {"another card in its place, found by the housekeeping timer",
       [](CardMoves& m) { m.Out(), m.OtherIn(false), m.HousekeepingTick(); }, true, false, true},
      {"the card out", [](CardMoves& m) { m.Out(); }, true, false, false},
      {"the card out and back in", [](CardMoves& m) { m.Out(), m.BackIn(); }, true, true, false},
  };
  return triggers;
}

class CardQuestions : public ::testing::Test {
 protected:
  // Where card A and card B are at the end of a case.
  fs::path CardA() const { return fs::exists(moves.aside()) ? moves.aside() : env.card(); }
  fs::path CardB() const { return fs::exists(moves.other()) ? moves.other() : env.card(); }
  bool Shown(const QString& text) const {
    for (const QString& t : env.BoxTexts())
      if (t == text) return true;
    return false;
  }
  // The boxes from the one that shows `text` on.
  std::vector<QString> BoxesFrom(const QString& text) const {
    std::vector<QString> all = env.BoxTexts(), out;
    bool seen = false;
    for (const QString& t : all) {
      seen = seen || t == text;
      if (seen) out.push_back(t);
    }
    return out;
  }
  // Runs `trigger` while the first box that shows `text` is open (once, whatever boxes it brings
  // itself, which are answered as they come), then answers that box with `answer`.
  void FireAtBox(const QString& text, const Trigger& trigger, int answer, std::function<void()> after = nullptr) {
    auto fired = std::make_shared<bool>(false);
    env.boxes.onBox = [this, text, &trigger, answer, fired, after](const ui::MessageBoxRequest& r) {
      if (*fired || r.text != text) return;
      *fired = true;
      trigger.fire(moves);
      if (after) after();
      env.boxes.boxAnswers = {answer};
    };
  }

  AppWithCard env;
  CardMoves moves{env};
};

// Delete: the question is open while the card moves. Another card's file of the same name (here a
// module's calibration, named after the module) is never deleted; the list follows the card in.
TEST_F(CardQuestions, FileManagementDeletesOnlyTheFileOfTheCardItWasListedFrom) {
  const std::string calA = "the module's calibration on card A", calB = "the module's calibration on card B";
  for (const Trigger& t : Triggers()) {
    SCOPED_TRACE(t.name);
    moves.Reset();
    const fs::path cal = fs::path("Orvalis") / "Calibrations";
    WriteFileBytes(env.card() / cal / "KS000001.rtd", {calA.begin(), calA.end()});
    WriteFileBytes(env.card() / cal / "A.cal", {'A'});
    WriteFileBytes(moves.other() / cal / "KS000001.rtd", {calB.begin(), calB.end()});
    WriteFileBytes(moves.other() / cal / "B.adp", {'B'});
    env.boxes.boxes.clear();
    CFileManagementDlg* shown = nullptr;
    Names during, after;
    FireAtBox(kDeleteQuestion, t, ui::kBoxYes, [&] { during = Rows(shown->list()); });
    ModalScript script;
    script.steps.push_back([&](QDialog& d) {
      shown = &dynamic_cast<CFileManagementDlg&>(d);
      // "Calibration Files", chosen with the keys.
      shown->categoryCombo()->setFocus();
      for (int i = 0; i < 3; ++i) QTest::keyClick(shown->categoryCombo(), Qt::Key_Down);
      ASSERT_EQ(shown->category(), 3);
      ASSERT_EQ(Rows(shown->list()), (Names{"A.cal", "KS000001.rtd"}));
      TapRow(shown->list(), "KS000001.rtd");
      Tap(shown->deleteButton());
      after = Rows(shown->list());
      Tap(shown->okButton());
    });
    env.app->RunFileManagementDialog();
    EXPECT_EQ(script.opened, 1);
    EXPECT_EQ(script.unexpected, 0);

    const Names onA{"A.cal", "KS000001.rtd"}, onB{"B.adp", "KS000001.rtd"}, none{"No files present"};
    // The list follows the card in as soon as the window hears of it.
    const Names in = t.sameCard ? onA : t.otherIn ? onB : none;
    EXPECT_EQ(during, t.noticed ? in : onA);
    EXPECT_EQ(ReadFileBytes(CardB() / cal / "KS000001.rtd"), std::vector<uint8_t>(calB.begin(), calB.end()));
    if (t.sameCard) {
      EXPECT_FALSE(fs::exists(CardA() / cal / "KS000001.rtd"));
      EXPECT_FALSE(Shown(kNoLongerAvailable));
      EXPECT_EQ(after, Names{"A.cal"});
    } else {
      EXPECT_EQ(ReadFileBytes(CardA() / cal / "KS000001.rtd"), std::vector<uint8_t>(calA.begin(), calA.end()));
      // Said last, once.
      const std::vector<QString> from = BoxesFrom(kDeleteQuestion);
      EXPECT_EQ(std::count(from.begin(), from.end(), kNoLongerAvailable), 1);
      EXPECT_EQ(from.back(), kNoLongerAvailable);
      EXPECT_EQ(after, in);
    }
    EXPECT_TRUE(fs::exists(CardA() / cal / "A.cal"));
    EXPECT_TRUE(fs::exists(CardB() / cal / "B.adp"));
    env.boxes.onBox = nullptr;
  }
}

// A datalog's new comment or new name is typed (File Management's comment dialog or rename mode,
// the datalog viewer's rename or comment dialog) while the card moves. Another card's datalog of
// the same name keeps its name and its comment; the datalog the question was about is changed only
// while its card is in, and not written on a card that is out.
TEST_F(CardQuestions, ADatalogIsCommentedOrRenamedOnlyOnTheCardItWasListedFrom) {
  // Types `text` into the open question's edit and taps its OK.
  auto typeAndConfirm = [](auto* edit, const char* text, QWidget* ok) {
    edit->selectAll();
    QTest::keyClicks(edit, text);
    Tap(ok);
  };
  // The viewer on card A's datalog runs `command`; its dialog is answered by `answer` once `t` has
  // fired.
  auto inTheViewer = [&](int command, const Trigger& t, const std::function<void(QDialog&)>& answer) {
    CDatalogViewer v(env.app->mainWindow(), 240, 320, env.app->storageCard);
    v.show();
    ASSERT_TRUE(v.OpenPath(u"\\Storage Card\\Orvalis\\Logs\\run.log"));
    ModalScript script;
    script.steps.push_back([&](QDialog& d) {
      t.fire(moves);
      answer(d);
    });
    v.OnCommand(command);
    EXPECT_EQ(script.opened, 1);
    EXPECT_EQ(script.unexpected, 0);
  };
  struct Way {
    const char* name;
    bool rename;
    std::function<void(const Trigger&)> run;  // the question asked, `trigger` fired while it is open
  };
  const Way ways[] = {
      {"File Management's comment", false,
       [&](const Trigger& t) {
         ModalScript script;
         script.steps.push_back([&](QDialog& d) {
           auto& files = dynamic_cast<CFileManagementDlg&>(d);
           TapRow(files.list(), "run.log");
           // The comment dialog opens inside the tap: its own script answers it.
           ModalScript inner;
           inner.steps.push_back([&](QDialog& c) {
             auto& comment = dynamic_cast<CCommentDlg&>(c);
             EXPECT_EQ(comment.edit()->toPlainText(), "on card A");
             t.fire(moves);
             typeAndConfirm(comment.edit(), "typed while the card moved", comment.okButton());
           });
           Tap(files.commentButton());
           EXPECT_EQ(inner.opened, 1);
           EXPECT_EQ(inner.unexpected, 0);
           Tap(files.okButton());
         });
         env.app->RunFileManagementDialog();
         EXPECT_EQ(script.unexpected, 0);
       }},
      {"File Management's rename", true,
       [&](const Trigger& t) {
         ModalScript script;
         script.steps.push_back([&](QDialog& d) {
           auto& files = dynamic_cast<CFileManagementDlg&>(d);
           TapRow(files.list(), "run.log");
           Tap(files.renameButton());
           ASSERT_TRUE(files.renaming());
           t.fire(moves);
           typeAndConfirm(files.newName(), "renamed.log", files.renameOkButton());
           EXPECT_FALSE(files.renaming());
           Tap(files.okButton());
         });
         env.app->RunFileManagementDialog();
         EXPECT_EQ(script.unexpected, 0);
       }},
      {"the viewer's rename", true,
       [&](const Trigger& t) {
         inTheViewer(viewer::kCmdRename, t, [&](QDialog& d) {
           auto& rename = dynamic_cast<CRenameFileDlg&>(d);
           typeAndConfirm(rename.edit(), "renamed.log", rename.okButton());
         });
       }},
      {"the viewer's comment", false,
       [&](const Trigger& t) {
         inTheViewer(viewer::kCmdComment, t, [&](QDialog& d) {
           auto& comment = dynamic_cast<CCommentDlg&>(d);
           typeAndConfirm(comment.edit(), "typed while the card moved", comment.okButton());
         });
       }},
  };
  for (const Way& way : ways) {
    for (const Trigger& t : Triggers()) {
      if (!t.otherIn && !t.sameCard) continue;  // gone with its card: file_management_test's
      SCOPED_TRACE(std::string(way.name) + ", " + t.name);
      moves.Reset();
      const fs::path logs = fs::path("Orvalis") / "Logs";
      WriteTestLog(env.card() / logs / "run.log", TestLog{.comment = "on card A"});
      WriteTestLog(moves.other() / logs / "run.log", TestLog{.comment = "on card B"});
      const std::vector<uint8_t> logA = ReadFileBytes(env.card() / logs / "run.log");
      const std::vector<uint8_t> logB = ReadFileBytes(moves.other() / logs / "run.log");
      env.boxes.boxes.clear();
      way.run(t);

      EXPECT_EQ(ReadFileBytes(CardB() / logs / "run.log"), logB);
      EXPECT_FALSE(fs::exists(CardB() / logs / "renamed.log"));
      if (t.sameCard) {
        EXPECT_FALSE(Shown(kNoLongerAvailable));
        std::u16string name, comment;
        EXPECT_TRUE(ReadStoredNameAndComment(
            nullptr, way.rename ? u"\\Storage Card\\Orvalis\\Logs\\renamed.log" : u"\\Storage Card\\Orvalis\\Logs\\run.log",
            &name, &comment));
        EXPECT_EQ(name, way.rename ? u"renamed.log" : u"run.log");
        EXPECT_EQ(comment, way.rename ? u"on card A" : u"typed while the card moved");
      } else {
        EXPECT_TRUE(Shown(kNoLongerAvailable));
        EXPECT_EQ(ReadFileBytes(CardA() / logs / "run.log"), logA);
        EXPECT_FALSE(fs::exists(CardA() / logs / "renamed.log"));
      }
    }
  }
}

// The file chooser (the engine's, for a sensor configuration, over the executive's root): a file of
// another card is never chosen under the name of the one the list showed. The list follows the card
// in; OK on a row whose card has gone says so and shows the card that is in.
TEST_F(CardQuestions, TheFileChooserChoosesOnlyAFileItShows) {
  for (const Trigger& t : Triggers()) {
    if (!t.otherIn) continue;
    SCOPED_TRACE(t.name);
    moves.Reset();
    const fs::path configs = fs::path("Orvalis") / "Wafer Configs";
    WriteFileBytes(env.card() / configs / "w.waf", {'A'});
    WriteFileBytes(moves.other() / configs / "w.waf", {'B'});
    WriteFileBytes(moves.other() / configs / "b.waf", {'B'});
    env.boxes.boxes.clear();
    Names during;
    ModalScript script;
    script.steps.push_back([&](QDialog& d) {
      auto& chooser = dynamic_cast<CSelectFileDlg&>(d);
      ASSERT_EQ(Rows(chooser.list()), Names{"w.waf"});
      TapRow(chooser.list(), "w.waf");
      t.fire(moves);
      during = Rows(chooser.list());
      Tap(chooser.okButton());
      if (chooser.isVisible()) {
        // Still open, showing the card in: the user chooses from it.
        EXPECT_EQ(Rows(chooser.list()), (Names{"b.waf", "w.waf"}));
        TapRow(chooser.list(), "w.waf");
        Tap(chooser.okButton());
      }
    });
    engine::FileSelectorRequest request;
    request.category = 2;
    request.title = u"Select Sensor File:";
    request.storageRoot = env.app->storageCard.Root();
    std::u16string path;
    EXPECT_EQ(env.app->RunSelectFileDialog(request, path), 0);
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(during, t.noticed ? (Names{"b.waf", "w.waf"}) : Names{"w.waf"});
    if (t.noticed) {
      // Chosen from the list that showed card B's files: the first line, b.waf, was selected.
      EXPECT_EQ(path, u"\\Storage Card\\Orvalis\\Wafer Configs\\b.waf");
      EXPECT_FALSE(Shown(kNoLongerAvailable));
    } else {
      // The tap on card A's row was refused; the row tapped afterwards is card B's, shown.
      EXPECT_TRUE(Shown(kNoLongerAvailable));
      EXPECT_EQ(path, u"\\Storage Card\\Orvalis\\Wafer Configs\\w.waf");
    }
  }
}

// Sensor Config Options opened while no card is in: a card put in while it shows (its notice, or
// the housekeeping timer's find) is the one its chooser lists and its OK reads.
TEST_F(CardQuestions, SensorConfigOptionsUsesTheCardInWhenItChoosesAndChecks) {
  // A configuration that reads, written where the card is now and kept for card A.
  WriteReadableWaferConfig(u"\\Storage Card\\Orvalis\\Wafer Configs\\good.waf");
  const std::vector<uint8_t> good = ReadFileBytes(env.card() / "Orvalis" / "Wafer Configs" / "good.waf");
  ASSERT_FALSE(good.empty());
  struct CardIn {
    const char* name;
    std::function<void(CardMoves&)> fire;
  };
  const CardIn ways[] = {
      {"its notice", [](CardMoves& m) { m.BackIn(); }},
      {"the housekeeping timer", [](CardMoves& m) { m.BackIn(false), m.HousekeepingTick(); }},
  };
  for (const CardIn& way : ways) {
    SCOPED_TRACE(way.name);
    moves.Reset();
    WriteFileBytes(env.card() / "Orvalis" / "Wafer Configs" / "good.waf", good);
    SetWaferSelectMethod(0, false);
    SetPreselectedWaferConfig(u"", false);
    moves.Out();
    env.boxes.boxes.clear();
    Names listed;
    ModalScript script;
    script.steps.push_back([&](QDialog& d) {
      auto& options = dynamic_cast<CSensorConfigOptionsDlg&>(d);
      way.fire(moves);
      Tap(options.radio(2102));
      // The chooser opens inside the tap: its own script answers it.
      ModalScript inner;
      inner.steps.push_back([&](QDialog& c) {
        auto& chooser = dynamic_cast<CSelectFileDlg&>(c);
        listed = Rows(chooser.list());
        if (chooser.okButton()->isEnabled()) {
          TapRow(chooser.list(), "good.waf");
          Tap(chooser.okButton());
        } else {
          Tap(chooser.cancelButton());
        }
      });
      Tap(options.selectButton(false));
      EXPECT_EQ(inner.opened, 1);
      Tap(options.okButton());
      if (options.isVisible()) Tap(options.cancelButton());
    });
    EXPECT_EQ(env.app->RunSensorConfigOptionsDialog(), QDialog::Accepted);
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(listed, Names{"good.waf"});
    EXPECT_EQ(GetWaferSelectMethod(false), 3u);
    char16_t name[kPreselectedConfigChars + 1] = {};
    GetPreselectedWaferConfig(name, false);
    EXPECT_EQ(std::u16string(name), u"good.waf");
  }
}

}  // namespace

}  // namespace card_questions_test
