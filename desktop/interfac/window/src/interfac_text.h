// The utility's string table as the windows show it.
#pragma once

#include <QString>

#include "interfac/strings.h"

inline QString Text(int id) { return QString::fromUtf8(InterfacString(id)); }
