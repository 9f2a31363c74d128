#include "app/strings.h"

#include <cstdio>

#include "engine/strings.h"

namespace {

// Sorted by id (checked by a test). Add rows in order.
const engine::StringEntry kWindowStrings[] = {
    {13, u"125 msec"},
    {14, u"250 msec"},
    {15, u"500 msec"},
    {16, u"1 sec"},
    {17, u"2.5 sec"},
    {18, u"5 sec"},
    {26, u"Ready"},
    {30, u"Stats"},
    {31, u"Map"},
    {32, u"List"},
    {33, u"Chart"},
    {49, u"Orvalis"},
    {50, u"Menu"},
    {51, u"Log On"},
    {62, u"Orvalis CE Version 5"},
    {110, u"Start Test"},
    {111, u"Cancel Test"},
    {118, u"Value out of range"},
    {141, u"Clear"},
    {142, u"Test:"},
    {143, u"Mfg:"},
    {208, u"10 sec"},
    {209, u"30 sec"},
    {210, u"1 min"},
    {211, u"2 min"},
    {212, u"5 min"},
    {254, u"WARNING: Your Orvalis device has very little storage space left!\r\n\r\nYou MUST transfer or delete "
          u"some files from it.\r\n\r\nThis condition is severe and you may not be able to connect to your PC. If "
          u"so, you will have to delete some files manually.\r\n\r\nUntil this condition is relieved, your device "
          u"may run slowly."},
    {261, u"Available storage:\r\n        %.2f megabytes"},
    {263, u"The lithium backup battery within the PDA is low in charge.\r\n\r\nIt requires replacement."},
    {265, u"Cancel Rotation"},
    {266, u"Accept Rotation"},
    {279, u"Log test data"},
    {289, u"Log settling data"},
    {313, u"You must install a properly formatted flash card before using Orvalis."},
};

UnknownStringHandler& Handler() {
  static UnknownStringHandler handler = [](uint32_t id) {
    std::fprintf(stderr, "orvalisce: no text for string id %u\n", unsigned(id));
  };
  return handler;
}

}  // namespace

const char16_t* FindWindowString(uint32_t id) { return engine::FindInStringTable(kWindowStrings, id); }

std::vector<uint32_t> WindowStringIds() {
  std::vector<uint32_t> ids;
  for (const engine::StringEntry& e : kWindowStrings) ids.push_back(e.id);
  return ids;
}

bool WindowStringTableIsSorted() { return engine::StringTableIsSorted(kWindowStrings); }

const char16_t* FindAppString(uint32_t id) {
  if (const char16_t* text = FindWindowString(id)) return text;
  return engine::FindResString(id);
}

std::u16string AppString(uint32_t id) {
  if (const char16_t* text = FindAppString(id)) return text;
  if (Handler()) Handler()(id);
  return {};
}

QString AppText(uint32_t id) {
  if (const char16_t* text = FindAppString(id)) return QString::fromUtf16(text);
  if (Handler()) Handler()(id);
  return {};
}

UnknownStringHandler SetUnknownStringHandler(UnknownStringHandler handler) {
  UnknownStringHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}
