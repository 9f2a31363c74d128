// The two-point resistance calibration as rules that need no window: when two calibration points
// pair, and how the gains and offsets computed from a pair go into the module's resistance
// calibration tables (the file's, or the module record's).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cal_selection.h"

class CCalPoint;
class CCalDataRecord;

// Two points pair when the second was taken at most this long after the first (FILETIME units: 600 s).
inline constexpr int64_t kCalPairWindow = 6'000'000'000LL;

// Whether `point` completes a calibration with `first`: another nominal value, the same gain code
// and module serial number, taken 0 to 600 s after it.
bool CalPointsPair(const CCalPoint& first, const CCalPoint& point);

// Puts the calibration of the pair into `data`: the calibration read before, or, when it holds no
// tables, a new one (every entry the identity 0.0, 1.0, 0.0). For each channel measured with both
// standards the entry c x (gain code x b + 1) + physical channel gets 0.0, gain, offset; a channel
// whose gain or offset is not finite (equal readings, a channel not acquired) keeps its entry. The
// base ID becomes the first point's module serial number and the time the second point's time stamp.
// 0; FILE_ERR_NO_MEMORY when new tables cannot be had; GEN_ERR_BAD_ARGUMENTS for tables of negative
// dimensions or an entry outside them (nothing is to be stored then).
uint32_t ApplyTwoPointCalibration(const CCalPoint& first, const CCalPoint& second, engine::CalFileTables& data);

// Whether the calibration read before a two-point calibration may be built on: 0 to go on (with
// the tables read, or from the identity when `readResult` says the file does not exist), else the
// failure to report, nothing being written. `memoryResult` is what the module's memory gave
// (looked at only for a module that keeps its calibration there): only "no record" is no failure.
uint32_t KeptCalibrationReadResult(bool inModuleMemory, uint32_t memoryResult, uint32_t readResult);

// A new module record for the data's module (base ID and time from the data; no tables yet).
uint32_t NewModuleCalRecord(const _CalFileData& data, std::unique_ptr<CCalDataRecord>& record);
// The record payload of a calibration for the module's memory: `record` (the record read from the
// module, or a new one) takes the data's tables and is encoded. 0 or the record's error.
uint32_t BuildModuleCalPayload(const _CalFileData& data, CCalDataRecord& record, std::vector<uint8_t>& bytes);
