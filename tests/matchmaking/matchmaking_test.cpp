// Matchmaking, the match search and the match state watcher on the in-process database, with
// the other phone played by writes straight into the tree.

#include <gtest/gtest.h>

#include "app/game_runtime.h"
#include "matchmaking/database_tree.h"
#include "matchmaking/db_manager.h"
#include "matchmaking/online_game_connection.h"
#include "platform/database/memory_database.h"
#include "platform/engine/headless/headless_backend.h"
#include "race/online_game.h"
#include "race/race_colors.h"
#include "race/static_class_for_online_game.h"
#include "support/temp_dir.h"
#include "treedb/core/path.h"

namespace matchmaking {
namespace {

using platform::DatabaseJson;
using race::StaticClassForOnlineGame;

const char* const kId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class MatchmakingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::GameOptions options;
    options.dataDir = data.path();
    options.seed = 5;
    options.dbUrl = "memory:";
    runtime = std::make_unique<app::GameRuntime>(options, backend);
    // The URL "memory:" selects the in-process database; the cast gives null for another kind of
    // client, and the assertion then stops the setup.
    database = dynamic_cast<platform::MemoryDatabase*>(engine().services().Get<platform::DatabaseClient>());
    ASSERT_NE(database, nullptr);
    // A player id is in place before the scene loads, so the tests run as a player who has already
    // signed in.
    engine().prefs().SetString("id", kId);
    std::string error;
    ASSERT_TRUE(engine().LoadSceneNow("onlineGameScene", error)) << error;
    engine().CreateObject("DBManager").AddComponent<DBManager>();
    Frames(1);
  }
  // These are static fields that outlive the runtime, so without the reset a key or an opponent's
  // rating would leak into the next test, and some tests expect both to be empty.
  void TearDown() override {
    StaticClassForOnlineGame::gameId.clear();
    StaticClassForOnlineGame::match = {};
  }

  platform::Engine& engine() { return runtime->engine(); }
  // Frames follow each other without real waiting. The database's answers arrive while frames run,
  // so the number of frames decides how far a search gets; dt only moves game time, and ten frames
  // of 0.1 make one second.
  void Frames(int n, float dt = 1.0f / 60) {
    for (int i = 0; i < n; ++i) engine().RunFrame(dt);
  }
  DBManager& manager() { return *engine().FindObjectOfType<DBManager>(); }
  OnlineGameConnection& search() { return *engine().FindObjectOfType<OnlineGameConnection>(); }
  // Looks into the stored tree directly, without a request and so without a frame; a path that
  // holds nothing gives null.
  DatabaseJson At(const std::string& path) { return database->Stored(treedb::ParsePath(path)); }
  // Writes at once, as the other phone would. A deeper path changes only that part: a value put at
  // Games/5/state leaves the rest of match 5 as it was.
  void Put(const std::string& path, const DatabaseJson& value) { database->Seed(treedb::ParsePath(path), value); }
  // A sound waiting match record with the opener's rating `star`.
  static DatabaseJson Waiting(const std::string& star, std::uint64_t seed = 1) {
    // The same seed gives the same colours, so a test can call this again with equal arguments to
    // get the colours it expects.
    platform::Random random(seed);
    auto board = race::DrawRaceBoardColors(random, 5);
    return {{"Datetime", "d"},
            {"gameColors", race::JoinColors(board)},
            {"targetColors", race::JoinColors(race::DrawRaceTargetColors(random, board, 3))},
            {"state", "waiting"},
            {"userOpenStar", star},
            {"userOtherStar", ""}};
  }

  testing_support::TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
  // Points to the client registered with the engine's services, so it must not be used once the
  // runtime is gone.
  platform::MemoryDatabase* database = nullptr;
};

TEST_F(MatchmakingTest, WithoutAWaitingMatchTheNextKeyIsOpened) {
  // The counter is seeded as a number and comes back as text: 6 leads to the key "7", which is
  // stored in the counter, in gameId and in the manager.
  Put("Games/count", 6);
  search().StartOnlineGameRequest();
  EXPECT_GE(search().countdownTo, 6);
  EXPECT_LE(search().countdownTo, 8);
  // The window is shown by moving it to the centre; while hidden it stands at x = 10.
  EXPECT_EQ(engine().FindWithTag("searchWindow")->transform.position(), (platform::Vector3{0, 0, -3}));
  Frames(3);
  EXPECT_EQ(At("Games/count"), "7");
  EXPECT_EQ(StaticClassForOnlineGame::gameId, "7");
  EXPECT_EQ(manager().count, "7");
  DatabaseJson record = At("Games/7");
  EXPECT_EQ(record["state"], "waiting");
  EXPECT_EQ(record["userOpenStar"], "0");
  EXPECT_EQ(record["userOtherStar"], "");
  EXPECT_EQ(record["gameColors"], race::JoinColors(search().match.gameColors));
  EXPECT_FALSE(
      race::RaceColorsProblem(race::SplitColors(record["gameColors"]), race::SplitColors(record["targetColors"]))
          .has_value());
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 0) << "waiting counts nothing";
}

