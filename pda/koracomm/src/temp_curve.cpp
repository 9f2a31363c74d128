/*
 * Holds two-point calibration curves, one entry per channel, and converts raw counts with them.
 * Each entry gives two reference values; their raw-count positions are fixed or computed from an
 * auxiliary channel's count, and InterpolateTempCurve lays a straight line through the two points.
 * Changes to coefficients, entries or whole sets are built aside and then swapped in, so a failed
 * allocation keeps the old data.
 */
#include "koracomm/temp_curve.h"

#include <new>
#include <utility>

#include "koracomm/thermocouple.h"

namespace {

// A count of 0 is valid, even with a null pointer, and clears the coefficients. The copy is
// complete before the old values go, so the source may even be the target's own data.
bool ReplaceCoefs(std::vector<double>& target, int32_t count, const double* coefficients) noexcept {
  if (count < 0 || (count > 0 && coefficients == nullptr)) return false;
  try {
    std::vector<double> fresh(coefficients, coefficients + count);
    target.swap(fresh);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Raw-count position of one reference point: the aux count through its polynomial when the index
// names one of the model's aux channels, else the fixed position.
double ReferencePosition(int16_t aux_index, const double* coefficients, int32_t count,
                         std::span<const int32_t> aux_counts, double fixed) noexcept {
  if (aux_index < 0 || static_cast<size_t>(aux_index) >= aux_counts.size()) return fixed;
  // With coefficients {10, 2}, an aux count of 1200 gives position 2410; with a count of 0 the
  // polynomial returns its argument, so the aux count itself is the position.
  return EvaluatePolynomial(static_cast<double>(aux_counts[static_cast<size_t>(aux_index)]), coefficients,
                            count);
}

}  // namespace

bool CTempCurveEntry::SetFirstCoefs(int32_t count, const double* coefficients) noexcept {
  return ReplaceCoefs(first_coefs_, count, coefficients);
}

bool CTempCurveEntry::SetSecondCoefs(int32_t count, const double* coefficients) noexcept {
  return ReplaceCoefs(second_coefs_, count, coefficients);
}

CTempCurveEntry* CTempCurveSet::GetEntry(int32_t index) noexcept {
  if (index < 0 || index >= entry_count_ || !entries_) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

const CTempCurveEntry* CTempCurveSet::GetEntry(int32_t index) const noexcept {
  if (index < 0 || index >= entry_count_ || !entries_) return nullptr;
  return &entries_[static_cast<size_t>(index)];
}

// Replaces the array rather than resizing it: earlier entries are lost even when the count stays
// the same, and pointers from GetEntry become invalid. The two times are left alone.
bool CTempCurveSet::SetEntryCount(int32_t count) noexcept {
  if (count < 0) return false;
  std::unique_ptr<CTempCurveEntry[]> fresh;
  if (count > 0) {
    fresh.reset(new (std::nothrow) CTempCurveEntry[static_cast<size_t>(count)]);
    if (!fresh) return false;
  }
  entries_ = std::move(fresh);
  entry_count_ = count;
  return true;
}

bool CTempCurveSet::CopyFrom(const CTempCurveSet& source) noexcept {
  if (&source == this) return true;
  // Everything is built in a separate set first, so a failure half-way leaves this one untouched.
  CTempCurveSet copy;
  if (!copy.SetEntryCount(source.entry_count_)) return false;
  try {
    for (int32_t i = 0; i < source.entry_count_; ++i) {
      // Assigning an entry copies its coefficient vectors, which may run out of memory.
      copy.entries_[static_cast<size_t>(i)] = source.entries_[static_cast<size_t>(i)];
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  copy.calibration_time_ = source.calibration_time_;
  copy.expiry_time_ = source.expiry_time_;
  Swap(copy);
  return true;
}

void CTempCurveSet::Swap(CTempCurveSet& other) noexcept {
  std::swap(calibration_time_, other.calibration_time_);
  std::swap(expiry_time_, other.expiry_time_);
  std::swap(entries_, other.entries_);
  std::swap(entry_count_, other.entry_count_);
}

// A null source removes the held set, after which conversion passes raw counts through. Otherwise
// the held set is a deep copy, so the caller keeps ownership of the source and may free it
// afterwards.
uint32_t ReplaceTempCurveSet(std::unique_ptr<CTempCurveSet>& held, const CTempCurveSet* source) noexcept {
  if (source == nullptr) {
    held.reset();
    return 0;
  }
  std::unique_ptr<CTempCurveSet> fresh(new (std::nothrow) CTempCurveSet);
  if (!fresh || !fresh->CopyFrom(*source)) return kTempCurveErrNoMemory;
  held = std::move(fresh);
  return 0;
}

uint32_t InterpolateTempCurve(int32_t raw, int physical_channel, const CTempCurveSet* set,
                              std::span<const int32_t> aux_counts, double& scaled) noexcept {
  if (set == nullptr) {
    scaled = static_cast<double>(raw);
    return 0;
  }
  const CTempCurveEntry* entry = set->GetEntry(physical_channel);
  // The channel number is the entry index; when it has no entry, scaled is left unwritten, so the
  // result code must be checked first.
  if (entry == nullptr) return kTempCurveErrNoEntry;
  const double x1 = ReferencePosition(entry->GetFirstIndex(), entry->GetFirstCoefs(), entry->GetFirstCount(),
                                      aux_counts, kTempCurveDefaultFirstPosition);
  const double x2 = ReferencePosition(entry->GetSecondIndex(), entry->GetSecondCoefs(),
                                      entry->GetSecondCount(), aux_counts, kTempCurveDefaultSecondPosition);
  const double a = entry->GetFirstValue();
  const double b = entry->GetSecondValue();
  const double slope = (b - a) / (x2 - x1);
  // With values 0 and 100 at positions 1000 and 5000, the slope is 0.025 and a raw count of 3000
  // gives -25 + 75 = 50. Counts outside the two positions are extrapolated along the same line,
  // not clamped.
  scaled = (a - slope * x1) + static_cast<double>(raw) * slope;
  return 0;
}
