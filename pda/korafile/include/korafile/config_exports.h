// Exported C functions of the file library for wafer configurations, module calibration files
// and resistance standards. Objects made by the library are freed by the library (the Dispose
// functions); calibration tables handed out are freed with FreeCalTable. No C++ exception leaves
// these functions.
#pragma once
#include <cstdint>

#include "korafile/cal_file.h"
#include "korafile/file_errors.h"
#include "korafile/map_file.h"
#include "korafile/ohm_cal.h"
#include "korafile/wafer_config.h"
#include "korafile/wafer_types.h"

// The engine's code for exhausted memory (family GEN_ERROR), which AllocateBlankWaferConfig
// reports.
inline constexpr uint32_t KORAFILE_GEN_ERR_OUT_OF_MEMORY = 0x70000003;

extern "C" {

// Wafer configuration files. The readers set *config to null first and, on success, to a new
// configuration (free it with DisposeWaferConfig). FILE_ERR_BAD_ARGUMENT for a null out pointer
// or configuration; FILE_ERR_NOT_FOUND for a missing file; FILE_ERR_FORMAT for another kind of
// file or a damaged record. The Info reader keeps only the wafer ID and the attribute text.
KORAFILE_API uint32_t ReadWaferConfigFile(const char16_t* path, CWaferConfig** config);
KORAFILE_API uint32_t ReadWaferConfigFileInfo(const char16_t* path, CWaferConfig** config);
// Writes a new-style version-3 file; the old file is replaced only when all of it was written.
KORAFILE_API uint32_t WriteWaferConfigFile(const char16_t* path, const CWaferConfig* config);

// Module calibration files.
// Fills *data (whose size word must be CAL_FILE_DATA_SIZE, checked once the file has been read)
// with the file's contents; the three tables are new blocks from AllocateCalTable that the caller
// frees with FreeCalTable. When a table cannot be allocated the result is FILE_ERR_NO_MEMORY and
// the tables already handed out stay in *data for the caller to free. `calTime` may be null.
KORAFILE_API uint32_t ReadCalFile(const char16_t* path, _CalFileData* data, uint32_t* calTime);
// The calibration time and at most 12 characters of the base ID (`id` holds 13 characters and is
// filled with the ID and terminators). Both outputs may be null.
KORAFILE_API uint32_t ReadCalFileInfo(const char16_t* path, uint32_t* calTime, char16_t* id);
// Writes a calibration file from *data (its size word is not looked at); the old file is
// replaced only when all of it was written. FILE_ERR_BAD_ARGUMENT for null data, a negative
// dimension or a missing table.
KORAFILE_API uint32_t WriteCalFile(const char16_t* path, const _CalFileData* data);
// The table dimensions (each output may be null; none is written on failure).
KORAFILE_API uint32_t GetCalFileSize(const char16_t* path, int32_t* a, int32_t* b, int32_t* c);
// Copies a*b*c doubles into each of the caller's tables (GetCalFileSize gives the dimensions)
// and the middle value; FILE_ERR_BAD_ARGUMENT, without opening the file, when one of the four
// buffers is null. `calTime` may be null.
KORAFILE_API uint32_t ReadCalFile_LV(const char16_t* path, double* table1, double* table2, double* table3, double* middleValue,
                        uint32_t* calTime);

// Ohm files. Sets *cal to null first and, on success, to a new standard (free it with
// DisposeOhmCal). A file that cannot be opened or read gives the system error as it is (2 for a
// missing file); FILE_ERR_FORMAT for a damaged file; FILE_ERR_MEMORY when memory runs out or the
// count is negative.
KORAFILE_API uint32_t ReadOhmCalFile(const char16_t* path, COhmCal** cal);

// Allocation: FILE_ERR_BAD_ARGUMENT for a null out pointer; otherwise *out receives a new
// default object, or null when memory runs out, and the result is 0.
KORAFILE_API uint32_t AllocateSensorConfig(CSensorConfig** out);
#ifndef ORVALIS_OLDER_BUILD
KORAFILE_API uint32_t AllocateConnectorConfig(CConnectorConfig** out);
#endif
KORAFILE_API uint32_t AllocateBlankOhmCal(COhmCal** out);
// A new default configuration with `sensors` default sensors. FILE_ERR_BAD_ARGUMENT for a null
// out pointer or a negative count; KORAFILE_GEN_ERR_OUT_OF_MEMORY (and *out null) when memory
// runs out.
KORAFILE_API uint32_t AllocateBlankWaferConfig(CWaferConfig** out, int32_t sensors);

// Delete through the virtual destructor; null is ignored; the result is always 0.
KORAFILE_API uint32_t DisposeSensorConfig(CSensorConfig* sensor);
#ifndef ORVALIS_OLDER_BUILD
KORAFILE_API uint32_t DisposeConnectorConfig(CConnectorConfig* connector);
#endif
KORAFILE_API uint32_t DisposeWaferConfig(CWaferConfig* config);
KORAFILE_API uint32_t DisposeOhmCal(COhmCal* cal);

}  // extern "C"
