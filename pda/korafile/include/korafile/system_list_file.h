// CSystemListFile: the system list "systemlist.stm" (header template 101, then the track list:
// track label, track count, tracks with their chucks, chuck label). The handheld only reads it.
#pragma once
#include <cstdint>

#include "korafile/korafile_api.h"
#include "korafile/labview_file.h"
#include "korafile/track_list.h"

class KORAFILE_API CSystemListFile : public CLabVIEWFile {
 public:
  static constexpr uint32_t kHeaderSize = 760;

  CSystemListFile() = default;
  ~CSystemListFile() override;
  uint32_t OpenFile(const char16_t* path, int write) override;
  uint32_t CloseFile() override;

  // Reads a track list at the current position, or at offset 760 when skipHeader is set. Each
  // output may be null (what is not wanted is read and freed). The tracks are a new[] array
  // (null for none) and the labels new[] strings, all the caller's (DisposeSystemList frees
  // them). Returns 0, or the error (FILE_ERR_FORMAT for a short or malformed list,
  // FILE_ERR_NO_MEMORY); the outputs are written only on success.
  uint32_t GetTracks(CCeTrack** tracks, int32_t* count, char16_t** trackLabel, char16_t** chuckLabel, int skipHeader);
  // Reads a track list and discards it.
  uint32_t FlushTracks(int skipHeader);
  // The file begins with "DTLG" and its first 760 bytes equal the system list's header.
  int IsValidDatalog();
};
