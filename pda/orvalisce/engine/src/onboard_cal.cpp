// The onboard calibration image: directory, key/value block, temperature curves and aux polynomials.
#include "engine/onboard_cal.h"

#include <memory>
#include <new>
#include <utility>

#include "be_cursor.h"
#include "engine/cal_record.h"
#include "engine/module_access.h"
#include "korafile/file_errors.h"
#include "koracomm/temp_curve.h"

using engine_detail::BeCursor;
using engine_detail::GetBe32;

namespace {

// Set before the module is asked and checked afterwards, so an address that is still this value
// selects the default address.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;
constexpr size_t kDirectoryStart = 12;  // magic, version, length
constexpr size_t kChecksumSize = 4;

// The additive checksum at the end of a part: the sum of every byte before it.
bool ChecksumMatches(const uint8_t* part, size_t length) {
  if (length < kChecksumSize) return false;
  uint32_t sum = 0;
  // Written as i + 4 < length so that nothing is subtracted from an unsigned length. The sum wraps
  // at 32 bits; the bytes 01 02 followed by 00 00 00 03 match, since 1 + 2 = 3.
  for (size_t i = 0; i + kChecksumSize < length; ++i) sum += part[i];
  return sum == GetBe32(part + length - kChecksumSize);
}

// One polynomial of a temperature-curve entry: reference value, aux index, count, coefficients.
bool ReadCurvePoint(BeCursor& c, double& value, int16_t& index, std::vector<double>& coefs) {
  uint32_t count = 0;
  if (!c.F64(value) || !c.S16(index) || !c.U32(count)) return false;
  // Both limits are checked before the resize: the count must be one a curve can hold, and its
  // bytes must really be present. The reads in the loop therefore need no check of their own.
  if (count > static_cast<uint32_t>(kTempCurveMaxCoefs) || !c.Has(size_t(count) * 8)) return false;
  coefs.resize(count);
  for (auto& v : coefs) c.F64(v);
  return true;
}

// Reads a block the directory names, checksum included.
uint32_t ReadCalBlock(IModuleMemory& module, uint32_t imageAddress, uint32_t offset, uint32_t size,
                   std::vector<uint8_t>& block) {
  // The sum is formed in 64 bits, since three 32-bit values could wrap to a low address. A block
  // may end exactly at the top of the address space: 0xFFFFFF00 + 0x80 + 0x80 passes, one byte
  // more does not. The checksum is only read here; testing it is left to the caller.
  if (size < kChecksumSize || size > kOnboardMaxBlockSize || uint64_t(imageAddress) + offset + size > 0x100000000ull)
    return engine::GEN_ERR_DIRECTORY_OVERRUN;
  try {
    block.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_DIRECTORY_OVERRUN;
  }
  return module.ReadMainMemory(imageAddress + offset, size, block.data());
}

}  // namespace

