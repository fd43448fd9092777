// Seeding an empty SQLite database: the rows load back as those a write of the seed stores do,
// and a seeding that fails midway leaves a database that the next start sees as empty.

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "treedb/core/normalize.h"
#include "treedb/server/sqlite_store.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace treedb;

// What a restart finds stored in `dir`, as JSON.
std::string Stored(const std::filesystem::path& dir) {
  Storage storage(dir, Storage::Sync::Normal);
  Tree tree;
  storage.Load(tree);
  return tree.Get({}).dump();
}

SeedReader SeedOf(const std::string& json) {
  return [json] { return std::optional<std::string>(json); };
}

// Many matches under numbered keys, whose byte order is not their key order: more rows than
// pass between the threads at once, and not a whole number of statements.
std::string Matches(int count) {
  std::string json = R"({"Games":{"count":")" + std::to_string(count) + "\"";
  for (int key = 1; key <= count; ++key)
    json += ",\"" + std::to_string(key) + R"(":{"state":"waiting","userOpenStar":"3","userOtherStar":)" +
            std::to_string(key % 7) + "}";
  return json + "}}";
}

TEST(Seeding, StoresWhatAWriteOfTheSeedStores) {
  const std::vector<std::string> seeds = {
      // Every kind of scalar, as printed back.
      R"({"t":"plain","q":"say \"hi\"","e":"quote \" back \\ line \n tab \t bell \u0007 del )"
      "\x7F"
      R"(","u":"caf\u00e9 \ud83d\ude00","long":"a text far longer than fourteen bytes",)"
      R"("n":[-5,0,18446744073709551615,9223372036854775807,1.5,2.0,1e300,-0.0,3.25e-7],"b":[true,false]})",
      // Keys whose byte order differs from their key order, nulls and empty objects dropped.
      R"({"10":1,"9":{"x":null,"y":{}},"a-b":1,"a":{"c":2},"a b":3,"-1":4,"z":{}})",
      "5",  // a scalar at the root
      // Paths and texts longer than a byte can count, paths that share more than that.
      "{\"" + std::string(200, 'k') + "\":{\"a\":\"" + std::string(300, 't') + "\",\"b\":1,\"" +
          std::string(150, 'c') + "\":2}}",
      Matches(1500),
  };
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.substr(0, 80));
    testing_support::TempDir written;
    {
      Storage storage(written.path(), Storage::Sync::Normal);
      storage.Begin();
      storage.Write({}, Normalize(ParseJson(seed), 0), Tree().FootprintAt({}));
      storage.Commit();
    }
    testing_support::TempDir seeded;
    Tree tree;
    {
      SqliteStore store(seeded.path(), Storage::Sync::Normal);
      store.Open(tree, SeedOf(seed));
    }
    EXPECT_EQ(Stored(seeded.path()), Stored(written.path()));
    SqliteStore reopened(seeded.path(), Storage::Sync::Normal);
    Tree loaded;
    reopened.Open(loaded, SeedOf(R"({"other":1})"));  // stored already: not seeded again
    EXPECT_EQ(loaded.Get({}).dump(), tree.Get({}).dump());
    EXPECT_EQ(tree.Get({}).dump(), Normalize(ParseJson(seed), 0).dump());
  }
}

class SeedHost : public StoreHost {
 public:
  std::unique_ptr<Tree> tree = std::make_unique<Tree>();
  bool announced = false;
  Tree& CurrentTree() override { return *tree; }
  std::unique_ptr<Tree> NewTree() const override { return std::make_unique<Tree>(); }
  void Publish(const std::vector<Change>&) override {}
  void ReplaceTree(std::unique_ptr<Tree> replaced, bool announce) override {
    tree = std::move(replaced);
    announced = announce;
  }
};

Reply CommitOne(SqliteStore& store, const char* path, const char* json) {
  std::vector<StoreWrite> batch(1);
  batch[0].path = ParsePath(path);
  batch[0].value = ParseJson(json);
  Reply answer;
  batch[0].done = [&](Reply reply) { answer = std::move(reply); };
  store.Commit(std::move(batch));
  return answer;
}

// The seed is stored behind the start: a write that comes first waits for it, and lands on it.
TEST(Seeding, AWriteDuringTheSeedingIsStoredAfterIt) {
  const std::string seed = Matches(20000);
  testing_support::TempDir dir;
  {
    SqliteStore store(dir.path(), Storage::Sync::Normal);
    SeedHost host;
    store.Open(*host.tree, SeedOf(seed));
    store.Start(host);
    EXPECT_EQ(CommitOne(store, "Games/7/state", R"("finished")").status, 200u);
  }
  SqliteStore reopened(dir.path(), Storage::Sync::Normal);
  Tree loaded;
  reopened.Open(loaded, {});
  EXPECT_EQ(loaded.Get({"Games", "7", "state"}), Value("finished"));
  EXPECT_EQ(loaded.Get({"Games", "20000", "userOtherStar"}), Value(20000 % 7));
  EXPECT_EQ(loaded.Count({"Games"}, Query()), 20001u);
}

