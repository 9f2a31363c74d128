/*
 * Checks the wafer file reader with files built by hand in two forms: a plain one, with a 16-byte
 * header before the record, and an encoded one, with a 24-byte versioned header, an appendix and a
 * section of six-bit characters. Record makes the common body, PlainFile and EncodedFile wrap it,
 * and Read passes the result to ReadWaferFile; some tests call the payload decoder or the record
 * parser directly. The record owns memory, so the tests hand it to FreeWaferRecord after a read,
 * including a refused one.
 */
#include "editors/wafer_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "list_files_fixture.h"

namespace wafer_reader_test {

namespace fs = std::filesystem;
using namespace desktop;

namespace {
// A character's position is its six-bit value, so 'A' stands for 0 and '/' for 63.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six bits at a time, low bits first, from the layout of encoded sections.
std::string Encode(const std::vector<uint8_t>& plain) {
  std::string out;
  for (size_t i = 0; i < plain.size(); i += 3) {
    uint32_t v = plain[i];
    size_t have = 1;
    if (i + 1 < plain.size()) v |= uint32_t(plain[i + 1]) << 8, ++have;
    if (i + 2 < plain.size()) v |= uint32_t(plain[i + 2]) << 16, ++have;
    // Three bytes give four characters, while a rest of one or two bytes gives two or three, with
    // no padding. The single byte 1 becomes "BA": the low six bits are 1, the remaining two are 0.
    for (size_t k = 0; k < have + 1; ++k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
  }
  return out;
}

// One sensor and a two-point outline; `acquireFirstByte` lets a test store an odd boolean.
Bytes Record(uint8_t acquireFirstByte = 0x80) {
  Bytes r;
  // The record has no field markers, so the order of these calls is the layout: seven texts, three
  // floats and the style, the counted outline, the counted sensors, and the appendix text last.
  r.str("PN-1").str("SN-7").str("W123").str("FF").str("Test wafer").str("B2").str("w.waf");
  r.f32(150.0f).f32(2.5f).f32(0.0f).i16(1);
  r.i32(2).f32(1.0f).f32(-1.0f).f32(0.5f).f32(0.25f);
  r.i32(2);
  r.str("TC1").str("K").f32(10.0f).f32(90.0f).i32(90).i32(3).i16(-1).i32(2).f64(1.5).f64(-2.25).f32(0.001f).i32(1);
  r.raw(&acquireFirstByte, 1).raw("\0", 1);
  // The second sensor has no coefficients, so its offset follows directly after the count.
  r.str("TC2").str("K").f32(0.0f).f32(0.0f).i32(0).i32(4).i16(3).i32(0).f32(0.0f).i32(0).boolean(false);
  r.str("OV3_MAP_ROTATION=12.500000\t");
  return r;
}

// The encoded form: versioned header, appendix, then the section (count of payload bytes first).
std::vector<uint8_t> EncodedFile(const std::vector<uint8_t>& payload, const std::string& appendix,
                                 int16_t storedLength) {
  Bytes f;
  // The six fields of four bytes make up the 24-byte header. The appendix starts at 24 and the
  // section right behind it: with "attr=1" the section offset is 24 + 6 = 30.
  f.i32(-1).f32(3.0f).i32(24).i32(int32_t(appendix.size())).i32(int32_t(24 + appendix.size())).i32(0);
  f.raw(appendix.data(), appendix.size());
  Bytes plain;
  // The length is a parameter of its own, so that a test can store one that does not match the
  // payload.
  plain.i16(storedLength).raw(payload.data(), payload.size());
  std::string chars = Encode(plain.b);
  f.raw(chars.data(), chars.size());
  return f.b;
}

std::vector<uint8_t> PlainFile(const std::vector<uint8_t>& body, const char* type = "WAFC") {
  Bytes f;
  // Four fields of four bytes come before the body. The type is a parameter so that a file of
  // another kind can be tried.
  f.raw("OMAP", 4).raw(type, 4).i32(1).i32(0).raw(body.data(), body.size());
  return f.b;
}

int Read(const fs::path& p, WaferRecord& r, uint32_t* err = nullptr) { return ReadWaferFile(p.c_str(), &r, err); }
}  // namespace

TEST(WaferReader, EncodedAndPlainFormsParseTheWholeRecord) {
  auto dir = ScratchDir();
  auto rec = Record().b;
  WriteBytes(dir / "new.waf", EncodedFile(rec, "attr=1", int16_t(rec.size())));
  WriteBytes(dir / "old.waf", PlainFile(rec));
  for (const char* name : {"new.waf", "old.waf"}) {
    WaferRecord r;
    ASSERT_EQ(Read(dir / name, r), kWaferOk) << name;
    EXPECT_STREQ(r.partNumber, "PN-1");
    EXPECT_STREQ(r.serialNumber, "SN-7");
    EXPECT_STREQ(r.waferId, "W123");
    EXPECT_STREQ(r.formFactorCode, "FF");
    EXPECT_STREQ(r.description, "Test wafer");
    EXPECT_STREQ(r.buildCode, "B2");
    EXPECT_STREQ(r.fileName, "w.waf");
    EXPECT_EQ(r.radiusOrX, 150.0);
    EXPECT_EQ(r.flatCentre, 2.5);
    EXPECT_EQ(r.style, 1);
    ASSERT_EQ(r.outlinePointCount, 2);
    EXPECT_EQ(r.outlinePoints[1].x, 0.5);
    EXPECT_EQ(r.outlinePoints[1].y, 0.25);
    ASSERT_EQ(r.sensorCount, 2);
    const SensorRecord& s = r.sensors[0];
    EXPECT_STREQ(s.name, "TC1");
    EXPECT_EQ(s.theta, 90.0);
    EXPECT_EQ(s.pin, 3);
    EXPECT_EQ(s.method, -1);
    ASSERT_EQ(s.coefficientCount, 2);
    EXPECT_EQ(s.coefficients[1], -2.25);
    // 0.001 has no exact binary form, so it is compared as a float; values such as 2.5 and 0.25
    // above are exact and can use EXPECT_EQ.
    EXPECT_FLOAT_EQ(float(s.offsetVolts), 0.001f);
    EXPECT_EQ(s.gain, 1);
    EXPECT_EQ(s.acquire, 1);
    EXPECT_EQ(r.sensors[1].coefficients, nullptr);  // a count of 0 gives no array
    EXPECT_EQ(r.sensors[1].acquire, 0);
    // This is the text at the end of the record, not the "attr=1" that the encoded file carries
    // after its header.
    EXPECT_STREQ(r.appendix, "OV3_MAP_ROTATION=12.500000\t");
    FreeWaferRecord(&r);
    // Freeing also clears the pointers, so none is left pointing at released memory.
    EXPECT_EQ(r.sensors, nullptr);
    EXPECT_EQ(r.partNumber, nullptr);
  }
  fs::remove_all(dir);
}

TEST(WaferReader, ResultCodes) {
  auto dir = ScratchDir();
  auto rec = Record().b;
  Bytes noOutline;
  noOutline.str("a").str("b").str("c").str("d").str("e").str("f").str("g").f32(1).f32(2).f32(3).i16(0).i32(0).i32(0).str("");

  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  };
  std::vector<uint8_t> big = PlainFile(noOutline.b);
  std::vector<uint8_t> exactly = big;
  // Sets the size limit from both sides: 1,000,000 bytes are accepted and one byte more is
  // refused, although the record at the front is the same.
  exactly.resize(1'000'000, 0);  // trailing bytes after the record are not read
  big.resize(1'000'001, 0);
  // The 16 header bytes and four more. Those four read as a text length of 0x01020304, far more
  // than the file holds.
  std::vector<uint8_t> twenty = PlainFile({1, 2, 3, 4});
  Bytes v3short;
  v3short.i32(-1).f32(3.0f).i32(24).i32(0).i32(24).i32(0);
  // One byte short of the header is "not valid", while the complete 24 bytes with an empty section
  // get as far as the decoder and are "not decodable".
  std::vector<uint8_t> twentyThree(v3short.b.begin(), v3short.b.begin() + 23);
  // The first 97 bytes run up to the end of the sensor count, so a cut at 120 falls inside the
  // first sensor, after its name has already been read.
  std::vector<uint8_t> cutSensor = PlainFile(std::vector<uint8_t>(rec.begin(), rec.begin() + 120));
  std::vector<uint8_t> badChar = EncodedFile(rec, "", int16_t(rec.size()));
  // With no appendix the section starts at 24, so this spoils its character 16. The section then
  // ends after 12 decoded bytes, too few for the stored length.
  badChar[40] = '*';
  Bytes v25;
  v25.i32(-1).f32(2.5f).i32(24).i32(0).i32(24).i32(0);
  Bytes oddBool = Record(0x01);

