// Result codes of the handheld's file library (family FILE_ERROR, top byte 0x20; 0 is success)
// and the read fault that its streams raise.
#pragma once
#include <cstdint>
#include <exception>

#include "korafile/korafile_api.h"

inline constexpr uint32_t FILE_ERR_READ = 0x20000001;          // a system read failed
inline constexpr uint32_t FILE_ERR_FORMAT = 0x20000002;        // wrong header, early end or malformed data
inline constexpr uint32_t FILE_ERR_NOT_FOUND = 0x20000003;     // the file to open does not exist
inline constexpr uint32_t FILE_ERR_ALREADY_OPEN = 0x20000004;  // open on a stream that holds a file
inline constexpr uint32_t FILE_ERR_NOT_OPEN = 0x20000005;      // the stream holds no file
inline constexpr uint32_t FILE_ERR_NO_MEMORY = 0x20000006;     // a buffer could not be allocated
inline constexpr uint32_t FILE_ERR_MEMORY = 0x20000008;        // the caller's output could not be written
inline constexpr uint32_t FILE_ERR_BAD_ARGUMENT = 0x20000009;  // a required pointer is null, or a size word is wrong
inline constexpr uint32_t FILE_ERR_SEEK = 0x2000000A;          // moving the file pointer failed
inline constexpr uint32_t FILE_ERR_WRITE = 0x2000000B;         // a system write failed

// Exception code of the read fault, as the handheld's own code names it.
inline constexpr uint32_t LV_READ_EXCEPTION = 0xE0000002;

// The read fault. A stream stores its last error before raising it, so a format reader that
// catches it returns the stream's GetLastLVFileError() (also carried here as error()).
class KORAFILE_API CLVReadFault : public std::exception {
 public:
  explicit CLVReadFault(uint32_t error) noexcept : error_(error) {}
  uint32_t code() const noexcept { return LV_READ_EXCEPTION; }
  uint32_t error() const noexcept { return error_; }
  const char* what() const noexcept override { return "LabVIEW file read fault"; }

 private:
  uint32_t error_;
};
