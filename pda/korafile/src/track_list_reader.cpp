/*
 * Reads the track list strictly in file order, since each read moves the position of the shared
 * file on. Counts are checked against the smallest possible entry before arrays are allocated. A
 * read fault passes through as an exception, and the partly filled arrays are freed by their
 * owners on the way.
 */
#include "track_list_reader.h"

namespace {
// The least a track and a chuck take in the file: every string at least its count, a track's
// chuck count, a chuck's two doubles.
constexpr uint32_t kMinTrackBytes = 4 + 4 + 4 + 4 + 4;
// That is 28 bytes, so a count of 10 chucks needs at least 280 more bytes in the file.
constexpr uint32_t kMinChuckBytes = 4 + 4 + 8 + 8 + 4;
}  // namespace

KoraTrackListReader::TrackList KoraTrackListReader::ReadTracks() {
  TrackList list;
  list.trackLabel = f_.ReadLVString();
  const int32_t count = f_.ReadLVCount(kMinTrackBytes);
  if (count > 0) {
    list.tracks.reset(new CCeTrack[size_t(count)]);
    for (int32_t i = 0; i < count; ++i) GetATrack(list.tracks[size_t(i)]);
  }
  list.count = count;
  list.chuckLabel = f_.ReadLVString();
  return list;
}

void KoraTrackListReader::GetATrack(CCeTrack& track) {
  track.SetName(f_.ReadLVString().get());
  const int32_t nChucks = f_.ReadLVCount(kMinChuckBytes);
  std::unique_ptr<CCeChuck[]> chucks;
  if (nChucks > 0) {
    chucks.reset(new CCeChuck[size_t(nChucks)]);
    for (int32_t i = 0; i < nChucks; ++i) GetAChuck(chucks[size_t(i)]);
  }
  // The track copies the chucks; the local array is freed on return.
  track.SetChuckList(chucks.get(), nChucks);
  track.SetMfg(f_.ReadLVString().get());
  track.SetOtherData(f_.ReadLVString().get());
  track.SetModel(f_.ReadLVString().get());
}

void KoraTrackListReader::GetAChuck(CCeChuck& chuck) {
  chuck.SetName(f_.ReadLVString().get());
  chuck.SetProcess(f_.ReadLVString().get());
  chuck.SetSetpoint(f_.ReadLVdouble());
  chuck.SetOffset(f_.ReadLVdouble());
  chuck.SetOtherData(f_.ReadLVString().get());
}
