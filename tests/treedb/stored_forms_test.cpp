// The tree keeps small nodes packed, short texts inline and index entries pointing at what it
// stores; none of that may show in what it answers, whatever the writes do to a node's shape.
// Also loading a tree straight from its stored scalars.

#include "treedb/core/normalize.h"
#include "treedb/core/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace treedb {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The rows storage keeps for the tree's value: full path and JSON text, in byte order of path.
Rows RowsOf(const Tree& tree) {
  Rows rows;
  ForEachLeaf({}, tree.Get({}),
              [&](const Path& path, const Value& leaf) { rows.emplace_back(FormatPath(path), leaf.dump()); });
  std::sort(rows.begin(), rows.end());
  return rows;
}

void Load(Tree& tree, const Rows& rows) {
  std::size_t next = 0;
  tree.Load([&](StoredScalar& row) {
    if (next == rows.size()) return false;
    row.path = rows[next].first;
    row.json = rows[next].second;
    ++next;
    return true;
  });
}

TEST(StoredForms, ScalarsReadBackExactlyWhereverTheyAreKept) {
  const char* texts[] = {R"("")",
                         R"("waiting")",
                         R"("fourteen bytes")",
                         R"("fifteen bytes!!")",
                         R"("a text well beyond what fits inline")",
                         R"("é ünïcode ✓")",
                         R"("quote \" and backslash \\")",
                         "0",
                         "-1",
                         "18446744073709551615",
                         "-9223372036854775808",
                         "2.5",
                         "1e+300",
                         "true",
                         "false"};
  Value wide = Value::object();
  for (int i = 0; i < 40; ++i) wide[std::to_string(i)] = i;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Value value = ParseJson(text);
    Tree tree;
    tree.Set({"leaf"}, value);                           // a node of its own
    tree.Set({"packed"}, {{"k", value}, {"other", 1}});  // packed with a sibling
    tree.Set({"wide"}, wide);                            // too many children to pack
    tree.Set({"wide", "k"}, value);
    for (const Path& path : {Path{"leaf"}, Path{"packed", "k"}, Path{"wide", "k"}}) {
      EXPECT_EQ(tree.Get(path).dump(), value.dump());
      EXPECT_EQ(tree.Tag(path), ComputeTag(value));
    }
    Tree loaded;
    Load(loaded, RowsOf(tree));
    EXPECT_EQ(loaded.Get({}).dump(), tree.Get({}).dump());
  }
}

// A plain integer is read without the parser; padded with a blank it goes through the parser,
// which must give the same value of the same type, or the same refusal.
TEST(StoredForms, APlainIntegerReadsAsTheParserReadsIt) {
  const char* texts[] = {"0",
                         "-0",
                         "7",
                         "-7",
                         "123456789012345678",
                         "-123456789012345678",
                         "1234567890123456789",
                         "18446744073709551615",
                         "18446744073709551616",
                         "-9223372036854775808",
                         "01",
                         "-01",
                         "-",
                         "+1",
                         "1.0",
                         "1e3",
                         "12a",
                         ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string padded = std::string(" ") + text + " ";
    std::optional<Value> plain, parsed;
    try {
      plain = ParseJson(text);
    } catch (const InvalidInput&) {}
    try {
      parsed = ParseJson(padded);
    } catch (const InvalidInput&) {}
    ASSERT_EQ(plain.has_value(), parsed.has_value());
    if (!plain) continue;
    EXPECT_EQ(plain->type(), parsed->type());
    EXPECT_EQ(plain->dump(), parsed->dump());
  }
}

TEST(StoredForms, AScalarsTextIsTheSerialisersByteForByte) {
  for (const char* json : {"0", "-1", "-9223372036854775808", "18446744073709551615", "true", "false", "null", "1.5",
                           "-0.0", "1e300", R"("")", R"("plain text 123")", R"("with \"quotes\"")", R"("back\\slash")",
                           R"("tab\tand\u0001")", R"("\u00e9t\u00e9")", R"("~\u007f")", R"({"a":1})"}) {
    const Value value = ParseJson(json);
    EXPECT_EQ(JsonText(value), value.dump()) << json;
  }
}

