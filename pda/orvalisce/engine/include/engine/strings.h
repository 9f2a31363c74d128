// The engine's string table: the texts the engine shows itself (error texts, its boxes and the file
// chooser's title), keyed by string id and quoted by number where they are used. The window's texts
// are the program's own table (pda/orvalisce/app, app/strings.h), which falls back on this one.
#pragma once
#include <cstdint>
#include <span>

namespace engine {

// A string table: rows sorted by id without duplicates (lookups rely on it).
struct StringEntry {
  uint32_t id;
  const char16_t* text;
};
const char16_t* FindInStringTable(std::span<const StringEntry> table, uint32_t id);
bool StringTableIsSorted(std::span<const StringEntry> table);

// The text of a string id, or null when the table has no such id.
const char16_t* FindResString(uint32_t id);
// True when the table is sorted by id without duplicates (lookups rely on it).
bool StringTableIsSorted();

}  // namespace engine

// Copies the text of a string id into a shared buffer of 999 characters and returns it (valid
// until the next call on the same thread). An unknown id gives an empty text.
const char16_t* LoadResString(uint32_t id);
