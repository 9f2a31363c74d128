// Resistance standards and ohm files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "korafile/config_exports.h"
#include "korafile_fixture.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace ohm_file_test {

using kftest::S;
using kftest::W;

namespace {

// Tests feed the reader through a real file below the private device root, so opening, decoding
// and parsing are exercised together.
class OhmFile : public kftest::DeviceRootTest {
 protected:
  // On success the caller owns the object in out and must pass it to DisposeOhmCal. Each call
  // replaces the file at path_, so one test can read many texts in turn.
  uint32_t Read(const std::string& text, COhmCal** out) {
    WriteRaw(path_, kftest::Bytes(text.begin(), text.end()));
    *out = reinterpret_cast<COhmCal*>(0x1);  // must be cleared by the reader
    return ReadOhmCalFile(path_.c_str(), out);
  }

  const std::u16string path_ = u"\\Orvalis\\Ohm\\pack7.ohm";
};

// GetResistances is null when there are no values, so the count is tested before any pointer
// arithmetic.
std::vector<float> Values(const COhmCal& c) {
  return c.GetNResistors() > 0 ? std::vector<float>(c.GetResistances(), c.GetResistances() + c.GetNResistors())
                               : std::vector<float>();
}

// A file with `n` values 100.5, 101.5, ... and the three keys, every line ended by `eol`.
std::string OhmText(int n, const std::string& eol = "\r") {
  std::string t = std::to_string(n) + eol;
  // Every value ends in .5, which a float holds exactly, so tests can compare with == and no
  // tolerance.
  for (int i = 0; i < n; ++i) t += std::to_string(100 + i) + ".5" + eol;
  t += "ID=Pack-7" + eol + "NominalResistance=100.25" + eol + "CalDate=1/2/2003" + eol;
  return t;
}

}  // namespace

TEST_F(OhmFile, ReadsValuesAndKeys) {
  COhmCal* cal = nullptr;
  ASSERT_EQ(Read(OhmText(3), &cal), 0u);
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(Values(*cal), (std::vector<float>{100.5f, 101.5f, 102.5f}));
  EXPECT_EQ(S(cal->GetCalPackID()), u"PACK-7");  // upper case, as the whole text
  EXPECT_EQ(cal->GetNominalResistance(), 100.25f);
  EXPECT_EQ(S(cal->GetCalDateString()), u"1/2/2003");
  EXPECT_EQ(S(cal->GetFileName()), path_);
  // Not in the file.
  EXPECT_EQ(S(cal->GetCalPackSerialNumber()), u"");
  EXPECT_EQ(S(cal->GetCalDueDateString()), u"");
  EXPECT_EQ(S(cal->GetMeterModel()), u"");
  // The date's text is kept as written and not turned into seconds, so this stays 0 although
  // CalDate is present.
  EXPECT_EQ(cal->GetCalDateSecs(), 0u);
  EXPECT_EQ(DisposeOhmCal(cal), 0u);

  // Lower-case keys, keys before the values, Latin-1 letters, CR LF line ends, other lines.
  const std::string text =
      "2\r\n"
      "  1.25\r\n"
      "2e3\r\n"
      "comment line\r\n"
      "caldate=12-mai-2004 \xe9t\xe9\r\n"
      "nominalresistance= 1000\r\n"
      "id=ab\xe7" "d\r\n";
  ASSERT_EQ(Read(text, &cal), 0u);
  // Leading blanks and exponents are accepted: 2e3 reads as 2000. The line that is neither a value
  // nor a key is passed over.
  EXPECT_EQ(Values(*cal), (std::vector<float>{1.25f, 2000.0f}));
  // Upper-casing covers Latin-1 letters too: byte E7 becomes U+00C7. The literal is split before
  // the d because d is a hex digit and would be taken into the escape.
  EXPECT_EQ(S(cal->GetCalPackID()), u"AB\u00C7D");
  EXPECT_EQ(S(cal->GetCalDateString()), u"12-MAI-2004 \u00C9T\u00C9");
  EXPECT_EQ(cal->GetNominalResistance(), 1000.0f);
  DisposeOhmCal(cal);

  // CR LF reads as CR alone.
  COhmCal* crlf = nullptr;
  ASSERT_EQ(Read(OhmText(5, "\r\n"), &crlf), 0u);
  // This overwrites the file that crlf was read from, so the comparisons below also need crlf to
  // hold its own copies.
  ASSERT_EQ(Read(OhmText(5, "\r"), &cal), 0u);
  EXPECT_EQ(Values(*crlf), Values(*cal));
  EXPECT_EQ(S(crlf->GetCalPackID()), S(cal->GetCalPackID()));
  EXPECT_EQ(S(crlf->GetCalDateString()), S(cal->GetCalDateString()));
  EXPECT_EQ(crlf->GetNominalResistance(), cal->GetNominalResistance());
  DisposeOhmCal(crlf);
  DisposeOhmCal(cal);

  // A count of 0: no values, the keys still needed.
  ASSERT_EQ(Read(OhmText(0), &cal), 0u);
  EXPECT_EQ(cal->GetNResistors(), 0);
  EXPECT_EQ(cal->GetResistances(), nullptr);
  DisposeOhmCal(cal);
}

