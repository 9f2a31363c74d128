// The connection utility's only way in, for the program that loads the library by name. Each
// returns 1. They are called on the host's GUI thread, with its Qt application made.
#pragma once

extern "C" {
// Selects the RTD edition for the windows opened after it (the library starts in the thermocouple
// edition).
int SetRTDMode();
// Runs the utility's main window until the user leaves the utility.
int OpenInterface();
// Restores the running main window and brings it, or the box it shows, to the front; does nothing
// when no window runs.
int BringInterfaceToFront();
}
