/*
 * Compares PercentEncode's output exactly: letters, digits, hyphen, underscore and tilde pass
 * unchanged, while the other bytes tried, NUL and non-ASCII included, become a percent sign and
 * two uppercase hex digits.
 */
#include "treedb/core/percent_encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentEncodingTest, KeepsOnlyTheUnreservedCharactersOtherThanTheDot) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"", ""},
      {"Games", "Games"},
      {"aZ09-_~", "aZ09-_~"},
      {"a.b", "a%2Eb"},  // the ".json" suffix stays the target's only bare '.'
      {"ä b%", "%C3%A4%20b%25"},
      {"\"state\"", "%22state%22"},
      {"$key/#[]?&=+", "%24key%2F%23%5B%5D%3F%26%3D%2B"},
      {std::string("\0\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(treedb::PercentEncode(c.text), c.encoded) << c.text;
}

}  // namespace
