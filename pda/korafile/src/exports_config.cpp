/*
 * Forms the C interface to the wafer configuration, calibration and ohm files. The reading and
 * writing calls run a file object on the stack, keep C++ exceptions from crossing the boundary by
 * turning them into error codes, and give results to the caller through out pointers. Objects and
 * tables handed out belong to the caller, who returns them through the matching dispose or free
 * call. The calibration calls build on one another: the size query and the plain-array variant
 * both go through ReadCalFile and release its tables afterwards.
 */
#include <algorithm>
#include <new>

#include "config_files.h"
#include "korafile/config_exports.h"
#include "object_exports.h"

using korafile::AllocateObject;
using korafile::DisposeObject;

namespace {

// Serves both wafer exports. *config is cleared before the file is touched, so a caller sees null
// on every later failure.
uint32_t ReadWaferConfig(const char16_t* path, CWaferConfig** config, bool identificationOnly) noexcept {
  if (config == nullptr) return FILE_ERR_BAD_ARGUMENT;
  *config = nullptr;
  try {
    CWaferConfigFile file;
    if (uint32_t e = file.OpenFile(path, 0)) return e;
    uint32_t e = identificationOnly ? file.ReadWaferConfigInfo() : file.ReadWaferConfig();
    if (e == 0) {
      // The caller gets an object of its own, since the one in `file` is reached through the file
      // object. It is released to the caller only after the assignment, which may throw, has
      // succeeded.
      std::unique_ptr<CWaferConfig> copy(new CWaferConfig());
      *copy = *file.GetWaferConfig();
      *config = copy.release();
    }
    file.CloseFile();
    return e;
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported differently by the two exports: the full read answers with
    // the format error.
    return identificationOnly ? FILE_ERR_NO_MEMORY : FILE_ERR_FORMAT;
  } catch (...) {
    return FILE_ERR_FORMAT;
  }
}

// Reads a calibration file into `data` as ReadCalFile hands it to callers. The size word is
// checked only once the file has been read, so a missing or damaged file is reported first.
uint32_t ReadCalInto(const char16_t* path, _CalFileData* data, uint32_t* calTime) {
  CModuleCalFile file;
  if (uint32_t e = file.OpenFile(path, 0)) return e;
  if (uint32_t e = file.ReadTables()) return e;
  if (data->dwSize != CAL_FILE_DATA_SIZE) return FILE_ERR_BAD_ARGUMENT;
  *data = _CalFileData{};
  // The structure has just been reset, so table pointers the caller had in it are overwritten, not
  // freed. From here on its three pointers are either null or owned by the caller.
  data->dwSize = CAL_FILE_DATA_SIZE;
  data->calTime = file.GetCalTime();
  const std::u16string_view id(file.GetBaseID());
  const size_t n = std::min(id.size(), CAL_BASE_ID_CHARS);
  std::copy_n(id.begin(), n, data->baseID);
  // An ID longer than CAL_BASE_ID_CHARS is cut, and the terminator follows the last character
  // copied.
  data->baseID[n] = 0;
  data->a = file.GetA();
  data->b = file.GetB();
  data->c = file.GetC();
  data->middleValue = file.GetMiddleValue();
  const size_t values = file.GetNValues();
  double** tables[3] = {&data->table1, &data->table2, &data->table3};
  const double* sources[3] = {file.GetTable1(), file.GetTable2(), file.GetTable3()};
  for (int i = 0; i < 3; ++i) {
    *tables[i] = AllocateCalTable(values);
    // Tables allocated before the failing one stay in *data; the caller has to free them even
    // though the call failed.
    if (*tables[i] == nullptr) return FILE_ERR_NO_MEMORY;
    std::copy_n(sources[i], values, *tables[i]);
  }
  if (calTime != nullptr) *calTime = file.GetCalTime();
  // Comes after the copying because closing releases the tables that `sources` points to.
  file.CloseFile();
  return 0;
}

void FreeTables(_CalFileData& data) {
  FreeCalTable(data.table1);
  FreeCalTable(data.table2);
  FreeCalTable(data.table3);
  // Cleared so that a second call frees nothing twice.
  data.table1 = data.table2 = data.table3 = nullptr;
}

}  // namespace

