// The test editor's string table: each text by its number (UTF-8). The summaries' texts live with
// the summaries (editors/test_def.h). Empty for a number the table lacks.
#pragma once
#include <QString>

namespace specvis {

const char* SpecvisString(int id);
inline QString Text(int id) { return QString::fromUtf8(SpecvisString(id)); }
// The first text for the RTD edition, the second for the thermocouple edition.
inline QString Text(int tcMode, int rtdId, int tcId) { return Text(tcMode ? tcId : rtdId); }

}  // namespace specvis
