// Map files: the header shared by wafer configuration files (".WAF") and module calibration
// files, and the wafer configuration file on top of it.
//
// Old style (16 bytes): "OMAP", a four-character type tag ("WAFC" or "KCAL"), a version word and
// a reserved word; the data follows at offset 16. New style (24 bytes): -1, the version 3.0 as a
// float, the appendix offset (24), the appendix length L, the data offset (24 + L) and a reserved
// word, then L bytes of appendix text; a wafer configuration's data is one encoded section.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "korafile/korafile_api.h"
#include "korafile/labview_file.h"
#include "korafile/wafer_config.h"

// Four-character tags of map files, as their big-endian 32-bit words.
inline constexpr uint32_t MAP_TAG_OMAP = 0x4F4D4150;  // "OMAP"
inline constexpr uint32_t MAP_TAG_WAFC = 0x57414643;  // "WAFC"
inline constexpr uint32_t MAP_TAG_KCAL = 0x4B43414C;  // "KCAL"
inline constexpr float MAP_FILE_VERSION_3 = 3.0f;
inline constexpr uint32_t MAP_HEADER_OLD_SIZE = 16;
inline constexpr uint32_t MAP_HEADER_NEW_SIZE = 24;

class KORAFILE_API CMapFile : public CLabVIEWFile {
 public:
  CMapFile();
  ~CMapFile() override;  // a replacement still being written is thrown away (by the stream)

  uint32_t OpenFile(const char16_t* path, int write) override;
  uint32_t CloseFile() override;

  // Reads the header from the start of the file: new style when the first word is -1 and the
  // float after it is 3.0, otherwise old style, which must begin with "OMAP". Returns 0,
  // FILE_ERR_FORMAT (another kind of file, or offsets and lengths outside the file), or the
  // error stored by a failed read.
  uint32_t ReadMapFileHeader();
  int IsNewStyle() const { return m_newStyle; }
  int32_t GetFirstWord() const { return m_firstWord; }
  uint32_t GetTypeTag() const { return m_newStyle ? 0 : m_typeOrVersion; }  // old style
  int32_t GetVersionWord() const { return m_newStyle ? 0 : m_versionOrAppendixOffset; }  // old style
  uint32_t GetVersionBits() const { return m_newStyle ? m_typeOrVersion : 0; }  // new style: the float's bits
  int32_t GetAppendixOffset() const { return m_newStyle ? m_versionOrAppendixOffset : 0; }
  int32_t GetAppendixLength() const { return m_newStyle ? m_reservedOrAppendixLength : 0; }
  int32_t GetDataOffset() const { return m_newStyle ? m_dataOffset : int32_t(MAP_HEADER_OLD_SIZE); }

  // The appendix text of a new-style file (empty for an old-style file), read at its offset;
  // the file position is then just after it. An encoded section still open is ended first.
  // Returns 0, FILE_ERR_NO_MEMORY (with an empty text), FILE_ERR_SEEK or the stored read error.
  uint32_t ReadAppendix(std::unique_ptr<char16_t[]>* text);

 protected:
  // Writers of whole files write a new version beside the target (OpenReplacement) that takes
  // its place only when everything was written, so a failed write never destroys the old file.
  // BeginReplace opens it (errors as OpenReplacement gives them: 32 while the target is held, 3
  // for a missing folder). FinishReplace puts it in place when `result` is 0, otherwise throws
  // it away. Returns `result`, or the error of ending, flushing or renaming.
  uint32_t BeginReplace(const char16_t* path);
  uint32_t FinishReplace(uint32_t result);

  void WriteOldStyleHeader(uint32_t typeTag, int32_t versionWord);
  void WriteNewStyleHeader(int32_t appendixLength);

 private:
  int32_t m_firstWord = 0;
  int m_newStyle = 0;
  uint32_t m_typeOrVersion = 0;
  int32_t m_versionOrAppendixOffset = 0;
  int32_t m_reservedOrAppendixLength = 0;
  int32_t m_dataOffset = 0;
  int32_t m_reserved = 0;
};

// A wafer configuration file. The object owns the configuration it reads into or writes from;
// closing the file deletes it, so a closed object cannot be opened again.
class KORAFILE_API CWaferConfigFile : public CMapFile {
 public:
  CWaferConfigFile();
  ~CWaferConfigFile() override;

  // Reading: FILE_ERR_NO_MEMORY when the object has no configuration; the file's header must be
  // new style (any type) or old style of type "WAFC", else FILE_ERR_FORMAT. Any failure closes
  // the file. Writing opens the file itself, created anew (WriteWaferConfig writes through a
  // temporary file instead).
  uint32_t OpenFile(const char16_t* path, int write) override;
  // Deletes the configuration and closes the file.
  uint32_t CloseFile() override;

  CWaferConfig* GetWaferConfig() { return m_config.get(); }

  // Reads the whole record into the configuration (replacing it only when all of it was read):
  // 0 or FILE_ERR_FORMAT.
  uint32_t ReadWaferConfig();
  // Reads the identification only: the wafer ID and, for a new-style file, the attribute text;
  // part type 0. Returns 0 or the stored error of the read (FILE_ERR_FORMAT for a short file).
  uint32_t ReadWaferConfigInfo();

  // Writes `config` as a new-style version-3 file at `path` (through a temporary file) and
  // closes. Returns 0, FILE_ERR_WRITE (a plain write failed), FILE_ERR_NO_MEMORY, or the error
  // stored by a failure inside the encoded section or by opening, closing or renaming.
  uint32_t WriteWaferConfig(const char16_t* path, const CWaferConfig& config);

 private:
  uint32_t ReadRecord(bool identificationOnly);
  void ReadSensor(CSensorConfig& sensor);
  void WriteRecord(const CWaferConfig& config);
  void WriteSensor(const CSensorConfig& sensor);

  std::unique_ptr<CWaferConfig> m_config;
};
