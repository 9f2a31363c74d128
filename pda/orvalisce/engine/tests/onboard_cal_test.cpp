// The onboard calibration image, built by the test's encoder into an in-memory module's main memory
// and loaded through the engine.
#include "engine/onboard_cal.h"

#include <gtest/gtest.h>

#include "korafile/file_errors.h"
#include "module_images.h"

namespace onboard_cal_test {

using namespace images;
using namespace engine;

namespace {

// The entries vary so that a mix-up between them shows. The first index cycles 0 to 2 and the
// first coefficient count cycles 0 to 3, so entry 0 has an empty first polynomial and entry 3 has
// {4.0, 3.5, 3.33...}. The second polynomial has three coefficients in each entry.
std::vector<CurveEntry> SampleCurves(size_t n) {
  std::vector<CurveEntry> entries;
  for (size_t i = 0; i < n; ++i) {
    CurveEntry e;
    e.first.value = 25.0 + double(i);
    e.first.index = int16_t(i % 3);
    for (size_t k = 0; k < i % 4; ++k) e.first.coefs.push_back(1.0 / double(k + 1) + double(i));
    e.second.value = 400.0 - double(i);
    e.second.index = -1;
    e.second.coefs = {double(i), 2.0, -0.5};
    entries.push_back(e);
  }
  return entries;
}

// The curve block sits second in list 1, between two filler blocks, so a loader that picks the
// wrong position finds no curves. The first filler is 37 bytes plus a 4-byte checksum, 41 in all,
// so the blocks do not fall on multiples of four.
OnboardImage SampleImage(uint32_t version, const std::vector<CurveEntry>& curves,
                         const std::u16string& time = u"1000") {
  OnboardImage im;
  im.version = version;
  im.list1 = {WithChecksum(Bytes(37, 0x11)), CurveBlock(curves), WithChecksum(Bytes(5, 0x22))};
  im.list2 = {WithChecksum(Bytes(9, 0x33))};
  im.keyValues = KeyValueBlock({{u"Serial", u"KS1"}, {u"Calibration Time", time}});
  im.aux = AuxBlock({{1.0, 0.5}, {}, {-3.0, 0.0, 0.25, 1e-6}});
  return im;
}

// Doubles are compared exactly, because the encoding must carry them bit for bit. The counts are
// asserted before the coefficient arrays are indexed. A failed ASSERT leaves this helper only, and
// the calling test goes on.
void ExpectCurves(const CTempCurveSet& set, const std::vector<CurveEntry>& expected) {
  ASSERT_EQ(set.GetEntryCount(), int32_t(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const CTempCurveEntry* e = set.GetEntry(int32_t(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetFirstValue(), expected[i].first.value);
    EXPECT_EQ(e->GetFirstIndex(), expected[i].first.index);
    EXPECT_EQ(e->GetSecondValue(), expected[i].second.value);
    EXPECT_EQ(e->GetSecondIndex(), expected[i].second.index);
    ASSERT_EQ(e->GetFirstCount(), int32_t(expected[i].first.coefs.size()));
    ASSERT_EQ(e->GetSecondCount(), int32_t(expected[i].second.coefs.size()));
    for (size_t k = 0; k < expected[i].first.coefs.size(); ++k) EXPECT_EQ(e->GetFirstCoefs()[k], expected[i].first.coefs[k]);
    for (size_t k = 0; k < expected[i].second.coefs.size(); ++k)
      EXPECT_EQ(e->GetSecondCoefs()[k], expected[i].second.coefs[k]);
  }
}

// Builds the line that the fake module logs for a main memory read: address and byte count, both
// in decimal. Line(0x10000, 12) gives "main 65536 12".
std::string Line(uint32_t address, size_t count) { return "main " + std::to_string(address) + " " + std::to_string(count); }

}  // namespace

TEST(OnboardCal, Version0ImageLoadsTheCurvesAndReadsNoAuxBlock) {
  auto curves = SampleCurves(4);
  OnboardImage im = SampleImage(kOnboardVersion0, curves);
  Bytes dir = Directory(im);
  FakeModule m;
  m.LoadMain(0x10000, Image(im));
  OnboardDirectory d;
  CAuxPolyTable aux;
  uint32_t calTime = 0;
  ASSERT_EQ(LoadOnboardCalibration(m, &d, aux, &calTime), 0u);
  EXPECT_EQ(calTime, 1000u);
  ASSERT_NE(m.curves, nullptr);
  EXPECT_EQ(m.curveCalls, 1);
  EXPECT_EQ(m.curves->GetCalibrationTime(), 1000u);
  // Expiry is the calibration time plus 7776000, here 1000 + 7776000 = 7777000.
  EXPECT_EQ(m.curves->GetExpiryTime(), 7777000u);
  ExpectCurves(*m.curves, curves);
  EXPECT_EQ(aux.GetCount(), 0);

  EXPECT_EQ(d.version, kOnboardVersion0);
  EXPECT_EQ(d.length, dir.size());
  EXPECT_EQ(d.value, 0x0123456789ABCDEFull);
  // Offsets count from the start of the image, not from the module's address. The blocks follow
  // the directory without gaps, list 1 first, then list 2 and the key/value block, so each offset
  // is the previous one plus the previous size.
  uint32_t at = uint32_t(dir.size());
  std::vector<uint32_t> sizes1 = {uint32_t(im.list1[0].size()), uint32_t(im.list1[1].size()), uint32_t(im.list1[2].size())};
  EXPECT_EQ(d.list1Sizes, sizes1);
  EXPECT_EQ(d.list1Offsets, (std::vector<uint32_t>{at, at + sizes1[0], at + sizes1[0] + sizes1[1]}));
  uint32_t list2At = at + sizes1[0] + sizes1[1] + sizes1[2];
  EXPECT_EQ(d.list2Offsets, std::vector<uint32_t>{list2At});
  EXPECT_EQ(d.keyValueOffset, list2At + uint32_t(im.list2[0].size()));
  EXPECT_EQ(d.keyValueSize, im.keyValues.size());
  EXPECT_EQ(d.auxSize, 0u);

  // The whole log is compared, so order and number of reads both matter. The first 12 bytes
  // (magic, version, length) tell how much directory is left to read. The key/value block comes
  // before the curves, and the filler blocks are not read at all.
  std::vector<std::string> expected = {Line(0x10000, 12), Line(0x10000 + 12, dir.size() - 12),
                                       Line(0x10000 + d.keyValueOffset, d.keyValueSize),
                                       Line(0x10000 + d.list1Offsets[1], d.list1Sizes[1]), "curves"};
  EXPECT_EQ(m.log, expected);
}

// The calibration time 3800000000 is above the signed 32-bit maximum of 2147483647, so it must be
// parsed and kept as unsigned. Adding 7776000 gives 3807776000, which still fits in 32 bits.
TEST(OnboardCal, Version1ImageAlsoLoadsTheAuxPolynomials) {
  auto curves = SampleCurves(34);
  OnboardImage im = SampleImage(kOnboardVersion1, curves, u"3800000000");
  FakeModule m;
  m.onboardAddress = 0x200001;  // the module names its own address (an odd one)
  m.LoadMain(0x200001, Image(im));
  OnboardDirectory d;
  CAuxPolyTable aux;
  ASSERT_EQ(LoadOnboardCalibration(m, &d, aux), 0u);
  ExpectCurves(*m.curves, curves);
  EXPECT_EQ(m.curves->GetCalibrationTime(), 3800000000u);
  EXPECT_EQ(m.curves->GetExpiryTime(), 3800000000u + 7776000u);
  EXPECT_EQ(d.auxOffset, d.keyValueOffset + d.keyValueSize);
  EXPECT_EQ(d.auxSize, im.aux.size());
  ASSERT_EQ(aux.GetCount(), 3);
  EXPECT_EQ(aux.Get(0)->GetCoefs(), (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(aux.Get(1)->GetCount(), 0);
  EXPECT_EQ(aux.Get(2)->GetCoefs(), (std::vector<double>{-3.0, 0.0, 0.25, 1e-6}));
  EXPECT_EQ(aux.Get(3), nullptr);
  EXPECT_EQ(aux.Get(-1), nullptr);
  // The aux block is read exactly once, at its offset added to the address the module named.
  EXPECT_EQ(m.Count(Line(0x200001 + d.auxOffset, d.auxSize)), 1u);
}

// Every refusal leaves the session without curves.
TEST(OnboardCal, DamagedImagesAreNotUsed) {
  // Edits the parts before they are encoded, so the directory describes the edited blocks and the
  // load gets as far as the block under test.
  auto image = [](const std::function<void(OnboardImage&)>& edit) {
    OnboardImage im = SampleImage(kOnboardVersion1, SampleCurves(3));
    edit(im);
    return Image(im);
  };
  // Edits the finished bytes, so the directory checksum no longer fits unless the edit renews it.
  // The version and length cases still expect their own errors, which means those fields are
  // checked before the checksum.
  auto patched = [](const std::function<void(Bytes&)>& edit) {
    Bytes b = Image(SampleImage(kOnboardVersion1, SampleCurves(3)));
    edit(b);
    return b;
  };
  // Stores the value big-endian, the byte order of the image: the highest byte goes to the lowest
  // address.
  auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  // A directory changed and given a checksum that fits again.
  auto directoryWith = [&](const std::function<void(Writer&)>& body) {
    Writer w;
    w.u32(0x566C7472).u32(kOnboardVersion0).u32(0).u64(0);
    body(w);
    // The length field at byte 8 counts the whole directory including the 4-byte checksum added
    // next. A body of three words gives 20 + 12 + 4 = 36. It is filled in before the checksum is
    // taken, because the sum covers it.
    w.put32(8, uint32_t(w.size() + 4));
    return WithChecksum(w.bytes);
  };
  // The pair brackets the limit on coefficients: 20 in one polynomial must load and 21 must be
  // refused.
  auto twentyOne = SampleCurves(2);
  twentyOne[1].second.coefs.assign(21, 1.0);
  auto twenty = SampleCurves(2);
  twenty[1].second.coefs.assign(20, 1.0);
  Writer unequal;
  unequal.u32(1).u32(2);
  // Announces 1000 entries with only 40 bytes behind the count, under a valid checksum, so the
  // refusal has to come from checking the count against the block's size.
  Writer manyEntries;
  manyEntries.u32(1000).zeros(40);

  struct Case {
    const char* what;
    Bytes memory;  // at 0x10000
    uint32_t result;
  } cases[] = {
      {"sound", image([](OnboardImage&) {}), 0},
      {"nothing at the default address", Bytes{}, GEN_ERR_BAD_MAGIC},
      {"version 0x02000002", patched([&](Bytes& b) { put32(b, 4, 0x02000002); }), FILE_ERR_FORMAT},
      {"directory over 1000 bytes", patched([&](Bytes& b) { put32(b, 8, 1001); }), FILE_ERR_FORMAT},
      {"directory too short for its checksum", patched([&](Bytes& b) { put32(b, 8, 15); }),
       GEN_ERR_DIRECTORY_OVERRUN},
      {"directory checksum", patched([](Bytes& b) { b[20] ^= 1; }), GEN_ERR_CHECKSUM},
      {"directory list count beyond it", directoryWith([](Writer& w) { w.u32(1000).u32(4).u32(4); }),
       GEN_ERR_DIRECTORY_OVERRUN},
      {"directory without the curve block", directoryWith([](Writer& w) { w.u32(1).u32(8).u32(0).u32(8); }),
       GEN_ERR_DIRECTORY_OVERRUN},
      {"directory ending before the key/value size", directoryWith([](Writer& w) { w.u32(2).u32(8).u32(8).u32(0); }),
       GEN_ERR_DIRECTORY_OVERRUN},
      {"key/value block without room for its checksum",
       image([](OnboardImage& im) { im.keyValues = {1, 2}; }), GEN_ERR_DIRECTORY_OVERRUN},
      {"key/value block over 1 MB",
       patched([&](Bytes& b) {
         // N1 = 3, N2 = 1: the key/value size follows the two lists.
         size_t at = 20 + 4 + 12 + 4 + 4;
         // The offset is 20 bytes of fixed fields, the first count (4), three sizes (12), the
         // second count (4) and one size (4), 44 in all. The new size is 2 MB, over the limit.
         put32(b, at, 0x200000);
         uint32_t sum = 0;
         size_t length = (size_t(b[8]) << 24) | (size_t(b[9]) << 16) | (size_t(b[10]) << 8) | b[11];
         // Renews the directory checksum, the sum of all bytes before the last four. Without this
         // the load would stop at the checksum error and never reach the size check.
         for (size_t i = 0; i + 4 < length; ++i) sum += b[i];
         put32(b, length - 4, sum);
       }),
       GEN_ERR_DIRECTORY_OVERRUN},
      {"key/value checksum", image([](OnboardImage& im) { im.keyValues[5] ^= 1; }), GEN_ERR_CHECKSUM},
      {"key/value counts differ", image([&](OnboardImage& im) { im.keyValues = WithChecksum(unequal.bytes); }),
       CALTABLE_ERR_FORMAT},
      {"no calibration time", image([](OnboardImage& im) { im.keyValues = KeyValueBlock({{u"Serial", u"KS1"}}); }),
       CLD_ERR_KEY_MISSING},
      {"calibration time not a number",
       image([](OnboardImage& im) { im.keyValues = KeyValueBlock({{u"Calibration Time", u"yesterday"}}); }),
       CLD_ERR_KEY_MISSING},
      {"curve checksum", image([](OnboardImage& im) { im.list1[1][9] ^= 4; }), CALTABLE_ERR_CHECKSUM},
      {"21 coefficients", image([&](OnboardImage& im) { im.list1[1] = CurveBlock(twentyOne); }),
       CALTABLE_ERR_FORMAT},
      {"20 coefficients", image([&](OnboardImage& im) { im.list1[1] = CurveBlock(twenty); }), 0},
      {"entry count beyond the block", image([&](OnboardImage& im) { im.list1[1] = WithChecksum(manyEntries.bytes); }),
       CALTABLE_ERR_FORMAT},
      {"aux checksum (no failure)", image([](OnboardImage& im) { im.aux[4] ^= 1; }), 0},
  };
  for (const auto& c : cases) {
    FakeModule m;
    m.LoadMain(0x10000, c.memory);
    OnboardDirectory d;
    // A marker that must survive each refused load: the caller's directory is filled in only when
    // the load succeeds.
    d.version = 77;
    CAuxPolyTable aux;
    EXPECT_EQ(LoadOnboardCalibration(m, &d, aux), c.result) << c.what;
    // The module gets its curves exactly once on success and not at all on a refusal. The damaged
    // aux block counts as a success, so the curves are still handed over there.
    EXPECT_EQ(m.curveCalls, c.result == 0 ? 1 : 0) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(d.version, 77u) << c.what;
    }
  }
}

// Fails one step at a time: the 12-byte header read at 65536 (0x10000), the read of the rest of
// the directory at 65536 + 12 = 65548, and the handover of the curves. The module's own code must
// come back unchanged.
TEST(OnboardCal, ModuleErrorsAreReturned) {
  for (const char* failing : {"main 65536 12", "main 65548", "curves"}) {
    FakeModule m;
    m.LoadMain(0x10000, Image(SampleImage(kOnboardVersion0, SampleCurves(2))));
    std::string prefix = failing;
    // Matches the start of the logged line, so "main 65548" fits whatever byte count follows it.
    m.fail = [&](const std::string& line) { return line.rfind(prefix, 0) == 0 ? 0x30000045u : 0u; };
    OnboardDirectory d;
    CAuxPolyTable aux;
    EXPECT_EQ(LoadOnboardCalibration(m, &d, aux), 0x30000045u) << failing;
  }
}

// The given size must equal the directory's length field exactly. One extra byte is refused even
// though the directory in front of it is intact, and a null pointer has its own error.
TEST(OnboardCal, ParseOnboardDirectoryNeedsItsWholeLength) {
  OnboardImage im = SampleImage(kOnboardVersion1, SampleCurves(1));
  Bytes dir = Directory(im);
  OnboardDirectory d;
  ASSERT_EQ(ParseOnboardDirectory(dir.data(), dir.size(), &d), 0u);
  Bytes longer = dir;
  longer.push_back(0);
  EXPECT_EQ(ParseOnboardDirectory(longer.data(), longer.size(), &d), GEN_ERR_DIRECTORY_OVERRUN);
  EXPECT_EQ(ParseOnboardDirectory(dir.data(), 3, &d), GEN_ERR_DIRECTORY_OVERRUN);
  EXPECT_EQ(ParseOnboardDirectory(nullptr, 3, &d), GEN_ERR_BAD_ARGUMENTS);
}

// A block cut short anywhere (with a checksum that fits the cut) is refused, and leaves a curve set
// as it was and an aux table empty.
TEST(OnboardCal, CutBlocksAreRefused) {
  auto curves = SampleCurves(3);
  Bytes curveBody = CurveBlock(curves);
  // Drops the old checksum so that each cut below can get one that fits. The parser then has to
  // notice the missing data itself, with a format error instead of a checksum error.
  curveBody.resize(curveBody.size() - 4);
  Bytes auxBody = AuxBlock({{1.0, 2.0}, {3.0}});
  auxBody.resize(auxBody.size() - 4);

  CTempCurveSet set;
  Bytes whole = CurveBlock(curves);
  ASSERT_EQ(ParseTempCurveSet(set, whole.data(), whole.size()), 0u);
  // Another marker: a refused parse must leave the calibration time alone as well as the entries.
  set.SetCalibrationTime(5);
  for (size_t n = 0; n < curveBody.size(); ++n) {
    Bytes cut = WithChecksum(Bytes(curveBody.begin(), curveBody.begin() + long(n)));
    EXPECT_EQ(ParseTempCurveSet(set, cut.data(), cut.size()), CALTABLE_ERR_FORMAT) << n;
  }
  ExpectCurves(set, curves);
  EXPECT_EQ(set.GetCalibrationTime(), 5u);
  // Blocks of 0 to 3 bytes cannot even hold the checksum, and that is reported as a checksum
  // error, not a format error.
  for (size_t n = 0; n < 4; ++n) {
    Bytes tiny(n, 0);
    // An empty vector may return null from data(). Reserving gives it storage, so the zero-length
    // case tests the size and not a null pointer.
    tiny.reserve(1);
    EXPECT_EQ(ParseTempCurveSet(set, tiny.data(), tiny.size()), CALTABLE_ERR_CHECKSUM) << n;
  }

  for (size_t n = 0; n < auxBody.size(); ++n) {
    CAuxPolyTable aux;
    // The table first holds one good polynomial, so a count of 0 afterwards proves that the failed
    // parse cleared it, unlike the curve set, which keeps its old content.
    Bytes good = AuxBlock({{9.0}});
    ASSERT_EQ(aux.Parse(good.data(), good.size()), 0u);
    Bytes cut = WithChecksum(Bytes(auxBody.begin(), auxBody.begin() + long(n)));
    EXPECT_EQ(aux.Parse(cut.data(), cut.size()), CALTABLE_ERR_FORMAT) << n;
    EXPECT_EQ(aux.GetCount(), 0) << n;
  }
  CAuxPolyTable aux;
  Bytes bad = AuxBlock({{1.0}});
  bad.back() ^= 1;
  EXPECT_EQ(aux.Parse(bad.data(), bad.size()), CALTABLE_ERR_CHECKSUM);
}

}  // namespace onboard_cal_test
