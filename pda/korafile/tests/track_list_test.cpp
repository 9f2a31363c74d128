// Tracks, chucks and the chucks' test lists: name order, duplicate paths and shared test links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korafile/track_list.h"
#include "korafile_fixture.h"

namespace track_list_test {

using kftest::S;

namespace {

// Counts deletions of tests, so lifetimes can be checked without reading freed memory.
int g_deleted = 0;
class CountedTest : public CCeTestInfo {
 public:
  CountedTest(const char16_t* name, const char16_t* path) {
    SetName(name);
    SetPath(path);
  }
  ~CountedTest() override { ++g_deleted; }
};

std::vector<std::u16string> Names(const CCeChuck& chuck) {
  std::vector<std::u16string> out;
  for (CCeChuckTestList* n = chuck.GetTestList(); n != nullptr; n = n->Next()) out.push_back(S(n->GetTestInfo()->GetName()));
  return out;
}

using Names_t = std::vector<std::u16string>;

}  // namespace

TEST(TestInfo, LinkCountRules) {
  CCeTestInfo t;
  EXPECT_EQ(t.GetLinkCount(), 0);
  EXPECT_EQ(t.GetPath(), nullptr);
  EXPECT_EQ(t.GetName(), nullptr);
  EXPECT_EQ(t.DecrementLinkCount(), -1);
  EXPECT_EQ(t.GetLinkCount(), 0);
  EXPECT_EQ(t.IncrementLinkCount(), 1);
  EXPECT_EQ(t.IncrementLinkCount(), 2);
  EXPECT_EQ(t.DecrementLinkCount(), 1);
  std::u16string name = u"Test";
  t.SetName(name.c_str());
  name[0] = u'X';
  EXPECT_EQ(S(t.GetName()), u"Test") << "setters keep a copy";
}

// The insertion table: each row adds one test to the chuck and states the list and the
// counts that follow.
TEST(ChuckTestList, SortedInsertDuplicatePathsAndLinks) {
  g_deleted = 0;
  {
    CCeChuck chuck;
    auto* b = new CountedTest(u"B", u"b.tst");
    auto* a = new CountedTest(u"A", u"a.tst");
    auto* c = new CountedTest(u"C", u"c.tst");
    auto* a2 = new CountedTest(u"A", u"a2.tst");    // same name as A, another path
    auto* bNew = new CountedTest(u"B2", u"b.tst");  // same path as B (a middle entry)
    auto* aNew = new CountedTest(u"A", u"a.tst");   // same path and name as A (not the first)
    auto* lower = new CountedTest(u"a", u"low.tst");  // lower-case sorts after upper-case

    struct Row {
      CCeTestInfo* add;
      Names_t names;
      int deletedAfter;
    } rows[] = {
        {b, {u"B"}, 0},
        {a, {u"A", u"B"}, 0},
        {c, {u"A", u"B", u"C"}, 0},
        {a2, {u"A", u"A", u"B", u"C"}, 0},  // goes in front of the listed A
        {bNew, {u"A", u"A", u"B2", u"C"}, 1},  // B loses its only link and is deleted
        {aNew, {u"A", u"A", u"B2", u"C"}, 2},  // the A with path a.tst is replaced
        {lower, {u"A", u"A", u"B2", u"C", u"a"}, 2},
        {aNew, {u"A", u"A", u"B2", u"C", u"a"}, 2},  // the very object again: nothing changes
    };
    for (const Row& r : rows) {
      chuck.AddTest(r.add);
      EXPECT_EQ(Names(chuck), r.names);
      EXPECT_EQ(g_deleted, r.deletedAfter);
    }
    EXPECT_EQ(aNew->GetLinkCount(), 1);
    EXPECT_EQ(a2->GetLinkCount(), 1);
    // The new A went in front of a2 (both named A): the first node holds aNew.
    EXPECT_EQ(chuck.GetTestList()->GetTestInfo(), aNew);
    EXPECT_EQ(chuck.GetTestList()->Next()->GetTestInfo(), a2);
  }
  EXPECT_EQ(g_deleted, 7) << "the chuck's list deleted every remaining test once";
}

TEST(ChuckTestList, ReplacingTheHeadOrTheOnlyEntry) {
  g_deleted = 0;
  {
    CCeChuck only;
    only.AddTest(new CountedTest(u"M", u"m.tst"));
    only.AddTest(new CountedTest(u"Z", u"m.tst"));  // the only node is replaced
    EXPECT_EQ(Names(only), Names_t{u"Z"});
    EXPECT_EQ(g_deleted, 1);

    CCeChuck head;
    head.AddTest(new CountedTest(u"A", u"x.tst"));
    head.AddTest(new CountedTest(u"B", u"y.tst"));
    head.AddTest(new CountedTest(u"C", u"x.tst"));  // replaces the head, goes to the end
    EXPECT_EQ(Names(head), (Names_t{u"B", u"C"}));
    EXPECT_EQ(g_deleted, 2);

    // Only the first entry with the path is removed (lists built by hand may hold two).
    CCeChuckTestList* list = new CCeChuckTestList(new CountedTest(u"P", u"p.tst"));
    auto* dup = new CountedTest(u"Q", u"p.tst");
    list->AddTest(new CountedTest(u"R", u"r.tst"), &list);
    EXPECT_EQ(g_deleted, 2);
    list->AddTest(dup, &list);  // removes P
    EXPECT_EQ(g_deleted, 3);
    EXPECT_EQ(S(list->GetTestInfo()->GetName()), u"Q");
    list->DeleteList();
    EXPECT_EQ(g_deleted, 5);
  }
  EXPECT_EQ(g_deleted, 5 + 1 + 2);  // Z, then B and C
}

TEST(ChuckTestList, ATestSharedByThreeChucksIsDeletedOnceWithTheLast) {
  g_deleted = 0;
  auto* t = new CountedTest(u"Shared", u"s.tst");
  CCeChuck* chucks[3] = {new CCeChuck, new CCeChuck, new CCeChuck};
  for (CCeChuck* c : chucks) c->AddTest(t);
  EXPECT_EQ(t->GetLinkCount(), 3);
  delete chucks[0];
  EXPECT_EQ(t->GetLinkCount(), 2);
  delete chucks[1];
  EXPECT_EQ(t->GetLinkCount(), 1);
  EXPECT_EQ(g_deleted, 0);
  delete chucks[2];
  EXPECT_EQ(g_deleted, 1);
}

TEST(ChuckTestList, ANodeWithAnUncountedTestDeletesIt) {
  g_deleted = 0;
  auto* node = new CCeChuckTestList(new CountedTest(u"T", u"t.tst"));
  node->GetTestInfo()->DecrementLinkCount();  // count now 0: the node still owns it
  node->DeleteList();
  EXPECT_EQ(g_deleted, 1);
}

TEST(Chuck, AssignmentCopiesTextsAndNumbersButNotTests) {
  g_deleted = 0;
  CCeChuck src;
  src.SetName(u"Chuck 1");
  src.SetProcess(u"Bake");
  src.SetOtherData(u"x");
  src.SetSetpoint(150.5);
  src.SetOffset(-1.25);
  src.AddTest(new CountedTest(u"S", u"s.tst"));
  CCeChuck dst;
  dst.AddTest(new CountedTest(u"D", u"d.tst"));
  dst = src;
  EXPECT_EQ(S(dst.GetName()), u"Chuck 1");
  EXPECT_EQ(S(dst.GetProcess()), u"Bake");
  EXPECT_EQ(S(dst.GetOtherData()), u"x");
  EXPECT_EQ(dst.GetSetpoint(), 150.5);
  EXPECT_EQ(dst.GetOffset(), -1.25);
  EXPECT_NE(dst.GetName(), src.GetName()) << "a copy, not the same text";
  EXPECT_EQ(Names(dst), Names_t{u"D"});
  const CCeChuck& itself = dst;
  dst = itself;  // assigning to itself changes nothing
  EXPECT_EQ(S(dst.GetName()), u"Chuck 1");
  CCeChuck empty;
  dst = empty;
  EXPECT_EQ(dst.GetName(), nullptr);
  EXPECT_EQ(dst.GetSetpoint(), 0.0);
}

TEST(Track, ChuckListsAndAssignment) {
  CCeChuck chucks[2];
  chucks[0].SetName(u"C0");
  chucks[0].SetSetpoint(1);
  chucks[1].SetName(u"C1");
  chucks[1].SetOffset(2);

  CCeTrack t;
  EXPECT_EQ(t.GetNChucks(), 0);
  EXPECT_EQ(t.GetChuckList(), nullptr);
  t.SetName(u"Track A");
  t.SetMfg(u"Maker");
  t.SetModel(u"M1");
  t.SetOtherData(u"od");
  t.SetChuckList(chucks, 2);
  ASSERT_EQ(t.GetNChucks(), 2);
  EXPECT_EQ(S(t.GetChuckList()[1].GetName()), u"C1");
  EXPECT_EQ(t.GetChuckList()[1].GetOffset(), 2);
  EXPECT_NE(t.GetChuckList()[0].GetName(), chucks[0].GetName());

  // Its own array as the source.
  t.SetChuckList(t.GetChuckList(), t.GetNChucks());
  ASSERT_EQ(t.GetNChucks(), 2);
  EXPECT_EQ(S(t.GetChuckList()[0].GetName()), u"C0");

  CCeTrack copy;
  copy = t;
  EXPECT_EQ(S(copy.GetName()), u"Track A");
  EXPECT_EQ(S(copy.GetMfg()), u"Maker");
  EXPECT_EQ(S(copy.GetModel()), u"M1");
  EXPECT_EQ(S(copy.GetOtherData()), u"od");
  ASSERT_EQ(copy.GetNChucks(), 2);
  EXPECT_NE(copy.GetChuckList(), t.GetChuckList());
  EXPECT_EQ(copy.GetChuckList()[0].GetSetpoint(), 1);
  const CCeTrack& sameTrack = copy;
  copy = sameTrack;  // assigning to itself changes nothing
  EXPECT_EQ(copy.GetNChucks(), 2);

  t.SetChuckList(chucks, 0);
  EXPECT_EQ(t.GetNChucks(), 0);
  EXPECT_EQ(t.GetChuckList(), nullptr);
  t.SetChuckList(chucks, -4);
  EXPECT_EQ(t.GetNChucks(), 0);
}

}  // namespace track_list_test
