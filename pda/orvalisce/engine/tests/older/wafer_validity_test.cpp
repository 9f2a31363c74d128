// The older build's executive makes the part and serial checks of a test itself: the same outcomes
// as the current file library's check (the shared table), and a measurement of a wafer the test
// does not admit ends with the part-number error.
#include <gtest/gtest.h>

#include "engine/kora_exec.h"
#include "wafer_validity_cases.h"

namespace wafer_validity_test {

namespace {

TEST(OlderWaferValidity, TheExecutivesCheckGivesTheTablesOutcomes) {
  for (const validitycases::Case& c : validitycases::Cases()) {
    SCOPED_TRACE(c.name);
    CCeTestSpec test;
    validitycases::Fill(test, c);
    EXPECT_EQ(engine::WaferValidityForTest(test, c.part, c.serial), c.expected);
  }
}

}  // namespace

}  // namespace wafer_validity_test
