// Feeds arbitrary bytes to the connection utility's readers of the files it checks before a
// download: the first byte picks the resistance-standard parser or the calibration-file reader,
// the rest is the file. Beyond the sanitizers it checks that a refused file hands out no record
// and that an accepted calibration's tables hold exactly their dimensions' product of values.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "interfac/download_records.h"
#include "platform/file.h"

using namespace desktop;

namespace {

const std::string& FuzzFile() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("checked-files-fuzz-" + std::to_string(getpid()) + ".bin")).string();
  return path;
}

bool TableIsWhole(const CalibrationTable& t) {
  return t.d1 >= 0 && t.d2 >= 0 && t.d3 >= 0 &&
         t.values.size() == uint64_t(t.d1) * uint64_t(t.d2) * uint64_t(t.d3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& path = FuzzFile();
  {
    // A plain write: the readers see the file as any other, and no flush slows the runs down.
    platform::File out;
    if (out.Open(path, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways) != 0 ||
        out.Write(data + 1, size - 1) != 0 || out.Close() != 0)
      return 0;
  }
  uint32_t lastError = 0;
  if (data[0] & 1) {
    platform::File file;
    if (file.Open(path, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting) != 0) return 0;
    OhmFileRecord* record = nullptr;
    const int result = ParseOhmFile(file, path.c_str(), &lastError, &record);
    if ((result == kFileValid) != (record != nullptr)) std::abort();
    if (record != nullptr && record->values.size() > size_t(kOhmFileMaxValues)) std::abort();
    FreeOhmRecord(record);
  } else {
    CalibrationFileRecord record;
    const int result = ReadCalibrationFile(path.c_str(), &record, &lastError);
    if (result == kFileValid &&
        !(TableIsWhole(record.firstTable) && TableIsWhole(record.secondTable) && TableIsWhole(record.thirdTable)))
      std::abort();
  }
  return 0;
}