TEST(StoredForms, WritesThatChangeAPackedNodesShape) {
  struct Step {
    const char* path;
    const char* json;
    bool patch = false;
  };
  struct Case {
    std::vector<Step> steps;
    const char* expected;
  };
  const Case cases[] = {
      {{{"m", R"({"a":1,"b":"x"})"}, {"m/c", R"({"d":1})"}}, R"({"m":{"a":1,"b":"x","c":{"d":1}}})"},
      {{{"m", R"({"a":1,"b":"x"})"}, {"m/a/z", "2"}}, R"({"m":{"a":{"z":2},"b":"x"}})"},
      {{{"m", R"({"a":1,"b":"x"})"}, {"m/a/z", "null"}}, R"({"m":{"b":"x"}})"},  // takes the scalar above
      {{{"m", R"({"a":1,"b":"x"})"}, {"m/a", "null"}, {"m/b", "null"}}, "null"},
      {{{"m", "5"}, {"m/a", "1"}}, R"({"m":{"a":1}})"},
      {{{"m", R"({"a":1})"}, {"m/b", "2"}, {"m/a", "3"}, {"m/10", "4"}, {"m/9", "5"}},
       R"({"m":{"9":5,"10":4,"a":3,"b":2}})"},
      {{{"m", R"({"a":1,"b":2,"c":{"d":1}})"}, {"m/c", "null"}, {"m/e", "3"}}, R"({"m":{"a":1,"b":2,"e":3}})"},
      {{{"m", R"({"a":1,"b":2})"}, {"m", R"({"a":null,"c/d":3,"e":4})", true}}, R"({"m":{"b":2,"c":{"d":3},"e":4}})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Tree tree;
    for (const Step& step : cases[i].steps) {
      if (step.patch)
        tree.Update(ParsePath(step.path), ParseJson(step.json));
      else
        tree.Set(ParsePath(step.path), ParseJson(step.json));
    }
    EXPECT_EQ(tree.Get({}).dump(), cases[i].expected);
    EXPECT_EQ(tree.FootprintAt({}).children, cases[i].expected != std::string("null"));
  }

  // One scalar at a time past the most a node packs: the children stay in key order.
  Tree tree;
  Value expected = Value::object();
  for (int i = 40; i >= 0; --i) tree.Set({"many", std::to_string(i)}, i);
  for (int i = 0; i <= 40; ++i) AppendMember(expected, std::to_string(i), i);
  EXPECT_EQ(tree.Get({"many"}).dump(), expected.dump());
  EXPECT_EQ(tree.Count({"many"}, Query{}), 41u);
}

// The same writes on an indexed tree and on one that scans answer every query alike.
TEST(StoredForms, AnIndexFollowsWritesInsidePackedChildren) {
  Tree indexed({{{"Games"}, {"state"}}});
  Tree scanned;
  const auto both = [&](const Path& path, const Value& value) {
    indexed.Set(path, value);
    scanned.Set(path, value);
  };
  Value games = Value::object();
  for (int key = 1; key <= 50; ++key) {
    games[std::to_string(key)] = {{"state", key % 5 == 0 ? "waiting" : "finish-True"}, {"userOtherStar", key}};
  }
  both({"Games"}, games);
  const std::vector<std::pair<Path, Value>> writes = {
      {{"Games", "7", "state"}, "waiting"},                              // the ordered scalar changes in place
      {{"Games", "7", "extra"}, "a text well beyond what fits inline"},  // its block is made anew
      {{"Games", "10"}, {{"state", "playing"}}},                         // the whole child replaced
      {{"Games", "15"}, nullptr},                                        // deleted
      {{"Games", "20", "state", "deep"}, 1},                             // the ordered value becomes an object
      {{"Games", "25", "state"}, nullptr},                               // ... or absent
      {{"Games", "51"}, {{"state", "waiting"}}},                         // added
      {{"Games", "30", "state"}, 3},                                     // a number among texts
  };
  const std::vector<Query> queries = {
      ParseQuery({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}}),
      ParseQuery({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}, {"limitToLast", "1"}}),
      ParseQuery({{"orderBy", "\"state\""}, {"startAt", "\"g\""}, {"endAt", "\"w\""}}),
      ParseQuery({{"orderBy", "\"state\""}, {"limitToFirst", "4"}}),
      ParseQuery({{"orderBy", "\"state\""}, {"limitToLast", "4"}}),
  };
  for (const auto& [path, value] : writes) {
    SCOPED_TRACE(FormatPath(path));
    both(path, value);
    for (const Query& query : queries) {
      EXPECT_EQ(indexed.Find({"Games"}, query).dump(), scanned.Find({"Games"}, query).dump());
    }
  }
  std::vector<std::string> waiting;
  const Value answer = indexed.Find({"Games"}, queries[0]);
  for (auto it = answer.begin(); it != answer.end(); ++it) waiting.push_back(it.key());
  EXPECT_EQ(waiting, (std::vector<std::string>{"5", "7", "35", "40", "45", "50", "51"}));
}

