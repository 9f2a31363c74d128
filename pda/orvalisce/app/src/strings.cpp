/*
 * Turns numeric string ids into the text the program shows. A lookup goes through the window table
 * below and then the engine's resource strings; in the older build a further table is asked before
 * both. FindAppString does the search and answers null on a miss, while AppString and AppText wrap
 * it, hand back an owned string and report an unknown id to one replaceable handler. AppStringWith
 * builds on AppString and fills the placeholders of the text it finds. The handler is the only
 * state here that changes; the window table is constant.
 */
#include "app/strings.h"

#include <cstdio>

#include "engine/strings.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/older_strings.h"
#endif

namespace {

// Sorted by id (checked by a test). Add rows in order.
const engine::StringEntry kWindowStrings[] = {
    {2, u"Set up for test"},
    {5, u"OFF"},
    {6, u"Delete Results"},
    {7, u"Attaching to KORA"},
    {8, u"Resetting KORA"},
    {9, u"Initializing KORA"},
    {10, u"Calibrating KORA"},
    {13, u"125 msec"},
    {14, u"250 msec"},
    {15, u"500 msec"},
    {16, u"1 sec"},
    {17, u"2.5 sec"},
    {18, u"5 sec"},
    {19, u"Enter PIN"},
    {20, u"Enter Original PIN"},
    {21, u"Enter New PIN"},
    {22, u"Confirm PIN"},
    {23, u"Disable "},
    {24, u"Enable "},
    {25, u"Stop"},
    {26, u"Ready"},
    {28, u"Scan Period"},
    {30, u"Stats"},
    {31, u"Map"},
    {32, u"List"},
    {33, u"Chart"},
    {34, u"Info"},
    {35, u"Show Data"},
    {36, u"Show Labels"},
    {38, u"Calibrate Screen ..."},
    {40, u"Set Time/Date ..."},
    {41, u"Never"},
    {42, u"5 min"},
    {43, u"Utilities"},
    {44, u"About ..."},
    {45, u"Change Pin ..."},
    {46, u"Log Off"},
    {47, u"Exit"},
    {48, u"Checking sensors"},
    {49, u"Orvalis"},
    {50, u"Menu"},
    {51, u"Log On"},
    {52, u"Measure"},
    {53, u"Guest"},
    {54, u"Invalid Password"},
    {55, u"New password same as previous password.\r\nChange not performed."},
    {56, u"Passwords don't match.\r\nChange not performed."},
    {57, u"Password Changed"},
    {59, u"1 min"},
    {60, u"2 min"},
    {61, u"Sleep In"},
    {62, u"Orvalis CE Version 5"},
    {65, u"Error: The measurement could not be started.\r\nPlease try again."},
    {66, u"Error: No sensor configuration file was found for the sensor ID "},
    {67, u"Error: The sensor configuration file is invalid or corrupt for the sensor ID "},
    {68, u"Stop Logging"},
    {69, u"Start Logging"},
    {70, u"Mean:"},
    {71, u"Min:"},
    {72, u"Max:"},
    {73, u"Range:"},
    {74, u"Mean of Means:"},
    {75, u"Mean of Ranges:"},
    {76, u"Min Sensor:"},
    {77, u"Max Sensor:"},
    {78, u"Unable to calculate value"},
    {79, u"None"},
    {80, u"Window (hh:mm:ss):"},
    {81, u"Precision"},
    {82, u"0 Digits"},
    {83, u"1 Digits"},
    {84, u"2 Digits"},
    {85, u"3 Digits"},
    {86, u"Display"},
    {87, u"Scope Mode"},
    {88, u"Strip Mode"},
    {108, u"Error: The voltage calibration file is missing or corrupt: "},
    {109, u"Test"},
    {110, u"Start Test"},
    {111, u"Cancel Test"},
    {113, u"Error: Test specification file is missing or corrupt.\r\nPlease download the test again, before attempting to use it."},
    {114, u"Save Results"},
    {115, u"Results of test"},
    {116, u"Passed"},
    {117, u"Failed"},
    {118, u"Value out of range"},
    {119, u"Mean Upper Limit:"},
    {120, u"Mean:"},
    {121, u"Mean Lower Limit:"},
    {122, u"Range:"},
    {123, u"Range Limit:"},
    {124, u"milliVolts"},
    {125, u"Ohms"},
    {126, u"Sensors"},
    {127, u"Settling: "},
    {128, u"Averaging: "},
    {129, u"Stopping measurements"},
    {130, u"secs"},
    {131, u"No tests available"},
    {132, u"Timed"},
    {134, u"Please select a duration longer than zero."},
    {135, u"Timed measurement has completed."},
    {136, u"Log Off and Power Down"},
    {137, u"Power Down"},
    {138, u"Log Off"},
    {139, u"Stay Ready"},
    {140, u"Cal Check Results"},
    {141, u"Clear"},
    {142, u"Test:"},
    {143, u"Mfg:"},
    {144, u"Error: Unable to create the datalog file."},
    {146, u"Please insert a properly formatted flash card before using Orvalis."},
    {147, u"KORA Build Code:"},
    {148, u"Application Version:"},
    {149, u"KORA Firmware Version:"},
    {150, u"KORA Part Number:"},
    {151, u"KORA Serial Number:"},
    {152, u"not available"},
    {153, u"Adapter ID:"},
    {154, u"Error: The resistance calibration file is missing or corrupt: "},
    {155, u"Error: No valid calibration was found for the adapter."},
    {156, u"Set Comment ..."},
    {157, u"Veltrane"},
    {158, u"Prompt for comment before recording"},
    {159, u"Record comment without prompt"},
    {160, u"Do not record comment"},
    {161, u"Sensor Configurations"},
    {162, u"Calibration Files"},
    {163, u"Datalog Files"},
    {164, u"Test Definitions"},
    {165, u"Resistance Calibration Standards"},
    {166, u"File Management"},
    {167, u"View Data ..."},
    {168, u"No files present"},
    {169, u"Are you sure you want to delete this file?"},
    {170, u"Rename File"},
    {173, u"Cals"},
    {174, u"Credits"},
    {175, u"Orvalis"},
    {176, u"Hardware"},
    {179, u"Available storage (megabytes) :"},
    {184, u"Resistance Calibration Standard detected.\r\n\r\nWould you like to calibrate or just perform a calibration check?"},
    {185, u"Resistance Calibration Standard detected.\r\n\r\nWould you like to calibrate?"},
    {186, u"Perform Calibration?"},
    {187, u"Calibration file has been updated successfully."},
    {188, u"First calibration point determined.\r\n\r\nInsert second Resistance Calibration Standard and perform a measurement to complete calibration."},
    {189, u"Time left:"},
    {190, u"Table"},
    {191, u"Date:"},
    {192, u"Filename:"},
    {193, u"Time:"},
    {194, u"Operator:"},
    {195, u"# Sensors:"},
    {196, u"Sensor Serial #:"},
    {197, u"Sensor Part #:"},
    {198, u"Time:"},
    {199, u"Select a File:"},
    {201, u"Manage Files ..."},
    {202, u"Data"},
    {203, u"Measure"},
    {207, u"Edit Comment"},
    {208, u"10 sec"},
    {209, u"30 sec"},
    {210, u"1 min"},
    {211, u"2 min"},
    {212, u"5 min"},
    {213, u"Are you sure you want to calibrate your screen?"},
    {217, u"Settings"},
    {219, u"Never"},
    {229, u"Averaging"},
    {230, u"2 secs"},
    {231, u"10 secs"},
    {232, u"30 secs"},
    {233, u"1 min"},
    {234, u"2 mins"},
    {235, u"Cumulative"},
    {236, u"Reset Average"},
    {237, u"None"},
    {238, u"Enter Comment"},
    {248, u"RTD Cal Date:"},
    {249, u"Volt Cal Date:"},
    {250, u"Adapter Cal Date:"},
    {254, u"WARNING: Your Orvalis device has very little storage space left!\r\n\r\nYou MUST transfer or delete "
          u"some files from it.\r\n\r\nThis condition is severe and you may not be able to connect to your PC. If "
          u"so, you will have to delete some files manually.\r\n\r\nUntil this condition is relieved, your device "
          u"may run slowly."},
    {255, u"Unable to perform data logging because of insufficient free storage space.\r\n\r\nPlease transfer some files to your PC."},
    {256, u"Your Orvalis device has too little storage space left to perform a calibration.\r\n\r\n"},
    {257, u"Your Orvalis device has too little storage space left to perform a test.\r\n\r\n"},
    {258, u"Unable to continue logging data.\r\nError: %d"},
    {259, u"Unable to continue logging data.\r\nThe flash card is full."},
    {260, u"Please transfer or delete some files from it, then try again."},
    {261, u"Available storage:\r\n        %.2f megabytes"},
    {263, u"The lithium backup battery within the PDA is low in charge.\r\n\r\nIt requires replacement."},
    {264, u"Rotate"},
    {265, u"Cancel Rotation"},
    {266, u"Accept Rotation"},
    {267, u"Channel"},
    {268, u"Value"},
    {269, u"Comment:"},
    {270, u"Minimum Y"},
    {271, u"Maximum Y"},
    {272, u" auto"},
    {273, u"The value must be greater than 0.0."},
    {274, u"The file appears to be no longer available."},
    {275, u"Error: Unable to write the datalog header. The datalog was not kept."},
    {279, u"Log test data"},
    {287, u"expires: "},
    {288, u" fixed"},
    {289, u"Log settling data"},
    {290, u"Sensor Config Options ..."},
    {295, u"Stop Measurement"},
    {296, u"Start Test"},
    {297, u"Filesize (kb):"},
    {298, u"min: "},
    {299, u"max: "},
    {300, u"et: -"},
    {308, u"This will restore the factory settings.\r\n\r\nDo you want to do this?"},
    {309, u"The selection for \"has NO ID\" cannot be read successfully.\r\n\r\nPlease select another, or choose a different option."},
    {310, u"The selection for \"has ID\" cannot be read successfully.\r\n\r\nPlease select another, or choose a different option."},
    {311, u"For \"has NO ID\", you must make a selection or choose a different option."},
    {312, u"For \"has ID\", you must make a selection or choose a different option."},
    {313, u"You must install a properly formatted flash card before using Orvalis."},
    {320, u"Writing Calibration..."},
    {322, u"sec"},
    {328, u"Open"},
    {329, u"Rename"},
    {330, u"Close"},
    {332, u"10 X"},
    {333, u"5 X"},
    {334, u"2 X"},
    {335, u"1 X"},
    // Our own, after the original table's: what a list loaded again while a question was open no
    // longer holds.
    {900, u"\"%s\" is no longer in the user list."},
    {901, u"The user list has been loaded again.\r\nPlease log on again to change the PIN."},
    {902, u"The user list holds another PIN for \"%s\" now."},
    {903, u"%s\r\nChange not performed."},
    {904, u"%s \"%s\" is no longer in the system list."},
    {905, u"Test \"%s\" is no longer listed for %s \"%s\"."},
    {40013, u"0.5 X"},
    {40014, u"0.2 X"},
    {40015, u"0.1 X"},
    {40016, u"0.05 X"},
    {40017, u"0.02 X"},
    {40018, u"0.01 X"},
    {40019, u"Custom ..."},
    {40020, u"0 Digits"},
    {40021, u"1 Digits"},
    {40022, u"2 Digits"},
    {40023, u"3 Digits"},
    {40024, u"Black Background"},
    {40025, u"White Background"},
    {40026, u"Comment"},
    {40028, u"Autolog Data"},
};

// Holds the one handler that AppString, AppText and SetUnknownStringHandler share. It is returned
// by reference, so an assignment through the result replaces the handler for the whole program.
UnknownStringHandler& Handler() {
  // A static inside the function is built on the first call, so a lookup made while other files'
  // globals are still being set up already finds a working handler.
  static UnknownStringHandler handler = [](uint32_t id) {
    // The cast makes the argument match %u, whatever type uint32_t stands for on the platform.
    std::fprintf(stderr, "orvalisce: no text for string id %u\n", unsigned(id));
  };
  return handler;
}

}  // namespace

