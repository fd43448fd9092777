/*
 * Checks which strings are accepted as child keys, how a path splits into them, and the order in
 * which children sort and are read back. The two sorting tests list their values in the expected
 * order and compare every pair in both directions, so a new value must go in at its sorted place.
 * The last test goes through a Tree, and so covers the order a reader gets, not just the
 * comparison functions.
 */
#include "treedb/core/child_order.h"
#include "treedb/core/key.h"
#include "treedb/core/path.h"
#include "treedb/core/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace treedb {
namespace {

// Integer keys come first by number, so "10" follows "2". A key that only resembles one, such as
// "-0", "007" or the out-of-range "2147483648", sorts as text. Text compares as unsigned bytes:
// "zzzzzzz~" ends in 0x7E and precedes the same prefix followed by 0xC3, which signed chars would
// reverse.
TEST(KeyOrder, IntegerKeysFirstByNumberThenOthersByBytes) {
  // The table: each key sorts strictly before every later one.
  const std::vector<std::string> table = {"-2147483648",
                                          "-10",
                                          "-2",
                                          "0",
                                          "1",
                                          "2",
                                          "10",
                                          "2147483647",
                                          "-0",
                                          "00000001-0000-4000-8000-000000000001",
                                          "00000001-0000-4000-8000-000000000002",  // the same first eight bytes
                                          "00000002-0000-4000-8000-000000000001",
                                          "007",
                                          "0123abcd-0123-4567-89ab-0123456789ab",
                                          "1.5",
                                          "2147483648",
                                          "A",
                                          "Z",
                                          "a",
                                          "aaaaaaaz",  // the first byte decides, not the eighth
                                          "baaaaaaa",
                                          "count",
                                          "countdown",
                                          "countdowns",
                                          "z",
                                          "zzzzzzz~",
                                          "zzzzzzz\xc3\xa9",  // a byte past 0x7F in the first eight
                                          "\xc3\xa9",
                                          "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"};
  // The children's maps order by KeyLess, which must agree.
  const KeyLess less;
  // Comparing all pairs, not just neighbours, also catches an order that is not transitive. No key
  // may be less than itself, since an ordered map needs a strict order to find its entries.
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(CompareKeys(table[i], table[i]), 0) << table[i];
    EXPECT_FALSE(less(table[i], table[i])) << table[i];
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      EXPECT_LT(CompareKeys(table[i], table[j]), 0) << table[i] << " before " << table[j];
      EXPECT_GT(CompareKeys(table[j], table[i]), 0) << table[j] << " after " << table[i];
      EXPECT_TRUE(less(table[i], table[j])) << table[i] << " before " << table[j];
      EXPECT_FALSE(less(table[j], table[i])) << table[j] << " after " << table[i];
    }
  }
}

// A key is an integer only when spelled exactly as the number prints, within the signed 32-bit
// range. Were "07" read as 7, it would tie with "7" although the two are different keys.
TEST(KeyOrder, CanonicalIntegerKeys) {
  struct Case {
    const char* key;
    std::optional<long> number;
  } cases[] = {{"0", 0},
               {"7", 7},
               {"-3", -3},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483648L},
               {"2147483648", {}},
               {"-2147483649", {}},
               {"07", {}},
               {"-0", {}},
               {"+7", {}},
               {"1e3", {}},
               {"", {}},
               {"-", {}},
               {" 7", {}},
               {"12345678901", {}}};
  for (const auto& c : cases) EXPECT_EQ(IntegerKey(c.key), c.number) << c.key;
}

// The length limit is tested on both sides: 768 bytes pass, 769 do not. The last three cases are
// malformed UTF-8: a lead byte with nothing after it, an overlong form and an encoded surrogate.
TEST(Keys, Validation) {
  const std::string longest(768, 'k');
  const std::string tooLong(769, 'k');
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {{"players", true}, {"count", true},      {"\xc3\xa9t\xc3\xa9", true},
               {longest, true},   {"a b-c_d", true},    {"", false},
               {tooLong, false},  {"a.b", false},       {"$key", false},
               {"a#", false},     {"[", false},         {"]", false},
               {"a/b", false},    {"tab\there", false}, {"\x7f", false},
               {"\xc3", false},   {"\xc0\xaf", false},  {"\xed\xa0\x80", false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidKey(c.key), c.valid) << c.key;
  // The reasons are answered to clients as they stand.
  const std::pair<std::string, std::string> reasons[] = {{"a.b", "key contains '.'"},
                                                         {"x]", "key contains ']'"},
                                                         {"tab\there", "key contains a control character"},
                                                         {"\x7f", "key contains a control character"},
                                                         {"\xc3", "key is not valid UTF-8"},
                                                         {"", "empty key"}};
  // A key without a problem would give "" here and match none of the reasons, so wrongly accepting
  // one fails the test.
  for (const auto& [key, reason] : reasons) EXPECT_EQ(KeyProblem(key).value_or(""), reason) << key;
}

TEST(Paths, ParseAndFormat) {
  EXPECT_EQ(ParsePath(""), Path{});
  EXPECT_EQ(ParsePath("/"), Path{});
  EXPECT_EQ(ParsePath("/Games//7/state/"), (Path{"Games", "7", "state"}));
  EXPECT_EQ(FormatPath({"Games", "7"}), "/Games/7");
  EXPECT_EQ(FormatPath({}), "/");
  EXPECT_THROW(ParsePath("Games/a.b"), InvalidInput);
  std::string deep;
  for (int i = 0; i < 33; ++i) deep += "/k";
  // 33 keys are one too many. Each takes two characters with its slash, so `substr(2)` below drops
  // exactly one and leaves 32, which must still parse.
  EXPECT_THROW(ParsePath(deep), InvalidInput);
  EXPECT_NO_THROW(ParsePath(deep.substr(2)));
}

// The kind decides first: entries with a null scalar pointer, then false, true, numbers, text and
// finally objects. Within a kind the value decides, and the key breaks ties.
TEST(ChildOrder, RanksThenValuesThenKeys) {
  // The numbers 2 and 10 sort by size but the texts "10" and "2" by bytes, so the two pairs stand
  // in opposite orders.
  const Value values[] = {false, true, -1.5, 0, 2, 10, "", "10", "2", "a", "b"};
  std::vector<Scalar> scalars(std::begin(values), std::end(values));
  const Scalar same = Scalar::OfText("b");
  std::vector<OrderEntry> table;
  table.push_back(OrderEntry(nullptr, "1"));
  table.push_back(OrderEntry(nullptr, "2"));
  // Giving these entries the same key leaves only kind and value to order them.
  for (const auto& scalar : scalars) table.push_back(OrderEntry(&scalar, "k"));
  table.push_back(OrderEntry(&same, "x"));  // tie on value, later key
  table.push_back(OrderEntry::OfObject("1"));
  table.push_back(OrderEntry::OfObject("count"));
  OrderEntryLess less;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_FALSE(less(table[i], table[i]));
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      EXPECT_TRUE(less(table[i], table[j])) << i << " before " << j;
      EXPECT_FALSE(less(table[j], table[i])) << j << " not before " << i;
    }
  }
}

TEST(ChildOrder, ReadsListChildrenInKeyOrder) {
  Tree tree;
  tree.Set({"Games"}, {{"count", "10"}, {"10", 1}, {"2", 1}, {"1", 1}, {"b", 1}, {"-1", 1}});
  const Value games = tree.Get({"Games"});
  std::vector<std::string> keys;
  for (auto it = games.begin(); it != games.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"-1", "1", "2", "10", "b", "count"}));
}

}  // namespace
}  // namespace treedb
