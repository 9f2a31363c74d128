// The desktop datalog reader and the text conversion on arbitrary files, in the order the
// retrieval calls them. Besides the sanitizers' findings: a header that reads whole describes a
// data area inside the file, a failed header is never converted, and the conversion ends only in
// the ways a log can end.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interfac/datalog_text.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path f = base / ("orvalis-wce-datalog-fuzz-" + std::to_string(getpid()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path log = Folder() / "in.log";
  const fs::path text = Folder() / "out.xls";
  {
    std::ofstream f(log, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }

  CWceDatalogFile reader;
  if (reader.OpenFile(log.c_str(), 0) != 0) return 0;

  uint32_t nameLength = 0, commentLength = 0;
  std::string name, comment;
  if (reader.GetFilenameAndCommentLengths(&nameLength, &commentLength) == 0) {
    // Buffers no larger than the file: a longer stored length must be refused, not overrun.
    std::vector<char> n(std::min<size_t>(nameLength, size) + 1), c(std::min<size_t>(commentLength, size) + 1);
    uint32_t r = reader.GetFilenameAndComment(n.data(), uint32_t(n.size()), c.data(), uint32_t(c.size()));
    if (r == 0) {
      name = n.data();
      comment = c.data();
      Check(name.size() <= nameLength && comment.size() <= commentLength);
    }
  }

  COV3DataLogHeader header;
  const uint32_t headerResult = reader.ReadHeader(&header);
  Check(header.GetReadResult() == headerResult);
  if (headerResult == 0) {
    // A log may have no columns; then there is no column array.
    Check(reader.IsHeaderRead() && (header.columnCount == 0) == (header.columns == nullptr));
    Check(header.columnCount == reader.GetColumnCount() && header.rowCount == reader.GetRowCount());
    Check(header.numberOfSensors >= 0 && (header.numberOfSensors == 0 || header.sensors != nullptr));
    Check(uint64_t(header.columnCount) * 12 <= size);
  } else {
    Check(!reader.IsHeaderRead() && reader.GetColumnCount() == 0);
  }

  platform::File out;
  if (out.Open(text, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways) != 0) return 0;
  DatalogTextResult result = ConvertDatalogToText(out, name.c_str(), comment.c_str(), header, reader);
  out.Close();
  if (headerResult != 0) {
    Check(result.stage == DatalogTextStage::Header && result.code == WCE_DTLG_ERR_HEADER_NOT_READ);
    Check(fs::file_size(text) == 0);
  } else {
    // The rows counted lie in the file, unless the data end was said to lie past it (38).
    Check(result.stage == DatalogTextStage::Complete ||
          (result.stage == DatalogTextStage::Read &&
           (result.code == WCE_DTLG_ERR_TOO_FEW_ROWS || result.code == 38)));
    Check(result.rows <= header.rowCount);

    // Indexed reads at both ends of the data.
    if (header.rowCount > 0 && header.columnCount <= 4096) {
      std::vector<float> values(size_t(header.columnCount) * 2);
      uint32_t times[2];
      uint32_t last = header.rowCount - 1;
      uint32_t r = reader.ReadIndexedDataRows(int32_t(last), values.data(), times, 1);
      Check(r == 0 || r == 38);
      Check(reader.ReadIndexedDataRows(int32_t(last), values.data(), times, 2) == WCE_DTLG_ERR_TOO_FEW_ROWS);
      Check(reader.ReadIndexedDataRows(0, values.data(), times, 1) == 0 || r == 38);
    }
  }
  return 0;
}
