// A body's stored form built straight from its text must be, to the byte, what parsing it into a
// value and normalising that gives: the same value, text, tag, rows and errors, and the same tree
// once a tree adopts it.

#include "treedb/core/tree_builder.h"
#include "treedb/core/normalize.h"
#include "treedb/core/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace treedb {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::string Dump(const Value& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// What storage keeps of a stored-form value: full path and JSON text, in the byte order of paths.
Rows RowsOf(const Path& base, const Value& value) {
  Rows rows;
  ForEachLeaf(base, value,
              [&](const Path& path, const Value& leaf) { rows.emplace_back(FormatPath(path), leaf.dump()); });
  std::sort(rows.begin(), rows.end());
  return rows;
}

Rows RowsOf(const Path& base, const BuiltValue& built) {
  Rows rows;
  built.ForEachRow(base.empty() ? "" : FormatPath(base),
                   [&](const StoredScalar& row) { rows.emplace_back(row.path, row.json); });
  return rows;
}

std::string ManyMembers(int count, bool reversed) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    const int key = reversed ? count - i : i + 1;
    text += (i ? "," : "") + ("\"k" + std::to_string(key) + "\":") + std::to_string(key);
  }
  return text + "}";
}

TEST(TreeBuilder, BuildsWhatParsingAndNormalisingGive) {
  // 40 members, then 20 of them taken away again by repeated keys: packed after all.
  std::string shrinking = ManyMembers(40, false);
  shrinking.pop_back();
  for (int key = 1; key <= 20; ++key) shrinking += ",\"k" + std::to_string(key) + "\":null";
  shrinking += "}";
  const std::vector<std::pair<std::string, std::size_t>> texts = {
      {"7", 0},
      {"null", 0},
      {"{}", 0},
      {"[]", 3},
      {R"("plain")", 1},
      {"\"quote \\\" backslash \\\\ tab \\t bell \\u0007 é ✓ \\ud83d\\ude00 del \x7f\"", 0},
      {"[1.5e300, -0.0, 0.1, 1E2, -9223372036854775808, 18446744073709551615, true, false]", 0},
      {R"([1, null, [], {}, {"a": null}, 3])", 0},  // absent members keep the others' places
      {R"({"b": 1, "a": {"z": [1, 2], "y": {}}, "10": 1, "9": 2, "-1": 3, "B": 4, "é": 5})", 2},
      {R"({"a": 1, "a": 2, "b": {"x": 1}, "b": 3, "c": 4, "c": null, "d": {"x": 1}, "d": {}})", 0},
      {R"({"Games": {"7": {"state": "waiting", "c": [1, 2]}, "8": "x"}, "players": {"p": {"level": 3}}})", 0},
      {ManyMembers(40, false), 0},
      {ManyMembers(40, true), 0},
      {shrinking, 0},
      {R"({"k": {"k": {"k": 1}}})", 29},  // reaches exactly 32 keys
  };
  for (const auto& [text, depth] : texts) {
    SCOPED_TRACE(text);
    const Value expected = Normalize(ParseJson(text), depth);
    const BuiltValue built = BuildStoredForm(text, depth);
    EXPECT_EQ(Dump(built.ToValue()), Dump(expected));
    EXPECT_EQ(built.IsObject(), expected.is_object());
    EXPECT_EQ(built.Json(), Dump(expected));
    EXPECT_EQ(built.Tag(), ComputeTag(expected));
    const Path base = depth == 0 ? Path{} : Path(depth, "k");
    EXPECT_EQ(RowsOf(base, built), RowsOf(base, expected));
  }
}

