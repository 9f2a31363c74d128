// What libKoraFile.so exports: the classes of its data and files and its C functions. Everything
// else in the library is built with hidden visibility and stays inside it.
#pragma once

#if defined(__GNUC__)
#define KORAFILE_API __attribute__((visibility("default")))
#else
#define KORAFILE_API
#endif
