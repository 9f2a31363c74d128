// The handheld program's string table: every user-visible text, keyed by its string id, so that
// texts are kept in one place and quoted by number where they are used.
#pragma once
#include <cstdint>

namespace engine {

// The text of a string id, or null when the table has no such id.
const char16_t* FindResString(uint32_t id);
// True when the table is sorted by id without duplicates (lookups rely on it).
bool StringTableIsSorted();

}  // namespace engine

// Copies the text of a string id into a shared buffer of 999 characters and returns it (valid
// until the next call on the same thread). An unknown id gives an empty text.
const char16_t* LoadResString(uint32_t id);
