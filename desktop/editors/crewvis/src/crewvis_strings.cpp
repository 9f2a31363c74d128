/*
 * Holds the editor's English texts in a constant table and finds them by number, for the window's
 * captions, questions, error boxes and tool tips.
 */
#include "crewvis/crewvisor_dlg.h"

namespace crewvis {
namespace {

struct Entry {
  int id;
  const char* text;
};

constexpr Entry kStrings[] = {
    {1, "Add User Above %s"},
    {2, "Add User Below %s"},
    {3, "Delete %s"},
    {4, "New User"},
    {5, "There must be at least one user in the list."},
    {6, "Warning"},
    {7, "Unable to open file."},
    {8, "File is not a valid user file."},
    {9, "Unable to read users."},
    {10, "No users present in the file."},
    {11, "Error"},
    {12, "Save changes?"},
    {13, "Unsaved changes exist"},
    {14, "User List Editor"},
    {15, "Unable to write user file."},
    {16, "The list of user accounts to be stored on the Orvalis PDA."},
    {17, "This user's account name."},
    {18, "One of the four digits used in the account's PIN (Personal Identification Number). The PIN is used as "
         "the account's password on the Orvalis PDA."},
    {21, "Select a user file:"},
    {22, "Name the user file:"},
    {23, "%s\n\nThis file has been changed by another program since it was opened.\nDo you want to replace it?"},
    {185, "Save your changes?"},
    {186, "User Editor: Unsaved changes exist"},
};

}  // namespace

// The numbers have gaps, so the table is searched rather than indexed; 19, for example, gives "".
// The result points to a string literal: it stays valid for as long as the library is loaded and
// must not be freed.
const char* CrewvisString(int id) {
  for (const Entry& e : kStrings)
    if (e.id == id) return e.text;
  return "";
}

}  // namespace crewvis
