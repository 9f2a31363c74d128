// Where the older handheld build keeps its data: on the card "Storage Card" while it is mounted,
// else in the device's own store, and its two history files in a place fixed by the platform.
//
// The storage root keeps the shape of the current build's ("\<card>\"): the device's own store is
// the empty prefix, written "\" so that root + "Orvalis\..." is a path from the top of the device
// (the device root on this machine). An empty root still means that no root was chosen yet.
#pragma once
#include <filesystem>
#include <string>

inline constexpr const char16_t* kOlderCardRoot = u"\\Storage Card\\";
inline constexpr const char16_t* kOlderStoreRoot = u"\\";

// The data folders under the root, in the order they are made.
inline constexpr const char16_t* kOlderDataFolders[] = {
    u"Orvalis\\Logs\\",
    u"Orvalis\\Wafer Configs\\",
    u"Orvalis\\Calibrations\\",
    u"Orvalis\\Ohm Files\\",
    u"Orvalis\\Test Definitions\\",
};

// "\Storage Card\" when a folder of that name is a mounted card of the device description, else "\".
std::u16string ChooseOlderStorageRoot(const std::filesystem::path& deviceRoot);

// The handheld folder a history file goes to ("Orvalis\Test Results\" or "Orvalis\Cal Checks\"):
// on the card "Storage Card" on CE 3.x (platformFlag 1), in the device's own store on CE 4.x.
// Empty when there is no card to write on (CE 3.x without that card): the caller says so, and the
// record waits for the card. The folder is made when missing.
std::u16string OlderHistoryFolder(const std::filesystem::path& deviceRoot, int platformFlag, const char16_t* folder);

// The storage root by the rule above, with the data folders made below it; never empty (a root is
// always found). What the older build's DetectStorageCard chooses.
std::u16string PrepareOlderStorageRoot(const std::filesystem::path& deviceRoot);
