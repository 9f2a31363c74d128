// Reads the track list of the system list, also embedded in every test definition: track label,
// track count, the tracks with their chucks, chuck label.
#pragma once
#include <cstdint>
#include <memory>

#include "korafile/labview_file.h"
#include "korafile/track_list.h"

class KoraTrackListReader {
 public:
  explicit KoraTrackListReader(CLabVIEWFile& file) : f_(file) {}

  struct TrackList {
    std::unique_ptr<char16_t[]> trackLabel;
    std::unique_ptr<CCeTrack[]> tracks;  // null for no tracks
    int32_t count = 0;
    std::unique_ptr<char16_t[]> chuckLabel;
  };

  // Reads at the current position. Raises the read fault (FILE_ERR_FORMAT for a short list or a
  // count the rest of the file cannot hold); nothing is handed out then.
  TrackList ReadTracks();

 private:
  void GetATrack(CCeTrack& track);
  void GetAChuck(CCeChuck& chuck);

  CLabVIEWFile& f_;
};
