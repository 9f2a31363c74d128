// Calibration of the module's converters and its calibration registers.
//
// A calibration is a short list of steps, each one calibration command (mode, argument) followed
// by status polls until the module has finished. Which steps run depends on the model and on the
// channels in the session's list: one step for the single-bank type-4 module, otherwise one per
// ADC bank in use (odd channels, then even), then the cold-junction channel when thermocouples are
// measured and the module takes the calibration argument.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "channel_list.h"
#include "module_descriptor.h"

namespace kora {

class CModuleDevice;

// Modes of the calibration command besides a cold-junction channel number.
inline constexpr uint8_t kCalModeSingleBank = 100;  // device type 4: the whole converter
inline constexpr uint8_t kCalModeOddBank = 101;
inline constexpr uint8_t kCalModeEvenBank = 102;
inline constexpr uint8_t kCalArgument = 3;

struct CalibrationStep {
  uint8_t mode = 0;
  uint8_t argument = 0;
  bool operator==(const CalibrationStep&) const = default;
};

// At most three steps: two banks and the cold junction.
struct CalibrationPlan {
  std::array<CalibrationStep, 3> steps{};
  size_t count = 0;
  void Add(uint8_t mode, uint8_t argument) { steps[count++] = {mode, argument}; }
};

// What the channel list uses, as far as calibration cares.
struct ChannelUse {
  bool oddChannels = false;
  bool evenChannels = false;
  bool thermocouples = false;
};
ChannelUse ChannelUseOf(const CChannelList& channels);

// How long the status polls after a calibration command may go on, and the pause after each.
struct CalibrationTiming {
  uint32_t pollLimitMs = 60000;
  uint32_t pollPauseMs = 100;
};

// 3 when the identity asks for the calibration argument and the module is of generation 2 or
// more or of device type 3, 4 or 5; else 0.
uint8_t CalibrationArgument(const CModuleDescriptor& descriptor);

// The steps of a calibration, in the order they are sent.
CalibrationPlan PlanCalibration(const CModuleDescriptor& descriptor, const ChannelUse& use);

// One calibration command (3 tries), then status polls, one transaction each with a pause after
// it, until a poll succeeds or the poll limit has passed since the polls began; the last poll's
// result is returned.
uint32_t CalibrateStep(CModuleDevice& device, uint8_t mode, uint8_t argument, const CalibrationTiming& timing = {});

// Every step of the plan for the session's channel list; the first failing step ends it with its
// code (the calibrated state is then left as it was). On success the session is calibrated as of
// now.
uint32_t Calibrate(CModuleDevice& device, const CalibrationTiming& timing = {});

#ifdef ORVALIS_OLDER_BUILD
// The older build's argument: 3 when the identity asks for it and the T flag is set or the module
// is of device type 3, 4 or 5; else 0.
uint8_t OlderCalibrationArgument(const CModuleDescriptor& descriptor);
// The older build's single step with the caller's mode: the calibration command, then status polls
// while the module reports itself busy (any other result ends the wait) for up to the poll limit.
// On success the session is calibrated as of now.
uint32_t CalibrateChannel(CModuleDevice& device, uint8_t mode, const CalibrationTiming& timing = {});
#endif

// Calibration registers: A and B are 28-bit values (the top four bits are cleared on the way out).
// Reading an odd register of a two-bank module outside bank-switch mode is refused
// (DAQ_ERR_BAD_PIN); a reply under 9 bytes is DAQ_ERR_SHORT_REPLY. Null outputs are skipped.
uint32_t ReadCalRegister(CModuleDevice& device, uint8_t reg, uint32_t* a, uint32_t* b);
uint32_t WriteCalRegister(CModuleDevice& device, uint8_t reg, uint32_t a, uint32_t b);

}  // namespace kora
