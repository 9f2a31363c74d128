/*
 * Reads the track list of a system list file, with its two labels, through a file class and a pair
 * of C functions. ReadSystemList opens the file, has GetTracks skip the fixed-size header and
 * parse the list, then closes it. The arrays it hands out belong to the caller, who returns them
 * to DisposeSystemList.
 */
#include "korafile/system_list_file.h"

#include <new>

#include "korafile/korafile.h"
#include "labview_templates.h"
#include "track_list_reader.h"

CSystemListFile::~CSystemListFile() { CSystemListFile::CloseFile(); }

uint32_t CSystemListFile::OpenFile(const char16_t* path, int write) { return CLabVIEWFile::OpenFile(path, write); }

uint32_t CSystemListFile::CloseFile() { return CLabVIEWFile::CloseFile(); }

// The template must have exactly kHeaderSize bytes and the base class must accept the file before
// the header is compared with it.
int CSystemListFile::IsValidDatalog() {
  const auto header = labview::HeaderTemplate(labview::ListHeader::SystemList);
  if (header.size() != kHeaderSize || !CLabVIEWFile::IsValidDatalog()) return 0;
  return MatchesHeader(header.data(), header.size());
}

// Outputs are assigned after the whole list has been read, so a failure leaves them untouched.
// With skipHeader zero, reading starts at the current position.
uint32_t CSystemListFile::GetTracks(CCeTrack** tracks, int32_t* count, char16_t** trackLabel, char16_t** chuckLabel,
                                    int skipHeader) {
  try {
    if (skipHeader && SeekFile(kHeaderSize) != 0) Fault(FILE_ERR_SEEK);
    KoraTrackListReader::TrackList list = KoraTrackListReader(*this).ReadTracks();
    // Ownership passes to the caller through release; a part whose pointer is null stays in the
    // list and is freed on return.
    if (tracks != nullptr) *tracks = list.tracks.release();
    if (count != nullptr) *count = list.count;
    if (trackLabel != nullptr) *trackLabel = list.trackLabel.release();
    if (chuckLabel != nullptr) *chuckLabel = list.chuckLabel.release();
    return 0;
  } catch (const CLVReadFault& fault) {
    return fault.error();
  } catch (const std::bad_alloc&) {
    SetLastLVFileError(FILE_ERR_NO_MEMORY);
    return FILE_ERR_NO_MEMORY;
  }
}

// Reads the list to move past it and discards the result.
uint32_t CSystemListFile::FlushTracks(int skipHeader) { return GetTracks(nullptr, nullptr, nullptr, nullptr, skipHeader); }

extern "C" uint32_t ReadSystemList(const char16_t* path, CCeTrack** tracks, int32_t* count, char16_t** trackLabel,
                                   char16_t** chuckLabel) {
  try {
    CSystemListFile file;
    if (uint32_t e = file.OpenFile(path, 0)) return e;
    // The header is not compared: the list is read from its fixed offset whatever precedes it.
    const uint32_t e = file.GetTracks(tracks, count, trackLabel, chuckLabel, 1);
    file.CloseFile();
    return e;
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  } catch (...) {
    // Stops any other exception from crossing the C interface.
    return FILE_ERR_FORMAT;
  }
}

extern "C" uint32_t DisposeSystemList(CCeTrack* tracks, char16_t* trackLabel, char16_t* chuckLabel) {
  delete[] trackLabel;
  delete[] chuckLabel;
  delete[] tracks;
  return 0;
}
