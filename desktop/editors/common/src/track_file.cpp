/*
 * Reads and writes the system list: a fixed header, a label, the counted track records with their
 * nested modules, then a second label. The record code sits in free functions that work on a
 * CLabVIEWDatalogFile, and the CTrackFile methods pass themselves to it. Read faults travel as
 * LVReadFault up to ReadTrackList, which turns them into kReadNotValid. A writer has to call
 * WriteHeader before WriteTrackList, since nothing here seeks on the write side.
 */
#include "editors/track_file.h"

#include "labview_templates.h"

namespace desktop {

void FreeTrackEntries(std::vector<TrackEntry>& list) { list.clear(); }

int CTrackFile::IsValidFile() {
  if (!CLabVIEWDatalogFile::IsValidFile()) return 0;
  auto header = labview::HeaderTemplate(labview::ListHeader::SystemList);
  return HeaderMatches(header.data(), header.size(), header.size()) ? 1 : 0;
}

int CTrackFile::WriteHeader() {
  auto header = labview::HeaderTemplate(labview::ListHeader::SystemList);
  WriteBytes(header.data(), header.size());
  return 1;
}

int CTrackFile::ReadTrackList(std::vector<TrackEntry>& out) {
  out.clear();
  try {
    // Seeking to the fixed header size makes the read independent of where IsValidFile or an
    // earlier read left the file position.
    if (!Seek(labview::kSystemListHeaderSize)) return kReadNotValid;
    std::string label = ReadLVString();
    std::vector<TrackEntry> list;
    ReadTracks(list);
    std::string chuckLabel = ReadLVString();
    // The labels and out are filled only after the last field has been read, so a fault in the
    // second label keeps the old labels and leaves out empty.
    trackLabel_ = std::move(label);
    chuckLabel_ = std::move(chuckLabel);
    out = std::move(list);
    return kReadOk;
  } catch (const LVReadFault&) {
    return kReadNotValid;
  }
}

namespace {
void ReadChuckRecord(CLabVIEWDatalogFile& f, CChuckItem& module) {
  module.SetName(f.ReadLVString());
  module.SetProcess(f.ReadLVString());
  module.SetSetpoint(f.ReadLVdouble());
  module.SetOffset(f.ReadLVdouble());
  module.SetOtherData(f.ReadLVString());
}

void ReadTrackRecord(CLabVIEWDatalogFile& f, TrackEntry& entry) {
  entry = TrackEntry{};
  entry.system.SetName(f.ReadLVString());
  int32_t modules = f.ReadLVint32();
  // A module takes at least three string counts and two doubles.
  f.CheckCount(modules, 28);
  // The minimum of 28 is 3 * 4 + 2 * 8 bytes. The count has to pass before this resize, or a
  // corrupt one could ask for a huge allocation.
  entry.modules.resize(size_t(modules));
  for (auto& m : entry.modules) ReadChuckRecord(f, m);
  entry.system.SetManufacturer(f.ReadLVString());
  entry.system.SetOtherData(f.ReadLVString());
  entry.system.SetModel(f.ReadLVString());
}
}  // namespace

void ReadTrackEntries(CLabVIEWDatalogFile& f, std::vector<TrackEntry>& out) {
  out.clear();
  int32_t count = f.ReadLVint32();
  // A system takes at least its name count, module count and three string counts.
  f.CheckCount(count, 20);
  out.resize(size_t(count));
  for (auto& entry : out) ReadTrackRecord(f, entry);
}

// Field order must stay in step with ReadTrackRecord: name and modules first, then manufacturer,
// other data and model.
void WriteTrackEntries(CLabVIEWDatalogFile& f, const std::vector<TrackEntry>& list) {
  f.WriteLVint32(int32_t(list.size()));
  for (const auto& entry : list) {
    f.WriteLVString(entry.system.GetName());
    f.WriteLVint32(int32_t(entry.modules.size()));
    for (const auto& m : entry.modules) {
      f.WriteLVString(m.GetName());
      f.WriteLVString(m.GetProcess());
      f.WriteLVdouble(m.GetSetpoint());
      f.WriteLVdouble(m.GetOffset());
      f.WriteLVString(m.GetOtherData());
    }
    f.WriteLVString(entry.system.GetManufacturer());
    f.WriteLVString(entry.system.GetOtherData());
    f.WriteLVString(entry.system.GetModel());
  }
}

// Returns only kReadOk; a bad record leaves as an LVReadFault for the caller to catch.
int CTrackFile::ReadTracks(std::vector<TrackEntry>& out) {
  ReadTrackEntries(*this, out);
  return kReadOk;
}

void CTrackFile::ReadTrack(TrackEntry& entry) { ReadTrackRecord(*this, entry); }

void CTrackFile::ReadChuck(CChuckItem& module) { ReadChuckRecord(*this, module); }

int CTrackFile::WriteTrackList(const std::vector<TrackEntry>& list) {
  WriteLVString(trackLabel_);
  WriteTracks(list);
  WriteLVString(chuckLabel_);
  return WriteFailed() ? 0 : 1;
}

int CTrackFile::WriteTracks(const std::vector<TrackEntry>& list) {
  WriteTrackEntries(*this, list);
  return WriteFailed() ? 0 : 1;
}

}  // namespace desktop
