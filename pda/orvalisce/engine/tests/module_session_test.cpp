// The ID-chip, user-memory and onboard-calibration readers through the module library's exports, on
// the simulated module over a pseudo-terminal: what goes over the wire and what lands in the
// module's memories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "engine/cal_record.h"
#include "engine/id_chip.h"
#include "engine/module_access.h"
#include "engine/module_memory.h"
#include "engine/onboard_cal.h"
#include "environment_guard.h"
#include "kora_sim/simulator.h"
#include "korafile/config_exports.h"
#include "module_images.h"
#include "koracomm/koracomm.h"

namespace module_session_test {

using namespace images;

namespace {

// The user-memory tests work in units of 32 KiB. Sector 3 therefore starts at 98304, or 0x18000,
// and shows up on the wire as the address bytes 0, 1, 0x80, 0.
constexpr uint32_t kSector = 32768;

// Each test gets its own simulated module and an attached session. The tests act through module_
// and then check both ends in sim_: the log of received commands and the contents of the memories.
class ModuleSession : public ::testing::Test {
 protected:
  static constexpr int32_t kPort = 5;

  // The order matters: the device root must point at the new directory before the module is
  // published there and attached by port number. A fatal failure here skips the test body.
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes running at the same time from sharing a device
    // directory.
    root_ = std::filesystem::temp_directory_path() / ("engine-session-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "dev");
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
    sim_ = std::make_unique<kora_sim::Simulator>(kora_sim::Options{});
    ASSERT_TRUE(sim_->Publish(root_, kPort)) << sim_->LastError();
    ASSERT_EQ(KoraAttach(kPort, &handle_), 0u);
    module_ = std::make_unique<KoraModuleMemory>(handle_);
    // Cleared last, so the traffic of attaching does not appear in the command sequences and
    // counts the tests compare.
    sim_->ClearLog();
  }
  // This also runs after a SetUp that stopped half-way, when handle_ may still be 0. The session
  // is closed while the simulator still exists, and the directory goes last, with an error code so
  // that a failed removal does not throw.
  void TearDown() override {
    if (handle_ != 0) KoraDetach(handle_);
    sim_.reset();
    deviceRoot_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Data of the commands the module received, in order, of the given command bytes.
  std::vector<std::pair<uint8_t, Bytes>> Commands(std::initializer_list<uint8_t> which) const {
    std::vector<std::pair<uint8_t, Bytes>> out;
    for (const auto& e : sim_->Log()) {
      // A frame has four bytes before its data and two after it, so anything under six bytes
      // cannot be cut up below. Exactly six bytes give empty data.
      if (e.direction != kora_sim::Direction::ToModule || e.bytes.size() < 6) continue;
      uint8_t command = e.bytes[2];
      for (uint8_t w : which)
        if (w == command) out.emplace_back(command, Bytes(e.bytes.begin() + 4, e.bytes.end() - 2));
    }
    return out;
  }
  // Counts only commands whose whole data equals the given bytes; a longer command that merely
  // starts with them is not counted.
  size_t CountCommand(uint8_t command, const Bytes& data) const {
    size_t n = 0;
    for (const auto& [c, d] : Commands({command})) n += d == data;
    return n;
  }

  std::filesystem::path root_;
  // Optional so that SetUp can create the guard once the directory is known and TearDown can end
  // it before the directory is removed.
  std::optional<EnvironmentGuard> deviceRoot_;
  std::unique_ptr<kora_sim::Simulator> sim_;
  KoraSessionHandle handle_ = 0;
  std::unique_ptr<KoraModuleMemory> module_;
};

// A resistance calibration as the handheld writes it (80 x 2 x 4 values), or a smaller one of
// 10 x 2 x 2 values where the size does not matter (each 32 bytes are one command on the line).
Bytes ResistancePayload(uint32_t time, double gain, int32_t a = 10, int32_t c = 2) {
  // The handheld's size gives 80 * 2 * 4 = 640 values per table, the default 10 * 2 * 2 = 40.
  size_t n = size_t(a) * 2 * size_t(c);
  std::vector<double> t1(n, 0.0), t2(n), t3(n);
  for (size_t i = 0; i < n; ++i) {
    // Every element differs from its neighbours, so a shifted or reordered table is noticed. With
    // gain 1.0, element 639 is 1.000639.
    t2[i] = gain + double(i) * 1e-6;
    t3[i] = double(i) * -0.01;
  }
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  data.calTime = time;
  std::u16string id = u"KS000001";
  // Only the eight characters are copied, without a terminator; the struct was zeroed above.
  std::copy(id.begin(), id.end(), data.baseID);
  // The struct merely points into the local vectors, so they have to live until the record has
  // been filled and serialized. The returned payload is independent of them.
  data.table1 = t1.data();
  data.table2 = t2.data();
  data.table3 = t3.data();
  data.a = a;
  data.b = 2;
  data.c = c;
  CCalDataRecord record;
  EXPECT_EQ(record.InitFromCalStruct(&data), 0u);
  EXPECT_EQ(record.SetCalTables(&data), 0u);
  Bytes payload;
  EXPECT_EQ(record.Serialize(payload), 0u);
  return payload;
}

}  // namespace

// Reading is enough to format blank memory: the missing directory is created first, and only then
// is the record reported as absent.
TEST_F(ModuleSession, BlankUserMemoryIsFormattedOnTheWire) {
  CModuleMemStore store(module_.get());
  std::vector<uint8_t> payload;
  EXPECT_EQ(store.ReadRecord(kModuleCalResistance, payload), engine::CLD_ERR_NO_RECORD);
  Bytes header = DirectoryHeader(0);
  // Four address bytes, all zero, then the count of 30 data bytes. The read command below gives
  // its count in two bytes instead.
  Bytes write = {0, 0, 0, 0, 30};
  write.insert(write.end(), header.begin(), header.end());
  std::vector<std::pair<uint8_t, Bytes>> expected = {
      {0x6E, {0, 0, 0, 0, 0, 30}},  // the header: no directory
      {0x70, {0, 0, 0}},            // bank 0, sector 0 erased
      {0x6F, write},                // an empty directory written
      {0x6E, {0, 0, 0, 0, 0, 30}},  // and read again
  };
  // The whole sequence is compared, so an additional erase, write or read fails the test as well
  // as a missing one.
  EXPECT_EQ(Commands({0x6E, 0x6F, 0x70}), expected);
  EXPECT_EQ(sim_->UserMemory(0, 30), header);
}

// This store is made without a module and gets it through the write call, unlike the reader
// further down.
TEST_F(ModuleSession, CalibrationRecordRoundTripsThroughUserMemory) {
  Bytes payload = ResistancePayload(3811111111u, 1.0, 80, 4);
  CModuleMemStore store;
  ASSERT_EQ(WriteModuleCalRecord(store, module_.get(), payload.data(), payload.size(), ModuleMemWait{}), 0u);
  // A stored record is 24 bytes longer than its payload, and the directory entry holds this full
  // length.
  uint32_t length = uint32_t(payload.size() + 24);
  EXPECT_EQ(sim_->UserMemory(3 * kSector, length), Record(1, payload));
  Bytes directory = DirectoryHeader(1);
  Bytes entry = DirectoryEntry(1, 3, length);
  directory.insert(directory.end(), entry.begin(), entry.end());
  // The 30-byte header plus one 10-byte entry.
  EXPECT_EQ(sim_->UserMemory(0, 40), directory);
  // Written in pieces of 32 bytes, the first at the record's address.
  auto writes = Commands({0x6F});
  size_t recordPieces = 0;
  // Picks out the writes to sector 3, addresses 0x18000 to 0x1FFFF. Directory writes have 0 in the
  // second byte, and sector 2 stays below 0x80 in the third.
  for (const auto& [c, d] : writes) recordPieces += d.size() >= 5 && d[0] == 0 && d[1] == 1 && d[2] >= 0x80;
  // Rounds up, so a partly filled last piece counts: 70 bytes would take (70 + 31) / 32 = 3
  // pieces.
  EXPECT_EQ(recordPieces, (length + 31) / 32);

  // Read by a store of its own, as the next measurement does.
  CModuleMemStore reader(module_.get());
  CCalDataRecord record;
  ASSERT_EQ(reader.ReadCalRecord(kModuleCalResistance, record), 0u);
  EXPECT_EQ(record.GetCalTime(), 3811111111u);
  EXPECT_EQ(record.GetBaseID(), u"KS000001");
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  ASSERT_EQ(record.ExportCalStruct(&data), 0u);
  EXPECT_EQ(data.a * data.b * data.c, 640);
  // Exact comparison works because the expected value is computed as in ResistancePayload and the
  // doubles are stored without loss.
  EXPECT_EQ(data.table2[639], 1.0 + 639 * 1e-6);
  EXPECT_EQ(data.table3[10], -0.1);
  // The exported tables belong to the caller and are released one by one.
  FreeCalTable(data.table1);
  FreeCalTable(data.table2);
  FreeCalTable(data.table3);
}

// Type 5 is written between the two writes of type 1, so a store that appended a new entry instead
// of replacing the old one would change the order or the count.
TEST_F(ModuleSession, SameTypeWrittenTwiceReusesItsSlotAndSector) {
  Bytes first = ResistancePayload(100, 1.0), second = ResistancePayload(200, 2.0);
  CModuleMemStore store(module_.get());
  ASSERT_EQ(store.WriteRecord(1, first.data(), first.size()), 0u);
  Bytes small = {1, 2, 3};
  ASSERT_EQ(store.WriteRecord(5, small.data(), small.size()), 0u);
  ASSERT_EQ(store.WriteRecord(1, second.data(), second.size()), 0u);

  Bytes directory = DirectoryHeader(2);
  // The entry of type 1 stays first although it was written last. The three-byte record has length
  // 3 + 24 = 27.
  for (const Bytes& e : {DirectoryEntry(1, 3, uint32_t(second.size() + 24)), DirectoryEntry(5, 2, 27)})
    directory.insert(directory.end(), e.begin(), e.end());
  EXPECT_EQ(sim_->UserMemory(0, 50), directory);
  // The sector number counts from the start of the memory, not of the bank: sectors 2 and 3 both
  // lie in bank 1, which starts at 2 * 32768 = 65536.
  EXPECT_EQ(CountCommand(0x70, {1, 0, 3}), 2u);  // bank 1, sector 3, both times
  EXPECT_EQ(CountCommand(0x70, {1, 0, 2}), 1u);
  EXPECT_EQ(CountCommand(0x70, {0, 0, 0}), 4u);  // formatting, then one directory per write
  // A new store has to find both records from what the module holds, not from anything the writing
  // store remembers.
  CModuleMemStore reader(module_.get());
  std::vector<uint8_t> back;
  ASSERT_EQ(reader.ReadRecord(1, back), 0u);
  EXPECT_EQ(back, second);
  ASSERT_EQ(reader.ReadRecord(5, back), 0u);
  EXPECT_EQ(back, small);
}

// The first read-back arrives with a byte changed on the line (a sound frame that says something
// else): the record is written again and read back whole.
TEST_F(ModuleSession, ReadBackSpoiledOnceThenWrittenAgain) {
  Bytes payload = ResistancePayload(3812345678u, 1.5);
  CModuleMemStore store(module_.get());
  ASSERT_EQ(store.OpenDirectory(), 0u);  // only the read-back streams from here on
  Bytes record = Record(1, payload);
  kora_sim::Fault fault;
  fault.kind = kora_sim::FaultKind::Replace;
  fault.target = kora_sim::FaultTarget::StreamData;
  fault.bytes = {1, 0x00, 0x01, 0x80, 0x00};  // sequence 1 at 3 * 32768
  fault.bytes.insert(fault.bytes.end(), record.begin(), record.begin() + 250);
  // Skips the sequence byte and four address bytes, then flips the lowest bit of record byte 100.
  // The address and the length stay right, so only the content is wrong.
  fault.bytes[5 + 100] ^= 0x01;
  sim_->InjectFault(fault);
  std::vector<uint32_t> waits;
  ASSERT_EQ(WriteModuleCalRecord(store, module_.get(), payload.data(), payload.size(),
                                 [&](uint32_t ms) {
                                   waits.push_back(ms);
                                   return true;
                                 }),
            0u);
  // The repeat follows at once: the wait callback is not called for a single bad read-back.
  EXPECT_TRUE(waits.empty());
  // One erase for the first attempt and one for the repeat.
  EXPECT_EQ(CountCommand(0x70, {1, 0, 3}), 2u);
  EXPECT_EQ(sim_->UserMemory(3 * kSector, record.size()), record);
}

TEST_F(ModuleSession, ReadBackFailingOnceThenSucceeding) {
  Bytes payload = ResistancePayload(3812345678u, 1.25);
  ModuleTap tap(*module_);
  int failures = 1;
  tap.afterUserRead = [&](uint32_t address, uint32_t, uint8_t*, uint32_t& r) {
    // The address is tested first, so directory reads do not use up the failure. The first read at
    // sector 3 sees 1 and fails; the next sees 0 and passes.
    if (address == 3 * kSector && failures-- > 0) r = DAQ_ERR_STREAM_TIMEOUT;
  };
  CModuleMemStore store;
  // The callback fails the test if a wait is asked for, since one failed read-back should be
  // retried without it.
  ASSERT_EQ(WriteModuleCalRecord(store, &tap, payload.data(), payload.size(), [](uint32_t) {
                                   ADD_FAILURE();
                                   return true;
                                 }),
            0u);
  EXPECT_EQ(CountCommand(0x70, {1, 0, 3}), 2u);
  EXPECT_EQ(sim_->UserMemory(3 * kSector, payload.size() + 24), Record(1, payload));
}

TEST_F(ModuleSession, RecordLoadedIntoTheModuleIsRead) {
  CalPayload p;
  p.variant = 1;
  // Keys and values alternate, each ended by a form feed.
  p.text = "KORA Base ID\fKS424242\fCalibration time\f3700000000\f";
  p.dims = {2, 2, 1};
  p.t1 = {1, 2, 3, 4};
  p.t2 = {5, 6, 7, 8};
  p.t3 = {9, 10, 11, 12};
  p.middle = 0.5;
  Bytes payload = CalRecordPayload(p);
  Bytes memory = DirectoryHeader(1);
  Bytes entry = DirectoryEntry(5, 2, uint32_t(payload.size() + 24));
  memory.insert(memory.end(), entry.begin(), entry.end());
  // Placed directly in the simulator's memory, so no write or erase command enters the log and the
  // final count can be zero.
  sim_->LoadUserMemory(0, memory);
  sim_->LoadUserMemory(2 * kSector, Record(5, payload));
  CModuleMemStore store(module_.get());
  CCalDataRecord record;
  ASSERT_EQ(store.ReadCalRecord(kModuleCalVoltageGen3, record), 0u);
  EXPECT_EQ(record.GetVariant(), 1);
  EXPECT_EQ(record.GetBaseID(), u"KS424242");
  EXPECT_EQ(record.GetTable3(), p.t3);
  Bytes back;
  ASSERT_EQ(record.Serialize(back), 0u);
  EXPECT_EQ(back, payload);
  // A valid directory without this type gives the same error as blank memory, but must not lead to
  // formatting.
  EXPECT_EQ(store.ReadCalRecord(kModuleCalResistance, record), engine::CLD_ERR_NO_RECORD);
  EXPECT_EQ(Commands({0x70, 0x6F}).size(), 0u);  // nothing was formatted or written
}

TEST_F(ModuleSession, IdChipsAreReadThroughTheModule) {
  ChipConfig c;
  c.calDate = 3800000000u;
  c.radius = 100.0f;
  c.part = "WF-200";
  c.serial = "SN7";
  for (int i = 0; i < 3; ++i) {
    ChipSensor s;
    s.pin = uint8_t(i + 1);
    s.method = 3;
    s.name = "S" + std::to_string(i);
    s.coefs = {0.0, 1.0};
    c.sensors.push_back(s);
  }
  ChipConfig o;
  o.calDate = 3900000000u;
  for (int i = 0; i < 3; ++i) {
    ChipSensor s;
    s.pin = uint8_t(10 + i);
    s.method = 8;
    o.sensors.push_back(s);
  }
  Bytes main = Format2(c);
  // The length is known only once the block is built, so it is built a second time with that
  // length passed in.
  main = Format2(c, uint16_t(main.size()));
  sim_->SetIdChip(1, {0x28, 1, 2, 3, 4, 5}, Chip({main, Format3(o)}));
  ChipStandard s{{99.9, 100.1}, 100.0, 1, 2, "CP-1", "cp1.ohm"};
  sim_->SetIdChip(0, {0x28, 9, 9, 9, 9, 9}, OhmBlock(s));

  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  // Starts at a value that is neither answer, so the checks show that the call set it.
  int isStandard = -1;
  ASSERT_EQ(LoadIdChipContents(*module_, 1, &config, &standard, &isStandard), 0u);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(isStandard, 0);
  // The two blocks are merged: the date and pin 12 (10 + 2) come from the second block, while the
  // part number and the name S2, which it leaves empty, remain from the first.
  EXPECT_EQ(config->GetCalDate(), 3900000000u);
  EXPECT_EQ(std::u16string(config->GetPartNumber()), u"WF-200");
  ASSERT_EQ(config->GetNSensors(), 3);
  EXPECT_EQ(config->GetSensor(2)->GetPin(), 12);
  EXPECT_EQ(std::u16string(config->GetSensor(2)->GetName()), u"S2");
  DisposeWaferConfig(config);

  // Cleared after disposal so that the last check shows neither the resistance standard nor the
  // failed read produced a configuration.
  config = nullptr;
  ASSERT_EQ(LoadIdChipContents(*module_, 0, &config, &standard, &isStandard), 0u);
  EXPECT_EQ(isStandard, 1);
  ASSERT_NE(standard, nullptr);
  ASSERT_EQ(standard->GetNResistors(), 2);
  // The values come back in single precision, so the comparison needs 99.9f; the double 99.9 would
  // differ.
  EXPECT_EQ(standard->GetResistances()[0], 99.9f);
  EXPECT_EQ(standard->GetResistances()[1], 100.1f);
  EXPECT_EQ(standard->GetNominalResistance(), 100.0f);
  EXPECT_EQ(std::u16string(standard->GetCalPackSerialNumber()), u"CP-1");
  DisposeOhmCal(standard);

  sim_->RemoveIdChip(2);
  standard = nullptr;
  EXPECT_NE(LoadIdChipContents(*module_, 2, &config, &standard, &isStandard), 0u);
  EXPECT_EQ(config, nullptr);
}

TEST_F(ModuleSession, OnboardImageIsLoadedIntoTheSession) {
  OnboardDirectory d;
  CAuxPolyTable aux;
  // Nothing at the default address yet (the simulated module names none).
  EXPECT_EQ(LoadOnboardCalibration(*module_, &d, aux), engine::GEN_ERR_BAD_MAGIC);

  OnboardImage im;
  im.version = kOnboardVersion1;
  std::vector<CurveEntry> curves(34);
  for (size_t i = 0; i < curves.size(); ++i) {
    curves[i].first.value = 0.0;
    curves[i].second.value = 100.0 + double(i);
  }
  im.list1 = {WithChecksum(Bytes(100, 7)), CurveBlock(curves)};
  // The time is stored as text and comes back as a number. It exceeds the signed 32-bit range but
  // fits an unsigned one.
  im.keyValues = KeyValueBlock({{u"Calibration Time", u"3800000000"}});
  im.aux = AuxBlock({{0.0, 1.0}});
  sim_->LoadMainMemory(0x10000, Image(im));
  uint32_t calTime = 0;
  ASSERT_EQ(LoadOnboardCalibration(*module_, &d, aux, &calTime), 0u);
  EXPECT_EQ(calTime, 3800000000u);
  EXPECT_EQ(aux.GetCount(), 1);
  // One size for each of the two list1 blocks, the 100 filler bytes and the 34 curves.
  EXPECT_EQ(d.list1Sizes.size(), 2u);
  // Clearing the session's curves again is the library's own affair; it accepts the call.
  EXPECT_EQ(module_->SetTempCurveCal(nullptr), 0u);
}

}  // namespace module_session_test