  std::vector<Row> rows = {
      {"exactly-1000000.waf", exactly, kWaferOk},
      {"over-1000000.waf", big, kWaferTooLarge},
      {"twenty.waf", twenty, kWaferNotValid},
      {"twenty-three.waf", twentyThree, kWaferNotValid},
      {"twenty-four.waf", v3short.b, kWaferNotDecodable},
      {"cut-sensor.waf", cutSensor, kWaferNotValid},
      {"kcal.waf", PlainFile(rec, "KCAL"), kWaferNotValid},
      {"bad-char.waf", badChar, kWaferNotDecodable},
      {"version-2.5.waf", v25.b, kWaferNotValid},
      {"length-n-2.waf", EncodedFile(rec, "", int16_t(rec.size())), kWaferOk},
      {"odd-bool.waf", PlainFile(oddBool.b), kWaferOk},
      {"empty.waf", {}, kWaferNotValid},
  };
  for (const auto& row : rows) {
    WriteBytes(dir / row.name, row.bytes);
    WaferRecord r;
    EXPECT_EQ(Read(dir / row.name, r), row.expected) << row.name;
    if (std::string(row.name) == "odd-bool.waf") {
      EXPECT_EQ(r.sensors[0].acquire, 1);  // any non-zero first byte
    }
    if (std::string(row.name) == "exactly-1000000.waf") {
      EXPECT_EQ(r.outlinePoints, nullptr);
    }
    // Called for the refused files too, so a record must be fit for freeing whatever the result
    // was.
    FreeWaferRecord(&r);
  }
  WaferRecord r;
  uint32_t err = 0;
  EXPECT_EQ(Read(dir / "missing.waf", r, &err), kWaferOpenError);
  // The error value tells the two cases apart: 2 when only the file is missing, 3 when its folder
  // is missing.
  EXPECT_EQ(err, 2u);
  EXPECT_EQ(Read(dir / "nofolder" / "missing.waf", r, &err), kWaferOpenError);
  EXPECT_EQ(err, 3u);
  FreeWaferRecord(&r);
  fs::remove_all(dir);
}

TEST(WaferReader, PayloadLengthEdges) {
  // n decoded bytes hold the 2 length bytes and at most n - 2 payload bytes.
  std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7};
  for (int16_t stored : {int16_t(7), int16_t(6), int16_t(0)}) {
    Bytes plain;
    plain.i16(stored).raw(payload.data(), payload.size());
    std::string chars = Encode(plain.b);  // 9 bytes: exactly three groups
    // Starts at a value that no case expects, so the checks show that the decoder really sets it,
    // to 0 on a refusal as well.
    size_t length = 99;
    uint8_t* out = DecodeWaferConfigPayload(reinterpret_cast<const uint8_t*>(chars.data()), chars.size(), &length);
    ASSERT_NE(out, nullptr) << stored;
    EXPECT_EQ(length, size_t(stored));
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), std::vector<uint8_t>(payload.begin(), payload.begin() + stored));
    // The payload belongs to the caller and is released with free, not delete.
    std::free(out);
  }
  // Eight is one more than the seven payload bytes present; -1 and 32767 cover a negative length
  // and the largest one.
  for (int16_t stored : {int16_t(8), int16_t(-1), int16_t(32767)}) {
    Bytes plain;
    plain.i16(stored).raw(payload.data(), payload.size());
    std::string chars = Encode(plain.b);
    size_t length = 99;
    EXPECT_EQ(DecodeWaferConfigPayload(reinterpret_cast<const uint8_t*>(chars.data()), chars.size(), &length), nullptr)
        << stored;
    EXPECT_EQ(length, 0u);
  }
  // Input whose capacity would not fit in 16 bits is refused rather than truncated.
  std::string tooLong(87382, 'A');
  // By the formula below, 87382 characters need 87382 * 6 / 8 + 1 = 65537 bytes, more than 65535.
  // The length pointer is null here, which the decoder accepts.
  EXPECT_EQ(DecodeWaferConfigPayload(reinterpret_cast<const uint8_t*>(tooLong.data()), tooLong.size(), nullptr), nullptr);
  std::string justFits(87378, 'A');  // 87378 * 6 / 8 + 1 = 65534
  uint8_t* out = DecodeWaferConfigPayload(reinterpret_cast<const uint8_t*>(justFits.data()), justFits.size(), nullptr);
  EXPECT_NE(out, nullptr);  // stored length 0
  std::free(out);
}

