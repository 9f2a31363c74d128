// The allocate and dispose routines behind the library's exported C functions: objects made by the
// library are freed by the library, through their virtual destructors. One of each, for every
// class the exports hand out.
#pragma once
#include <cstdint>

#include "korafile/file_errors.h"

namespace korafile {

// A new default object, or null when memory runs out (the result is 0 either way). Constructors
// allocate their texts, so a failure can come from inside one: it is caught here and never crosses
// the exported function.
template <typename T>
uint32_t AllocateObject(T** out) noexcept {
  if (out == nullptr) return FILE_ERR_BAD_ARGUMENT;
  try {
    *out = new T();
  } catch (...) {
    *out = nullptr;
  }
  return 0;
}

// Deletes an object the library made (null is ignored); always 0.
template <typename T>
uint32_t DisposeObject(T* object) noexcept {
  delete object;
  return 0;
}

}  // namespace korafile