TEST_F(OhmFile, Limits) {
  // Exactly 10000 bytes reads, 10001 does not: padded with a line that is not a key.
  const std::string base = OhmText(3);
  // One byte is left for the closing CR: base is 72 bytes, the padding 9927, and 72 + 9927 + 1 =
  // 10000.
  const std::string pad(10000 - base.size() - 1, 'x');
  COhmCal* cal = nullptr;
  const std::string exact = base + pad + "\r";
  ASSERT_EQ(exact.size(), 10000u);
  EXPECT_EQ(Read(exact, &cal), 0u);
  DisposeOhmCal(cal);
  EXPECT_EQ(Read(base + pad + "x\r", &cal), FILE_ERR_FORMAT);
  EXPECT_EQ(cal, nullptr);

  // 200 values take about 1250 bytes, far below the size limit, so it is the count alone that
  // makes the 201 case fail.
  ASSERT_EQ(Read(OhmText(200), &cal), 0u);
  EXPECT_EQ(cal->GetNResistors(), 200);
  EXPECT_EQ(cal->GetResistances()[199], 299.5f);
  DisposeOhmCal(cal);
  EXPECT_EQ(Read(OhmText(201), &cal), FILE_ERR_FORMAT);
  EXPECT_EQ(cal, nullptr);
}

TEST_F(OhmFile, Errors) {
  // These keys are complete and well formed, so a row that uses them can fail only through its
  // count or value lines.
  const std::string keys = "ID=P\rNOMINALRESISTANCE=100\rCALDATE=D\r";
  // A row with result 0 must also describe a file without values, because the loop below expects a
  // resistor count of 0 for it. A count that is too large and a negative one give different
  // errors.
  const struct {
    const char* what;
    std::string text;
    uint32_t result;
  } rows[] = {
      {"empty file", "", FILE_ERR_FORMAT},
      {"only blanks", " \r\n\t", FILE_ERR_FORMAT},
      {"no line end", "1 100.0 ID=P NOMINALRESISTANCE=1 CALDATE=D", FILE_ERR_FORMAT},
      {"a value missing", "3\r1.0\r2.0\r", FILE_ERR_FORMAT},
      {"a value line not a number", "2\r1.0\rabc\r" + keys, FILE_ERR_FORMAT},
      {"a value line empty at the end", "2\r1.0\r", FILE_ERR_FORMAT},
      {"no ID", "1\r1.0\rNOMINALRESISTANCE=100\rCALDATE=D\r", FILE_ERR_FORMAT},
      {"ID without a line end", "1\r1.0\rNOMINALRESISTANCE=100\rCALDATE=D\rID=P", FILE_ERR_FORMAT},
      {"no nominal resistance", "1\r1.0\rID=P\rCALDATE=D\r", FILE_ERR_FORMAT},
      {"nominal resistance not a number", "1\r1.0\rID=P\rNOMINALRESISTANCE=ten\rCALDATE=D\r", FILE_ERR_FORMAT},
      {"no calibration date", "1\r1.0\rID=P\rNOMINALRESISTANCE=100\r", FILE_ERR_FORMAT},
      {"calibration date without a line end", "1\r1.0\rID=P\rNOMINALRESISTANCE=100\rCALDATE=D", FILE_ERR_FORMAT},
      {"a count above 200", "9999999999\r" + keys, FILE_ERR_FORMAT},
      {"a negative count", "-1\r" + keys, FILE_ERR_MEMORY},
      {"a count line that is no number reads as 0", "many\r" + keys, 0},
      {"a key line where a value belongs", "1\rID=P\rNOMINALRESISTANCE=100\rCALDATE=D\r5.0", FILE_ERR_FORMAT},
  };
  for (const auto& row : rows) {
    COhmCal* cal = nullptr;
    EXPECT_EQ(Read(row.text, &cal), row.result) << row.what;
    if (row.result == 0) {
      ASSERT_NE(cal, nullptr);
      EXPECT_EQ(cal->GetNResistors(), 0);
      DisposeOhmCal(cal);
    } else {
      EXPECT_EQ(cal, nullptr) << row.what;
    }
  }

  // This call bypasses Read, so the output is preset here too, to show that a failed open also
  // clears it.
  COhmCal* cal = reinterpret_cast<COhmCal*>(0x1);
  EXPECT_EQ(ReadOhmCalFile(u"\\Orvalis\\Ohm\\missing.ohm", &cal), platform::kErrFileNotFound);
  EXPECT_EQ(cal, nullptr);
  EXPECT_EQ(ReadOhmCalFile(u"\\Orvalis\\Nowhere\\missing.ohm", &cal), platform::kErrPathNotFound);
  // The last row left a file at path_, so the refusal comes from the null output and not from a
  // missing file.
  EXPECT_EQ(ReadOhmCalFile(path_.c_str(), nullptr), FILE_ERR_BAD_ARGUMENT);

  // The file is opened without sharing.
  WriteRaw(path_, kftest::Bytes{'0', '\r'});
  platform::File holder;
  // The holder stays open during the read below. The file's text has no keys and would give
  // FILE_ERR_FORMAT, so a sharing error shows that the open itself was refused.
  ASSERT_EQ(holder.Open(Host(path_), platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting), 0u);
  EXPECT_EQ(ReadOhmCalFile(path_.c_str(), &cal), platform::kErrSharingViolation);
}

