/*
 * Maps numeric ids to fixed UTF-16 message texts. LoadResString asks FindResString, which runs a
 * binary search over the constant table, and copies the hit into a buffer owned by the calling
 * thread. The search depends on the table being strictly ascending by id, a condition
 * StringTableIsSorted can confirm. Placeholders such as %ld come back as stored, so filling in the
 * code is left to the caller.
 */
#include "engine/strings.h"

#include <algorithm>
#include <iterator>

namespace engine {
namespace {

// Sorted by id (checked by a test). Add rows in order.
const StringEntry kStrings[] = {
    {1, u"Orvalis"},
    {64, u"Unexpected acquisition error: #DAQ-%ld"},
    {91, u"Error: Serial port is already open by another process.\r\nEnsure you do not have this unit connected to "
         u"your PC and try again."},
    {92, u"Error: Cannot open serial port."},
    {93, u"Error: Port initialization failed.\r\nCode: #DAQ-%ld"},
    {94, u"Error: Unable to close serial port."},
    {95, u"Error: Unable to read from serial port."},
    {96, u"Error: Unable to write to serial port."},
    {97, u"Error: Bad communications packet to/from KORA.\r\nCode: #DAQ-%ld"},
    {98, u"Error: Unexpected error in PDA software.\r\nCode: #DAQ-%ld"},
    {99, u"Error: Invalid or corrupt sensor configuration file.\r\nCode: #KORA-%ld"},
    {100, u"Error: Communications to KORA timed out.\r\nCode: #DAQ-%ld"},
    {101, u"Error: No sensors were detected by KORA."},
    {102, u"Error: Unable to read file."},
    {103, u"Error: Unable to write file."},
    {104, u"Error: Bad file format."},
    {105, u"Error: Unable to open or find file."},
    {106, u"Error: File already open."},
    {107, u"Error: Unexpected file error.\r\nCode: #FILE-%ld"},
    {145, u"Communications from PDA to KORA are being corrupted, and measurement cannot continue.\r\n\r\nIf this "
          u"recurs, attempt resetting the PDA.\r\n\r\nIf problem continues to recur after resetting the PDA, contact "
          u"technical support at Veltrane Corporation."},
    {171, u"Error:\r\nThe filename already exists.\r\nPlease choose another."},
    {172, u"Error:\r\nUnable to rename the file.\r\nThe name may contain reserved characters ( \\ / : * ? \" < > | )."},
    {183, u"User cancelled calibration."},
    {214, u"Select Sensor File:"},
    {215, u"No sensor detected.\r\n\r\nYou will be shown a list of sensors to select from.\r\n\r\nIf you do not think "
          u"you should be seeing this message, please recheck your connection and try again."},
    {216, u"Operation cancelled."},
    {276, u"This test cannot be performed with this sensor as determined by its serial number."},
    {277, u"This test cannot be performed with this sensor as determined by its part number."},
    {283, u"Unexpected datalog error: #DTLG-%ld"},
    {284, u"Unexpected file error: #FILE-%ld"},
    {285, u"Unexpected internal error: #KORA-%ld"},
    {286, u"Unexpected error: #%ld"},
    {293, u"Your sensor configuration options specify always select a sensor configuration when a sensor ID chip "
          u"is detected.\r\n\r\nIf this is undesired in the future, you can change your options from the main "
          u"Function Menu."},
    {294, u"No valid configuration file was found for this sensor. You will be given the choice to select a "
          u"configuration yourself.\r\n\r\nIf this is undesired in the future, you can change your options from "
          u"the main Function Menu (see \"Sensor Config Options\")."},
    {301, u"There has been a data range error while preparing for measurement.\r\n\r\nIf you manually selected a "
          u"sensor configuration file, it is possibly an inappropriate file (perhaps there are too many sensors on "
          u"it).\r\nIf you are unable to resolve this problem, please contact Veltrane Corporation."},
    {315, u"Unexpected general error: #GEN-%ld"},
    {316, u"Unexpected onboard cal forrmat error: #OBC-%ld"},
    {317, u"Unexpected onboard directory error: #OBD-%ld"},
    {318, u"Unexpected calibration data error: #CLD-%ld"},
    {319, u"The preselected sensor configuration is missing or corrupt.\r\n\r\nPlease check the \"Sensor Config "
          u"Options...\" from the main menu."},
    {321, u"Couldn't locate the expected file path.\r\n\r\nPlease ensure that the flash card is correctly inserted in "
          u"the PDA."},
    {323, u"Calibration data validation failed."},
    {324, u"The information in the connector ID chip is invalid or corrupt.\r\n\r\nPlease retry. If this error "
          u"occurs again, please contact Veltrane Corporation."},
    {325, u"Unexpected ID chip error: #ID-%ld"},
    {326, u"No calibration was found for the TC junction sensor."},
    {40027, u"The KORA measurement device is of an unknown type."},
#ifdef ORVALIS_OLDER_BUILD
    // The module library of this build refuses thermocouples on a module whose cold junction it
    // cannot convert: the user learns that the device, not the wafer or a calibration, is the cause.
    {40028, u"This version of Orvalis cannot measure thermocouples with this KORA measurement device: its TC "
            u"junction sensor is of a newer kind.\r\n\r\nUse the current version of Orvalis to measure "
            u"thermocouples with this device."},
#endif
};

}  // namespace

// Returns a pointer into the table's own text, without a copy, or null when the id is absent. The
// table must be strictly ascending by id, otherwise the binary search can miss a row that exists.
const char16_t* FindInStringTable(std::span<const StringEntry> table, uint32_t id) {
  auto it = std::lower_bound(table.begin(), table.end(), id, [](const StringEntry& e, uint32_t v) { return e.id < v; });
  // lower_bound yields the first row whose id is not below the wanted one, so a gap in the
  // numbering has to be caught here. In kStrings, id 144 lands on row 145 and gives null, while an
  // id above the last row gives the end iterator, which must be tested before it is dereferenced.
  if (it == table.end() || it->id != id) return nullptr;
  return it->text;
}

// Looks for a neighbouring pair that is out of order. Equal ids count as out of order too, since
// of two rows with the same id the search would reach just the first. A table with no rows or one
// row passes.
bool StringTableIsSorted(std::span<const StringEntry> table) {
  return std::adjacent_find(table.begin(), table.end(), [](const StringEntry& a, const StringEntry& b) {
           return a.id >= b.id;
         }) == table.end();
}

// Distinguishes an unknown id, which gives null, from a known one; LoadResString hides that
// difference by returning an empty string.
const char16_t* FindResString(uint32_t id) { return FindInStringTable(kStrings, id); }

// Applies the check to the built-in table, which is invisible outside this file because of its
// unnamed namespace.
bool StringTableIsSorted() { return StringTableIsSorted(kStrings); }

}  // namespace engine

// Gives back a terminated string, empty for an unknown id, so the result is never null. The
// pointer refers to the thread's single buffer: the next call on the same thread overwrites the
// text, and a caller that needs two messages at once must copy the first.
const char16_t* LoadResString(uint32_t id) {
  // Room for 998 characters and the terminator; a longer text is cut at 998.
  thread_local char16_t buffer[999];
  const char16_t* text = engine::FindResString(id);
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != 0 && n < 998) {
      buffer[n] = text[n];
      ++n;
    }
  // Runs for the unknown id as well, where n is still 0, and so wipes the text left by an earlier
  // call.
  buffer[n] = 0;
  return buffer;
}
