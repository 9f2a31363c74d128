// libKoraFile.so: the handheld's data files. This header gathers the library's classes and its
// exported C functions. No C++ exception leaves an exported C function.
#pragma once
#include <cstdint>

#include "korafile/config_exports.h"
#include "korafile/file_errors.h"
#include "korafile/labview_file.h"
#include "korafile/system_list_file.h"
#include "korafile/test_spec.h"
#include "korafile/test_spec_file.h"
#include "korafile/track_list.h"
#include "korafile/user.h"

extern "C" {

// Reads "systemlist.stm" (a handheld path) from offset 760, whatever its header holds. Outputs
// may be null; they are written only on success and are freed with DisposeSystemList. Open
// errors come back as they are (FILE_ERR_NOT_FOUND, 3 for a missing folder, 32 when the file is
// held); a short or malformed list gives FILE_ERR_FORMAT.
KORAFILE_API uint32_t ReadSystemList(const char16_t* path, CCeTrack** tracks, int32_t* count, char16_t** trackLabel,
                        char16_t** chuckLabel);
// Frees what ReadSystemList handed out; null arguments are skipped; 0.
KORAFILE_API uint32_t DisposeSystemList(CCeTrack* tracks, char16_t* trackLabel, char16_t* chuckLabel);
// Reads a test definition of version 1 or 2 into a new CCeTestSpec (freed with DisposeTestSpec).
// FILE_ERR_BAD_ARGUMENT for a null out pointer; open errors as they are; FILE_ERR_FORMAT for a
// header that is not a test definition's or a short or malformed record (*spec is then null).
KORAFILE_API uint32_t ReadTestSpecFile(const char16_t* path, CCeTestSpec** spec);

// Objects made by the library are freed by the library.
// The out pointer receives a new CCeTestInfo (link count 0), or null when memory runs out; the
// result is 0 then too. FILE_ERR_BAD_ARGUMENT for a null out pointer.
KORAFILE_API uint32_t AllocateTestInfo(CCeTestInfo** out);
// Delete through the virtual destructor; null is ignored; the result is always 0.
KORAFILE_API uint32_t DisposeTestInfo(CCeTestInfo* info);
KORAFILE_API uint32_t DisposeTestSpec(CCeTestSpec* spec);

}  // extern "C"
