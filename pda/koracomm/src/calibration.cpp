/*
 * Turns the session's channel list and the module's identity into a short plan of calibration
 * commands, then sends them one at a time. Planning talks to no module: it works from the
 * descriptor and three booleans. Running a step means one command followed by status polls, and a
 * full run notes the calibration time only after the whole plan has succeeded. The register
 * functions at the end are single commands that share nothing with the plan.
 */
#include "calibration.h"

#include "kora_protocol.h"
#include "module_device.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace kora {

ChannelUse ChannelUseOf(const CChannelList& channels) {
  // These flags date from the list's last Recompute. A thermocouple set up as an AuxSensor counts
  // for thermocouples but for neither bank.
  return {.oddChannels = channels.UsesOddChannels(),
          .evenChannels = channels.UsesEvenChannels(),
          .thermocouples = channels.HasThermocouples()};
}

uint8_t CalibrationArgument(const CModuleDescriptor& descriptor) {
  // This flag gates everything: at zero even a type 3 module gets 0, which also drops the
  // cold-junction step from its plan.
  if (descriptor.GetCalArgumentFlag() == 0) return 0;
  const uint32_t type = descriptor.GetDeviceType();
  const bool takesArgument = descriptor.GetGeneration() >= 2 || type == 3 || type == 4 || type == 5;
  return takesArgument ? kCalArgument : 0;
}

CalibrationPlan PlanCalibration(const CModuleDescriptor& descriptor, const ChannelUse& use) {
  CalibrationPlan plan;
  const uint8_t argument = CalibrationArgument(descriptor);
  if (descriptor.GetDeviceType() == 4) {
    plan.Add(kCalModeSingleBank, argument);
  } else {
    // A generation-3 module wants its odd bank calibrated even when nothing is listed yet.
    const bool nothingUsed = !use.oddChannels && !use.evenChannels;
    // With an empty list, generation 3 gets the single step (101, argument), while generation 2
    // gets no bank step.
    if (use.oddChannels || (descriptor.GetGeneration() == 3 && nothingUsed)) plan.Add(kCalModeOddBank, argument);
    if (use.evenChannels) plan.Add(kCalModeEvenBank, argument);
  }
  // Type 4 reaches this too, so its plan can be mode 100 followed by the cold-junction channel
  // with argument 0.
  if (argument == kCalArgument && use.thermocouples) plan.Add(descriptor.GetColdJunctionChannel(), 0);
  return plan;
}

uint32_t CalibrateStep(CModuleDevice& device, uint8_t mode, uint8_t argument, const CalibrationTiming& timing) {
  const uint8_t args[] = {mode, argument};
  uint32_t r = device.Execute(KORA_CMD_CALIBRATE, args);
  if (r != 0) return r;
  // The module answers polls with its busy status until the step is done.
  const uint32_t start = platform::GetTickCount();
  do {
    r = device.PollStatus();
    // The pause comes before the result is looked at, so an abort is reported even when the poll
    // has just succeeded.
    if (!device.Pause(timing.pollPauseMs)) return DAQ_ERR_ABORTED;
    if (r == 0) break;
  } while (platform::TicksSince(start, platform::GetTickCount()) < timing.pollLimitMs);
  // When the limit runs out this is the last poll's code; there is no separate timeout code.
  return r;
}

uint32_t Calibrate(CModuleDevice& device, const CalibrationTiming& timing) {
  const CalibrationPlan plan = PlanCalibration(device.Descriptor(), ChannelUseOf(device.Channels()));
  // An empty plan sends nothing and still counts as a successful calibration.
  for (size_t i = 0; i < plan.count; ++i) {
    const uint32_t r = CalibrateStep(device, plan.steps[i].mode, plan.steps[i].argument, timing);
    if (r != 0) return r;
  }
  // The start of a scan waits a while after this moment.
  device.NoteCalibrationEnded(platform::GetTickCount());
  return 0;
}

#ifdef ORVALIS_OLDER_BUILD
uint8_t OlderCalibrationArgument(const CModuleDescriptor& descriptor) {
  if (descriptor.GetCalArgumentFlag() == 0) return 0;
  const uint32_t type = descriptor.GetDeviceType();
  const bool takesArgument = descriptor.GetTFlag() != 0 || type == 3 || type == 4 || type == 5;
  return takesArgument ? kCalArgument : 0;
}

uint32_t CalibrateChannel(CModuleDevice& device, uint8_t mode, const CalibrationTiming& timing) {
  const uint8_t args[] = {mode, OlderCalibrationArgument(device.Descriptor())};
  uint32_t r = device.Execute(KORA_CMD_CALIBRATE, args);
  if (r != 0) return r;
  constexpr uint32_t kBusy = KORA_STATUS_ERROR + 15;
  const uint32_t start = platform::GetTickCount();
  do {
    r = device.PollStatus();
    if (!device.Pause(timing.pollPauseMs)) return DAQ_ERR_ABORTED;
    // Unlike CalibrateStep, only the busy status keeps this loop going; a line error ends it at
    // once.
    if (r != kBusy) break;
  } while (platform::TicksSince(start, platform::GetTickCount()) < timing.pollLimitMs);
  if (r == 0) device.NoteCalibrationEnded(platform::GetTickCount());
  return r;
}
#endif

uint32_t ReadCalRegister(CModuleDevice& device, uint8_t reg, uint32_t* a, uint32_t* b) {
  // Odd registers of a two-bank module are only read while both banks are in use.
  if ((reg & 1) != 0 && device.Descriptor().IsDualBank() && !device.IsBankSwitchMode()) return DAQ_ERR_BAD_PIN;
  const uint8_t args[] = {reg};
  const uint32_t r = device.Execute(KORA_CMD_READ_CAL_REGISTER, args);
  if (r != 0) return r;
  const std::span<const uint8_t> reply = device.ReplyData();
  // Byte 0 is skipped: A is bytes 1 to 4 and B bytes 5 to 8.
  if (a != nullptr) *a = GetU32(&reply[1]);
  if (b != nullptr) *b = GetU32(&reply[5]);
  return 0;
}

uint32_t WriteCalRegister(CModuleDevice& device, uint8_t reg, uint32_t a, uint32_t b) {
  constexpr uint32_t k28Bits = 0x0FFFFFFFu;
  uint8_t args[9] = {reg};
  // For example, 0xF1234567 goes out as 0x01234567.
  PutU32(&args[1], a & k28Bits);
  PutU32(&args[5], b & k28Bits);
  return device.Execute(KORA_CMD_WRITE_CAL_REGISTER, args);
}

}  // namespace kora
