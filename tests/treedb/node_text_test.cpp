// A large node's JSON text is made once per version and shared until a write changes the node.

#include "treedb/core/tree.h"

#include <gtest/gtest.h>

namespace treedb {
namespace {

TEST(NodeText, IsSharedUntilAWriteAtAboveOrBelowTheNode) {
  struct Case {
    const char* write;
    bool changes;
    bool indexed = true;
  };
  const Case cases[] = {
      {"Games/7/state", true},         // below
      {"Games/7/state", true, false},  // below, a scalar set in its packed node in place
      {"Games", true},                 // at
      {"", true},                      // above (the root)
      {"Games7", false},               // a sibling that shares the name's start
      {"players/x", false},            // elsewhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    Tree tree(c.indexed ? std::vector<IndexDeclaration>{{{"Games"}, {"state"}}} : std::vector<IndexDeclaration>{});
    Value games = Value::object();
    for (int key = 1; key <= 50; ++key) games[std::to_string(key)] = {{"state", "waiting"}, {"userOpenStar", "3"}};
    tree.Set({"Games"}, games);
    tree.Set({"players", "x"}, 1);
    const NodeText first = tree.Text({"Games"});
    EXPECT_EQ(tree.Text({"Games"}).json, first.json) << "made again without a write";
    tree.Set(ParsePath(c.write), c.write == std::string("") ? Value{{"Games", games}, {"z", 1}} : Value("playing"));
    const NodeText after = tree.Text({"Games"});
    EXPECT_EQ(after.json != first.json, c.changes);
    EXPECT_EQ(after.json->text, tree.Get({"Games"}).dump());
    EXPECT_EQ(after.tag, tree.Tag({"Games"}));
  }
}

}  // namespace
}  // namespace treedb
