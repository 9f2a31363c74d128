// The utility's string table as the windows show it.
#pragma once

#include <QString>
#include <string>

#include "interfac/strings.h"

inline QString Text(int id) { return QString::fromUtf8(InterfacString(id)); }

// A UTF-8 text of the utility's libraries as the windows show it.
inline QString Qt8(const std::string& s) { return QString::fromUtf8(s.c_str(), qsizetype(s.size())); }
