// Module calibration files: an old-style map-file header of type "KCAL", an identification text
// ("KORA Base ID\f<id>\fCalibration time\f<seconds since 1904>\f"), then three tables of doubles
// with a middle value between tables 2 and 3. Each table is int32 a, b, c and a*b*c doubles;
// all three have the same dimensions. Big-endian throughout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "korafile/korafile_api.h"
#include "korafile/map_file.h"

// Version word of the header of module calibration files.
inline constexpr int32_t CAL_FILE_VERSION_WORD = 0x01006003;
// The size word that callers put in _CalFileData. It is a fixed value, not sizeof: the record
// is larger on a 64-bit build than on the handheld, and the word names the layout.
inline constexpr uint32_t CAL_FILE_DATA_SIZE = 80;
// Characters of the base ID kept in _CalFileData (plus the terminator), and in ReadCalFileInfo's
// buffer of 13.
inline constexpr size_t CAL_BASE_ID_CHARS = 19;
inline constexpr size_t CAL_INFO_ID_CHARS = 12;

extern "C" {

// The calibration exchanged with callers. Tables handed out by ReadCalFile come from
// AllocateCalTable and are freed by the caller with FreeCalTable; WriteCalFile only reads them.
struct _CalFileData {
  uint32_t dwSize;         // CAL_FILE_DATA_SIZE
  uint32_t calTime;        // seconds since 1904-01-01
  char16_t baseID[20];     // terminated; at most 19 characters
  double* table1;          // a*b*c doubles each
  double* table2;
  double* table3;
  int32_t a, b, c;         // the table dimensions
  double middleValue;
};

// The one allocator of calibration tables handed across the library boundary. `count` doubles
// (0 gives a valid block of no doubles); null when the block cannot be had. FreeCalTable
// ignores null.
KORAFILE_API double* AllocateCalTable(size_t count);
KORAFILE_API void FreeCalTable(double* table);

}  // extern "C"

class KORAFILE_API CModuleCalFile : public CMapFile {
 public:
  CModuleCalFile();
  ~CModuleCalFile() override;

  // Reading: opens the file, reads the header (old style of type "KCAL" only, else
  // FILE_ERR_FORMAT) and the identification (FILE_ERR_FORMAT when a label or the form feed that
  // closes its value is missing, or the time is not a number). Any failure closes the file.
  // Writing opens the file itself, created anew (WriteCalData writes through a temporary file).
  uint32_t OpenFile(const char16_t* path, int write) override;
  // Frees the base ID and the tables, then closes.
  uint32_t CloseFile() override;

  // Reads the three tables and the middle value, once. FILE_ERR_FORMAT for a short file, a
  // negative dimension, tables larger than the rest of the file or tables 2 and 3 of other
  // dimensions than table 1; FILE_ERR_NO_MEMORY when a table cannot be allocated. On failure
  // the tables are freed.
  uint32_t ReadTables();

  uint32_t GetCalTime() const { return m_calTime; }
  const char16_t* GetBaseID() const { return m_baseID ? m_baseID.get() : u""; }
  int32_t GetA() const { return m_a; }
  int32_t GetB() const { return m_b; }
  int32_t GetC() const { return m_c; }
  size_t GetNValues() const { return m_nValues; }  // per table
  double GetMiddleValue() const { return m_middle; }
  const double* GetTable1() const { return m_table1.data(); }
  const double* GetTable2() const { return m_table2.data(); }
  const double* GetTable3() const { return m_table3.data(); }

  // Takes a, b, c, the base ID (up to its terminator, at most 20 characters), the time, the
  // middle value and copies of the three tables from `data` (its size word is not looked at).
  // FILE_ERR_BAD_ARGUMENT for a negative dimension or a missing table; FILE_ERR_NO_MEMORY.
  uint32_t SetCalData(const _CalFileData& data);
  // Writes the data taken by SetCalData to `path` (through a temporary file) and closes.
  // Returns 0, FILE_ERR_WRITE when a write failed, or the error of opening or renaming.
  uint32_t WriteCalData(const char16_t* path);

 private:
  uint32_t ReadIdentification();
  void ReadTable(std::vector<double>& table, bool first);
  void WriteTable(const std::vector<double>& table);
  void FreeData();

  size_t m_nValues = 0;
  uint32_t m_calTime = 0;
  std::unique_ptr<char16_t[]> m_baseID;
  int32_t m_a = 0;
  int32_t m_b = 0;
  int32_t m_c = 0;
  double m_middle = 0.0;
  std::vector<double> m_table3;
  std::vector<double> m_table2;
  std::vector<double> m_table1;
  bool m_tablesRead = false;
};