TEST(WaferReader, EveryTruncationOfTheBodyIsRefusedAndFreeable) {
  auto dir = ScratchDir();
  auto rec = Record().b;
  for (size_t cut = 0; cut < rec.size(); ++cut) {
    // Zeroed here because the parser is called directly, and the record is freed after each
    // refusal, whichever field the cut fell into.
    WaferRecord r{};
    std::vector<uint8_t> body(rec.begin(), rec.begin() + long(cut));
    EXPECT_EQ(ParseWaferRecord(&r, body.data(), body.size()), kWaferNotValid) << cut;
    FreeWaferRecord(&r);
  }
  // Huge counts never allocate what the file cannot hold.
  Bytes hostile;
  // The body ends right after the outline count. At two floats a point, that count would ask for
  // almost 16 GiB if it were trusted before comparing it with the bytes left.
  hostile.str("a").str("b").str("c").str("d").str("e").str("f").str("g").f32(1).f32(2).f32(3).i16(0).i32(0x7FFFFFFF);
  WaferRecord r{};
  EXPECT_EQ(ParseWaferRecord(&r, hostile.b.data(), hostile.b.size()), kWaferNotValid);
  FreeWaferRecord(&r);
  fs::remove_all(dir);
}

// A sensor's coefficient count below 1 reads no coefficients and the record goes on, as a
// negative outline count does: the rest of the sensor, the next sensor and the appendix follow.
TEST(WaferReader, CoefficientCountBelowOneReadsNoneAndGoesOn) {
  auto dir = ScratchDir();
  // INT32_MIN is included because it has no positive counterpart, so code that negated the count
  // would go wrong on it.
  for (int32_t count : {0, -1, -2, INT32_MIN}) {
    SCOPED_TRACE(count);
    Bytes body;
    body.str("PN").str("SN").str("W").str("FF").str("d").str("b").str("f.waf");
    body.f32(100.0f).f32(1.0f).f32(0.0f).i16(1);
    body.i32(count);  // the outline's count, below 1 as well
    body.i32(2);
    // No coefficients are written after the count, so the next four bytes are the offset 0.25. A
    // reader that skipped too much or too little here would misread that offset, and the name "S2"
    // after it.
    body.str("S1").str("K").f32(5.0f).f32(90.0f).i32(90).i32(7).i16(3).i32(count);
    body.f32(0.25f).i32(4).boolean(true);
    body.str("S2").str("R").f32(0.0f).f32(0.0f).i32(0).i32(8).i16(-1).i32(1).f64(2.5).f32(0.0f).i32(0).boolean(false);
    body.str("tail");
    WriteBytes(dir / "coef.waf", PlainFile(body.b));
    WaferRecord r;
    ASSERT_EQ(Read(dir / "coef.waf", r), kWaferOk);
    EXPECT_EQ(r.outlinePointCount, 0);
    EXPECT_EQ(r.outlinePoints, nullptr);
    ASSERT_EQ(r.sensorCount, 2);
    // The record reports 0 and not the negative number from the file, so loops over the
    // coefficients need no check of their own.
    EXPECT_EQ(r.sensors[0].coefficientCount, 0);
    EXPECT_EQ(r.sensors[0].coefficients, nullptr);
    EXPECT_EQ(r.sensors[0].offsetVolts, 0.25);
    EXPECT_EQ(r.sensors[0].gain, 4);
    EXPECT_EQ(r.sensors[0].acquire, 1);
    EXPECT_STREQ(r.sensors[1].name, "S2");
    ASSERT_EQ(r.sensors[1].coefficientCount, 1);
    EXPECT_EQ(r.sensors[1].coefficients[0], 2.5);
    EXPECT_STREQ(r.appendix, "tail");
    FreeWaferRecord(&r);
  }
  fs::remove_all(dir);
}