// Takes the complete directory, checksum included, and turns its block sizes into offsets from the
// start of the image. The result is built in a local and moved out at the end, so a failure leaves
// the caller's directory unchanged.
uint32_t ParseOnboardDirectory(const uint8_t* bytes, size_t length, OnboardDirectory* directory) {
  if (bytes == nullptr || directory == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  BeCursor head(bytes, length);
  OnboardDirectory d;
  if (!head.U32(d.magic)) return engine::GEN_ERR_DIRECTORY_OVERRUN;
  if (d.magic != kOnboardMagic) return engine::GEN_ERR_BAD_MAGIC;
  if (!head.U32(d.version) || !head.U32(d.length)) return engine::GEN_ERR_DIRECTORY_OVERRUN;
  if ((d.version != kOnboardVersion0 && d.version != kOnboardVersion1) || d.length > kOnboardMaxDirectory)
    return FILE_ERR_FORMAT;
  // The length word must cover what was read and leave room for the checksum.
  if (d.length != length || d.length < kDirectoryStart + kChecksumSize) return engine::GEN_ERR_DIRECTORY_OVERRUN;
  if (!ChecksumMatches(bytes, length)) return engine::GEN_ERR_CHECKSUM;

  // The cursor ends before the checksum, so a list that is too long cannot take the checksum bytes
  // for sizes.
  BeCursor c(bytes, length - kChecksumSize, kDirectoryStart);
  auto readList = [&c](std::vector<uint32_t>& sizes) {
    uint32_t n = 0;
    // The count is held against the bytes left before anything is allocated: 40 remaining bytes
    // allow at most 10 sizes. This also means the reads that follow cannot run out.
    if (!c.U32(n) || n > c.remaining() / 4) return false;
    sizes.resize(n);
    for (auto& s : sizes) c.U32(s);
    return true;
  };
  try {
    if (!c.U64(d.value) || !readList(d.list1Sizes) || !readList(d.list2Sizes) || !c.U32(d.keyValueSize))
      return engine::GEN_ERR_DIRECTORY_OVERRUN;
    if (d.version == kOnboardVersion1 && !c.U32(d.auxSize)) return engine::GEN_ERR_DIRECTORY_OVERRUN;
    // The temperature curves are list-1 block 1; an image without it cannot be used.
    if (d.list1Sizes.size() < 2) return engine::GEN_ERR_DIRECTORY_OVERRUN;
    // The blocks follow the directory without gaps, in the order list 1, list 2, key/value, aux.
    // With a directory of 48 bytes, list-1 sizes 100 and 200, an empty list 2 and a key/value size
    // of 50, the offsets are 48 and 148, then 348 for key/value and 398 for aux. The order of the
    // place calls is therefore part of the format.
    uint64_t offset = d.length;
    // The running offset is 64 bits wide while each stored offset is cut to 32. That is acceptable
    // only because the final total is checked below, which rejects the directory if any offset was
    // cut.
    auto place = [&offset](uint32_t size) {
      uint32_t at = static_cast<uint32_t>(offset);
      offset += size;
      return at;
    };
    for (uint32_t s : d.list1Sizes) d.list1Offsets.push_back(place(s));
    for (uint32_t s : d.list2Sizes) d.list2Offsets.push_back(place(s));
    d.keyValueOffset = place(d.keyValueSize);
    if (d.version == kOnboardVersion1) d.auxOffset = place(d.auxSize);
    if (offset > 0xFFFFFFFFull) return engine::GEN_ERR_DIRECTORY_OVERRUN;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  *directory = std::move(d);
  return 0;
}

// Reads in two steps, because the directory's length is in its first 12 bytes. The full check,
// checksum included, is left to ParseOnboardDirectory once everything is in the buffer.
uint32_t ReadOnboardDirectory(IModuleMemory& module, uint32_t imageAddress, OnboardDirectory* directory) {
  if (directory == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  uint8_t bytes[kOnboardMaxDirectory];
  uint32_t r = module.ReadMainMemory(imageAddress, kDirectoryStart, bytes);
  if (r != 0) return r;
  if (GetBe32(bytes) != kOnboardMagic) return engine::GEN_ERR_BAD_MAGIC;
  uint32_t version = GetBe32(bytes + 4);
  uint32_t length = GetBe32(bytes + 8);
  // This limit must stay ahead of the second read: the length decides how many bytes go into the
  // fixed buffer.
  if ((version != kOnboardVersion0 && version != kOnboardVersion1) || length > kOnboardMaxDirectory)
    return FILE_ERR_FORMAT;
  // Also keeps the subtraction in the next read from wrapping below zero.
  if (length < kDirectoryStart + kChecksumSize) return engine::GEN_ERR_DIRECTORY_OVERRUN;
  r = module.ReadMainMemory(imageAddress + kDirectoryStart, length - kDirectoryStart, bytes + kDirectoryStart);
  if (r != 0) return r;
  return ParseOnboardDirectory(bytes, length, directory);
}

// Fills a separate set and swaps it in at the end, so the caller's set keeps its old entries if
// the block turns out to be bad halfway through.
uint32_t ParseTempCurveSet(CTempCurveSet& set, const uint8_t* block, size_t length) {
  if (block == nullptr || !ChecksumMatches(block, length)) return engine::CALTABLE_ERR_CHECKSUM;
  BeCursor c(block, length - kChecksumSize);
  uint32_t count = 0;
  // Each entry takes at least two values, two indexes and two counts.
  constexpr size_t kSmallestEntry = 2 * (8 + 2 + 4);
  // The smallest entry takes 28 bytes, so 280 remaining bytes allow at most 10 entries. This stops
  // a false count from causing a large allocation.
  if (!c.U32(count) || count > c.remaining() / kSmallestEntry) return engine::CALTABLE_ERR_FORMAT;
  CTempCurveSet parsed;
  if (!parsed.SetEntryCount(static_cast<int32_t>(count))) return CALTABLE_ERR_NO_MEMORY;
  try {
    // Both vectors are reused from entry to entry; ReadCurvePoint resizes them to the count of the
    // polynomial it reads.
    std::vector<double> first, second;
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
      double firstValue = 0, secondValue = 0;
      int16_t firstIndex = 0, secondIndex = 0;
      if (!ReadCurvePoint(c, firstValue, firstIndex, first) || !ReadCurvePoint(c, secondValue, secondIndex, second))
        return engine::CALTABLE_ERR_FORMAT;
      CTempCurveEntry* e = parsed.GetEntry(i);
      e->SetFirstValue(firstValue);
      e->SetFirstIndex(firstIndex);
      e->SetSecondValue(secondValue);
      e->SetSecondIndex(secondIndex);
      if (!e->SetFirstCoefs(static_cast<int32_t>(first.size()), first.data()) ||
          !e->SetSecondCoefs(static_cast<int32_t>(second.size()), second.data()))
        return CALTABLE_ERR_NO_MEMORY;
    }
  } catch (const std::bad_alloc&) {
    return CALTABLE_ERR_NO_MEMORY;
  }
  // The times are the caller's; only the entries are replaced.
  parsed.SetCalibrationTime(set.GetCalibrationTime());
  parsed.SetExpiryTime(set.GetExpiryTime());
  set.Swap(parsed);
  return 0;
}

uint32_t CAuxPolyTable::Parse(const uint8_t* block, size_t length) {
  // The table is emptied before any check, so after a failure Get finds nothing, and no polynomial
  // of an earlier image remains. LoadOnboardCalibration depends on this when it goes on after a
  // damaged block.
  polys_.clear();
  if (block == nullptr || !ChecksumMatches(block, length)) return engine::CALTABLE_ERR_CHECKSUM;
  BeCursor c(block, length - kChecksumSize);
  uint32_t count = 0;
  if (!c.U32(count) || count > c.remaining() / 4) return engine::CALTABLE_ERR_FORMAT;
  try {
    std::vector<CAuxPolynomial> polys(count);
    for (auto& p : polys) {
      uint32_t n = 0;
      // Each coefficient takes 8 bytes, so this test bounds the allocation and covers the reads
      // below. A count of zero is accepted and gives an empty polynomial.
      if (!c.U32(n) || n > c.remaining() / 8) return engine::CALTABLE_ERR_FORMAT;
      std::vector<double> coefs(n);
      for (auto& v : coefs) c.F64(v);
      p.SetCoefs(std::move(coefs));
    }
    polys_.swap(polys);
    return 0;
  } catch (const std::bad_alloc&) {
    return CALTABLE_ERR_NO_MEMORY;
  }
}

// The pointer refers into the table and is valid only until the next Parse. An index outside the
// table gives null, which callers must expect.
const CAuxPolynomial* CAuxPolyTable::Get(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= polys_.size()) return nullptr;
  return &polys_[static_cast<size_t>(index)];
}

// Locates the image, reads its directory, takes the calibration time from the key/value block,
// then loads the curves and, for version 1, the aux block. The directory and the time are handed
// out only after the module has accepted the curves.
uint32_t LoadOnboardCalibration(IModuleMemory& module, OnboardDirectory* directory, CAuxPolyTable& aux,
                                uint32_t* calTime) {
  if (directory == nullptr) return engine::GEN_ERR_BAD_ARGUMENTS;
  uint32_t address = kNoAddress;
  uint32_t r = module.GetOnboardCalAddress(&address);
  if (r != 0) return r;
  if (address == kNoAddress) address = kOnboardDefaultAddress;

  OnboardDirectory d;
  r = ReadOnboardDirectory(module, address, &d);
  if (r != 0) return r;

  std::vector<uint8_t> block;
  r = ReadCalBlock(module, address, d.keyValueOffset, d.keyValueSize, block);
  if (r != 0) return r;
  if (!ChecksumMatches(block.data(), block.size())) return engine::GEN_ERR_CHECKSUM;
  CKeyValueTable keys;
  // ParseBinary is given the block without its checksum, which is not part of the table's data.
  r = keys.ParseBinary(block.data(), block.size() - kChecksumSize);
  if (r != 0) return r;
  // Without its calibration time the image cannot be dated, and an undated calibration is not used.
  // The factory writes it with "%d"; times since 1904 pass 2^31, so it is read as unsigned.
  uint32_t time = 0;
  if (!engine_detail::ParseDecimalU32(keys.GetValue(u"Calibration Time"), time)) return engine::CLD_ERR_KEY_MISSING;

  // Index 1 needs no check here, because ParseOnboardDirectory refuses a directory with fewer than
  // two list-1 blocks.
  r = ReadCalBlock(module, address, d.list1Offsets[1], d.list1Sizes[1], block);
  if (r != 0) return r;
  auto curves = std::unique_ptr<CTempCurveSet>(new (std::nothrow) CTempCurveSet);
  if (!curves) return engine::GEN_ERR_OUT_OF_MEMORY;
  r = ParseTempCurveSet(*curves, block.data(), block.size());
  if (r != 0) return r;
  // The block carries only the entries, so both times are set here, after parsing and before the
  // module gets the set.
  curves->SetCalibrationTime(time);
  curves->SetExpiryTime(time + kOnboardCalLifeSeconds);

  // Everything is read before the session gets the curves, so that a failure never leaves the
  // session scaling through curves that the caller believes are not loaded.
  std::vector<uint8_t> auxBlock;
  if (d.version == kOnboardVersion1) {
    // An aux block that cannot be read fails the whole load, unlike one that is read but damaged.
    r = ReadCalBlock(module, address, d.auxOffset, d.auxSize, auxBlock);
    if (r != 0) return r;
  }
  // The unique_ptr keeps ownership, so this set is destroyed when the function returns.
  r = module.SetTempCurveCal(curves.get());
  if (r != 0) return r;
  if (d.version == kOnboardVersion1) aux.Parse(auxBlock.data(), auxBlock.size());  // damaged: left empty
  if (calTime != nullptr) *calTime = time;
  *directory = std::move(d);
  return 0;
}
