// Temperature-curve calibration: per physical channel, a straight line through two reference
// points whose raw-count positions come from the module's aux readings. The executive builds a
// set from the module's onboard calibration image and hands it to the library, which keeps its
// own deep copy per session and scales every sensor channel through it.
//
// The classes are shared by both sides: the executive creates, fills and keeps owning its set;
// the library only copies a set, reads its entries and destroys its own copy.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Result codes of this part of the library.
inline constexpr uint32_t kTempCurveErrNoEntry = 0x3000001A;   // the channel has no curve entry
inline constexpr uint32_t kTempCurveErrNoMemory = 0x60000010;  // a copy of the set could not be made

// Reference positions used when an entry's aux index is not one of the model's aux channels.
inline constexpr double kTempCurveDefaultFirstPosition = 11000000.0;
inline constexpr double kTempCurveDefaultSecondPosition = 12000000.0;

// One physical channel's curve: two reference values, each placed at the raw-count position that
// its polynomial gives for one aux channel's count of the same scan.
class CTempCurveEntry {
 public:
  CTempCurveEntry() = default;
  // Deep copies; they throw std::bad_alloc when a coefficient array cannot be allocated.
  CTempCurveEntry(const CTempCurveEntry&) = default;
  CTempCurveEntry& operator=(const CTempCurveEntry&) = default;
  virtual ~CTempCurveEntry() = default;

  int16_t GetFirstIndex() const noexcept { return first_index_; }
  int16_t GetSecondIndex() const noexcept { return second_index_; }
  double GetFirstValue() const noexcept { return first_value_; }
  double GetSecondValue() const noexcept { return second_value_; }
  int32_t GetFirstCount() const noexcept { return static_cast<int32_t>(first_coefs_.size()); }
  int32_t GetSecondCount() const noexcept { return static_cast<int32_t>(second_coefs_.size()); }
  // Lowest power first; null when the count is 0.
  const double* GetFirstCoefs() const noexcept { return first_coefs_.empty() ? nullptr : first_coefs_.data(); }
  const double* GetSecondCoefs() const noexcept { return second_coefs_.empty() ? nullptr : second_coefs_.data(); }

  void SetFirstIndex(int16_t index) noexcept { first_index_ = index; }
  void SetSecondIndex(int16_t index) noexcept { second_index_ = index; }
  void SetFirstValue(double value) noexcept { first_value_ = value; }
  void SetSecondValue(double value) noexcept { second_value_ = value; }
  // Replace the coefficient array with a copy of `count` doubles (none for count 0). Returns false,
  // leaving the entry as it was, for a negative count, a null array with a positive count, or when
  // memory runs out.
  bool SetFirstCoefs(int32_t count, const double* coefficients) noexcept;
  bool SetSecondCoefs(int32_t count, const double* coefficients) noexcept;

 private:
  int16_t first_index_ = 0;
  int16_t second_index_ = 0;
  double first_value_ = 0.0;
  double second_value_ = 0.0;
  std::vector<double> first_coefs_;
  std::vector<double> second_coefs_;
};

// The whole calibration: entry i belongs to physical channel i.
class CTempCurveSet {
 public:
  CTempCurveSet() noexcept = default;
  virtual ~CTempCurveSet() = default;
  CTempCurveSet(const CTempCurveSet&) = delete;  // copies go through CopyFrom, which can fail
  CTempCurveSet& operator=(const CTempCurveSet&) = delete;

  // Calibration and expiry times (filled by the executive; the library only copies them).
  uint32_t GetCalibrationTime() const noexcept { return calibration_time_; }
  uint32_t GetExpiryTime() const noexcept { return expiry_time_; }
  void SetCalibrationTime(uint32_t t) noexcept { calibration_time_ = t; }
  void SetExpiryTime(uint32_t t) noexcept { expiry_time_ = t; }

  int32_t GetEntryCount() const noexcept { return entry_count_; }
  // The entry of `index` when 0 <= index < entry count, else null.
  CTempCurveEntry* GetEntry(int32_t index) noexcept;
  const CTempCurveEntry* GetEntry(int32_t index) const noexcept;

  // Replaces the entries with `count` new ones (none for 0). Returns false, keeping the
  // previous entries, for a negative count or when memory runs out.
  bool SetEntryCount(int32_t count) noexcept;

  // Deep copy of `source`: entries with their coefficient arrays, then the two times. Either the
  // whole copy is made or, when memory runs out, this set is left exactly as it was (false).
  bool CopyFrom(const CTempCurveSet& source) noexcept;

  // Exchanges the whole contents (entries and times) with `other`.
  void Swap(CTempCurveSet& other) noexcept;

 private:
  uint32_t calibration_time_ = 0;
  uint32_t expiry_time_ = 0;
  std::unique_ptr<CTempCurveEntry[]> entries_;
  int32_t entry_count_ = 0;
};

// A session's handling of a set handed to it: `source` null destroys the held set (result 0);
// otherwise a new set is made a deep copy of `source` and only then replaces (and destroys) the
// held one (result 0). When the copy cannot be made the result is kTempCurveErrNoMemory and the
// held set is untouched. The caller keeps ownership of `source`.
uint32_t ReplaceTempCurveSet(std::unique_ptr<CTempCurveSet>& held, const CTempCurveSet* source) noexcept;

// Scaled value of raw count `raw` of physical channel `physical_channel` while a set is held.
// `aux_counts` holds the scan's aux-channel counts in the order of the model's aux-channel list
// (its size is the model's aux-channel count). Without a set the value is `raw` itself. A channel
// beyond the set's entries gives kTempCurveErrNoEntry and leaves `scaled` unchanged; otherwise 0.
// Equal reference positions give a non-finite value, as the division gives it.
uint32_t InterpolateTempCurve(int32_t raw, int physical_channel, const CTempCurveSet* set,
                              std::span<const int32_t> aux_counts, double& scaled) noexcept;
