// The SQLite store: the rows left by any run of overwrites rebuild exactly the tree that was
// written, however the shape at a path changes (scalar, object, absent, a scalar above).

#include "tests/support/temp_dir.h"
#include "treedb/server/sqlite_store.h"

#include <gtest/gtest.h>

namespace {

using namespace treedb;

struct Step {
  const char* path;
  const char* json;
  bool patch = false;
};

class TreeHost : public StoreHost {
 public:
  Tree tree;
  Tree& CurrentTree() override { return tree; }
  std::unique_ptr<Tree> NewTree() const override { return std::make_unique<Tree>(); }
  void Publish(const std::vector<Change>&) override {}
  void ReplaceTree(std::unique_ptr<Tree>, bool) override { ADD_FAILURE() << "a commit failed"; }
};

// Commits the steps, one batch each and then all in one batch (whose rows share statements),
// each time comparing the tree loaded back from the rows.
void ExpectRowsRebuildTheTree(const std::vector<Step>& steps) {
  for (const bool oneBatch : {false, true}) {
    SCOPED_TRACE(oneBatch ? "one batch" : "a batch per step");
    testing_support::TempDir dir;
    TreeHost host;
    {
      SqliteStore store(dir.path(), Storage::Sync::Normal);
      store.Open(host.tree, {});
      store.Start(host);
      std::vector<StoreWrite> batch;
      for (const auto& step : steps) {
        StoreWrite& write = batch.emplace_back();
        write.kind = step.patch ? StoreWrite::Kind::Update : StoreWrite::Kind::Set;
        write.path = ParsePath(step.path);
        write.value = ParseJson(step.json);
        write.done = [](Reply reply) { EXPECT_EQ(reply.status, 200u) << reply.body; };
        if (oneBatch) continue;
        store.Commit(std::move(batch));
        batch.clear();
      }
      if (oneBatch) store.Commit(std::move(batch));
    }
    SqliteStore reopened(dir.path(), Storage::Sync::Normal);
    Tree loaded;
    reopened.Open(loaded, {});
    EXPECT_EQ(loaded.Get({}).dump(), host.tree.Get({}).dump());
  }
}

TEST(SqliteStore, RowsRebuildTheTreeAfterEveryChangeOfShape) {
  const std::vector<std::vector<Step>> cases = {
      {{"a", "1"}, {"a", "2"}},                                       // scalar over scalar
      {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"b/c", "4"}},             // a path written twice
      {{"a", "1"}, {"a", R"({"b":2,"c":{"d":3}})"}},                  // object over scalar
      {{"a", R"({"b":2,"c":{"d":3}})"}, {"a", "\"x\""}},              // scalar over object
      {{"a", R"({"b":2,"c":{"d":3}})"}, {"a", R"({"e":4})"}},         // object over object
      {{"a", "1"}, {"a/b/c", "2"}, {"a/b/c", "null"}},                // a scalar above becomes an object, then goes
      {{"a", R"({"b":1,"c":2})"}, {"a/b", "null"}, {"a/c", "null"}},  // deletes empty the parent
      {{"a", "1"}, {"ab", "2"}, {"a", R"({"x":1})"}, {"a", "null"}},  // a sibling sharing a prefix stays
      {{"", R"({"a":{"b":1},"c":2})"}, {"", R"({"d":3})"}},           // the root replaced
      {{"a", R"({"b":1,"z":1})"}, {"a", R"({"z/c":2,"d":3,"b":null})", true}},  // a patch over several shapes
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    ExpectRowsRebuildTheTree(cases[i]);
  }
}

TEST(SqliteStore, RowsOfALargeValueRebuildTheTree) {
  // More rows than one statement adds, under keys whose byte order is not their key order.
  std::string many = "{";
  for (int i = 0; i < 150; ++i) {
    many += (i > 0 ? "," : "") +
            ("\"" + std::to_string(i) + R"(":{"a":)" + std::to_string(i) + R"(,"a-b":"x","a b":true})");
  }
  many += R"(,"1-x":1,"1 x":2})";
  ExpectRowsRebuildTheTree({{"m", many.c_str()}, {"m/7", "null"}, {"", R"({"k":"v"})"}, {"m", many.c_str()}});
}

TEST(SqliteStore, ADamagedRowStopsTheLoadNamingIt) {
  // Far more rows than are read ahead of the tree, one damaged near the start or at the end.
  for (const std::string damaged : {"/m/10", "/m/9999"}) {
    SCOPED_TRACE(damaged);
    testing_support::TempDir dir;
    {
      Storage storage(dir.path(), Storage::Sync::Normal);
      storage.StartFill([&](const auto& row) {
        for (int i = 0; i < 60000; ++i) {
          const std::string path = "/m/" + std::to_string(i);
          row(path, path == damaged ? R"({"x":1})" : std::to_string(i));
        }
      });
      storage.FinishFill();
    }
    Storage reopened(dir.path(), Storage::Sync::Normal);
    Tree loaded;
    try {
      reopened.Load(loaded);
      ADD_FAILURE() << "the damaged row was loaded";
    } catch (const StorageError& e) {
      EXPECT_NE(std::string(e.what()).find("damaged row " + damaged), std::string::npos) << e.what();
    }
  }
}

}  // namespace