// The encoded section ends at the first byte outside the character table, as the handheld reads
// it; the length rule then decides whether what came before holds the whole payload.
TEST(WaferReader, EncodedSectionEndsAtTheFirstByteOutsideTheTable) {
  auto dir = ScratchDir();
  auto rec = Record().b;
  const std::string whole = Encode([&] {
    Bytes plain;
    plain.i16(int16_t(rec.size())).raw(rec.data(), rec.size());
    return plain.b;
  }());
  // The whole section is 312 characters for 234 bytes: the two length bytes and the 232 of the
  // record. Bytes after it therefore do no harm, whereas a space after 40 characters leaves only
  // 30 decoded bytes, and a space in front leaves none.
  struct Row {
    const char* what;
    std::string section;
    int expected;
  } rows[] = {
      {"line break after it", whole + "\r\n", kWaferOk},
      {"space after it", whole + " ", kWaferOk},
      {"padding after it", whole + "==", kWaferOk},
      {"a line break and more characters", whole + "\nAAAA", kWaferOk},
      // Cut inside the payload by a foreign byte: fewer bytes than the length says.
      {"foreign byte inside", whole.substr(0, 40) + " " + whole.substr(40), kWaferNotDecodable},
      {"foreign byte first", " " + whole, kWaferNotDecodable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes f;
    // The appendix size is 0, so the section offset is 24, directly behind the header.
    f.i32(-1).f32(3.0f).i32(24).i32(0).i32(24).i32(0).raw(row.section.data(), row.section.size());
    WriteBytes(dir / "e.waf", f.b);
    WaferRecord r;
    EXPECT_EQ(Read(dir / "e.waf", r), row.expected);
    if (row.expected == kWaferOk) {
      EXPECT_STREQ(r.partNumber, "PN-1");
      ASSERT_EQ(r.sensorCount, 2);
      EXPECT_STREQ(r.appendix, "OV3_MAP_ROTATION=12.500000\t");
    }
    FreeWaferRecord(&r);
  }
  fs::remove_all(dir);
}

}  // namespace wafer_reader_test
