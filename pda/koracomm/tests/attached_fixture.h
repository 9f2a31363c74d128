// A session attached through the exports to the simulated module, with helpers to look at the
// commands that reached the module and to make faults.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "kora_fixture.h"
#include "koracomm/koracomm.h"

namespace kora {
class CModuleDevice;
}

namespace koratest {

// Data of the frames of one command in a list of frames to the module.
std::vector<Bytes> DataOf(const std::vector<Bytes>& frames, uint8_t command);

kora_sim::Fault MakeFault(kora_sim::FaultKind kind, kora_sim::FaultTarget target, int command = -1, int times = 1);

// A session's transport on the simulated module without the attach sequence: the port opened
// and configured, the reader running.
class OpenSessionTest : public SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<kora::CModuleDevice> device;
};

class AttachedTest : public SimFixture {
 protected:
  void TearDown() override;

  // KoraAttachQuick and an identification of the module the simulator presents; the session is
  // detached at the end of the test. The log is cleared afterwards.
  KoraSessionHandle Attach();
  // KoraAttachQuick alone: the module stays unidentified.
  KoraSessionHandle AttachUnidentified();
  static kora::CModuleDevice* Device(KoraSessionHandle h);

  // Frames the module received, waiting a little for the last of them to be logged.
  std::vector<Bytes> Sent();
  // Data of the frames of `command` the module received.
  std::vector<Bytes> SentData(uint8_t command);

  std::vector<KoraSessionHandle> open_;
};

}  // namespace koratest