TEST_F(MatchmakingTest, TheNewestWaitingMatchIsJoinedWithTheOpenersRating) {
  // One win in one game gives this phone the rating 5. It differs from the opener's 4, so a mix-up
  // of the two ratings would show.
  engine().prefs().SetInt("gameCount", 1);
  engine().prefs().SetInt("winCount", 1);
  // Both matches wait, with different ratings and colours, so the checks can tell which one was
  // taken: 5, the higher key.
  Put("Games/3", Waiting("2"));
  Put("Games/5", Waiting("4", 2));
  Put("Games/count", "5");
  search().StartOnlineGameRequest();
  Frames(4);
  EXPECT_EQ(StaticClassForOnlineGame::gameId, "5");
  EXPECT_EQ(At("Games/5/userOtherStar"), 5) << "the joiner's own rating, as a number";
  EXPECT_EQ(At("Games/5/userOpenStar"), "4");
  EXPECT_EQ(At("Games/5/state"), "playing");
  EXPECT_EQ(At("Games/3/state"), "waiting");
  // The watcher saw "playing": one game counted and the race started with the opener's rating.
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 2);
  EXPECT_EQ(At(std::string("players/") + kId + "/game"), 2);
  EXPECT_EQ(StaticClassForOnlineGame::match.opponentStar, 4);
  EXPECT_FALSE(search().countControl);
  EXPECT_EQ(race::JoinColors(StaticClassForOnlineGame::match.gameColors), Waiting("4", 2)["gameColors"]);
  auto& game = *engine().FindObjectOfType<race::OnlineGame>();
  EXPECT_EQ(game.gameColors, StaticClassForOnlineGame::match.gameColors) << "the board was set up again in place";
}

TEST_F(MatchmakingTest, AJoinLostToAnotherPhoneLeavesNothingAndSearchesAgain) {
  for (const char* otherState : {"playing", "closed"}) {  // another joiner; the opener cancelled
    SCOPED_TRACE(otherState);
    Put("Games/5", Waiting("4", 2));
    Put("Games/count", "5");
    engine().log().TakeNew();
    search().StartOnlineGameRequest();  // its query has found match 5 waiting
    // The state changes after the query but before a frame delivers its answer. The search
    // therefore acts on an outdated "waiting", and the join must notice that the stored state has
    // moved on.
    Put("Games/5/state", otherState);
    // More frames than a plain join gets, because the lost join is followed by a second search and
    // by the opening of a match.
    Frames(6);
    EXPECT_TRUE(engine().log().Contains("join of match 5 was lost"));
    EXPECT_EQ(At("Games/5/state"), otherState);
    EXPECT_EQ(At("Games/5/userOtherStar"), "") << "nothing of the lost join is written";
    // It searched again, found no waiting match and opened its own, with colours of its own.
    EXPECT_EQ(StaticClassForOnlineGame::gameId, "6");
    EXPECT_EQ(At("Games/6/state"), "waiting");
    EXPECT_NE(race::JoinColors(search().match.gameColors), Waiting("4", 2)["gameColors"]);
    EXPECT_EQ(engine().prefs().GetInt("gameCount"), 0);
    search().EndOnlineGameRequest();
    Frames(1);
    // Removes every match, so the second round starts from match 5 again and its own match is once
    // more number 6.
    database->Replace(treedb::ParsePath("Games"), nullptr);
  }
}