TEST_F(OhmFile, LastValueWithoutLineEnd) {
  // The keys may stand anywhere, here on the count's line; the last value then ends the file.
  COhmCal* cal = nullptr;
  // Only a value may end the file without a CR; a key's text needs one, as the rows in Errors
  // show. The count reads as 2 because the number stops at the blank.
  ASSERT_EQ(Read("2 ID=P NOMINALRESISTANCE=1 CALDATE=D\r7.5\r8.5", &cal), 0u);
  EXPECT_EQ(Values(*cal), (std::vector<float>{7.5f, 8.5f}));
  // A key's text runs to the end of its line, so ID takes in the two keys behind it, while those
  // are still found on their own.
  EXPECT_EQ(S(cal->GetCalPackID()), u"P NOMINALRESISTANCE=1 CALDATE=D");
  // The text after the equals sign is "1 CALDATE=D"; the number ends at the blank.
  EXPECT_EQ(cal->GetNominalResistance(), 1.0f);
  EXPECT_EQ(S(cal->GetCalDateString()), u"D");
  DisposeOhmCal(cal);
}

TEST(OhmCal, Accessors) {
  COhmCal c;
  c.SetCalPackID(u"P1");
  c.SetCalPackID(nullptr);  // null leaves the old text
  EXPECT_EQ(S(c.GetCalPackID()), u"P1");
  using Getter = const char16_t* (COhmCal::*)() const;
  using Setter = void (COhmCal::*)(const char16_t*);
  // Getter and setter pairs sit in a table so that each text field is held to the same two rules:
  // the setter copies, and null changes nothing.
  const struct {
    Getter get;
    Setter set;
  } texts[] = {
      {&COhmCal::GetFileName, &COhmCal::SetFileName},
      {&COhmCal::GetCalPackID, &COhmCal::SetCalPackID},
      {&COhmCal::GetCalPackSerialNumber, &COhmCal::SetCalPackSerialNumber},
      {&COhmCal::GetCalDateString, &COhmCal::SetCalDateString},
      {&COhmCal::GetCalDueDateString, &COhmCal::SetCalDueDateString},
      {&COhmCal::GetMeterModel, &COhmCal::SetMeterModel},
      {&COhmCal::GetMeterSN, &COhmCal::SetMeterSN},
  };
  for (const auto& t : texts) {
    std::u16string v = u"value";
    (c.*t.set)(v.c_str());
    // Changing the caller's buffer after the call would show through if the setter had kept the
    // pointer.
    v[0] = u'X';
    EXPECT_EQ(S((c.*t.get)()), u"value");
    (c.*t.set)(nullptr);
    EXPECT_EQ(S((c.*t.get)()), u"value");
  }

  const float three[3] = {1.0f, 2.0f, 3.0f};
  const float two[2] = {4.0f, 5.0f};
  c.SetResistances(3, three);
  c.AppendResistances(2, two);
  EXPECT_EQ(Values(c), (std::vector<float>{1, 2, 3, 4, 5}));
  c.AppendResistances(0, two);
  // Appending zero or fewer values changes nothing, whereas SetResistances with such a count drops
  // the values already held.
  c.AppendResistances(-1, two);
  EXPECT_EQ(c.GetNResistors(), 5);
  c.SetResistances(0, three);
  EXPECT_EQ(c.GetNResistors(), 0);
  EXPECT_EQ(c.GetResistances(), nullptr);
  c.AppendResistances(2, two);  // onto none
  EXPECT_EQ(Values(c), (std::vector<float>{4, 5}));
  c.SetResistances(-4, three);
  EXPECT_EQ(c.GetNResistors(), 0);

  COhmCal copy(c);
  // The copy was taken while c had no values, so giving c one now must leave the copy at 0.
  c.SetResistances(1, three);
  EXPECT_EQ(copy.GetNResistors(), 0);
  EXPECT_EQ(S(copy.GetCalPackID()), u"value");
}

