// The system-list editor's document: new lists in both editions, new items, duplicates, the delete
// rules and the drop rules, as tables over small lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linevis/track_document.h"

namespace document_test {

namespace {

using linevis::ItemRef;
using linevis::TrackDocument;

// The list as text: "S1[m1,m2] S2[m3]".
std::string Shape(const TrackDocument& d) {
  // A system without modules would come out as "S1[]", so a list that lost its last module shows
  // up in a comparison.
  std::string out;
  for (const auto& entry : d.systems()) {
    if (!out.empty()) out += ' ';
    out += entry.system.GetName() + '[';
    for (size_t i = 0; i < entry.modules.size(); ++i) out += (i ? "," : "") + entry.modules[i].GetName();
    out += ']';
  }
  return out;
}

// S1[a,b] S2[c] S3[d,e], clean.
TrackDocument Sample(int tcMode = 0) {
  // ReplaceSystems swaps out the list the constructor made and leaves the document unmarked, which
  // the checks of unsaved() below rely on.
  TrackDocument d(tcMode);
  auto entry = [](const char* name, std::vector<const char*> modules) {
    desktop::TrackEntry e;
    e.system = desktop::CTrackItem(name, "", "", "");
    for (const char* m : modules) e.modules.emplace_back(m, "", 0.0, 0.0, "");
    return e;
  };
  d.ReplaceSystems({entry("S1", {"a", "b"}), entry("S2", {"c"}), entry("S3", {"d", "e"})});
  return d;
}

TEST(TrackDocumentTest, ANewListHasOneSystemWithOneModuleInEachEdition) {
  TrackDocument rtd(0);
  EXPECT_EQ(Shape(rtd), "New System[New Module]");
  EXPECT_FALSE(rtd.unsaved());
  TrackDocument tc(1);
  // With tcMode set there is one top item, "System List", and what the user calls systems are its
  // modules. NewModule therefore adds a "New System".
  EXPECT_EQ(Shape(tc), "System List[New System]");
  tc.NewModule(ItemRef{0, -1});
  EXPECT_EQ(Shape(tc), "System List[New System,New System]");
  EXPECT_TRUE(tc.unsaved());
}

TEST(TrackDocumentTest, NewItemsAndDuplicatesGoRightAfterTheirItem) {
  TrackDocument d = Sample();
  EXPECT_EQ(d.NewModule(ItemRef{0, 0}), (ItemRef{0, 1}));
  EXPECT_EQ(Shape(d), "S1[a,New Module,b] S2[c] S3[d,e]");
  // Asked from a system instead of a module, the new module goes to the end of that system: S2
  // holds c at 0, so it lands at 1.
  EXPECT_EQ(d.NewModule(ItemRef{1, -1}), (ItemRef{1, 1}));
  EXPECT_EQ(d.NewSystem(ItemRef{0, -1}), (ItemRef{1, -1}));
  // The list has four systems by now, at 0 to 3, so the end is index 4.
  EXPECT_EQ(d.NewSystem(ItemRef{0, 1}), (ItemRef{4, -1}));  // not a system: at the end
  EXPECT_EQ(Shape(d), "S1[a,New Module,b] New System[New Module] S2[c,New Module] S3[d,e] New System[New Module]");
  TrackDocument e = Sample();
  e.Duplicate(ItemRef{0, -1});
  // The copy of S1 has moved S2 from index 1 to 2, so this reference means c and not d.
  e.Duplicate(ItemRef{2, 0});
  EXPECT_EQ(Shape(e), "S1[a,b] Copy of S1[a,b] S2[c,Copy of c] S3[d,e]");
  EXPECT_TRUE(e.unsaved());
}

TEST(TrackDocumentTest, DeletingTheOnlyItemOfItsLevelIsRefusedAndOtherwiseAsked) {
  TrackDocument one(0);
  EXPECT_EQ(one.DeleteRefusal(ItemRef{0, -1}), 2136);
  EXPECT_EQ(one.DeleteRefusal(ItemRef{0, 0}), 2137);
  TrackDocument tc(1);
  EXPECT_EQ(tc.DeleteRefusal(ItemRef{0, 0}), 2164);
  EXPECT_EQ(std::string(linevis::LinevisString(2164)), "You cannot delete the last system in the list.");
  // Delete keeps the rule on its own, even when the caller has not asked DeleteRefusal: the list
  // and its flag stay as they were.
  one.Delete(ItemRef{0, 0});
  EXPECT_EQ(Shape(one), "New System[New Module]");
  EXPECT_FALSE(one.unsaved());

  TrackDocument d = Sample();
  EXPECT_EQ(d.DeleteRefusal(ItemRef{0, -1}), 0);
  EXPECT_EQ(d.DeleteQuestion(ItemRef{0, -1}), "Are you sure you want to delete system 'S1' and all of its modules?");
  EXPECT_EQ(d.DeleteQuestion(ItemRef{2, 1}), "Are you sure you want to delete module 'e'?");
  // S2 may be deleted as a whole, but c is its only module and may not.
  EXPECT_EQ(d.DeleteRefusal(ItemRef{1, 0}), 2137);
  d.Delete(ItemRef{0, -1});
  EXPECT_EQ(Shape(d), "S2[c] S3[d,e]");
  EXPECT_TRUE(d.unsaved());
  TrackDocument t(1);
  t.NewModule(ItemRef{0, -1});
  EXPECT_EQ(t.DeleteQuestion(ItemRef{0, 1}), "Are you sure you want to delete system 'New System'?");
}

TEST(TrackDocumentTest, TheDropRules) {
  const struct {
    const char* what;
    int tcMode;
    ItemRef dragged, anchor;
    // When true, the dragged item goes in front of the anchor instead of behind it: S3 onto S1
    // gives S3, S1, S2.
    bool first;
    const char* shape;
    int message;
  } rows[] = {
      {"a module onto its own system", 0, {0, 0}, {0, -1}, false, "S1[a,b] S2[c] S3[d,e]", 0},
      {"a module onto another system: its last", 0, {0, 0}, {2, -1}, false, "S1[b] S2[c] S3[d,e,a]", 0},
      {"a system onto a module", 0, {0, -1}, {2, 0}, false, "S1[a,b] S2[c] S3[d,e]", 0},
      {"a system onto a system", 0, {0, -1}, {2, -1}, false, "S2[c] S3[d,e] S1[a,b]", 0},
      {"a system first", 0, {2, -1}, {0, -1}, true, "S3[d,e] S1[a,b] S2[c]", 0},
      {"the last module of a system", 0, {1, 0}, {2, -1}, false, "S1[a,b] S2[c] S3[d,e]", 2155},
      {"the last module onto a module", 0, {1, 0}, {0, 0}, false, "S1[a,b] S2[c] S3[d,e]", 2155},
      {"a module after a module of another system", 0, {0, 1}, {2, 0}, false, "S1[a] S2[c] S3[d,b,e]", 0},
      {"a module down its own system", 0, {2, 0}, {2, 1}, false, "S1[a,b] S2[c] S3[e,d]", 0},
      {"anything onto the top item (thermocouple)", 1, {0, 0}, {0, -1}, false, "S1[a,b] S2[c] S3[d,e]", 0},
  };
  for (const auto& r : rows) {
    TrackDocument d = Sample(r.tcMode);
    // Starts at a value no row expects, so a row with message 0 also proves that Drop sets it.
    int message = -1;
    d.Drop(r.dragged, r.anchor, r.first, &message);
    EXPECT_EQ(Shape(d), r.shape) << r.what;
    EXPECT_EQ(message, r.message) << r.what;
    // The list must count as edited exactly when its shape changed; a refused or pointless drop
    // leaves it clean.
    EXPECT_EQ(d.unsaved(), Shape(d) != Shape(Sample())) << r.what;
  }
}

TEST(TrackDocumentTest, MoveAboveTheFirstModulePlacesItFirstAndMoveBelowRightAfterTheTarget) {
  TrackDocument d = Sample();
  int message = 0;
  // Command 7 is the move above: e leaves S3 and becomes the first module of S1, and the returned
  // reference is its new place.
  EXPECT_EQ(d.DropMenuCommand(ItemRef{2, 1}, ItemRef{0, 0}, 7, &message), (ItemRef{0, 0}));
  EXPECT_EQ(Shape(d), "S1[e,a,b] S2[c] S3[d]");
  // Command 8 is the move below. With e taken out, S1 is [a,b], and e goes back in right after a,
  // giving [a,e,b].
  d.DropMenuCommand(ItemRef{0, 0}, ItemRef{0, 1}, 8, &message);
  EXPECT_EQ(Shape(d), "S1[a,e,b] S2[c] S3[d]");
  d.DropMenuCommand(ItemRef{0, 1}, ItemRef{0, 2}, 9, &message);  // Cancel
  EXPECT_EQ(Shape(d), "S1[a,e,b] S2[c] S3[d]");
  // The only module cannot move until it has been duplicated.
  d.DropMenuCommand(ItemRef{1, 0}, ItemRef{2, -1}, 10, &message);
  EXPECT_EQ(message, 2155);
  d.Duplicate(ItemRef{1, 0});
  // Command 10 moves the module to the end of the target system. S2 now holds c and its copy, so c
  // may leave.
  d.DropMenuCommand(ItemRef{1, 0}, ItemRef{2, -1}, 10, &message);
  EXPECT_EQ(message, 0);
  EXPECT_EQ(Shape(d), "S1[a,e,b] S2[Copy of c] S3[d,c]");
}

}  // namespace

}  // namespace document_test
