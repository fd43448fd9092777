// A record's check read straight from the tree's nodes with the write's members in place gives
// the verdict and the text that the check of the record made into a value gives.

#include "treedb/server/shape.h"

#include "treedb/core/tree.h"

#include <gtest/gtest.h>

namespace treedb {
namespace {

// The record as a value, the write's members put in it one after another, objects made on the way.
Value ValueAfter(Value record, const std::vector<std::pair<Path, Value>>& puts) {
  // Puts land in order, so a later one overwrites what an earlier one left: a/x = "t" and then a =
  // {"x":1} ends with x as 1, while the reverse order ends with x as "t".
  for (const auto& [keys, value] : puts) {
    // A put with no keys skips the inner loop, so the pointer stays on the record and the put
    // replaces it whole.
    Value* here = &record;
    for (const auto& key : keys) {
      // Anything that is not an object loses its content here: a stored 7 with the put level = 1
      // becomes {"level":1}.
      if (!here->is_object()) *here = Value::object();
      here = &(*here)[key];
    }
    *here = value;
  }
  return record;
}

// Each case runs one write through both checks. Comparing the two texts alone would pass if both
// checks were wrong in the same way, so the table also fixes the verdict. The tree itself never
// receives the puts, so it holds the stored record for the whole case.
TEST(RecordShape, TheCheckOnTheNodesSaysWhatTheCheckOfTheValueSays) {
  // These shapes can be used by name, and "player" itself refers to "counter" for its children.
  // With counter's bounds of 0 to 100, level 5 fits and level -1 does not.
  const Value named = Value::parse(R"({
    "counter": {"type": "integer", "min": 0, "max": 100},
    "player": {"type": "object", "others": false, "required": ["game", "win", "level"],
               "children": {"game": "counter", "win": "counter", "level": "counter"}}})");
  const struct {
    // JSON text, either a quoted name looked up among the named shapes or a whole shape written in
    // place.
    const char* shape;
    const char* stored;                                     // the record as the tree holds it
    // The order counts when members overlap, and the key "" puts the whole record. Each case needs
    // at least one put, because the label below reads the first.
    std::vector<std::pair<const char*, const char*>> puts;  // keys below the record, value
    // Judged on stored and put members together: {"game":0,"win":0} lacks the required level, yet
    // fits once the write adds level = 1.
    bool fits;
  } cases[] = {
      {R"("player")", R"({"game":0,"win":0,"level":0})", {{"level", "5"}}, true},
      {R"("player")", R"({"game":0,"win":0,"level":0})", {{"level", R"("x")"}}, false},
      {R"("player")", R"({"game":0,"win":0,"level":0})", {{"level", "-1"}}, false},
      {R"("player")", R"({"game":0,"win":0,"level":0})", {{"extra", "1"}}, false},
      {R"("player")", R"({"game":0,"win":0})", {{"level", "1"}}, true},
      {R"("player")", R"({"game":0})", {{"level", "1"}}, false},                 // lacks win
      {R"("player")", R"({"game":0,"win":-3})", {{"level", "1"}}, false},        // a stored child unfit
      {R"("player")", "7", {{"level", "1"}}, false},                             // a scalar gives way to an object
      {R"("player")", "null", {{"", R"({"game":1,"win":2,"level":3})"}}, true},  // the whole record
      {R"("player")", "null", {{"", R"({"game":1,"win":2})"}}, false},
      {R"("player")", R"({"game":0,"win":0,"level":0})", {{"win", "1"}, {"level", "2"}}, true},
      {R"("player")", R"({"game":0,"win":0,"level":0})", {{"win", R"("a")"}, {"level", R"("b")"}}, false},
      // Stored children come first in key order, then the new ones as the members name them.
      {R"({"type": "object", "children": {"b": "counter", "z": "counter", "y": "counter"}})",
       R"({"b":-1})",
       {{"z", "-2"}, {"y", "-3"}},
       false},
      {R"({"type": "object", "children": {"b": "counter", "z": "counter", "y": "counter"}})",
       R"({"b":1})",
       {{"z", "-2"}, {"y", "-3"}},
       false},
      {R"({"type": "object", "others": false, "children": {"a": {"type": "object", "others": false,
          "children": {"x": "counter", "y": "counter"}}}})",
       "null",
       {{"a/x", "1"}, {"a/y", R"("t")"}},
       false},
      {R"({"type": "object", "others": false, "children": {"a": {"type": "object", "others": false,
          "children": {"x": "counter", "y": "counter"}}}})",
       R"({"a":{"x":1}})",
       {{"a/y", "2"}},
       true},
      {R"({"type": "object", "children": {"a": "counter"}})", R"({"a":1})", {{"a/b", "2"}}, false},
      // Members that overlap are put one after another.
      {R"({"type": "object", "children": {"a": {"type": "object", "children": {"x": "counter"}}}})",
       "null",
       {{"a", R"({"x":1})"}, {"a/x", R"("t")"}},
       false},
      {R"({"type": "object", "children": {"a": {"type": "object", "children": {"x": "counter"}}}})",
       "null",
       {{"a/x", R"("t")"}, {"a", R"({"x":1})"}},
       true},
      // The texts that show the value show it as the write leaves it.
      {R"({"anyOf": [{"type": "object", "required": ["q"]}, "counter"]})", R"({"a":"x","b":2})", {{"c", "3"}}, false},
      {R"({"anyOf": [{"type": "object", "required": ["q"]}, "counter"]})", R"({"a":"x"})", {{"q", "3"}}, true},
      {R"({"type": "object", "children": {"s": {"type": "string", "enum": ["waiting", "playing"]}}})",
       R"({"s":"waiting"})",
       {{"t", "1"}},
       true},
      {R"({"type": "object", "children": {"s": {"type": "string", "enum": ["waiting", "playing"]}}})",
       R"({"s":"closed"})",
       {{"t", "1"}},
       false},
      {R"({"type": "object", "children": {"s": {"type": "string", "pattern": "^[0-9]+$", "maxLength": 20}}})",
       R"({"s":"12a"})",
       {{"t", "1"}},
       false},
      {R"({"type": "object", "children": {"s": {"type": "string", "maxLength": 15}}})",
       R"({"s":"a text longer than fifteen bytes"})",
       {{"t", "1"}},
       false},
      {R"({"type": "object", "children": {"s": {"type": "string", "words":
          {"separator": ",", "count": 3, "allowed": ["red", "blue"]}}}})",
       R"({"s":"red,blue,red"})",
       {{"t", "1"}},
       true},
      {R"({"type": "object", "children": {"s": {"type": "string", "words":
          {"separator": ",", "count": 3, "allowed": ["red", "blue"]}}}})",
       R"({"s":"red,green,red"})",
       {{"t", "1"}},
       false},
      {R"({"type": "object", "children": {"s": {"type": "string", "words":
          {"separator": ",", "count": 3, "allowed": ["red", "blue"]}}}})",
       R"({"s":"red,blue"})",
       {{"t", "1"}},
       false},
      {R"({"type": "object", "children": {"n": {"type": "integer"}}})", R"({"n":2.5})", {{"t", "1"}}, false},
      {R"({"type": "object", "children": {"n": {"type": "number", "min": 3}}})", R"({"n":2.5})", {{"t", "1"}}, false},
      {R"({"type": "object", "children": {"n": {"type": "number", "max": 2e19}}})",
       R"({"n":18446744073709551615})",
       {{"t", "1"}},
       true},
      {R"({"type": "object", "children": {"n": {"type": "integer", "max": 1e18}}})",
       R"({"n":18446744073709551615})",
       {{"t", "1"}},
       false},
      {R"({"type": "object", "children": {"b": {"type": "boolean"}}})", R"({"b":true})", {{"t", "1"}}, true},
      {R"({"type": "object", "children": {"b": {"type": "boolean"}}})", R"({"b":"true"})", {{"t", "1"}}, false},
      {R"({"type": "object", "children": {"o": {"type": "object"}}})", R"({"o":"flat"})", {{"t", "1"}}, false},
  };
  // Both checks get this same path for their messages, so a difference in text can't come from the
  // place named.
  const Path record = ParsePath("r");
  for (const auto& c : cases) {
    const Shape shape = Shape::Read(Value::parse(c.shape), &named, "test", "shape");
    Tree tree;
    // A stored "null" leaves nothing at the path, so those cases check a write to a record that
    // does not exist yet.
    tree.Set(record, Value::parse(c.stored));
    // Owns the keys and values that the puts below point into. It must be complete before the
    // first put is made, since growing the vector moves its elements and would leave the value
    // pointers dangling.
    std::vector<std::pair<Path, Value>> members;
    for (const auto& [keys, json] : c.puts) members.emplace_back(ParsePath(keys), Value::parse(json));
    std::vector<RecordPut> puts;
    // The loop variable has to be a reference: with a copy, the iterators and the address would
    // refer to something gone after each turn.
    for (const auto& [keys, value] : members) puts.push_back(RecordPut{keys.begin(), keys.end(), &value});

    // The reference answer: the stored record is read out as a value, changed as a value, and then
    // checked.
    const auto fromValue = shape.Problem(ValueAfter(tree.Get(record), members), Where(record));
    // Here the members are laid over a view of the stored node, with no changed record built
    // first.
    const auto fromNodes = shape.Problem(AfterWrite(tree.ViewAt(record), puts), Where(record));
    const std::string label = std::string(c.shape) + " " + c.stored + " " + c.puts.front().first;
    // Equal means that both found nothing, or that both gave the same text. With several unfit
    // members, the two must therefore also agree on what they report.
    EXPECT_EQ(fromNodes, fromValue) << label;
    // An empty result means the record fits, hence the negation. On a mismatch the message shows
    // the problem found, or "fits".
    EXPECT_EQ(!fromValue, c.fits) << label << ": " << fromValue.value_or("fits");
    // The view turned back into a value must equal the changed record as well. This catches a
    // wrongly merged member that the shape happens not to mind, such as an extra key where others
    // are allowed.
    EXPECT_EQ(AfterWrite(tree.ViewAt(record), puts).ToValue(), ValueAfter(tree.Get(record), members)) << label;
  }
}

}  // namespace
}  // namespace treedb
