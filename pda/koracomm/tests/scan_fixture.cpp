/*
 * Gives scan tests a session of a chosen model in two ways: by parsing identity bytes built by the
 * simulator straight into a device, or by attaching through the exports to the simulated module.
 * The second way keeps one handle, which Attach fills, the other helpers pass on and TearDown
 * detaches, so Attach has to come first. Reads and starts are repeated only for one expected error
 * each; another result goes straight back to the test.
 */
#include "scan_fixture.h"

#include <span>

#include "kora_sim/simulator.h"
#include "platform/time.h"
#include "session_list.h"

namespace scantest {

void IdentifyAs(kora::CModuleDevice& device, int row) {
  const kora_sim::Model* model = kora_sim::FindModelByRow(row);
  ASSERT_NE(model, nullptr);
  const kora_sim::Identity identity;
  const std::vector<uint8_t> block = kora_sim::BuildIdentityBlock(*model, identity);
  const std::vector<uint8_t> info = kora_sim::BuildInfoReply(identity);
  // The fixed-size span below takes exactly kIdentityBlockSize bytes from the block, so a shorter
  // one must stop here.
  ASSERT_GE(block.size(), kora::kIdentityBlockSize);
  device.Descriptor().Parse(std::span<const uint8_t, kora::kIdentityBlockSize>(block.data(), kora::kIdentityBlockSize),
                            info);
  ASSERT_TRUE(device.IsIdentified()) << "row " << row;
}

KoraChannelSetup Record(int32_t pin, int32_t sensorType, uint32_t gainCode, int32_t coefCount) {
  KoraChannelSetup r{};
  r.pin = pin;
  r.sensorType = sensorType;
  r.gainCode = gainCode;
  r.offsetVolts = 0.0;
  r.coefCount = coefCount;
  return r;
}

Records& Records::Add(int32_t pin, int32_t sensorType, uint32_t gainCode, std::vector<double> coefficients) {
  // The size has to be read before the next statement moves the coefficients away.
  records.push_back(Record(pin, sensorType, gainCode, int32_t(coefficients.size())));
  coefs.push_back(std::move(coefficients));
  pointers.clear();
  for (const auto& c : coefs) pointers.push_back(c.empty() ? nullptr : c.data());
  return *this;
}

void AttachedModule::TearDown() {
  if (handle != 0) KoraDetach(handle);
  handle = 0;
  SimFixture::TearDown();
}

void AttachedModule::Attach(int row) {
  ASSERT_TRUE(sim->SetModel(row));
  ASSERT_EQ(KoraAttach(int32_t(kPort), &handle), 0u);
  ASSERT_NE(handle, 0u);
  sim->ClearLog();
}

kora::CModuleDevice& AttachedModule::Device() {
  kora::CModuleDevice* device = kora::Sessions().Find(handle);
  EXPECT_NE(device, nullptr);
  return *device;
}

void AttachedModule::CalibratedAgo(uint32_t agoMs) { Device().NoteCalibrationEnded(platform::GetTickCount() - agoMs); }

uint32_t AttachedModule::ReadScanWithin(uint32_t ms, uint32_t* timeStamp, uint8_t* flag, double* values,
                                        double* scaled, int32_t* raw, int32_t* auxRaw, double* coldJunction) {
  // Starts non-zero, so the check after a successful read proves that the call wrote 0.
  uint16_t word = 0xFFFF;
  uint32_t r = DAQ_ERR_NO_DATA;
  WaitUntil(
      [&] {
        r = KoraReadBufferedScan_TempCurve(handle, timeStamp, flag, values, scaled, raw, auxRaw, coldJunction, &word);
        // Errors end the wait too; if time runs out, r still holds DAQ_ERR_NO_DATA.
        return r != DAQ_ERR_NO_DATA;
      },
      int(ms));
  if (r == 0) {
    EXPECT_EQ(word, 0u);
  }
  return r;
}

uint32_t AttachedModule::StartOnALoadedMachine(int starts) {
  uint32_t r = DAQ_ERR_TIMEOUT;
  for (int k = 0; k < starts; ++k) {
    r = KoraStartScanning(handle);
    if (r != DAQ_ERR_TIMEOUT) return r;
    const uint32_t stopped = KoraStopScanning(handle);
    if (stopped != 0) return stopped;
  }
  return r;
}

std::vector<std::string> AttachedModule::SentHex() const {
  std::vector<std::string> out;
  for (const auto& f : FramesToModule()) out.push_back(koratest::Hex(f));
  return out;
}

}  // namespace scantest
