// ROM codes of the ID chips by role: the roles of the bus positions on each model, the reply's
// length and absence mask, and what the caller's texts hold after a failure.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "attached_fixture.h"
#include "id_chips.h"
#include "koracomm/memory.h"
#include "module_device.h"

namespace wafer_id_test {

namespace {

using koratest::Bytes;
using koratest::MakeFault;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;

using Rom = std::array<uint8_t, 6>;
const Rom kRoms[4] = {
    {0x2D, 0xA0, 0x0B, 0xFF, 0x10, 0x09},  // position 0
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB},  // position 1
    {0xCD, 0xEF, 0x00, 0x11, 0x22, 0x33},  // position 2
    {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54},  // position 3
};
const char* const kTexts[4] = {"2DA00BFF1009", "0123456789AB", "CDEF00112233", "FEDCBA987654"};

struct Roles {
  std::array<std::string, 4> text;  // roles 1 to 4
};

class WaferIdTest : public koratest::AttachedTest {
 protected:
  Roles Read(KoraSessionHandle h, uint32_t* result = nullptr) {
    std::array<std::array<char, 13>, 4> out;
    for (auto& t : out) t.fill('x');
    const uint32_t r = KoraGetWaferID(h, out[0].data(), out[1].data(), out[2].data(), out[3].data());
    if (result != nullptr) *result = r;
    Roles roles;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i][12], 0) << "role " << i + 1 << " is terminated";
      roles.text[i] = std::string(out[i].data());
    }
    return roles;
  }
  void Present(KoraSessionHandle h, int row) {
    ASSERT_TRUE(sim->SetModel(row));
    ASSERT_EQ(Device(h)->Identify(), 0u);
  }
  void AllChips() {
    for (int k = 0; k < 4; ++k) sim->SetIdChip(k, kRoms[k]);
  }
};

