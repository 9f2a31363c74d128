#include "orvalis_util/launcher.h"

namespace {
struct Row {
  int id;
  const char* text;
};
// The maker's contact lines and its ownership notice; the splash shows 140 and 151, the utility's
// About box all five.
constexpr Row kStrings[] = {
    {137, "Telephone +1 555 0142, fax +1 555 0143"},
    {138, "Veltrane Wafer Instruments"},
    {139, "support@veltrane.example"},
    {140, "www.veltrane.example"},
    {151, "Copyright (c) Veltrane. All rights reserved."},
};
}  // namespace

const char* LauncherString(int id) {
  for (const Row& r : kStrings)
    if (r.id == id) return r.text;
  return "";
}

const char* LauncherFileVersion() { return ORVALIS_UTIL_FILE_VERSION; }