// Looks in the window texts only, without the engine's strings, and gives null for an id that is
// not there. No miss is reported at this level.
const char16_t* FindWindowString(uint32_t id) {
#ifdef ORVALIS_OLDER_BUILD
  // The older build's text wins for an id both tables hold. An id it lacks falls through to the
  // table above, so the older table needs to list only what differs.
  if (const char16_t* text = FindOlderWindowString(id)) return text;
#endif
  return engine::FindInStringTable(kWindowStrings, id);
}

// Gives the ids of kWindowStrings in table order. Ids found only in the older build's table or
// among the engine's strings are not included, although FindAppString can resolve them.
std::vector<uint32_t> WindowStringIds() {
  std::vector<uint32_t> ids;
  for (const engine::StringEntry& e : kWindowStrings) ids.push_back(e.id);
  return ids;
}

// Lets code outside this file check the row order, since the table itself is hidden in the unnamed
// namespace.
bool WindowStringTableIsSorted() { return engine::StringTableIsSorted(kWindowStrings); }

// The window table is asked first, so a row there hides an engine string with the same id; a new
// row must not reuse an engine id unless that is wanted. Null means that neither source knows the
// id. The miss goes unreported, so a caller can use this to probe for an id.
const char16_t* FindAppString(uint32_t id) {
  if (const char16_t* text = FindWindowString(id)) return text;
  return engine::FindResString(id);
}

