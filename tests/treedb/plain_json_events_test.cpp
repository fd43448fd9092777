// The quick JSON reader must send exactly the events of the full parser for every text it reads
// to the end, and give up on every text the full parser refuses.

#include "treedb/core/plain_json_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace treedb {
namespace {

// Writes every event down, with the kind of each number.
class Recorder : public JsonEventChecks {
 public:
  bool null() { return Note("null"); }
  bool boolean(bool value) { return Note(value ? "true" : "false"); }
  bool number_integer(Value::number_integer_t value) { return Note("signed " + std::to_string(value)); }
  bool number_unsigned(Value::number_unsigned_t value) { return Note("unsigned " + std::to_string(value)); }
  bool number_float(Value::number_float_t value, const std::string& text) {
    return CheckFloat(text) && Note("float " + Value(value).dump() + " " + text);
  }
  bool string(Value::string_t& value) { return Note("string " + value); }
  bool key(Value::string_t& key) { return Note("key " + key); }
  bool start_object(std::size_t size) { return CheckNesting(open_++) && Note("{" + std::to_string(size)); }
  bool start_array(std::size_t size) { return CheckNesting(open_++) && Note("[" + std::to_string(size)); }
  bool end_object() { return --open_, Note("}"); }
  bool end_array() { return --open_, Note("]"); }

  std::vector<std::string> events;

 private:
  bool Note(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
  std::size_t open_ = 0;
};

// The full parser's events, or nothing when it refuses the text.
std::optional<std::vector<std::string>> FullParserEvents(const std::string& text) {
  Recorder recorder;
  try {
    ParseJsonEvents(text, recorder);
  } catch (const InvalidInput&) {
    return std::nullopt;
  }
  return recorder.events;
}

TEST(PlainJsonEvents, ReadsWellFormedTextsAsTheFullParserDoes) {
  std::string deep(512, '[');
  deep += std::string(512, ']');
  const std::vector<std::string> texts = {
      "0",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n",
      R"({"Games":{"count":"2","1":{"state":"waiting","userOpenStar":"3","userOtherStar":2}}})",
      R"([true, false, null, "", "x", {"": null}])",
      // every escape, a surrogate pair, UTF-8 of two, three and four bytes, DEL
      "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0000 \\u00e9 \\u20AC \\ud83d\\ude00 é € 😀 \x7f\"",
      "\"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\"",
      // number kinds: unsigned, signed, -0 (signed), the widest each reads, fractions, exponents
      "[0, 7, -0, -7, 9999999999999999999, -999999999999999999, 0.5, -0.0, 1e2, 1E+2, 2e-2, 1.5e300, 123.456e-7]",
      "[4.9e-324, 1e-400]",  // a subnormal, and one that comes out as zero
      deep,
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto expected = FullParserEvents(text);
    ASSERT_TRUE(expected.has_value());
    Recorder quick;
    ASSERT_TRUE(ReadPlainJsonEvents(text, quick));
    EXPECT_EQ(quick.events, *expected);
  }
}

TEST(PlainJsonEvents, GivesUpWhereTheFullParserRefusesOrReadsOtherwise) {
  std::string tooDeep(513, '[');
  tooDeep += std::string(513, ']');
  const std::vector<std::string> refused = {
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:1}",
      "[1 2]",
      "{\"a\":1}}",
      "[1]]",
      "{\"a\":1]",
      "tru",
      "nul",
      "falsey",
      "01",
      "-",
      "-a",
      "1.",
      ".5",
      "1e",
      "1e+",
      "+1",
      "0x10",
      "1 2",
      "\"a",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\ud83d\"",
      "\"\\ud83d\\u0041\"",
      "\"\\ude00\"",
      std::string("\"a\0b\"", 5),
      std::string("[1]\0", 4),
      "\"tab\there\"",
      "\"\x1f\"",
      "\"\x80\"",
      "\"\xc0\xaf\"",
      "\"\xc2\"",
      "\"\xe0\x9f\xbf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"",
      "\"\xe2\x82\"",
      "18446744073709551616",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "1e400",
      "-1e400",
      tooDeep,
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(FullParserEvents(text).has_value());
    Recorder quick;
    EXPECT_FALSE(ReadPlainJsonEvents(text, quick));
  }
  // Well-formed, but left to the full parser: a byte order mark, integers past what the quick
  // reader takes as exact.
  for (const std::string text : {"\xef\xbb\xbf[1]", "18446744073709551615", "-9223372036854775808"}) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_TRUE(FullParserEvents(text).has_value());
    Recorder quick;
    EXPECT_FALSE(ReadPlainJsonEvents(text, quick));
  }
}

}  // namespace
}  // namespace treedb
