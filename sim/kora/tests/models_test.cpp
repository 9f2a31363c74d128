// The model table and what follows from a row.
#include "wire_fixture.h"

namespace models_test {

using namespace wire;

namespace {

// The part number lookup returns null when nothing matches, which the loop below counts as row 0.
// Some rows hold a full part number and others only a prefix: KV-0217-2XY and the bare KV-0217-2
// both give row 12, while KM-0434-3V2 differs from row 26 in its last character and gives no row.
TEST(ModelTable, LookUpByRowAndByPartNumber) {
  ASSERT_EQ(kora_sim::ModelTable().size(), 26u);
  struct Case {
    const char* part;
    int row;  // 0: no row matches
  };
  const Case cases[] = {
      {"KM-0217-001", 1},  {"KM-0434-A03", 11}, {"KV-0217-2XY", 12}, {"KV-0217-201", 12},
      {"KV-0434-2ZZ", 19}, {"KM-0434-3V1", 26}, {"KM-0434-3V2", 0},  {"KM-0217-00", 0},
      {"KV-0217-", 0},     {"KV-0217-2", 12},    {"", 0},
  };
  for (const auto& c : cases) {
    const kora_sim::Model* m = kora_sim::FindModelByPartNumber(c.part);
    EXPECT_EQ(m ? m->row : 0, c.row) << c.part;
  }
  EXPECT_EQ(kora_sim::FindModelByRow(0), nullptr);
  EXPECT_EQ(kora_sim::FindModelByRow(27), nullptr);
  // Row 14 holds only the prefix KV-0217-0, so 01 is added to make a full eleven-character number.
  EXPECT_EQ(kora_sim::FindModelByRow(14)->FullPartNumber(), "KV-0217-001");
}

TEST(ModelTable, RowsCarryTheirTypesChannelsAndWiring) {
  struct Case {
    int row, type, generation, acquisition, logical, physical, coldJunction;
    bool dualBank;
    std::vector<int> aux;
  };
  const Case cases[] = {
      {1, 2, 1, 0, 17, 10, 0, true, {}},     {4, 3, 2, 0, 34, 17, 34, true, {}},
      {6, 5, 2, 0, 17, 17, 34, false, {34, 36, 38}},
      {10, 4, 2, 0, 34, 34, 34, false, {34, 35, 36, 37, 38, 39}},
      {13, 2, 2, 2, 17, 10, 18, true, {}},   {22, 2, 3, 1, 17, 10, 18, true, {}},
      {26, 4, 3, 1, 34, 34, 34, false, {}},
  };
  for (const auto& c : cases) {
    const kora_sim::Model& m = *kora_sim::FindModelByRow(c.row);
    EXPECT_EQ(m.deviceType, c.type) << c.row;
    EXPECT_EQ(m.generation, c.generation) << c.row;
    EXPECT_EQ(m.acquisitionType, c.acquisition) << c.row;
    EXPECT_EQ(m.LogicalChannels(), c.logical) << c.row;
    EXPECT_EQ(m.PhysicalChannels(), c.physical) << c.row;
    EXPECT_EQ(m.ColdJunctionChannel(), c.coldJunction) << c.row;
    EXPECT_EQ(m.DualBank(), c.dualBank) << c.row;
    EXPECT_EQ(m.auxChannels, c.aux) << c.row;
    // The set-up command depends on the generation alone: rows 22 and 26 are generation 3 and use
    // 0x71, the other rows here use 0x4D.
    EXPECT_EQ(m.ChannelCommand(), c.generation >= 3 ? 0x71 : 0x4D) << c.row;
  }
  EXPECT_EQ(kora_sim::FindModelByRow(5)->batteryMonitorChannel, 34);
  EXPECT_EQ(kora_sim::FindModelByRow(5)->batteryMonitorIndex, 0);
  EXPECT_EQ(kora_sim::FindModelByRow(9)->batteryMonitorChannel, -1);

  // Even numbers come first, then odd ones. Row 1 runs from 2 to 18 and has 18 entries; row 20
  // starts at 0 and has 17.
  std::vector<int> a = kora_sim::FindModelByRow(1)->PinMap();
  EXPECT_EQ(a, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 1, 3, 5, 7, 9, 11, 13, 15, 17}));
  std::vector<int> b = kora_sim::FindModelByRow(20)->PinMap();
  EXPECT_EQ(b, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 1, 3, 5, 7, 9, 11, 13, 15}));
  std::vector<int> c = kora_sim::FindModelByRow(25)->PinMap();
  ASSERT_EQ(c.size(), 35u);
  // Index i gives 2i up to 16, so 16 gives 32. From 17 on it gives 2(i - 17) + 1, so 33 gives 33
  // and 34 gives 35.
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[16], 32);
  EXPECT_EQ(c[17], 1);
  EXPECT_EQ(c[33], 33);
  EXPECT_EQ(c[34], 35);
}

TEST_F(SimTest, PartNumberPresentedFollowsTheChosenModelOrTheGivenText) {
  auto part = [&] {
    Bytes r = host.Transact(0x64, {7, 9, 11});
    // Four header bytes, 11 characters and two sum bytes make 17. Another size yields an empty
    // string, which keeps the iterators inside the buffer and fails the comparison.
    return r.size() == 17 ? std::string(r.begin() + 4, r.end() - 2) : std::string();
  };
  ASSERT_TRUE(sim->SetModelByPartNumber("KV-0334-2AB"));
  EXPECT_EQ(sim->model().row, 17);
  EXPECT_EQ(part(), "KV-0334-2AB");
  ASSERT_TRUE(sim->SetModel(3));
  EXPECT_EQ(part(), "KM-0434-001");
  // A refused choice returns false and leaves row 3 in force, as the last check shows.
  EXPECT_FALSE(sim->SetModelByPartNumber("XX-0000-000"));
  EXPECT_FALSE(sim->SetModel(30));
  // A module whose part number no row knows: its behaviour stays that of the chosen row.
  kora_sim::Identity id;
  id.partNumber = "ZZ-9999-999";
  sim->SetIdentity(id);
  EXPECT_EQ(part(), "ZZ-9999-999");
  EXPECT_EQ(sim->model().row, 3);
}

}  // namespace

}  // namespace models_test
