// The handheld datalog reader on arbitrary files: every call the viewer, the file lists and the
// rename and comment dialogs make, in their order. Besides the sanitizers' findings, a rewrite
// that reports success must leave exactly the texts it was asked for.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/datalog_reader.h"

namespace {

namespace fs = std::filesystem;

// The log lives in a device root of its own, so the path-based rewrite can reach it as "\fuzz.log".
const fs::path& LogPath() {
  static const fs::path path = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path root = base / ("orvalis-datalog-fuzz-" + std::to_string(getpid()));
    fs::create_directories(root);
    setenv("ORVALIS_DEVICE_ROOT", root.c_str(), 1);
    return root / "fuzz.log";
  }();
  return path;
}

void Store(const uint8_t* data, size_t size) {
  std::ofstream out(LogPath(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void ReadRows(CWceDatalogFile& f, const COV3DataLogHeader& h) {
  if (h.rowCount == 0) return;
  // A row count above 0 means a whole row fits in the file, so this buffer is bounded by the input.
  std::vector<float> values(size_t(h.columnCount) * 4);
  uint32_t times[4];
  f.ReadIndexedDataRows(0, values.data(), times, 1);
  f.ReadIndexedDataRows(h.rowCount - 1, values.data(), times, 1);
  f.ReadIndexedDataRows(h.rowCount - 1, values.data(), times, 2);
  const uint32_t half = h.rowCount / 2;
  f.ReadIndexedDataRows(half, values.data(), times, h.rowCount - half < 4 ? h.rowCount - half : 4);
  // Walk the rows as the retrieval does, one at a time until the data is exhausted.
  if (f.SeekToDataRow(0) == 0)
    for (int i = 0; i < 64 && f.ReadDataRows(values.data(), times, 1) == 0; ++i) {
    }
  f.GetFilePointer();
}

std::u16string StoredName(CWceDatalogFile& f, bool* ok) {
  uint32_t nameLength = 0;
  *ok = false;
  if (f.GetFilenameAndCommentLengths(&nameLength, nullptr) != 0) return {};
  // The length was checked against the file, so the buffer is bounded by the input.
  std::u16string name(size_t(nameLength) + 1, u'\0');
  if (f.GetFilenameAndComment(name.data(), name.size(), nullptr, 0) != 0) return {};
  *ok = true;
  return std::u16string(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pass 1: read everything through one object, then rewrite both texts through it.
  Store(data, size);
  bool rewritten = false;
  bool nameKnown = false;
  std::u16string storedName;
  {
    CWceDatalogFile f;
    if (f.OpenHostFile(LogPath(), 1) != 0) return 0;
    uint32_t nameLength = 0, commentLength = 0;
    if (f.GetFilenameAndCommentLengths(&nameLength, &commentLength) == 0) {
      std::u16string name(size_t(nameLength) + 1, u'\0'), comment(size_t(commentLength) + 1, u'\0');
      f.GetFilenameAndComment(name.data(), name.size(), comment.data(), comment.size());
      f.GetFilenameAndComment(name.data(), nameLength, nullptr, 0);  // one character short
    }
    storedName = StoredName(f, &nameKnown);
    COV3DataLogHeader h;
    const bool headerRead = f.ReadHeader(&h) == 0;
    ReadRows(f, h);
    rewritten = headerRead && f.RewriteFilenameAndComment(u"fuzz.log", u"a comment") == 0;
  }
  if (rewritten) {
    CWceDatalogFile f;
    if (f.OpenHostFile(LogPath(), 0) != 0) __builtin_trap();
    char16_t name[16], comment[16];
    if (f.GetFilenameAndComment(name, 16, comment, 16) != 0) __builtin_trap();
    if (std::u16string(name) != u"fuzz.log" || std::u16string(comment) != u"a comment") __builtin_trap();
    COV3DataLogHeader h;
    f.ReadHeader(&h);
    ReadRows(f, h);
  }

  // Pass 2: the comment dialog's rewrite by path, which keeps the stored name.
  Store(data, size);
  if (RewriteDatalogNameAndComment(u"\\fuzz.log", nullptr, u"kept name", nullptr) == 0) {
    CWceDatalogFile f;
    if (f.OpenHostFile(LogPath(), 0) != 0) __builtin_trap();
    bool ok = false;
    std::u16string name = StoredName(f, &ok);
    if (!ok || !nameKnown || name != storedName) __builtin_trap();
  }
  return 0;
}