// Copies the text into a string the caller owns. The test is on the pointer and not on the
// content, so an entry whose text is empty still counts as found.
std::u16string AppString(uint32_t id) {
  if (const char16_t* text = FindAppString(id)) return text;
  // The handler may have been set to an empty one, which must not be called. With or without a
  // report the caller gets an empty string and carries on, so a missing text shows as a blank.
  if (Handler()) Handler()(id);
  return {};
}

// Replaces each "%s" in the text by the next value, in order. This is no printf: other marks such
// as the "%d" of id 258 are copied as they stand. Id 904 with the values Module and A1 gives:
// Module "A1" is no longer in the system list. An unknown id gives an empty result, whatever the
// values.
std::u16string AppStringWith(uint32_t id, const std::vector<std::u16string>& values) {
  const std::u16string format = AppString(id);
  std::u16string text;
  auto value = values.begin();
  size_t from = 0;
  // The search runs over the format and never over the text built so far, so a value that itself
  // contains "%s", such as a user's or module's name, is inserted literally and takes no further
  // value.
  for (size_t at = format.find(u"%s"); at != std::u16string::npos; at = format.find(u"%s", from)) {
    text.append(format, from, at - from);
    // With too few values the remaining placeholders vanish from the text; surplus values are
    // ignored.
    if (value != values.end()) text.append(*value++);
    // Steps over the two characters of "%s". In id 904 the marks stand at 0 and 4, so from becomes
    // 2 and then 6, and the piece copied between them is the space and the opening quote.
    from = at + 2;
  }
  // Adds what follows the last placeholder, or the whole text when there was none. If the format
  // ends in "%s", from equals its length, which append accepts and adds nothing.
  text.append(format, from);
  return text;
}

// The same lookup and report as AppString, but for the Qt widgets: the text is converted straight
// from the table's UTF-16, and an unknown id gives a null QString, which shows as blank.
QString AppText(uint32_t id) {
  if (const char16_t* text = FindAppString(id)) return QString::fromUtf16(text);
  if (Handler()) Handler()(id);
  return {};
}

// Installs another handler and returns the one it replaces, so that a caller can put the old one
// back afterwards. An empty handler turns the reports off, as both lookups test it before the
// call.
UnknownStringHandler SetUnknownStringHandler(UnknownStringHandler handler) {
  // The old handler has to be taken out before the next line overwrites it, because Handler()
  // refers to the same object both times.
  UnknownStringHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}
