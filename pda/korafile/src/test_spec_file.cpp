/*
 * Reads a test definition from a LabVIEW binary file into a new CCeTestSpec. Opening compares the
 * header with two templates and remembers which one matched; reading uses that to find the start
 * of the data and to tell whether a scan period is stored. The fields are read purely by position,
 * so the order of the read calls is the file layout and must not change. Faults raised by the
 * low-level reads become error codes here, and the caller owns the spec on success.
 */
#include "korafile/test_spec_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "korafile/korafile.h"
#include "labview_templates.h"
#include "track_list_reader.h"

CTestSpecFile::~CTestSpecFile() { CTestSpecFile::CloseFile(); }

uint32_t CTestSpecFile::CloseFile() {
  m_version = 0;
  return CLabVIEWFile::CloseFile();
}

uint32_t CTestSpecFile::OpenFile(const char16_t* path, int write) {
  m_version = 0;
  if (uint32_t e = CLabVIEWFile::OpenFile(path, write)) return e;
  // No header is checked for writing; m_version stays 0, so ReadTestSpec refuses such a file.
  if (write) return 0;
  const auto v1 = labview::HeaderTemplate(labview::ListHeader::TestSpecV1);
  const auto v2 = labview::HeaderTemplate(labview::ListHeader::TestSpecV2);
  int version = 0;
  // The sizes are checked first because the comparisons below read kHeaderSizeV1 bytes from either
  // template.
  if (v1.size() == kHeaderSizeV1 && v2.size() == kHeaderSizeV2 && IsValidDatalog()) {
    uint8_t head[kHeaderSizeV1];
    try {
      if (RewindFile() != 0) Fault(FILE_ERR_SEEK);
      ReadLVFile(head, kHeaderSizeV1);
      if (std::memcmp(head, v1.data(), kHeaderSizeV1) == 0)
        version = 1;
      else if (std::memcmp(head, v2.data(), kHeaderSizeV1) == 0)  // its last 14 bytes are not compared
        version = 2;
    } catch (const CLVReadFault&) {
      version = 0;
    }
  }
  if (version == 0) {
    // The error is recorded after the close, so FILE_ERR_FORMAT is what remains as the last error.
    CloseFile();
    SetLastLVFileError(FILE_ERR_FORMAT);
    return FILE_ERR_FORMAT;
  }
  m_version = version;
  return 0;
}

namespace {

std::vector<const char16_t*> Views(const std::vector<std::unique_ptr<char16_t[]>>& texts) {
  std::vector<const char16_t*> v;
  v.reserve(texts.size());
  for (const auto& t : texts) v.push_back(t.get());
  return v;
}

}  // namespace

// *out is null from the start and set only after the last field is read; until then the unique_ptr
// frees a half-filled spec on any fault.
uint32_t CTestSpecFile::ReadTestSpec(CCeTestSpec** out) {
  if (out == nullptr) return FILE_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (m_version == 0) return IsFileOpen() ? FILE_ERR_FORMAT : FILE_ERR_NOT_OPEN;
  try {
    if (SeekFile(m_version == 1 ? kHeaderSizeV1 : kHeaderSizeV2) != 0) Fault(FILE_ERR_SEEK);
    auto spec = std::make_unique<CCeTestSpec>();

    auto name = ReadLVString();
    if (name[0] == 0)
      spec->SetName(u"Not Named");
    else
      spec->SetName(name.get());

    auto readTexts = [this](std::vector<std::unique_ptr<char16_t[]>>& texts) {
      // A string takes at least its 4-byte length, which bounds the count before memory is
      // reserved for it.
      const int32_t n = ReadLVCount(4);
      texts.reserve(size_t(n));
      for (int32_t i = 0; i < n; ++i) texts.push_back(ReadLVString());
    };
    std::vector<std::unique_ptr<char16_t[]>> parts;
    readTexts(parts);
    // The temporary pointer array lives until the end of this statement, long enough for the
    // setter to copy the texts.
    spec->SetWaferPartNums(int32_t(parts.size()), Views(parts).data());
    std::vector<std::unique_ptr<char16_t[]>> serials;
    readTexts(serials);
    spec->SetWaferSerialNums(int32_t(serials.size()), Views(serials).data());

    spec->SetUseChuckSetpoint(ReadLVBoolean());
    spec->SetSetpoint(ReadLVdouble());
    spec->SetUseChuckProcess(ReadLVBoolean());
    spec->SetProcess(ReadLVString().get());
    spec->SetSettleTime(uint32_t(ReadLVint32()));
    spec->SetAverageTime(uint32_t(ReadLVint32()));
    spec->SetMeanHighLimit(ReadLVdouble());
    spec->SetMeanLowLimit(ReadLVdouble());
    spec->SetRangeLimit(ReadLVdouble());
    spec->SetStartComment(ReadLVString().get());
    spec->SetOkMeanComment(ReadLVString().get());
    spec->SetBadMeanComment(ReadLVString().get());
    spec->SetOkRangeComment(ReadLVString().get());
    spec->SetBadRangeComment(ReadLVString().get());
    spec->SetAllowAnyWafer(ReadLVBoolean());
    spec->SetAllowAnySerialNum(ReadLVBoolean());

    // The test's own copy of the system list; its labels are not kept.
    KoraTrackListReader::TrackList tracks = KoraTrackListReader(*this).ReadTracks();
    // The spec takes its own deep copy, so the reader's tracks are released right after instead of
    // staying in memory for the rest of the read.
    spec->SetTrackList(tracks.tracks.get(), tracks.count);
    tracks = {};

    // The allowed-chuck count carries the allow-any-chuck flag in its sign; the smallest int32
    // is a fixed list that is empty.
    const int32_t c = ReadLVint32();
    // For example, 3 means a fixed list of three indices, -3 means any chuck is allowed but three
    // indices still follow, and 0 means any chuck with none following. The smallest int32 is
    // handled first because it cannot be negated in 32 bits.
    int32_t nChucks = 0;
    if (c == std::numeric_limits<int32_t>::min()) {
      spec->SetAllowAnyChuck(0);
    } else if (c <= 0) {
      spec->SetAllowAnyChuck(1);
      nChucks = -c;
    } else {
      spec->SetAllowAnyChuck(0);
      nChucks = c;
    }
    // Checked before the vector is sized, so a damaged count cannot ask for a huge allocation.
    RequireBytes(uint64_t(nChucks), 4);
    std::vector<int32_t> chucks(static_cast<size_t>(nChucks));
    for (auto& index : chucks) index = ReadLVint32();
    spec->SetAllowableTracksChucks(nChucks, chucks.data());

    // Only version 2 stores the period; for version 1 nothing more is read and 2000 is used.
    spec->SetScanPeriod(m_version == 2 ? ReadLVint32() : 2000);
    *out = spec.release();
    return 0;
  } catch (const CLVReadFault& fault) {
    return fault.error();
  } catch (const std::bad_alloc&) {
    SetLastLVFileError(FILE_ERR_NO_MEMORY);
    return FILE_ERR_NO_MEMORY;
  }
}

// Catches every exception, so none crosses the C interface. The local file object closes the file
// on the early returns too.
extern "C" uint32_t ReadTestSpecFile(const char16_t* path, CCeTestSpec** out) {
  if (out == nullptr) return FILE_ERR_BAD_ARGUMENT;
  *out = nullptr;
  try {
    CTestSpecFile file;
    if (uint32_t e = file.OpenFile(path, 0)) return e;
    const uint32_t e = file.ReadTestSpec(out);
    file.CloseFile();
    return e;
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  } catch (...) {
    return FILE_ERR_FORMAT;
  }
}
