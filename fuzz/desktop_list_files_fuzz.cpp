// Feeds arbitrary bytes, behind each list file's own header, to the desktop's list-file readers.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "labview_templates.h"

namespace {
// The first input byte, modulo 4, picks a reader; the rest is written behind that reader's header
// into one scratch file per process, which the reader then opens by path. Each run truncates and
// rewrites the file, so nothing carries over from the input before. A reader parses its list only
// after Open and IsValidFile have both accepted the file, and what it parsed is dropped.
std::filesystem::path Scratch() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("orvalis-list-fuzz-" + std::to_string(getpid()));
  return p;
}

// The stream closes on return, so the bytes are in the file before a reader opens it.
void WriteWithHeader(labview::ListHeader which, const uint8_t* data, size_t size) {
  auto header = labview::HeaderTemplate(which);
  std::ofstream out(Scratch(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
}  // namespace

using namespace desktop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t which = data[0] % 4;
  ++data;
  --size;
  switch (which) {
    case 0: {
      WriteWithHeader(labview::ListHeader::SystemList, data, size);
      CTrackFile f;
      if (f.Open(Scratch(), false) && f.IsValidFile()) {
        std::vector<TrackEntry> list;
        f.ReadTrackList(list);
      }
      break;
    }
    case 1:
    case 2: {
      WriteWithHeader(which == 1 ? labview::ListHeader::TestSpecV1 : labview::ListHeader::TestSpecV2, data, size);
      CTestDefFile f;
      if (f.Open(Scratch(), false) && f.IsValidFile()) {
        CTestDefinition d;
        f.ReadTestDefinition(d);
      }
      break;
    }
    default: {
      WriteWithHeader(labview::ListHeader::UserList, data, size);
      CUserFile f;
      if (f.Open(Scratch(), false) && f.IsValidFile()) f.ReadUserList();
      break;
    }
  }
  return 0;
}