// Child order from a few shared values and from many distinct ones, with and without the
// index, against the order worked out here.
TEST(StoredForms, ChildOrderOfFewAndOfManyValues) {
  for (int distinct : {3, 100}) {
    SCOPED_TRACE(distinct);
    Value children = Value::object();
    std::vector<std::pair<int, int>> expected;  // value, key
    for (int key = 1; key <= 150; ++key) {
      const int value = key * 37 % distinct;
      children[std::to_string(key)] = {{"v", value}};
      expected.emplace_back(value, key);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> keys;
    for (const auto& [value, key] : expected) keys.push_back(std::to_string(key));
    Tree indexed({{{"n"}, {"v"}}});
    Tree scanned;
    indexed.Set({"n"}, children);
    scanned.Set({"n"}, children);
    const Query byValue = ParseQuery({{"orderBy", "\"v\""}});
    for (const Tree* tree : {&indexed, &scanned}) {
      const Value answer = tree->Find({"n"}, byValue);
      std::vector<std::string> got;
      for (auto it = answer.begin(); it != answer.end(); ++it) got.push_back(it.key());
      EXPECT_EQ(got, keys);
    }
  }
}

// A value the tree takes apart as it builds must leave the same tree, indexes and changes as one
// it copies, whatever the value's shape and wherever it lands.
TEST(StoredForms, ASetTakenApartBuildsWhatACopiedSetBuilds) {
  Value games = {{"count", "70"}};
  for (int key = 1; key <= 70; ++key) {
    games[std::to_string(key)] = {{"state", key % 7 ? "finish-True" : "waiting"}, {"userOtherStar", key % 4}};
  }
  const Value players = {{"p1", {{"level", 3}, {"tags", {"a", "b"}}}}, {"p2", {{"level", 1}}}};
  struct Case {
    Path path;
    Value value;
    int partsFreed;
  };
  const std::vector<Case> cases = {
      {{}, {{"Games", games}, {"players", players}, {"version", 2}}, 3},               // a few large parts
      {{"Games"}, games, 0},                                                           // many small parts
      {{"Games"}, {{"7", {{"state", "waiting"}}}, {"9", {{"state", "waiting"}}}}, 2},  // an indexed node
      {{"players"}, players, 2},
      {{"players", "p1"}, {{"level", 4}}, 0},  // scalars only: packed
      {{"players", "p2", "level"}, 5, 0},
      {{"players"}, nullptr, 0},
      {{"Games", "7", "state", "deep"}, {{"x", {{"y", 1}}}}, 1},  // below a scalar
  };
  const Query waiting = ParseQuery({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}});
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatPath(c.path));
    Tree copied({{{"Games"}, {"state"}}});
    Tree taken({{{"Games"}, {"state"}}});
    for (Tree* tree : {&copied, &taken}) {
      tree->Set({"Games"}, games);
      tree->Set({"players", "p3"}, {{"level", 9}});
      tree->Subscribe({});
      tree->Subscribe({"Games", "7"});
      tree->Subscribe({"players", "p1", "level"});
    }
    const WriteResult result = copied.Set(c.path, c.value);
    Tree::PreparedSet prepared = taken.PrepareSet(c.path, Value(c.value));
    EXPECT_EQ(prepared.value, result.written);
    ASSERT_EQ(prepared.changes.size(), result.changes.size());
    for (std::size_t i = 0; i < result.changes.size(); ++i) {
      EXPECT_EQ(prepared.changes[i].subscribedPath, result.changes[i].subscribedPath);
      EXPECT_EQ(prepared.changes[i].relativePath, result.changes[i].relativePath);
      EXPECT_EQ(prepared.changes[i].data, result.changes[i].data);
    }
    int freed = 0;
    taken.ApplySet(std::move(prepared), [&] { ++freed; });
    EXPECT_EQ(freed, c.partsFreed);
    EXPECT_TRUE(prepared.value.is_null());
    EXPECT_EQ(taken.Get({}).dump(), copied.Get({}).dump());
    EXPECT_EQ(taken.Tag({}), copied.Tag({}));
    EXPECT_EQ(taken.Find({"Games"}, waiting).dump(), copied.Find({"Games"}, waiting).dump());
    // Later writes find the nodes as they would after a copied Set.
    for (Tree* tree : {&copied, &taken}) tree->Set({"Games", "14", "state"}, "playing");
    EXPECT_EQ(taken.Find({"Games"}, waiting).dump(), copied.Find({"Games"}, waiting).dump());
  }
}

