// The older build keeps its settings under its own key, with the same values.
#include <gtest/gtest.h>

#include "engine/helpers.h"
#include "exec_support.h"
#include "platform/registry.h"

namespace settings_test {

namespace {

TEST(OlderSettings, TheValuesLiveUnderTheVersionFourKey) {
  exectest::DeviceRoot root;
  const std::u16string key = u"Software\\Veltrane Corporation\\Orvalis\\Version 4\\PDA";
  EXPECT_EQ(std::u16string(kSettingsKey), key);
  auto& reg = platform::Registry::Device();
  SetStatMethod(2);
  SetWaferSelectMethod(3, true);
  const auto stat = reg.Query(u"HKEY_LOCAL_MACHINE\\" + key, u"statMethod");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->dword, 2u);
  const auto select = reg.Query(u"HKEY_LOCAL_MACHINE\\" + key, u"HasIdWaferSelectMethod");
  ASSERT_TRUE(select);
  EXPECT_EQ(select->dword, 3u);
  EXPECT_FALSE(reg.Query(u"HKEY_LOCAL_MACHINE\\Software\\Veltrane Corporation\\Orvalis\\Version 5\\PDA",
                         u"statMethod"));
  // Read back through the key as the program reads it.
  reg.SetDword(u"HKEY_LOCAL_MACHINE\\" + key, u"sleep", 120);
  EXPECT_EQ(GetSleepSetting(), 120u);
}

}  // namespace

}  // namespace settings_test
