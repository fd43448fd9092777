/*
 * Runs DBManager inside a complete headless game against a treedb server in its own process. Each
 * test has its own server and one game on a temporary data folder. It loads a scene that holds the
 * manager, calls the manager directly, and then runs frames until the answers have come in,
 * because a call that needs the server returns before its answer. Results are read back through
 * the game's own client, which works even while the manager is not connected.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/game_runtime.h"
#include "matchmaking/database_tree.h"
#include "matchmaking/db_manager.h"
#include "platform/database/memory_database.h"
#include "platform/engine/headless/headless_backend.h"
#include "support/temp_dir.h"
#include "support/treedb_server_process.h"

namespace {

using namespace std::chrono_literals;
using matchmaking::DBManager;
using platform::DatabaseJson;
using platform::DatabaseReference;
using platform::DatabaseResult;

// The sign-in test stores a record under the first id beforehand and leaves the second unused; the
// other tests use the second as an ordinary player id.
const std::string kTakenId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kFreeId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One game: a headless engine on the fixture scenes, with its database client on `dbUrl`.
struct Game {
  explicit Game(const std::string& dbUrl) {
    app::GameOptions options;
    options.contentDir = FIXTURE_CONTENT_DIR;
    options.dataDir = data.path();
    options.seed = 3;
    options.dbUrl = dbUrl;
    runtime = std::make_unique<app::GameRuntime>(options, backend);
  }
  platform::Engine& engine() { return runtime->engine(); }
  // A fatal gtest assertion leaves only the function it stands in, so after a failed load the
  // failure is recorded but the calling test carries on.
  void Load(const std::string& scene) {
    std::string error;
    ASSERT_TRUE(engine().LoadSceneNow(scene, error)) << error;
  }
  // Dereferences the search result directly, so a scene with a DBManager must have been loaded
  // first.
  DBManager& manager() { return *engine().FindObjectOfType<DBManager>(); }
  int ManagerCount() {
    int managers = 0;
    // Adds 1 for each object that carries the component, so the result counts objects: two
    // managers on the same object would count as one.
    for (auto* object : engine().ObjectsInOrder(true)) managers += object->GetComponent<DBManager>() != nullptr;
    return managers;
  }
  // Runs frames with real time passing until `done` holds; false after `timeout`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds runs no frame. Each
    // round adds 1/60 s of game time but sleeps only about 1 ms, which leaves the server time to
    // answer and lets game time run faster than the clock: 50 ms is at most about 50 frames, or
    // 0.8 s of game time.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      engine().RunFrame(1.0f / 60);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void RunFor(std::chrono::milliseconds duration) {
    // The condition never holds, so the loop ends at the deadline, and the false it returns is
    // expected and dropped.
    RunUntil([] { return false; }, duration);
  }
  // Reads through this game's own client.
  DatabaseResult Read(const std::function<void(platform::ReadDone)>& read) {
    // An empty optional means "not answered yet", which keeps a late answer apart from an answer
    // that reports a failure. On a timeout the expectation fails and the caller gets a failure
    // result instead of an empty optional.
    std::optional<DatabaseResult> result;
    read([&](const DatabaseResult& r) { result = r; });
    EXPECT_TRUE(RunUntil([&] { return result.has_value(); }));
    return result.value_or(DatabaseResult::Failure("no completion"));
  }
  DatabaseResult PlayerRecord(const std::string& id) {
    // The answer holds the record under its id, so callers take Child(id) from the snapshot before
    // they look at the fields.
    return Read([&](auto done) { matchmaking::PlayerIdCheck(runtime->database().Root(), id).Read(done); });
  }

  // The order of these members matters: the runtime is given the folder and the backend, so both
  // are built before it and destroyed after it.
  testing_support::TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
};

class DBManagerTest : public ::testing::Test {
 protected:
  // The server stands before the game because the game's initializer needs its URL; on the way out
  // the game goes first, while the server is still there.
  tests::TreedbServerProcess server;
  Game game{server.Url()};
};

TEST_F(DBManagerTest, OneManagerSurvivesSceneLoadsAndAReloadedSceneBringsNoSecond) {
  game.Load("manager");
  // The text is only a mark: a manager made anew by a later scene load would not carry it.
  game.manager().count = "first";
  game.Load("plain");
  ASSERT_EQ(game.ManagerCount(), 1);
  EXPECT_EQ(game.manager().count, "first");
  game.Load("manager");
  // The scene that brings a manager is loaded a second time; frames pass before the count, so a
  // duplicate that goes away while frames run is not counted.
  game.RunFor(50ms);
  EXPECT_EQ(game.ManagerCount(), 1);
  EXPECT_EQ(game.manager().count, "first");
  EXPECT_TRUE(game.engine().Find("Other")) << "the rest of the reloaded scene stays";
}

TEST_F(DBManagerTest, ConnectsOnceAndTheFirstToConnectStaysTheInstance) {
  game.Load("manager");
  DBManager& manager = game.manager();
  EXPECT_FALSE(manager.mDatabaseRef);
  manager.ConnectNimboDB();
  ASSERT_TRUE(manager.mDatabaseRef);
  EXPECT_EQ(DBManager::Instance.Get(), &manager);

  // A second connect does nothing, even when another client is on offer by then.
  platform::MemoryDatabase other(game.engine().mainThread(), game.engine().log());
  // The manager's next write shows which client it uses: it would land in this memory database if
  // the second connect had switched. The empty path given to Stored asks for the whole tree, which
  // must still be null.
  game.engine().services().Provide<platform::DatabaseClient>(&other);
  manager.ConnectNimboDB();
  manager.mDatabaseRef.Child("players").Child(kFreeId).WriteRawJson(matchmaking::kNewPlayerRecord);
  EXPECT_TRUE(other.Stored({}).is_null());
  EXPECT_TRUE(game.PlayerRecord(kFreeId).HasValue());
  EXPECT_EQ(DBManager::Instance.Get(), &manager);
}

TEST_F(DBManagerTest, SignInDrawsAgainWhileTheIdIsTakenAndWritesOneRecord) {
  game.Load("manager");
  DBManager& manager = game.manager();
  manager.ConnectNimboDB();
  // These values differ from those of a new record, so an overwrite by the sign-in would show.
  // Reading the record back before SignIn makes sure the server already holds it when the id is
  // checked.
  matchmaking::Player(manager.mDatabaseRef, kTakenId).WriteRawJson(R"({"game":3,"win":1,"level":9})");
  ASSERT_TRUE(game.PlayerRecord(kTakenId).HasValue());

  // The first draw gives the taken id and the second the free one; a third would make at() throw,
  // so the list also limits the number of draws.
  std::vector<std::string> draws = {kTakenId, kFreeId};
  int drawn = 0;
  manager.drawPlayerId = [&] { return draws.at(drawn++); };
  manager.SignIn();
  EXPECT_EQ(game.engine().prefs().GetString("id"), "") << "the id is stored only after the check";
  ASSERT_TRUE(game.RunUntil([&] { return !game.engine().prefs().GetString("id").empty(); }));
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(game.engine().prefs().GetString("id"), kFreeId);

  DatabaseResult created = game.PlayerRecord(kFreeId);
  ASSERT_TRUE(created.HasValue());
  EXPECT_EQ(created.Snapshot().Child(kFreeId)->Json(), DatabaseJson::parse(R"({"game":0,"level":0,"win":0})"));
  EXPECT_EQ(game.PlayerRecord(kTakenId).Snapshot().Child(kTakenId)->Json(),
            DatabaseJson::parse(R"({"game":3,"level":9,"win":1})"));
}

TEST_F(DBManagerTest, SignInWithTheServerDownLeavesTheIdEmpty) {
  game.Load("manager");
  DBManager& manager = game.manager();
  manager.ConnectNimboDB();
  // The server goes down only after the connect, so it is the sign-in's own read that fails.
  server.Kill();
  int drawn = 0;
  manager.drawPlayerId = [&] {
    ++drawn;
    return kFreeId;
  };
  manager.SignIn();
  ASSERT_TRUE(game.RunUntil([&] { return game.engine().log().Contains("database read of /players failed"); }));
  // Frames go on for a while after the failure is logged, so a second draw or a late store of the
  // id would still be noticed.
  game.RunFor(50ms);
  EXPECT_EQ(drawn, 1);
  EXPECT_FALSE(game.engine().prefs().HasKey("id"));
}

TEST_F(DBManagerTest, SetGameLevelWritesOnlyOnlineAndOnlyWithAnId) {
  game.Load("manager");
  DBManager& manager = game.manager();
  // Gives nullopt while there is no record, so a comparison is simply false. It reads through the
  // runtime's client, and the reachability set on the backend does not stop that client, so the
  // level can be checked while the manager counts as offline.
  auto level = [&]() -> std::optional<std::int64_t> {
    DatabaseResult r = game.PlayerRecord(kFreeId);
    if (!r.HasValue()) return std::nullopt;
    return r.Snapshot().Child(kFreeId)->Child("level")->AsInteger();
  };

  game.engine().prefs().SetString("id", kFreeId);
  matchmaking::Player(game.runtime->database().Root(), kFreeId).WriteRawJson(matchmaking::kNewPlayerRecord);
  game.backend.SetReachability(platform::Reachability::NotReachable);
  EXPECT_FALSE(manager.CheckInternet());
  manager.SetGameLevel(4);
  EXPECT_FALSE(manager.mDatabaseRef) << "offline, it does not even connect";
  EXPECT_EQ(level(), 0);

  game.backend.SetReachability(platform::Reachability::ReachableViaCarrierDataNetwork);
  EXPECT_TRUE(manager.CheckInternet());
  game.engine().prefs().SetString("id", "");
  manager.SetGameLevel(2);  // no id: skipped without a word
  game.engine().prefs().SetString("id", kFreeId);
  manager.SetGameLevel(5);
  ASSERT_TRUE(game.RunUntil([&] { return level() == 5; }));
  EXPECT_FALSE(game.engine().log().Contains("SetGameLevel"));

  // The slash separates the parts of a path, so this text cannot be one key. Unlike the empty id,
  // which is skipped silently, it is reported in the log within the call, before any frame runs.
  game.engine().prefs().SetString("id", "not/a key");
  manager.SetGameLevel(6);
  EXPECT_TRUE(game.engine().log().Contains("ein SetGameLevel: database key \"not/a key\" is not valid"));
  EXPECT_EQ(level(), 5);
}

TEST_F(DBManagerTest, TwoGamesSeeEachOthersWrites) {
  // The second game shares the server but has its own data folder, so it does not see the id that
  // the first one keeps in its preferences.
  Game other(server.Url());
  game.Load("manager");
  other.Load("manager");
  game.manager().ConnectNimboDB();
  other.manager().ConnectNimboDB();

  game.manager().SignIn();
  ASSERT_TRUE(game.RunUntil([&] { return !game.engine().prefs().GetString("id").empty(); }));
  const std::string id = game.engine().prefs().GetString("id");
  // The id is kept as soon as the record's write is issued; read it back so that the other
  // game's subscription starts on the stored record.
  ASSERT_TRUE(game.PlayerRecord(id).HasValue());

  std::vector<std::string> levels;
  matchmaking::PlayerLevel(other.manager().mDatabaseRef, id).Subscribe([&](const DatabaseResult& r) {
    levels.push_back(r.HasValue() ? r.Snapshot().AsText() : "none");
  });
  // A subscription first reports the value already stored, here the 0 of a new record, and then
  // each change. Waiting for that first report makes the second entry the result of SetGameLevel.
  ASSERT_TRUE(other.RunUntil([&] { return levels == std::vector<std::string>{"0"}; }));
  game.manager().SetGameLevel(7);
  ASSERT_TRUE(other.RunUntil([&] {
    // RunUntil steps only the game it is called on, so the writing game is given its frames here.
    game.engine().RunFrame(1.0f / 60);
    return levels.size() == 2;
  }));
  EXPECT_EQ(levels[1], "7");
}

}  // namespace
