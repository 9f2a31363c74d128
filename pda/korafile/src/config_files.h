// Readers behind the exported functions of the configuration, calibration and ohm files.
#pragma once
#include <cstdint>
#include <memory>

class COhmCal;

namespace korafile::config {

// Reads an ohm file into a new standard; on any error *out stays empty.
uint32_t ReadOhmFile(const char16_t* path, std::unique_ptr<COhmCal>* out);

}  // namespace korafile::config
