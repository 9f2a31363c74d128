// The program's entry: the keywords of the desktop utility, the single running instance, the
// application object with its main window, and the message loop.
#pragma once
#include <string>

// Every argument after the program's name, joined by single blanks: the command line.
std::string CommandLineOf(int argc, char** argv);

// 0 after a keyword, a second start or the end of the message loop (its quit code); 1 when the
// program could not start (no display, no window).
int WinMain(int argc, char** argv);
