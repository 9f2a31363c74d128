// The storage card that the handheld program keeps its data on, and the folder tree below it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The folders below the storage root, in the order they are created.
inline constexpr const char16_t* kDataFolders[] = {
    u"Orvalis\\",
    u"Orvalis\\Logs\\",
    u"Orvalis\\Wafer Configs\\",
    u"Orvalis\\Calibrations\\",
    u"Orvalis\\Ohm Files\\",
    u"Orvalis\\Test Definitions\\",
    u"Orvalis\\Test Results\\",
    u"Orvalis\\Cal Checks\\",
};
inline constexpr const char16_t* kLogsFolder = u"Orvalis\\Logs\\";

// What a store answers when there is no card to put it on (no storage root; on the older build's
// CE 3.x devices, no card "Storage Card" for the histories): a failure like any other, said with the
// program's "no card" text. No platform or program error has this value.
inline constexpr uint32_t kNoCard = 0xFFFFFFFFu;

// What the device's flash-card enumeration reports of a card: its name and attributes.
struct FlashCardFind {
  std::u16string name;
  uint32_t attributes = 0;
};
// The mounted cards of the device root, in the device's order (directory and temporary attributes).
std::vector<FlashCardFind> EnumerateFlashCards(const std::filesystem::path& deviceRoot);
// "\<card>\" of the first card marked temporary that is not the built-in store; empty when none.
std::u16string ChooseStorageRoot(const std::vector<FlashCardFind>& cards);
