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

// What happens to an unknown id: by default a line on standard error. Returns the handler it
// replaces.
using UnknownStringHandler = std::function<void(uint32_t id)>;
UnknownStringHandler SetUnknownStringHandler(UnknownStringHandler handler);
