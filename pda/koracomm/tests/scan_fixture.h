// Helpers for the channel set-up and scan tests: sessions identified as a chosen model (in memory
// or attached to the simulated module over its pseudo-terminal), channel records, and scan reads
// that wait for the module's next scan.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kora_fixture.h"
#include "koracomm/scanning.h"
#include "module_device.h"

namespace scantest {

// Fills a device's descriptor as identification of model `row` (1 to 26) would, without a line.
void IdentifyAs(kora::CModuleDevice& device, int row);

KoraChannelSetup Record(int32_t pin, int32_t sensorType, uint32_t gainCode, int32_t coefCount = 0);

// Records with their coefficient arrays, kept together so the pointer array stays valid.
struct Records {
  std::vector<KoraChannelSetup> records;
  std::vector<std::vector<double>> coefs;
  std::vector<const double*> pointers;

  Records& Add(int32_t pin, int32_t sensorType, uint32_t gainCode, std::vector<double> coefficients = {});
  int32_t Count() const { return int32_t(records.size()); }
  const KoraChannelSetup* Data() const { return records.data(); }
  const double* const* Coefs() const { return pointers.data(); }
};

// A simulated module presented as model `row`, attached through the exports.
class AttachedModule : public koratest::SimFixture {
 protected:
  void TearDown() override;

  // Presents model `row`, attaches, and clears the frame log. Fails the test on error.
  void Attach(int row);
  kora::CModuleDevice& Device();
  // Marks the session calibrated as of `agoMs` milliseconds ago.
  void CalibratedAgo(uint32_t agoMs);
  // Reads the next scan, waiting for one up to `ms`; the result of the last read.
  uint32_t ReadScanWithin(uint32_t ms, uint32_t* timeStamp, uint8_t* flag, double* values, double* scaled,
                          int32_t* raw, int32_t* auxRaw, double* coldJunction);
  // Frames to the module since the log was last cleared, as hex text.
  std::vector<std::string> SentHex() const;
  // Starts the scans where the test is about what follows the start. At a short period the start
  // waits twice the period a try (20 ms at 10 ms), which a loaded machine can outlast in all three
  // tries while the module has started all the same: such a start, and only one that failed with
  // the time-out, is stopped and made again, up to `starts` times. The result of the last start
  // (or of a stop that failed).
  uint32_t StartOnALoadedMachine(int starts = 20);

  KoraSessionHandle handle = 0;
};

}  // namespace scantest