TEST_F(WaferIdTest, RolesOfTheBusPositionsByModel) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  AllChips();
  // Which bus position fills each role (-1: none).
  struct Case {
    const char* name;
    int row;
    std::array<int, 4> positionOfRole;
  };
  const Case cases[] = {
      {"type 2 gen 1", 1, {1, -1, 0, 3}},
      {"type 2 gen 3", 20, {1, -1, 0, 3}},
      {"type 3 gen 1", 2, {1, 0, -1, 3}},
      {"type 3 gen 2", 4, {1, 0, -1, 3}},
      {"type 4 gen 1", 3, {1, 0, -1, 3}},
      {"type 4 gen 2", 8, {1, 0, -1, 3}},
      {"type 4 gen 3", 25, {1, 0, 2, 3}},
      {"type 5 gen 2", 5, {1, -1, 0, 3}},
      {"type 5 gen 3", 23, {1, -1, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Present(h, c.row);
    uint32_t r = 1;
    const Roles roles = Read(h, &r);
    ASSERT_EQ(r, 0u);
    for (size_t role = 0; role < 4; ++role) {
      const int p = c.positionOfRole[role];
      EXPECT_EQ(roles.text[role], p < 0 ? "" : kTexts[p]) << "role " << role + 1;
    }
    // The ID-chip index export names the same position for each role that has one.
    for (int role = 1; role <= 4; ++role) {
      const int p = c.positionOfRole[size_t(role - 1)];
      if (p < 0) continue;
      int32_t index = -2;
      ASSERT_EQ(KoraGetDallasChipIndex(h, role, &index), 0u);
      EXPECT_EQ(index, p) << "role " << role;
    }
  }

  // A module of unknown type: position 0 has no role.
  kora_sim::Identity unknown;
  unknown.partNumber = "ZZ-9999-999";
  sim->SetIdentity(unknown);
  ASSERT_EQ(Device(h)->Identify(), 0u);
  const Roles roles = Read(h);
  EXPECT_EQ(roles.text, (std::array<std::string, 4>{kTexts[1], "", "", kTexts[3]}));
}

TEST_F(WaferIdTest, AbsentAndZeroChipsGiveEmptyTexts) {
  KoraSessionHandle h = Attach();  // type 4, generation 3
  ASSERT_NE(h, 0u);
  sim->SetIdChip(1, kRoms[1]);
  sim->SetIdChip(2, {0, 0, 0, 0, 0, 0});  // present, but its code is all zero
  Roles roles = Read(h);
  EXPECT_EQ(roles.text, (std::array<std::string, 4>{kTexts[1], "", "", ""}));

  // Null buffers are skipped; the others are filled.
  std::array<char, 13> role1;
  role1.fill('x');
  EXPECT_EQ(KoraGetWaferID(h, role1.data(), nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(std::string(role1.data()), kTexts[1]);
  EXPECT_EQ(KoraGetWaferID(h, nullptr, nullptr, nullptr, nullptr), 0u);
}

TEST_F(WaferIdTest, ShortRepliesAreReadOnlyWhereTheyHoldBytes) {
  KoraSessionHandle h = Attach();  // type 4, generation 3: all four positions have a role
  ASSERT_NE(h, 0u);
  // A reply of every length from 13 to 25 bytes: codes at 0, 6, 12 and 19, the mask at 18
  // marking position 2 absent.
  Bytes full;
  for (int k = 0; k < 3; ++k) full.insert(full.end(), kRoms[k].begin(), kRoms[k].end());
  full.push_back(0x04);
  full.insert(full.end(), kRoms[3].begin(), kRoms[3].end());
  ASSERT_EQ(full.size(), 25u);
  for (size_t length = 13; length <= 25; ++length) {
    SCOPED_TRACE(length);
    kora_sim::Fault f = MakeFault(FaultKind::Replace, FaultTarget::Reply, 0x60);
    f.bytes = Bytes(full.begin(), full.begin() + long(length));
    sim->InjectFault(f);
    const Roles roles = Read(h);
    EXPECT_EQ(roles.text[0], kTexts[1]);
    EXPECT_EQ(roles.text[1], kTexts[0]);
    // Positions 2 and 3 only from a whole reply; position 2 is then masked.
    EXPECT_EQ(roles.text[2], "");
    EXPECT_EQ(roles.text[3], length == 25 ? kTexts[3] : "");
  }

  // The mask applies where the reply carries it: 19 bytes with position 1 marked absent.
  Bytes masked(full.begin(), full.begin() + 19);
  masked[18] = 0x02;
  kora_sim::Fault f = MakeFault(FaultKind::Replace, FaultTarget::Reply, 0x60);
  f.bytes = masked;
  sim->InjectFault(f);
  EXPECT_EQ(Read(h).text, (std::array<std::string, 4>{"", kTexts[0], "", ""}));
  // Without the mask byte (18 bytes) nothing is marked absent.
  f.bytes = Bytes(masked.begin(), masked.begin() + 18);
  sim->InjectFault(f);
  EXPECT_EQ(Read(h).text, (std::array<std::string, 4>{kTexts[1], kTexts[0], "", ""}));
}

TEST_F(WaferIdTest, FailuresLeaveEveryTextEmpty) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  AllChips();
  struct Case {
    const char* name;
    std::vector<kora_sim::Fault> faults;
    uint32_t expected;
  };
  kora_sim::Fault shortReply = MakeFault(FaultKind::Replace, FaultTarget::Reply, 0x60);
  shortReply.bytes = Bytes(12, 0x11);
  const Case cases[] = {
      {"reply of 12 bytes", {shortReply}, DAQ_ERR_SHORT_WAFER_ID},
      {"no reply", {MakeFault(FaultKind::Drop, FaultTarget::Reply, 0x60, 3)}, DAQ_ERR_TIMEOUT},
      {"spoilt three times", {MakeFault(FaultKind::FlipBit, FaultTarget::Reply, 0x60, 3)}, DAQ_ERR_CHECKSUM},
      {"spoilt once", {MakeFault(FaultKind::FlipBit, FaultTarget::Reply, 0x60, 1)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : c.faults) sim->InjectFault(f);
    uint32_t r = 1;
    const Roles roles = Read(h, &r);
    EXPECT_EQ(r, c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(roles.text, (std::array<std::string, 4>{}));
    } else {
      EXPECT_EQ(roles.text[0], kTexts[1]);
    }
  }
  uint32_t r = 1;
  EXPECT_EQ(Read(0, &r).text, (std::array<std::string, 4>{}));
  EXPECT_EQ(r, DAQ_ERR_BAD_HANDLE);
}

// The role table itself, position by position, for every device type and generation.
TEST(WaferIdRoles, PositionsToRoles) {
  struct Case {
    uint32_t type;
    uint32_t generation;
    std::array<int, 4> roleOfPosition;
  };
  const Case cases[] = {
      {2, 1, {3, 1, 0, 4}}, {2, 2, {3, 1, 0, 4}}, {2, 3, {3, 1, 0, 4}}, {3, 1, {2, 1, 0, 4}},
      {3, 2, {2, 1, 0, 4}}, {4, 1, {2, 1, 0, 4}}, {4, 2, {2, 1, 0, 4}}, {4, 3, {2, 1, 3, 4}},
      {5, 2, {3, 1, 0, 4}}, {5, 3, {3, 1, 0, 4}}, {0, 0, {0, 1, 0, 4}}, {7, 3, {0, 1, 0, 4}},
  };
  for (const Case& c : cases) {
    for (size_t p = 0; p < 4; ++p)
      EXPECT_EQ(kora::WaferIdRole(c.type, c.generation, p), c.roleOfPosition[p])
          << "type " << c.type << " generation " << c.generation << " position " << p;
    EXPECT_EQ(kora::WaferIdRole(c.type, c.generation, 4), 0);
  }
}

}  // namespace

}  // namespace wafer_id_test
