// CTestSpecFile: a test definition ".tst" (header template 103 for version 1, 102 for version 2,
// then one test record). The handheld only reads it.
#pragma once
#include <cstdint>

#include "korafile/korafile_api.h"
#include "korafile/labview_file.h"
#include "korafile/test_spec.h"

class KORAFILE_API CTestSpecFile : public CLabVIEWFile {
 public:
  static constexpr uint32_t kHeaderSizeV1 = 1278;
  static constexpr uint32_t kHeaderSizeV2 = 1292;

  CTestSpecFile() = default;
  ~CTestSpecFile() override;
  // For reading, also checks the header: the first 1278 bytes equal the version-1 header, or the
  // first 1278 bytes of the version-2 header. Anything else closes the file: FILE_ERR_FORMAT.
  uint32_t OpenFile(const char16_t* path, int write) override;
  uint32_t CloseFile() override;
  // 1 or 2 once a header was accepted, else 0.
  int GetVersion() const { return m_version; }

  // Reads the record after the header into a new object (the caller's; DisposeTestSpec frees
  // it). Returns 0, or the error with *spec null (FILE_ERR_FORMAT for a short or malformed
  // record or an unchecked header, FILE_ERR_BAD_ARGUMENT for a null out pointer).
  uint32_t ReadTestSpec(CCeTestSpec** spec);

 private:
  int m_version = 0;
};