TEST(TreeBuilder, RefusesWhatNormalisingRefusesWithTheSameMessage) {
  std::string deepArrays(600, '[');
  deepArrays += std::string(600, ']');
  const std::vector<std::pair<std::string, std::size_t>> texts = {
      {"{\"a\":", 0},
      {"{\"a\":1} 2", 0},
      {"", 0},
      {std::string("{\"a\":1}\0junk", 12), 0},
      {"18446744073709551616", 0},
      {R"({"a": 123456789012345678901234567890})", 0},
      {R"({"": 1})", 0},
      {R"({"a.b": 1})", 0},
      {R"({"ok": {"$x": 1}, "a#": 2})", 0},  // the first bad key in the text
      {R"({"a.b": 1, "c": tru})", 0},        // bad JSON after a bad key: the JSON error
      {R"({"a.b": 1, "c": 1e400000000000})", 0},
      {R"({"k": {"k": {"k": 1}}})", 30},  // 33 keys
      {R"({"k": {"k": {}}})", 30},        // an empty object that deep is absent: fine
      {R"([[1]])", 31},                   // arrays count as keys
      {R"(1)", 33},
      {deepArrays, 0},
  };
  for (const auto& [text, depth] : texts) {
    SCOPED_TRACE(text);
    std::string expected;
    try {
      Normalize(ParseJson(text), depth);
    } catch (const InvalidInput& e) {
      expected = e.what();
    }
    std::string got;
    try {
      BuildStoredForm(text, depth);
    } catch (const InvalidInput& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(TreeBuilder, TellsHowFarItHasRead) {
  std::string text = "[";
  while (text.size() < 3 * 1024 * 1024) text += "\"abcdefghijklmnopqrstuvwxyz\",";
  text += "0]";
  std::vector<std::size_t> reads;
  const BuiltValue built = BuildStoredForm(text, 0, [&](std::size_t parsed) { reads.push_back(parsed); });
  EXPECT_EQ(reads, (std::vector<std::size_t>{1 << 20, 2 << 20, 3 << 20}));
  EXPECT_EQ(built.Tag(), ComputeTag(Normalize(ParseJson(text), 0)));
}

// A tree that adopts built nodes must answer, index, report and take later writes as one that
// was given the parsed value.
TEST(TreeBuilder, AnAdoptedValueLeavesTheTreeASetLeaves) {
  std::string games = R"({"count": "40")";
  for (int key = 1; key <= 40; ++key) {
    games += ",\"" + std::to_string(key) + "\":{\"state\":\"" + (key % 7 ? "finish-True" : "waiting") +
             "\",\"star\":" + std::to_string(key % 4) + "}";
  }
  games += "}";
  struct Case {
    Path path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, R"({"Games":)" + games + R"(, "players": {"p1": {"level": 4}, "p2": {"tags": ["a"]}}, "v": 2})"},
      {{"Games"}, games},
      {{"Games"}, R"({"7": "waiting", "8": {"state": "waiting"}})"},  // an indexed node of scalars
      {{"Games", "7"}, R"({"state": "waiting", "star": 1})"},
      {{"players", "p1"}, R"({"level": 4, "seen": [1, 2]})"},
      {{"players", "p1", "level", "deep"}, R"({"x": {"y": 1}})"},  // below a scalar
      {{"players"}, R"(5)"},
      {{"players"}, R"({})"},
  };
  const std::vector<IndexDeclaration> indexes = {{{"Games"}, {"state"}}, {{"players", "$id", "seen"}, {}}};
  const Query waiting = ParseQuery({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}});
  const Query seen = ParseQuery({{"orderBy", "\"$value\""}});
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatPath(c.path) + " " + c.text.substr(0, 60));
    Tree set(indexes);
    Tree adopted(indexes);
    Tree read(indexes);  // adopts the nodes while their rows are read
    for (Tree* tree : {&set, &adopted, &read}) {
      tree->Set({"Games"}, ParseJson(games));
      tree->Set({"players", "p1"}, {{"level", 3}, {"seen", {5, 2}}});
      for (const Path& path : std::vector<Path>{{}, {"Games", "7"}, {"Games", "8"}, {"players", "p1", "level"}}) {
        tree->Subscribe(path);
      }
    }
    const WriteResult result = set.Set(c.path, ParseJson(c.text));
    Tree::PreparedSet prepared = adopted.PrepareBuiltSet(c.path, BuildStoredForm(c.text, c.path.size()));
    ASSERT_EQ(prepared.changes.size(), result.changes.size());
    for (std::size_t i = 0; i < result.changes.size(); ++i) {
      EXPECT_EQ(prepared.changes[i].subscribedPath, result.changes[i].subscribedPath);
      EXPECT_EQ(prepared.changes[i].relativePath, result.changes[i].relativePath);
      EXPECT_EQ(Dump(prepared.changes[i].data), Dump(result.changes[i].data));
    }
    adopted.ApplySet(std::move(prepared));
    Rows rows;
    read.ApplySetReadingRows(read.PrepareBuiltSet(c.path, BuildStoredForm(c.text, c.path.size())),
                             [&](const StoredScalar& row) { rows.emplace_back(row.path, row.json); });
    EXPECT_EQ(rows, RowsOf(c.path, result.written));  // in the byte order of their paths
    const auto same = [&] {
      for (Tree* tree : {&adopted, &read}) {
        EXPECT_EQ(Dump(tree->Get({})), Dump(set.Get({})));
        EXPECT_EQ(tree->Tag({}), set.Tag({}));
        EXPECT_EQ(Dump(tree->Find({"Games"}, waiting)), Dump(set.Find({"Games"}, waiting)));
        EXPECT_EQ(Dump(tree->Find({"players", "p1", "seen"}, seen)), Dump(set.Find({"players", "p1", "seen"}, seen)));
      }
    };
    same();
    // Later writes find the nodes as they would after a Set: inside packed and indexed ones too.
    for (Tree* tree : {&set, &adopted, &read}) {
      tree->Set({"Games", "14", "state"}, "waiting");
      tree->Set({"Games", "7", "state"}, "playing");
      tree->Set({"Games", "8", "state", "x"}, 1);
      tree->Set({"players", "p1", "seen", "9"}, 0);
      tree->Delete({"Games", "21"});
    }
    same();
  }
}

}  // namespace
}  // namespace treedb