extern "C" {

uint32_t ReadWaferConfigFile(const char16_t* path, CWaferConfig** config) { return ReadWaferConfig(path, config, false); }

uint32_t ReadWaferConfigFileInfo(const char16_t* path, CWaferConfig** config) {
  return ReadWaferConfig(path, config, true);
}

uint32_t WriteWaferConfigFile(const char16_t* path, const CWaferConfig* config) {
  if (config == nullptr) return FILE_ERR_BAD_ARGUMENT;
  try {
    CWaferConfigFile file;
    return file.WriteWaferConfig(path, *config);
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  } catch (...) {
    return FILE_ERR_WRITE;
  }
}

uint32_t ReadCalFile(const char16_t* path, _CalFileData* data, uint32_t* calTime) {
  if (data == nullptr) return FILE_ERR_BAD_ARGUMENT;
  try {
    return ReadCalInto(path, data, calTime);
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  } catch (...) {
    return FILE_ERR_FORMAT;
  }
}

uint32_t ReadCalFileInfo(const char16_t* path, uint32_t* calTime, char16_t* id) {
  try {
    CModuleCalFile file;
    // Opening already parses the time and the ID, so the tables are not read and damage in them
    // goes unnoticed here.
    if (uint32_t e = file.OpenFile(path, 0)) return e;
    if (calTime != nullptr) *calTime = file.GetCalTime();
    if (id != nullptr) {
      const std::u16string_view base(file.GetBaseID());
      const size_t n = std::min(base.size(), CAL_INFO_ID_CHARS);
      std::copy_n(base.begin(), n, id);
      // Fills the rest of the buffer with zeros, terminator included. The caller's buffer needs
      // CAL_INFO_ID_CHARS + 1 characters even for a short ID.
      std::fill(id + n, id + CAL_INFO_ID_CHARS + 1, u'\0');
    }
    file.CloseFile();
    return 0;
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  } catch (...) {
    return FILE_ERR_FORMAT;
  }
}

uint32_t WriteCalFile(const char16_t* path, const _CalFileData* data) {
  if (data == nullptr) return FILE_ERR_BAD_ARGUMENT;
  try {
    CModuleCalFile file;
    // The data is checked and copied before the path is used, so bad arguments leave an existing
    // file alone.
    if (uint32_t e = file.SetCalData(*data)) return e;
    return file.WriteCalData(path);
  } catch (const std::bad_alloc&) {
    return FILE_ERR_NO_MEMORY;
  } catch (...) {
    return FILE_ERR_WRITE;
  }
}

uint32_t GetCalFileSize(const char16_t* path, int32_t* a, int32_t* b, int32_t* c) {
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  // Reads the complete file, so a damaged table is reported even though only the dimensions are
  // wanted.
  uint32_t e = ReadCalFile(path, &data, nullptr);
  if (e == 0) {
    if (a != nullptr) *a = data.a;
    if (b != nullptr) *b = data.b;
    if (c != nullptr) *c = data.c;
  }
  // Runs after failures too: the pointers started as null, and a failed read may have left some
  // tables allocated.
  FreeTables(data);
  return e;
}

uint32_t ReadCalFile_LV(const char16_t* path, double* table1, double* table2, double* table3, double* middleValue,
                        uint32_t* calTime) {
  // The caller provides the arrays, each with room for a * b * c doubles, the dimensions
  // GetCalFileSize returns; for 2, 3 and 4 that is 24. Nothing is written to them unless the whole
  // read succeeds.
  if (table1 == nullptr || table2 == nullptr || table3 == nullptr || middleValue == nullptr)
    return FILE_ERR_BAD_ARGUMENT;
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  uint32_t time = 0;
  const uint32_t e = ReadCalFile(path, &data, &time);
  if (e == 0) {
    // Dimensions of 0 leave the caller's tables untouched.
    const size_t n = data.a > 0 && data.b > 0 && data.c > 0 ? size_t(data.a) * size_t(data.b) * size_t(data.c) : 0;
    std::copy_n(data.table1, n, table1);
    std::copy_n(data.table2, n, table2);
    std::copy_n(data.table3, n, table3);
    *middleValue = data.middleValue;
    if (calTime != nullptr) *calTime = time;
  }
  FreeTables(data);
  return e;
}

uint32_t ReadOhmCalFile(const char16_t* path, COhmCal** cal) {
  if (cal == nullptr) return FILE_ERR_BAD_ARGUMENT;
  *cal = nullptr;
  try {
    std::unique_ptr<COhmCal> read;
    const uint32_t e = korafile::config::ReadOhmFile(path, &read);
    // Ownership passes to the caller on success alone; otherwise `read` frees whatever it holds.
    if (e == 0) *cal = read.release();
    return e;
  } catch (...) {
    return FILE_ERR_MEMORY;
  }
}

uint32_t AllocateSensorConfig(CSensorConfig** out) { return AllocateObject(out); }
#ifndef ORVALIS_OLDER_BUILD
uint32_t AllocateConnectorConfig(CConnectorConfig** out) { return AllocateObject(out); }
#endif
uint32_t AllocateBlankOhmCal(COhmCal** out) { return AllocateObject(out); }

uint32_t AllocateBlankWaferConfig(CWaferConfig** out, int32_t sensors) {
  // A negative count is refused after *out has been cleared, and 0 gives a configuration on which
  // SetSensors is not called.
  if (out == nullptr) return FILE_ERR_BAD_ARGUMENT;
  *out = nullptr;
  if (sensors < 0) return FILE_ERR_BAD_ARGUMENT;
  try {
    std::unique_ptr<CWaferConfig> config(new CWaferConfig());
    if (sensors > 0) {
      // The array stays owned here and is freed when the block ends, so the pointer given to
      // SetSensors is good for that call alone.
      std::unique_ptr<CSensorConfig[]> blank(new CSensorConfig[size_t(sensors)]);
      config->SetSensors(sensors, blank.get());
    }
    *out = config.release();
    return 0;
  } catch (...) {
    return KORAFILE_GEN_ERR_OUT_OF_MEMORY;
  }
}

uint32_t DisposeSensorConfig(CSensorConfig* sensor) { return DisposeObject(sensor); }
#ifndef ORVALIS_OLDER_BUILD
uint32_t DisposeConnectorConfig(CConnectorConfig* connector) { return DisposeObject(connector); }
#endif
uint32_t DisposeWaferConfig(CWaferConfig* config) { return DisposeObject(config); }
uint32_t DisposeOhmCal(COhmCal* cal) { return DisposeObject(cal); }

}  // extern "C"
