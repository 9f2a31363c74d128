// A handheld program that never ends: the installation waits the whole 10 s for its program file,
// then says so and copies nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "device_fixture.h"
#include "interfac/device_access.h"
#include "interfac/installation.h"

namespace installation_slow_test {

namespace fs = std::filesystem;

TEST_F(DeviceRootTest, AProgramThatNeverEndsGives261AfterTenSeconds) {
  fs::create_directories(root_ / "Storage Card");
  Describe(std::string("[programs]\norvalisce.exe=") + DEVICE_TEST_PROGRAM + "\n");
  Put(root_ / "Orvalis" / "orvalisce.exe", "program");
  Put(host_ / "pkg" / "SetP2003" / "orvalisce.exe", "new program");
  Put(host_ / "pkg" / "orvalis.ovp",
      "[Orvalis PDA]\nversion=5.2.4.2\n[PocketPC2003]\nnFiles=1\nsourcefile1=orvalisce.exe\n"
      "targetfile1=orvalisce.exe\ntargetDir1=\\2577\\\noverwrite1=true\nstoreOnFlash1=true\n");
  ScriptedWindow window;
  window.answers.push_back({(host_ / "pkg" / "orvalis.ovp").string()});
  DeviceTransfers transfers(window);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(transfers.BuildDownloadJob(kOpInstallSoftware));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kProgramFileWaitMs));
  EXPECT_LT(waited, std::chrono::milliseconds(kProgramFileWaitMs + 3000));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text,
            "Unable to obtain access to the executable files on the Orvalis device.\r\nBe sure to exit the Orvalis "
            "software running on the device before attempting to do your software installation.");
  EXPECT_EQ(window.CountCode(kProgressCancelled), 1);
  EXPECT_FALSE(fs::exists(root_ / "Storage Card" / "2577" / "orvalisce.exe"));
  // The program that never ends is asked to, and waited for, by the fixture's end.
}

}  // namespace installation_slow_test
