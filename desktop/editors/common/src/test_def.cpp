/*
 * Compares test definitions and converts them to and from their file form. Validation picks the
 * version from the header bytes, and that version decides where reading starts and whether a scan
 * period follows the module rows. Reading fills a local definition and assigns it to the caller's
 * only after the last field, so a read fault leaves the caller's object as it was. Writing emits
 * the version 2 body in the same field order, so reader and writer must change together;
 * WriteHeader has to come before it.
 */
#include "editors/test_def.h"

#include "labview_templates.h"

namespace desktop {

namespace {
// Stands for "restricted, but no module chosen". A plain count of 0 cannot say this, since zero
// has no sign and reads back as "any module".
constexpr int32_t kNoRowsNotAllowed = int32_t(0x80000000u);
}

// Because doubles compare exactly, a definition holding a NaN is unequal even to itself.
bool CTestDefinition::operator==(const CTestDefinition& o) const {
  return name_ == o.name_ && startComment_ == o.startComment_ && okMeanComment_ == o.okMeanComment_ &&
         badMeanComment_ == o.badMeanComment_ && okRangeComment_ == o.okRangeComment_ &&
         badRangeComment_ == o.badRangeComment_ && useChuckSetpoint_ == o.useChuckSetpoint_ &&
         setpoint_ == o.setpoint_ && useChuckProcess_ == o.useChuckProcess_ && process_ == o.process_ &&
         settlingTime_ == o.settlingTime_ && averagingPeriod_ == o.averagingPeriod_ &&
         meanHighLimit_ == o.meanHighLimit_ && meanLowLimit_ == o.meanLowLimit_ && rangeLimit_ == o.rangeLimit_ &&
         allowAnyWafer_ == o.allowAnyWafer_ && scanPeriod_ == o.scanPeriod_ && partNums_ == o.partNums_ &&
         allowAnySerialNum_ == o.allowAnySerialNum_ && serialNums_ == o.serialNums_ &&
         allowAnyChuck_ == o.allowAnyChuck_ && rows_ == o.rows_ && tracks_ == o.tracks_;
}

int CTestDefFile::IsValidFile() {
  // Cleared first, so that after a failed check ReadTestDefinition refuses the file instead of
  // using an earlier version.
  version_ = 0;
  if (!CLabVIEWDatalogFile::IsValidFile()) return 0;
  auto v1 = labview::HeaderTemplate(labview::ListHeader::TestSpecV1);
  auto v2 = labview::HeaderTemplate(labview::ListHeader::TestSpecV2);
  if (HeaderMatches(v1.data(), v1.size(), v1.size())) {
    version_ = 1;
  } else if (HeaderMatches(v2.data(), v2.size(), labview::kTestSpecV1HeaderSize)) {
    // The scan rate that version 2 adds is the only difference; its last bytes are not compared.
    version_ = 2;
  }
  return version_ != 0 ? 1 : 0;
}

int CTestDefFile::WriteHeader() {
  auto v2 = labview::HeaderTemplate(labview::ListHeader::TestSpecV2);
  WriteBytes(v2.data(), v2.size());
  // The result does not reflect a failed write; the failure flag stays set and shows in
  // WriteTestDefinition's result.
  return 1;
}

int CTestDefFile::ReadTestDefinition(CTestDefinition& out) {
  if (version_ != 1 && version_ != 2) return kReadNotValid;
  try {
    // The seek is needed because validation stops after kTestSpecV1HeaderSize bytes even for
    // version 2, whose body starts at its own header size.
    if (!Seek(version_ == 1 ? labview::kTestSpecV1HeaderSize : labview::kTestSpecV2HeaderSize)) return kReadNotValid;
    CTestDefinition d;
    std::string name = ReadLVString();
    d.SetName(name.empty() ? "Not Named" : name);
    std::vector<std::string> list;
    int32_t n = ReadLVint32();
    // Every string takes at least its 4-byte length, which bounds a believable count before the
    // loop begins.
    CheckCount(n, 4);
    for (int32_t i = 0; i < n; ++i) list.push_back(ReadLVString());
    d.SetWaferPartNums(std::move(list));
    list.clear();
    n = ReadLVint32();
    CheckCount(n, 4);
    for (int32_t i = 0; i < n; ++i) list.push_back(ReadLVString());
    d.SetWaferSerialNums(std::move(list));
    d.SetUseChuckSetpoint(ReadLVBoolean());
    d.SetSetpoint(ReadLVdouble());
    d.SetUseChuckProcess(ReadLVBoolean());
    d.SetProcess(ReadLVString());
    // The cast restores values above the signed range: FF FF FF FF is read as -1 and becomes
    // 4294967295.
    d.SetSettlingTime(uint32_t(ReadLVint32()));
    d.SetAveragingPeriod(uint32_t(ReadLVint32()));
    d.SetMeanHighLimit(ReadLVdouble());
    d.SetMeanLowLimit(ReadLVdouble());
    d.SetRangeLimit(ReadLVdouble());
    d.SetStartComment(ReadLVString());
    d.SetOkMeanComment(ReadLVString());
    d.SetBadMeanComment(ReadLVString());
    d.SetOkRangeComment(ReadLVString());
    d.SetBadRangeComment(ReadLVString());
    d.SetAllowAnyWafer(ReadLVBoolean());
    d.SetAllowAnySerialNum(ReadLVBoolean());

    // The embedded system list is read with the system-list record's own reader.
    ReadLVString();  // "track"
    std::vector<TrackEntry> tracks;
    ReadTrackEntries(*this, tracks);
    d.SetTrackList(std::move(tracks));
    // Both labels are read only to move past them; their text is not checked.
    ReadLVString();  // "chuck"

    // The count word: above 0 or 0x80000000 means not every module is allowed; otherwise its
    // negation is the row count.
    int32_t word = ReadLVint32();
    int32_t rows;
    // Tested before the sign, because negating this value would overflow. As examples of the other
    // branches, 3 means only the three rows that follow are allowed, and -3 means any module is
    // allowed but three rows are still stored.
    if (word == kNoRowsNotAllowed) {
      d.SetAllowAnyChuck(0);
      rows = 0;
    } else if (word > 0) {
      d.SetAllowAnyChuck(0);
      rows = word;
    } else {
      d.SetAllowAnyChuck(1);
      rows = -word;
    }
    CheckCount(rows, 4);
    std::vector<int32_t> r(static_cast<size_t>(rows));
    for (auto& x : r) x = ReadLVint32();
    d.SetAllowableTracksChucks(std::move(r));
    // Version 1 files carry no scan period and get 2000 ms, not the 2500 of a newly constructed
    // definition.
    d.SetScanPeriod(version_ == 2 ? ReadLVint32() : 2000);
    out = std::move(d);
    return kReadOk;
  } catch (const LVReadFault&) {
    return kReadNotValid;
  }
}

int CTestDefFile::WriteTestDefinition(const CTestDefinition& d) {
  // A definition saved with an empty name reads back as "Not Named", so it no longer compares
  // equal to the one in memory.
  WriteLVString(d.GetName().empty() ? std::string("Not Named") : d.GetName());
  WriteLVint32(int32_t(d.GetWaferPartNums().size()));
  for (const auto& s : d.GetWaferPartNums()) WriteLVString(s);
  WriteLVint32(int32_t(d.GetWaferSerialNums().size()));
  for (const auto& s : d.GetWaferSerialNums()) WriteLVString(s);
  WriteLVBoolean(d.GetUseChuckSetpoint());
  WriteLVdouble(d.GetSetpoint());
  WriteLVBoolean(d.GetUseChuckProcess());
  WriteLVString(d.GetProcess());
  WriteLVint32(int32_t(d.GetSettlingTime()));
  WriteLVint32(int32_t(d.GetAveragingPeriod()));
  WriteLVdouble(d.GetMeanHighLimit());
  WriteLVdouble(d.GetMeanLowLimit());
  WriteLVdouble(d.GetRangeLimit());
  WriteLVString(d.GetStartComment());
  WriteLVString(d.GetOkMeanComment());
  WriteLVString(d.GetBadMeanComment());
  WriteLVString(d.GetOkRangeComment());
  WriteLVString(d.GetBadRangeComment());
  WriteLVBoolean(d.GetAllowAnyWafer());
  WriteLVBoolean(d.GetAllowAnySerialNum());
  WriteLVString("track");
  WriteTrackEntries(*this, d.GetTrackList());
  WriteLVString("chuck");
  const auto& rows = d.GetAllowableTracksChucks();
  int32_t count = int32_t(rows.size());
  // The negative count keeps the chosen rows in the file while any module is allowed, so the
  // selection survives a save. Three rows give -3 here and 3 when restricted.
  if (d.GetAllowAnyChuck())
    WriteLVint32(-count);
  else
    WriteLVint32(count == 0 ? kNoRowsNotAllowed : count);
  for (int32_t r : rows) WriteLVint32(r);
  WriteLVint32(d.GetScanPeriod());
  return WriteFailed() ? 0 : 1;
}

}  // namespace desktop