TEST(TreeLoad, BuildsTheTreeTheRowsWereWrittenFrom) {
  Tree written({{{"Games"}, {"state"}}});
  Value games = {{"count", "12"}};
  for (int key = 1; key <= 12; ++key) games[std::to_string(key)] = {{"state", key % 4 ? "finish-True" : "waiting"}};
  written.Set({"Games"}, games);
  for (int key : {1, 2, 9, 10, 11, 99, 100, 1000}) written.Set({"list", std::to_string(key)}, {{"x", key}});
  written.Set({"players", "p1"}, {{"name", "Ann"}, {"level", 3}, {"tags", {"a", "b"}}});
  Tree loaded({{{"Games"}, {"state"}}});
  loaded.Set({"old"}, 1);
  Load(loaded, RowsOf(written));  // byte order: "/Games/1/", "/Games/10/", ... "/Games/2/"
  EXPECT_EQ(loaded.Get({}).dump(), written.Get({}).dump());
  const Query waiting = ParseQuery({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}});
  EXPECT_EQ(loaded.Find({"Games"}, waiting).dump(), written.Find({"Games"}, waiting).dump());

  // A scalar gives way to the rows below it; a null row is skipped; a root scalar alone stands.
  Tree shapes;
  Load(shapes, {{"/a", "1"}, {"/a/b", "2"}, {"/c", "null"}, {"/d", "\"x\""}});
  EXPECT_EQ(shapes.Get({}).dump(), R"({"a":{"b":2},"d":"x"})");
  Load(shapes, {{"/", "7"}});
  EXPECT_EQ(shapes.Get({}).dump(), "7");
}

TEST(TreeLoad, ABadRowNamesItsPathAndChangesNothing) {
  std::string deep;
  for (int i = 0; i < 33; ++i) deep += "/k";
  struct Case {
    Rows rows;
    std::string named;  // the path the message starts with
  };
  const std::vector<Case> cases = {
      {{{"/a/b.c", "1"}}, "/a/b.c: "},                          // a bad key
      {{{"/a", R"({"x":1})"}}, "/a: "},                         // not a scalar
      {{{"/a/b", "nope"}}, "/a/b: "},                           // not JSON
      {{{"/a", "99999999999999999999999"}}, "/a: "},            // beyond 64 bits
      {{{deep, "1"}}, deep + ": "},                             // too deep
      {{{"/a/x", "1"}, {"/b/y", "2"}, {"/a/z", "3"}}, "/a: "},  // the rows of /a came apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Tree tree;
    tree.Set({"keep"}, 1);
    try {
      Load(tree, c.rows);
      ADD_FAILURE() << "loaded";
    } catch (const InvalidInput& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.named, 0), 0u) << e.what();
    }
    EXPECT_EQ(tree.Get({}).dump(), R"({"keep":1})");
  }
}

}  // namespace
}  // namespace treedb