TEST_F(MatchmakingTest, AWaitingMatchThatCannotBeRacedOnIsLeftAndAMatchOpened) {
  struct Case {
    const char* what;
    DatabaseJson record;
  };
  DatabaseJson grayTarget = Waiting("1");
  std::string target = grayTarget["targetColors"];
  // Everything from the first comma on is kept, so only the first name turns into gray and the
  // number of names stays right.
  grayTarget["targetColors"] = "gray" + target.substr(target.find(','));
  DatabaseJson shortBoard = Waiting("1");
  shortBoard["gameColors"] = "blue,gray";
  DatabaseJson wordStar = Waiting("three");
  DatabaseJson noStar = Waiting("1");
  noStar.erase("userOpenStar");
  const Case cases[] = {{"gray in the target", grayTarget},
                        {"two names", shortBoard},
                        {"a word for a rating", wordStar},
                        {"no rating", noStar}};
  // Each round uses two keys, its own bad record and the match opened after it: 10 and 11, then 12
  // and 13. A step of 2 keeps the next record clear of them.
  int key = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    database->Replace(treedb::ParsePath("Games/" + std::to_string(key)), c.record);
    Put("Games/count", std::to_string(key));
    engine().log().TakeNew();
    search().StartOnlineGameRequest();
    Frames(4);
    EXPECT_TRUE(engine().log().Contains("is not joined"));
    EXPECT_EQ(StaticClassForOnlineGame::gameId, std::to_string(key + 1));
    EXPECT_EQ(At("Games/" + std::to_string(key + 1) + "/state"), "waiting");
    // Closes the match this round opened, so the next round's search does not find it waiting.
    search().EndOnlineGameRequest();
    Frames(1);
    key += 2;
  }
}

TEST_F(MatchmakingTest, ASearchCancelledInFlightNeitherJoinsNorOpens) {
  // With no match waiting, the answer would normally lead to opening one. The second half seeds
  // match 4, so there the answer would lead to a join. Both ways must end at the cancelled search.
  Put("Games/count", "0");
  search().StartOnlineGameRequest();
  search().EndOnlineGameRequest();  // before the query's answer arrives
  Frames(4);
  EXPECT_EQ(At("Games/count"), "0");
  EXPECT_TRUE(StaticClassForOnlineGame::gameId.empty());

  Put("Games/4", Waiting("3"));
  search().StartOnlineGameRequest();
  search().EndOnlineGameRequest();
  Frames(4);
  EXPECT_EQ(At("Games/4/state"), "waiting") << "not joined";
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 0);
}

TEST_F(MatchmakingTest, TheAutomaticStartWaitsForTheKeyOfTheCurrentSearch) {
  Put("Games/count", "0");
  search().StartOnlineGameRequest();
  // No frame has run, so the search has no key yet. The start is only remembered as pending and is
  // carried out once the match has been opened.
  manager().AutomaticStart();  // the countdown ran out before the match was opened
  EXPECT_TRUE(manager().matchmaker.automaticStartPending);
  EXPECT_EQ(engine().prefs().GetString("exGameId"), "");
  Frames(5);
  EXPECT_EQ(engine().prefs().GetString("exGameId"), "auto");
  EXPECT_EQ(At("Games/1/state"), "playing");
  // The automatic opponent's rating is stored as an integer, and the race must be handed the same
  // number.
  DatabaseJson star = At("Games/1/userOtherStar");
  ASSERT_TRUE(star.is_number_integer());
  EXPECT_EQ(StaticClassForOnlineGame::match.opponentStar, star.get<int>());
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 1);
}

TEST_F(MatchmakingTest, AJoinerThatCameFirstKeepsTheMatchFromTheAutomaticStart) {
  Put("Games/count", "0");
  search().StartOnlineGameRequest();
  Frames(3);
  ASSERT_EQ(At("Games/1/state"), "waiting");
  // A joiner takes the match in the same frame as the countdown runs out, before the opener's
  // watcher has seen it.
  DatabaseJson joined = At("Games/1");
  joined["state"] = "playing";
  joined["userOtherStar"] = 4;
  Put("Games/1", joined);
  manager().AutomaticStart();
  Frames(3);
  EXPECT_EQ(At("Games/1/userOtherStar"), 4) << "the joiner's rating stays";
  EXPECT_EQ(engine().prefs().GetString("exGameId"), "") << "the phone races the joiner, not the automatic opponent";
  EXPECT_EQ(StaticClassForOnlineGame::match.opponentStar, 4);
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 1);
}

TEST_F(MatchmakingTest, TheCountdownRunsOutOnceAfterSixToEightSecondsOfFrames) {
  Put("Games/count", "0");
  search().StartOnlineGameRequest();
  // Taken before the first frame, so the frame counts below are worked out from the full
  // countdown.
  float countdown = search().countdownTo;
  Frames(3);
  ASSERT_EQ(At("Games/1/state"), "waiting");
  // Stops just short of the end. For a countdown of 7.25, (7.25 - 0.2) * 10 is 70.5, cut to 70
  // frames or 7.0 s; with the three short frames before, about 7.05 s have passed. The six frames
  // that follow bring it to about 7.65 s, past the end.
  Frames(static_cast<int>((countdown - 0.2f) * 10), 0.1f);
  EXPECT_EQ(At("Games/1/state"), "waiting");
  Frames(6, 0.1f);
  EXPECT_EQ(At("Games/1/state"), "playing");
  EXPECT_FALSE(search().countControl);
}

