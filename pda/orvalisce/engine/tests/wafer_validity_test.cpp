// The file library's check of which wafers a test admits, against the table that the older build's
// executive check must match as well.
#include <gtest/gtest.h>

#include "wafer_validity_cases.h"

namespace wafer_validity_test {

namespace {

TEST(WaferValidity, TheLibrarysCheckGivesTheTablesOutcomes) {
  for (const validitycases::Case& c : validitycases::Cases()) {
    SCOPED_TRACE(c.name);
    CCeTestSpec test;
    validitycases::Fill(test, c);
    EXPECT_EQ(test.IsWaferValidForTest(c.part, c.serial), c.expected);
  }
}

}  // namespace

}  // namespace wafer_validity_test
