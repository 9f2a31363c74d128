// What the utility reads of the program that loaded it: lines of the host's string table and the
// host's file version, for the About box. The host program exports these two C functions (and only
// these); a host without them has no such lines and no version.
#pragma once

extern "C" {
using OrvalisHostStringFn = const char* (*)(int id);
using OrvalisHostFileVersionFn = const char* (*)();
}

inline constexpr const char* kHostStringSymbol = "OrvalisHostString";
inline constexpr const char* kHostFileVersionSymbol = "OrvalisHostFileVersion";
