/*
 * Turns a message id into its fixed English text by scanning a small constant table from the top;
 * an id without a row, such as 244, gives an empty string and not null, so the result can be read
 * as it is.
 */
#include "interfac/strings.h"

namespace {
struct Row {
  int id;
  const char* text;
};
constexpr Row kStrings[] = {
    {230, "Problem connecting to Orvalis device."},
    {231, "Orvalis"},
    {232, "Select your wafer configuration(s):"},
    {233, "Invalid wafer configuration file."},
    {234, "Select your test definitions(s):"},
    {235, "Invalid test definition file."},
    {236, "Select your ohm file(s):"},
    {237, "Invalid resistance calibration standard file."},
    {238, "Select your calibration file(s):"},
    {239, "Invalid calibration file."},
    {240, "Select your user list:"},
    {241, "Invalid user list file."},
    {242, "Select your system list:"},
    {243, "Invalid system list file."},
    {268, "Windows CE services are not installed."},
};
}  // namespace

const char* InterfacString(int id) {
  for (const auto& r : kStrings)
    if (r.id == id) return r.text;
  return "";
}
