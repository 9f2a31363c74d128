// The handheld window's texts, keyed by string id and quoted by number where they are used. The
// window's own table comes first, then the engine's (its error texts and boxes, which the window
// shows as well). An id in neither table is a mistake in the code: the lookup reports it (tests
// install a handler that fails them) and gives an empty text.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The window's own table: the text of an id, or null.
const char16_t* FindWindowString(uint32_t id);
// The ids of the window's own table, in order (lookups rely on it being sorted without duplicates).
std::vector<uint32_t> WindowStringIds();
bool WindowStringTableIsSorted();

// Either table: the text of an id, or null.
const char16_t* FindAppString(uint32_t id);

// The text of an id; an unknown one is reported and gives an empty text.
std::u16string AppString(uint32_t id);
QString AppText(uint32_t id);
// The text of an id with each "%s" in it replaced by the next of `values` (names a user typed, so
// taken as they are: a '%' in them is no format); a "%s" without a value is left out.
std::u16string AppStringWith(uint32_t id, const std::vector<std::u16string>& values);

// The ids of our own texts, beside the original table's.
inline constexpr uint32_t kStrUserNoLongerListed = 900;   // "%s" is no longer in the user list.
inline constexpr uint32_t kStrUserListLoadedAgain = 901;  // ... Please log on again to change the PIN.
inline constexpr uint32_t kStrUserHasAnotherPin = 902;    // The user list holds another PIN for "%s" now.
inline constexpr uint32_t kStrChangeNotPerformed = 903;   // %s, then: Change not performed.
inline constexpr uint32_t kStrNoLongerInSystems = 904;    // %s "%s" is no longer in the system list.
inline constexpr uint32_t kStrTestNoLongerListed = 905;   // Test "%s" is no longer listed for %s "%s".

// What happens to an unknown id: by default a line on standard error. Returns the handler it
// replaces.
using UnknownStringHandler = std::function<void(uint32_t id)>;
UnknownStringHandler SetUnknownStringHandler(UnknownStringHandler handler);
