/*
 * Checks ParseDecimal32 against texts that must give a number and texts that must give nothing.
 */
#include "words/decimal_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DecimalTextTest, ReadsTheWholeTextAsA32BitIntegerOrNothing) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // The top bound is tested on both sides: 2147483647 is read, while 2147483648, one more, gives
  // nothing.
  for (const Case& c : {Case{"0", 0}, Case{"29", 29}, Case{"-1", -1}, Case{"-2147483648", INT32_MIN},
                        Case{"2147483647", INT32_MAX}, Case{"2147483648", std::nullopt}, Case{"", std::nullopt},
                        Case{" 1", std::nullopt}, Case{"1 ", std::nullopt}, Case{"+1", std::nullopt},
                        Case{"1a", std::nullopt}, Case{"-", std::nullopt}})
    EXPECT_EQ(words::ParseDecimal32(c.text), c.value) << c.text;
}

}  // namespace
