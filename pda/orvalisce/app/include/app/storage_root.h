// The storage card that the handheld program keeps its data on, and the folder tree below it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

// The card the program keeps its data on, as those who show its files see it: the storage root as
// it is now, and the word that the card has changed. The window holds the program's one; a dialog
// that lists the card's files takes this, not the window, and so stands without it. GUI thread only.
class StorageCard {
 public:
  // "\<card>\", empty while no card was found.
  const std::u16string& Root() const { return root_; }

  // `changed` runs at every change of the card until the returned handle is let go.
  using Listening = std::shared_ptr<const std::function<void()>>;
  [[nodiscard]] Listening Listen(std::function<void()> changed);

  // Why a root is chosen: a card notice (a card out, in or another one in its place), or a look
  // again without one (the housekeeping timer, a test setting the card up).
  enum class Reason { CardNotice, LookAgain };
  // Takes the root chosen for the cards that are in now, and tells those listening when the card may
  // have changed: after every card notice, whatever the root (a card put in under the name of the
  // one taken out keeps its root), and otherwise when the root is another. Lists that hear it follow
  // the card that is in, so the root is chosen, and its folders made, before this is called.
  void Choose(std::u16string root, Reason reason = Reason::LookAgain);

 private:
  std::u16string root_;
  std::vector<std::weak_ptr<const std::function<void()>>> listeners_;
};

// What the device's flash-card enumeration reports of a card: its name and attributes.
struct FlashCardFind {
  std::u16string name;
  uint32_t attributes = 0;
};
// The mounted cards of the device root, in the device's order (directory and temporary attributes).
std::vector<FlashCardFind> EnumerateFlashCards(const std::filesystem::path& deviceRoot);
// "\<card>\" of the first card marked temporary that is not the built-in store; empty when none.
std::u16string ChooseStorageRoot(const std::vector<FlashCardFind>& cards);
