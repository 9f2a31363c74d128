/*
 * Pins the wording that ErrorText gives for numeric error codes, and checks the order and lookups
 * of the string table. Two table-driven tests split the codes: the first holds codes with a fixed
 * message or stem, the second those that fall back to a generic line built from the code. Both go
 * through one helper that turns the result into UTF-8 and compare whole strings, so a changed line
 * break or code tag fails a row. The last test covers a known and an unknown string id.
 */
#include "engine/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/strings.h"
#include "platform/text.h"

namespace errors_test {

namespace {
// The conversion lets results be compared with plain narrow literals and printed legibly when a
// row fails.
std::string Text(uint32_t code) { return platform::ToUtf8(ErrorText(code)); }

// The shared stems stop right before the number; each row appends the code's low part in decimal,
// so 0x30000027 ends in "#DAQ-39" because 0x27 is 39.
const char* const kPort = "Error: Port initialization failed.\r\nCode: #DAQ-";
const char* const kPacket = "Error: Bad communications packet to/from KORA.\r\nCode: #DAQ-";
const char* const kSoftware = "Error: Unexpected error in PDA software.\r\nCode: #DAQ-";
// Codes with this stem begin with 0x30 like the DAQ ones but show "#KORA-", so the tag alone
// doesn't tell which family a code came from.
const char* const kConfig = "Error: Invalid or corrupt sensor configuration file.\r\nCode: #KORA-";
const char* const kTimeout = "Error: Communications to KORA timed out.\r\nCode: #DAQ-";
// Carries no number: the three codes that share it can't be told apart by their text.
const char* const kConnector =
    "The information in the connector ID chip is invalid or corrupt.\r\n\r\nPlease retry. If this error occurs again, "
    "please contact Veltrane Corporation.";
}  // namespace

// A specific text must win over the family fallback: 0x30000002 gives "Cannot open serial port",
// not "Unexpected acquisition error: #DAQ-2".
TEST(ErrorText, EveryCodeWithATextOfItsOwn) {
  struct Row {
    uint32_t code;
    // An owning string, since many rows are joined from a stem and a number at run time.
    std::string text;
  } rows[] = {
      {3, "Couldn't locate the expected file path.\r\n\r\nPlease ensure that the flash card is correctly inserted in the "
          "PDA."},
      {0x20000001, "Error: Unable to read file."},
      {0x20000002, "Error: Bad file format."},
      {0x20000003, "Error: Unable to open or find file."},
      {0x20000004, "Error: File already open."},
      {0x20000005, "Error: Unexpected file error.\r\nCode: #FILE-5"},
      {0x2000000A, "Error: Unexpected file error.\r\nCode: #FILE-10"},
      {0x2000000B, "Error: Unable to write file."},
      {0x30000001, "Error: Serial port is already open by another process.\r\nEnsure you do not have this unit "
                   "connected to your PC and try again."},
      {0x30000002, "Error: Cannot open serial port."},
      {0x30000003, std::string(kPort) + "3"},
      {0x30000006, std::string(kPort) + "6"},
      {0x30000008, std::string(kPort) + "8"},
      {0x30000027, std::string(kPort) + "39"},
      {0x30000028, std::string(kPort) + "40"},
      {0x30000007, "Error: Unable to close serial port."},
      {0x30000009, "Error: Unable to read from serial port."},
      {0x3000000A, "Error: Unable to write to serial port."},
      {0x3000000B, std::string(kPacket) + "11"},
      {0x3000000E, std::string(kPacket) + "14"},
      {0x30000015, std::string(kPacket) + "21"},
      {0x30000019, std::string(kPacket) + "25"},
      {0x3000001F, std::string(kPacket) + "31"},
      {0x3000002A, std::string(kPacket) + "42"},
      {0x3000002F, std::string(kPacket) + "47"},
      {0x3000003B, std::string(kPacket) + "59"},
      {0x3000000C, std::string(kSoftware) + "12"},
      {0x3000000F, std::string(kSoftware) + "15"},
      {0x30000011, std::string(kSoftware) + "17"},
      {0x30000014, std::string(kSoftware) + "20"},
      {0x30000016, std::string(kSoftware) + "22"},
      {0x30000017, std::string(kSoftware) + "23"},
      {0x3000001A, std::string(kSoftware) + "26"},
      {0x3000001D, std::string(kSoftware) + "29"},
      {0x30000023, std::string(kSoftware) + "35"},
      {0x30000037, std::string(kSoftware) + "55"},
      {0x30000018, std::string(kConfig) + "24"},
      {0x3000001E, std::string(kConfig) + "30"},
      {0x30000020, std::string(kConfig) + "32"},
      {0x30000022, std::string(kConfig) + "34"},
      {0x30000024, std::string(kConfig) + "36"},
      {0x30000025, std::string(kConfig) + "37"},
      {0x3000000D, std::string(kTimeout) + "13"},
      {0x30000010, std::string(kTimeout) + "16"},
      {0x30000032, std::string(kTimeout) + "50"},
      {0x30000026, "Error: No sensors were detected by KORA."},
      {0x30000031, "Communications from PDA to KORA are being corrupted, and measurement cannot continue.\r\n\r\nIf "
                   "this recurs, attempt resetting the PDA.\r\n\r\nIf problem continues to recur after resetting the "
                   "PDA, contact technical support at Veltrane Corporation."},
      {0x30000033, "User cancelled calibration."},
      {0x30000036, "Operation cancelled."},
      {0x30000039, "This test cannot be performed with this sensor as determined by its part number."},
      {0x3000003A, "This test cannot be performed with this sensor as determined by its serial number."},
      {0x30000055, "The KORA measurement device is of an unknown type."},
      {0x3100000D, "There has been a data range error while preparing for measurement.\r\n\r\nIf you manually "
                   "selected a sensor configuration file, it is possibly an inappropriate file (perhaps there are too "
                   "many sensors on it).\r\nIf you are unable to resolve this problem, please contact Veltrane "
                   "Corporation."},
      {0x32000001, kConnector},
      {0x32000003, kConnector},
      {0x32000005, kConnector},
      {0x70000008, "The preselected sensor configuration is missing or corrupt.\r\n\r\nPlease check the \"Sensor "
                   "Config Options...\" from the main menu."},
      {0x7300000F, "Calibration data validation failed."},
      {0x73000013, "No calibration was found for the TC junction sensor."},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row; the code is
  // printed in hex to match the table.
  for (const auto& r : rows) EXPECT_EQ(Text(r.code), r.text) << std::hex << r.code;
}

// The top byte picks the wording and the lower 24 bits are the number. 0x30000102 must give 258,
// not 2, so the number isn't cut to one byte, nor is the code mistaken for 0x30000002. With no
// known family the whole code is printed as a signed 32-bit value: 0x60000015 gives 1610612757,
// 0xFFFFFFFF gives -1.
TEST(ErrorText, FamilyTextsAndTheCatchAll) {
  struct Row {
    uint32_t code;
    // Literals are enough here; the comparison is still by content, as the other side is a
    // std::string.
    const char* text;
  } rows[] = {
      {0x30000029, "Unexpected acquisition error: #DAQ-41"},
      {0x30000038, "Unexpected acquisition error: #DAQ-56"},
      {0x30000002 + 0x100, "Unexpected acquisition error: #DAQ-258"},
      {0x31000004, "Unexpected internal error: #KORA-4"},
      {0x2000000C, "Unexpected file error: #FILE-12"},
      {0x33000002, "Unexpected datalog error: #DTLG-2"},
      {0x70000001, "Unexpected general error: #GEN-1"},
      {0x71000003, "Unexpected onboard cal forrmat error: #OBC-3"},
      {0x72000010, "Unexpected onboard directory error: #OBD-16"},
      {0x73000001, "Unexpected calibration data error: #CLD-1"},
      {0x32000006, "Unexpected ID chip error: #ID-6"},
      {0x32FFFFFF, "Unexpected ID chip error: #ID-16777215"},
      {0x60000015, "Unexpected error: #1610612757"},
      {2, "Unexpected error: #2"},
      {0xFFFFFFFF, "Unexpected error: #-1"},
      {0x80000005, "Unexpected error: #-2147483643"},
  };
  for (const auto& r : rows) EXPECT_EQ(Text(r.code), r.text) << std::hex << r.code;
}

// The two lookups treat an unknown id differently: LoadResString gives text that can be read at
// once, FindResString gives null, which its callers must check for.
TEST(StringTable, SortedAndBounded) {
  EXPECT_TRUE(engine::StringTableIsSorted());
  EXPECT_EQ(platform::ToUtf8(LoadResString(1)), "Orvalis");
  EXPECT_EQ(LoadResString(999999)[0], u'\0');  // unknown id: empty text
  EXPECT_EQ(engine::FindResString(999999), nullptr);
}

}  // namespace errors_test
