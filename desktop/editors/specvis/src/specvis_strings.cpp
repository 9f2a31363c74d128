/*
 * Holds the editor's texts in one constant table and finds them by number. SpecvisString scans the
 * table from the top, and the Text helpers turn its result into a QString, choosing between two
 * numbers where the editions differ. The dialogs use the numbers as plain literals, so a number
 * changed here must be changed at its callers too.
 */
#include "specvis/specvis_strings.h"

namespace specvis {
namespace {

// One row of the table. It points at a string literal, so a pointer handed out stays valid while
// the library is loaded, and callers must not free it.
struct Entry {
  // Must be unique: the scan stops at the first match, so a second row with the same number would
  // not be reached.
  int id;
  const char* text;
};

// Rows are in ascending order for the reader; the lookup does not depend on it, and gaps are
// allowed. Where the editions differ, a text has two numbers: Text(tcMode, 190, 191) gives 190,
// about modules, for mode 0 and 191, about systems, for mode 1. An & marks the shortcut letter of
// a button or menu entry. Text 55 is handed on with its %s still in place, so a new wording must
// keep that mark.
constexpr Entry kStrings[] = {
    {20, "Displays the file used to store the test definition on the host computer."},
    {21, "Press to edit the test parameters"},
    {22, "Press to edit the test comments."},
    {23, "The name is used by the Orvalis PDA to describe this test."},
    {24, "Press to select the modules for which the test can be used."},
    {25, "Press to select the wafers with which the test can be used."},
    {26, "Shows which modules can use the test."},
    {27, "Shows which wafers can be used with the test."},
    {28, "Shows the parameters of the test."},
    {29, "Shows the operator prompts used by the test."},
    {30, "(optional) Describes the process step for which this test is applicable"},
    {31, "if checked: Use the module's process description from the system list."},
    {32, "(optional) The temperature setpoint at which the test should be run."},
    {33, "if checked: Use the module's setpoint from the system list."},
    {34, "Settling delay prior to making test readings."},
    {35, "Time period for averaging test readings."},
    {36, "Highest PASSing setpoint deviation. (Value is ADDED to setpoint.)"},
    {37, "Lowest PASSing setpoint deviation. (Positive value: is SUBTRACTED from setpoint.)"},
    {38, "Largest valid range among test sensors for PASS."},
    {39, "Displayed prior to starting test."},
    {40, "Displayed if mean limit(s) for test are within tolerance."},
    {41, "Displayed if mean limits for test are exceeded."},
    {42, "Displayed if range limit for test is within tolerance."},
    {43, "Displayed if range limit for test is exceeded."},
    {44, "Press to select the systems for which the test can be used."},
    {45, "Shows which systems can use the test."},
    {48, "if checked: Use the system's process description from the system list."},
    {49, "if checked: Use the systems's setpoint from the system list."},
    {50, "Use System Process"},
    {51, "Use System Setpoint"},
    {52, "Use Module Process"},
    {53, "Use Module Setpoint"},
    {54, "Test Editor"},
    {55, "%s\n\nThis file has been changed by another program since it was opened.\nDo you want to replace it?"},
    {120, "No systems present in the file."},
    {121, "Unable to read systems."},
    {122, "File is not a valid system file."},
    {123, "Unable to open file."},
    {124, "Error"},
    {125, "File is not a valid Test Definition file."},
    {126, "Unable to read test definition."},
    {166, "Modules"},
    {167, "Systems"},
    {168, "Part Number"},
    {169, "Serial Number"},
    {170, "All wafers allowed."},
    {174, "Unable to write test definition file."},
    {175, "The list of available modules."},
    {176, "Press to select a new system/module file."},
    {177, "Check to allow test to be used with any module."},
    {178, "The list of wafers with which the test could be performed."},
    {179, "Select a system file:"},
    {180, "Test can be performed with any wafer."},
    {181, "Test can be performed with any wafers of the selected types."},
    {182, "Test can only be performed with these exact wafers."},
    {183, "Select all of the part/serial numbers."},
    {184, "Select none of the part/serial numbers."},
    {185, "Save your changes?"},
    {186, "Test Editor: Unsaved changes exist"},
    {188, "Select a test file:"},
    {189, "Name the test file:"},
    {190, "Apply Test to these &Modules..."},
    {191, "Apply Test to these &Systems..."},
    {193, "&Modules"},
    {194, "&Systems"},
    {195, "Select Modules"},
    {196, "Select Systems"},
    {197, "&Select System/Module List"},
    {198, "&Select System List"},
    {199, "Allow &All Modules"},
    {200, "Allow &All Systems"},
    {201, "The list of available systems."},
    {202, "Press to select a new system file."},
    {203, "Check to allow test to be used with any system."},
    {204, "Systems"},
    {205, "Specifies what scan period to use for the test."},
};

}  // namespace

const char* SpecvisString(int id) {
  // A plain scan from the first row. Number 190 is returned when its row is reached; 187 has no
  // row, so the loop runs to the end.
  for (const auto& e : kStrings)
    if (e.id == id) return e.text;
  // A literal and not null, so callers can use the result without a check.
  return "";
}

}  // namespace specvis