TEST(OhmCal, DebugDump) {
  COhmCal c;
  EXPECT_EQ(c.DumpDebugData(-1), 1);
  // Seconds count from 1904-01-01, which lies 35064 days before 2000-01-01; 3661 s is 1 h 1 min 1
  // s. The product, 3029529600, exceeds a signed 32-bit int, hence the unsigned factors.
  c.SetCalDateSecs(35064u * 86400u + 3661);          // 2000-01-01 01:01:01
  // 366 days lead to 2001-01-01 because 2000 is a leap year.
  c.SetCalDueDateSecs(35064u * 86400u + 366 * 86400);  // 2001-01-01 00:00:00
  c.SetCalPackID(u"PACK");
  c.SetCalPackSerialNumber(u"SN9");
  c.SetNominalResistance(100.5f);
  const float values[2] = {99.25f, 101.0f};
  c.SetResistances(2, values);

  // mkstemp writes the final name into this array, so it cannot be a string constant.
  char tmpl[] = "/tmp/korafile-ohm-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(c.DumpDebugData(fd), 0);
  close(fd);
  std::ifstream in(tmpl, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(tmpl);
  std::u16string text;
  // The dump is UTF-16 with the low byte first and no byte order mark: 43 00 gives C. The uint8_t
  // casts keep bytes from 0x80 up from being sign-extended.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  EXPECT_EQ(text,
            u"======\r\n"
            u"Cal Pack\r\nCal Date:\t2000-01-01\tCal Time:\t01:01:01\r\n"
            u"Cal Due Date:\t2001-01-01\tCal Due Time:\t00:00:00\r\n"
            u"ID:\tPACK\r\n"
            u"Serial Number:\tSN9\r\n"
            u"Nominal Resistance:\t100.500000\r\n"
            u"nResistors:\t2\t99.250000\t101.000000\r\n"
            u"======\r\n");
}

TEST(OhmFileNumbers, ReadInTheCLocale) {
  // A process locale with a decimal comma does not change how the file's numbers read.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string it returned, so the name is copied before the
  // locale changes.
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale here";
  char tmpl[] = "/tmp/korafile-root-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", tmpl);
  {
    // The inner block closes the stream, so the text is on disk before the reader opens the file.
    std::ofstream out(std::string(tmpl) + "/p.ohm", std::ios::binary);
    out << "1\r1.5\rID=P\rNOMINALRESISTANCE=2.25\rCALDATE=D\r";
  }
  COhmCal* cal = nullptr;
  const uint32_t e = ReadOhmCalFile(u"\\p.ohm", &cal);
  // The locale is restored and the folder removed before the first check of the result, so a
  // failed assertion leaves neither behind.
  std::setlocale(LC_NUMERIC, saved.c_str());
  std::filesystem::remove_all(tmpl);
  ASSERT_EQ(e, 0u);
  // With a decimal comma in force, parsing would stop at the point and give 1 here and 2 below;
  // the fractions make that visible.
  EXPECT_EQ(cal->GetResistances()[0], 1.5f);
  EXPECT_EQ(cal->GetNominalResistance(), 2.25f);
  DisposeOhmCal(cal);
}

}  // namespace ohm_file_test
