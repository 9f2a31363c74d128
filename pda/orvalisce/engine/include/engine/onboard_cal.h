// The calibration image that a module may carry in its main memory: a directory, blocks of two
// lists (list-1 block 1 is the temperature-curve calibration), a key/value block with the
// calibration time and, from version 0x02000001 on, a block of aux-channel polynomials. All numbers
// are big-endian; every part ends with a 32-bit additive checksum of the bytes before it.
//
// Directory: "Vltr", version, length L (at most 1000, checksum included), a 64-bit value, N1 and
// N1 block sizes, N2 and N2 block sizes, the key/value block size, (version 0x02000001) the aux
// block size, and at L - 4 the checksum. The blocks follow the directory in that order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/module_cal_errors.h"

class IModuleMemory;
class CTempCurveSet;

inline constexpr uint32_t kOnboardMagic = 0x566C7472;  // "Vltr"
inline constexpr uint32_t kOnboardVersion0 = 0x02000000;
inline constexpr uint32_t kOnboardVersion1 = 0x02000001;  // adds the aux-polynomial block
inline constexpr uint32_t kOnboardMaxDirectory = 1000;
inline constexpr uint32_t kOnboardDefaultAddress = 0x10000;  // when the module names none
inline constexpr uint32_t kOnboardCalLifeSeconds = 7776000;  // 90 days
inline constexpr int kTempCurveMaxCoefs = 20;
// The largest block the loader reads; the image's blocks are a few kilobytes.
inline constexpr uint32_t kOnboardMaxBlockSize = 1u << 20;

// The directory, with each block's offset from the image address.
struct OnboardDirectory {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t length = 0;
  uint64_t value = 0;
  std::vector<uint32_t> list1Sizes, list1Offsets;
  std::vector<uint32_t> list2Sizes, list2Offsets;
  uint32_t keyValueOffset = 0, keyValueSize = 0;
  uint32_t auxOffset = 0, auxSize = 0;  // version 0x02000001
};

// Checks and decodes a whole directory of `length` bytes (its length word must equal `length`):
// GEN_ERR_BAD_MAGIC, FILE_ERR_FORMAT for another version or a length over 1000,
// GEN_ERR_CHECKSUM, GEN_ERR_DIRECTORY_OVERRUN for a field beyond the directory, block offsets
// beyond 32 bits or no temperature-curve block.
uint32_t ParseOnboardDirectory(const uint8_t* bytes, size_t length, OnboardDirectory* directory);
// Reads the directory at the image address: 12 bytes first (magic, version, length), then the rest.
uint32_t ReadOnboardDirectory(IModuleMemory& module, uint32_t imageAddress, OnboardDirectory* directory);

// Fills `set` from a temperature-curve block (entries, then the checksum): CALTABLE_ERR_CHECKSUM,
// CALTABLE_ERR_FORMAT for a coefficient count above 20 or a field beyond the block,
// CALTABLE_ERR_NO_MEMORY. On failure the set keeps its previous entries. The times are left to
// the caller.
uint32_t ParseTempCurveSet(CTempCurveSet& set, const uint8_t* block, size_t length);

// One aux-channel polynomial; coefficient i multiplies x^i.
class CAuxPolynomial {
 public:
  CAuxPolynomial() = default;
  virtual ~CAuxPolynomial() = default;
  int32_t GetCount() const { return static_cast<int32_t>(coefs_.size()); }
  const std::vector<double>& GetCoefs() const { return coefs_; }
  void SetCoefs(std::vector<double> coefs) { coefs_ = std::move(coefs); }

 private:
  std::vector<double> coefs_;
};

class CAuxPolyTable {
 public:
  CAuxPolyTable() = default;
  virtual ~CAuxPolyTable() = default;

  // Replaces the table from an aux-polynomial block (count, polynomials, checksum):
  // CALTABLE_ERR_CHECKSUM, CALTABLE_ERR_FORMAT, CALTABLE_ERR_NO_MEMORY. The previous table is
  // dropped first, so on failure the table is empty.
  uint32_t Parse(const uint8_t* block, size_t length);
  void Clear() { polys_.clear(); }

  int32_t GetCount() const { return static_cast<int32_t>(polys_.size()); }
  // Polynomial `index`, or null out of range.
  const CAuxPolynomial* Get(int32_t index) const;

 private:
  std::vector<CAuxPolynomial> polys_;
};

// Loads the image: the address (0xFFFFFFFF means 0x10000), the directory, the key/value block
// (whose "Calibration Time" is required: CLD_ERR_KEY_MISSING without it or when it is not a
// number), the temperature curves, handed to the session with the calibration time and an expiry
// 90 days later, and for version 0x02000001 the aux polynomials into `aux` (a damaged aux block
// leaves `aux` empty and is no failure). Each block must lie within 1 MB (GEN_ERR_DIRECTORY_OVERRUN)
// and carry its checksum (GEN_ERR_CHECKSUM for the key/value block). `directory` receives the
// directory read, `calTime` (may be null) the calibration time. 0 when the session holds the curves.
uint32_t LoadOnboardCalibration(IModuleMemory& module, OnboardDirectory* directory, CAuxPolyTable& aux,
                                uint32_t* calTime = nullptr);