TEST_F(MatchmakingTest, CancelClosesTheMatchAndItsLaterReportsStartNothing) {
  search().EndOnlineGameRequest();  // no key known yet: nothing written
  Frames(1);
  EXPECT_TRUE(At("Games/1").is_null());

  Put("Games/count", "0");
  search().StartOnlineGameRequest();
  Frames(3);
  search().EndOnlineGameRequest();
  Frames(2);
  EXPECT_EQ(At("Games/1/state"), "closed");
  EXPECT_EQ(engine().FindWithTag("searchWindow")->transform.position().x, 10);
  // The watcher's report comes after the cancel, so it must neither count a game nor hand over an
  // opponent.
  Put("Games/1/state", "playing");  // a joiner that found the match before it was closed
  Frames(3);
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 0);
  EXPECT_FALSE(StaticClassForOnlineGame::match.opponentStar);
}

TEST_F(MatchmakingTest, WatcherCountsAMatchOnceAndIgnoresWhatItCannotRead) {
  Put("Games/count", "0");
  search().StartOnlineGameRequest();
  Frames(3);
  // Wraps a value as the watcher would receive it, so reports can be passed to HandleValueChanged
  // in a chosen order without writing to the tree.
  auto state = [](DatabaseJson value) { return platform::DatabaseResult::Of(platform::DataSnapshot("state", value)); };
  engine().log().TakeNew();
  // A failed read, a number and an unknown word are none of them a state to act on; the count of 1
  // at the end shows that none of them was taken for a start.
  manager().HandleValueChanged("1", platform::DatabaseResult::Failure("lost"));
  manager().HandleValueChanged("1", state(7));
  manager().HandleValueChanged("1", state("paused"));
  EXPECT_TRUE(engine().log().UnreadContains("the unknown state \"paused\" is ignored"));
  // The rating must be in the tree before "playing" is reported, because the start of the race
  // looks it up there.
  Put("Games/1/userOtherStar", 3);
  manager().HandleValueChanged("1", state("playing"));
  manager().HandleValueChanged("1", state("playing"));  // a subscription that reports again
  manager().HandleValueChanged("1", state("closed"));
  // A "playing" after "closed" is the third such report for match 1, and the game count must still
  // be 1.
  manager().HandleValueChanged("1", state("playing"));
  Frames(3);
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 1);
  EXPECT_EQ(StaticClassForOnlineGame::match.opponentStar, 3);
}

TEST_F(MatchmakingTest, AnOpponentRatingThatIsAWordStillStartsTheRace) {
  Put("Games/count", "0");
  search().StartOnlineGameRequest();
  Frames(3);
  // The rating is written before the state, since it is the change to "playing" that makes the
  // opener read it.
  Put("Games/1/userOtherStar", "three");
  Put("Games/1/state", "playing");
  Frames(4);
  EXPECT_TRUE(engine().log().Contains("the opponent rating three is not a number"));
  EXPECT_EQ(engine().prefs().GetInt("gameCount"), 1);
  EXPECT_FALSE(search().countControl) << "the race started";
  EXPECT_FALSE(StaticClassForOnlineGame::match.opponentStar);
}

TEST_F(MatchmakingTest, TheRepairMarksTheMatchLeftBehind) {
  // No search runs in this test, so the manager is connected by hand before the repair writes.
  manager().ConnectNimboDB();
  engine().prefs().SetString("exGameId", "12");
  manager().FixPastGameDataDB();
  Frames(1);
  EXPECT_EQ(At("Games/12/state"), "ex-finish-False");
  EXPECT_EQ(engine().prefs().GetString("exGameId"), "");

  // The slash makes this two path parts instead of one key. The preference is still emptied, so
  // the same text is not tried again at the next start.
  engine().prefs().SetString("exGameId", "a/b");
  manager().FixPastGameDataDB();
  EXPECT_EQ(engine().prefs().GetString("exGameId"), "");
  EXPECT_TRUE(engine().log().Contains("is not a match key"));
}

TEST_F(MatchmakingTest, NoSearchWithoutInternet) {
  backend.SetReachability(platform::Reachability::NotReachable);
  search().StartOnlineGameRequest();
  EXPECT_FALSE(search().countControl);
  EXPECT_EQ(engine().FindWithTag("searchWindow")->transform.position().x, 10);
  // Frames run before the tree is checked, so a match opened by a search that wrongly went ahead
  // would have had time to appear.
  Frames(2);
  EXPECT_TRUE(At("Games/1").is_null());
}

}  // namespace
}  // namespace matchmaking