// On the database thread's loop, a write that comes before the seed's rows are in place waits
// there, not on the thread: reads go on being answered from the seeded tree meanwhile.
TEST(Seeding, AWriteDuringTheSeedingWaitsWithoutHoldingTheLoop) {
  testing_support::TempDir dir;
  boost::asio::io_context io;
  SqliteStore store(dir.path(), Storage::Sync::Normal, &io);
  SeedHost host;
  store.Open(*host.tree, SeedOf(Matches(20000)));
  store.Start(host);
  auto busy = boost::asio::make_work_guard(io);
  std::vector<Reply> answers(2);
  for (auto& answer : answers) answer.status = 0;  // not answered
  const auto commit = [&](std::size_t into, const char* json) {
    std::vector<StoreWrite> batch(1);
    batch[0].path = ParsePath("Games/7/state");
    batch[0].value = ParseJson(json);
    batch[0].done = [&answers, &busy, into](Reply reply) {
      answers[into] = std::move(reply);
      if (into + 1 == answers.size()) busy.reset();
    };
    store.Commit(std::move(batch));
  };
  commit(0, R"("finished")");
  std::string health = "not asked";
  store.CheckHealth([&](std::string problem) { health = std::move(problem); });
  commit(1, R"("playing")");
  EXPECT_EQ(answers[0].status, 0u);
  EXPECT_EQ(health, "not asked");
  EXPECT_EQ(host.tree->Get({"Games", "7", "state"}), Value("waiting"));

  // The loop has nothing to do until the fill's thread posts that the rows are written: it is
  // kept running until the last write is answered.
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(answers[0].status, 200u);
  EXPECT_EQ(answers[1].status, 200u);
  EXPECT_EQ(health, "");
  EXPECT_EQ(host.tree->Get({"Games", "7", "state"}), Value("playing"));  // in the order they came
  EXPECT_NE(Stored(dir.path()).find(R"("7":{"state":"playing")"), std::string::npos);
}

// After a seeding that failed, nothing may stand that keeps the next start from seeding.
void ExpectTheNextStartSeeds(const std::filesystem::path& dir, const std::string& seed) {
  EXPECT_FALSE(std::filesystem::exists(dir / "treedb.sqlite.seeding"));
  EXPECT_EQ(Stored(dir), "null");
  SqliteStore store(dir, Storage::Sync::Normal);
  SeedHost host;
  store.Open(*host.tree, SeedOf(seed));
  store.Start(host);
  EXPECT_EQ(CommitOne(store, "Games/7/state", R"("finished")").status, 200u);
  EXPECT_EQ(host.tree->Get({"Games", "20000", "userOtherStar"}), Value(20000 % 7));
}

TEST(Seeding, ASeedThatCannotBeReadStoresNothing) {
  const std::string seed = Matches(20000);
  const std::vector<std::pair<const char*, SeedReader>> cases = {
      {"seed unreadable", []() -> std::optional<std::string> { throw std::runtime_error("cannot be read"); }},
      {"seed not JSON", SeedOf(seed.substr(0, seed.size() - 1))},
  };
  for (const auto& [name, reader] : cases) {
    SCOPED_TRACE(name);
    testing_support::TempDir dir;
    {
      SqliteStore store(dir.path(), Storage::Sync::Normal);
      Tree tree;
      EXPECT_ANY_THROW(store.Open(tree, reader));
      EXPECT_TRUE(tree.Get({}).is_null());
    }
    ExpectTheNextStartSeeds(dir.path(), seed);
  }
}

TEST(Seeding, ASeedingThatRunsOutOfDiskStoresNothingAndRefusesWrites) {
  const std::string seed = Matches(20000);  // about 2 MB of rows
  testing_support::TempDir dir;
  {
    testing_support::FileSizeLimit limit(256 * 1024);
    SqliteStore store(dir.path(), Storage::Sync::Normal);
    SeedHost host;
    store.Open(*host.tree, SeedOf(seed));
    store.Start(host);
    const Reply refused = CommitOne(store, "Games/7/state", R"("finished")");
    EXPECT_EQ(refused.status, 503u);
    EXPECT_NE(refused.body.find("the seed could not be stored"), std::string::npos) << refused.body;
    EXPECT_TRUE(host.tree->Get({}).is_null()) << "the tree serves only what is stored";
    EXPECT_TRUE(host.announced);
    std::string problem;
    store.CheckHealth([&](std::string reported) { problem = std::move(reported); });
    EXPECT_FALSE(problem.empty());
  }
  ExpectTheNextStartSeeds(dir.path(), seed);
}

TEST(Seeding, AFileLeftByASeedingCutShortIsNotTheDatabase) {
  testing_support::TempDir dir;
  { SqliteStore store(dir.path(), Storage::Sync::Normal); }
  // What a crash midway leaves: a partial file beside the empty database.
  std::ofstream(dir.path() / "treedb.sqlite.seeding") << "SQLite format 3";
  {
    SqliteStore store(dir.path(), Storage::Sync::Normal);
    Tree tree;
    store.Open(tree, {});
    EXPECT_TRUE(tree.Get({}).is_null());
    store.Open(tree, SeedOf(R"({"a":{"b":1}})"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "treedb.sqlite.seeding"));
  EXPECT_EQ(Stored(dir.path()), R"({"a":{"b":1}})");
}

TEST(Seeding, FillRefusesADatabaseThatHoldsRows) {
  testing_support::TempDir dir;
  Storage storage(dir.path(), Storage::Sync::Normal);
  storage.Begin();
  storage.Write({"kept"}, Value(1), Tree().FootprintAt({"kept"}));
  storage.Commit();
  EXPECT_THROW(storage.StartFill([](const auto& row) { row("/a", "2"); }), StorageError);
  EXPECT_EQ(Stored(dir.path()), R"({"kept":1})");
}

TEST(Seeding, AFillWhoseRowsStopMidwayStoresNothing) {
  testing_support::TempDir dir;
  {
    Storage storage(dir.path(), Storage::Sync::Normal);
    EXPECT_THROW(storage.StartFill([](const auto& row) {
      for (int i = 0; i < 10000; ++i) row("/a/" + std::to_string(i), "1");
      throw std::runtime_error("out of memory");
    }),
                 std::runtime_error);
    storage.FinishFill();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "treedb.sqlite.seeding"));
  }
  EXPECT_EQ(Stored(dir.path()), "null");
}

}  // namespace
