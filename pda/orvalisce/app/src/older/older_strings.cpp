/*
 * Keeps the window texts particular to the older build in one constant table and gives two ways
 * into it: a lookup by id and a list of the ids present. Both read the same array, so a new row is
 * found by both.
 */
#include "app/older/older_strings.h"

#include "engine/strings.h"

namespace {

// Sorted by id. The failure texts (226, 227, 252) are ours: each names what could not be started.
const engine::StringEntry kOlderStrings[] = {
    {37, u"Set Contrast ..."},
    {39, u"Link to PC"},
    {112, u"Orvalis powered itself off because the main batteries were exhausted.\r\n\r\nPlease connect to wall power "
          u"before using any further."},
    {225, u"Backlight ..."},
    {226, u"Unable to start the backlight settings."},
    {227, u"Unable to start the contrast settings."},
    {251, u"Link Options ..."},
    {252, u"Unable to start the link options."},
    {262, u"The internal AAA batteries within the PDA are low in charge.\r\n\r\nThese are NOT the rechargeable main "
          u"batteries.\r\n\r\nThe internal AAA batteries require replacement."},
    {278, u"The rechargeable Lithium Ion batteries within the Orvalis device are low in charge. You have less than one "
          u"hour measurement time remaining."},
};

}  // namespace

const char16_t* FindOlderWindowString(uint32_t id) { return engine::FindInStringTable(kOlderStrings, id); }

// Copies the ids into a new vector in table order, so they come out ascending only while the rows
// above stay sorted.
std::vector<uint32_t> OlderWindowStringIds() {
  std::vector<uint32_t> ids;
  for (const engine::StringEntry& e : kOlderStrings) ids.push_back(e.id);
  return ids;
}
