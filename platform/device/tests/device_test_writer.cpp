// Started by the device stand-in's tests as a download to kill mid-write: on the device whose root is
// its first argument, opens a new version of the device file its second argument names (a
// ReplacingDeviceFile, hidden), writes its third argument to it, says "writing" on its output, then
// waits to be killed (30 s at most, should the test never do it).
#include <cstdio>
#include <cstring>
#include <memory>

#include "device/remote_device.h"
#include "platform/device_description.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "wait_until.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto device = std::make_shared<device::RemoteDevice>(argv[1]);
  std::shared_ptr<device::ConnectAttempt> attempt;
  if (device->BeginConnect(attempt) != 0 || attempt->ready.Wait(5000) != platform::WaitResult::Signaled ||
      attempt->result.load() != 0)
    return 3;
  device::ReplacingDeviceFile download(device);
  if (!download.Open(platform::FromUtf8(argv[2]), platform::kFileAttributeHidden)) return 4;
  uint32_t done = 0;
  if (!device->WriteFile(download.handle(), argv[3], uint32_t(std::strlen(argv[3])), &done)) return 5;
  std::printf("writing\n");
  std::fflush(stdout);
  LetTimePass(30000);  // a bound on its life, not a guess at anything's length
  return 0;
}
