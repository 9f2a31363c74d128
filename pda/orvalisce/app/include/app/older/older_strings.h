// The texts that only the older build shows (its battery warnings, its applet commands and their
// failures). The window's string table looks here after its own rows.
#pragma once
#include <cstdint>
#include <vector>

// The text of an id of this table, or null.
const char16_t* FindOlderWindowString(uint32_t id);
// The ids of this table, in order.
std::vector<uint32_t> OlderWindowStringIds();
