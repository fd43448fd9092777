// Two game processes race each other through a real treedb server, and one races the automatic
// opponent. Countdowns run on frame time, so the tests drive long frames where nothing waits
// for the network.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "e2e/phone.h"
#include "support/race_solver.h"
#include "support/treedb_server_process.h"

namespace e2e {
namespace {

using testing_support::BoardCell;

class RaceEndToEnd : public ::testing::Test {
 protected:
  tests::TreedbServerProcess server;
  DatabaseReader db{server.Url()};

  static std::string Text(Phone& phone, const std::string& name) { return phone.Object(name)["text"]; }
  void Pair(Phone& a, Phone& b) { e2e::Pair(a, b, db); }
};

TEST_F(RaceEndToEnd, TheFirstToSolveWinsAndTheOtherLoses) {
  Phone a("A", server.Url(), 11), b("B", server.Url(), 12);
  a.StartSignedIn();
  b.StartSignedIn();
  Pair(a, b);
  auto boardA = a.ReadBoard(), boardB = b.ReadBoard();
  EXPECT_EQ(boardA.colors, boardB.colors) << "both phones race on the same board";
  EXPECT_EQ(boardA.target, boardB.target);
  std::string key = a.State("DBManager")["count"];
  EXPECT_EQ(db.Get("Games/" + key + "/state"), "playing");

  a.TapCells(boardA, testing_support::SolveInnerBlock(boardA.colors, boardA.empty, boardA.target));
  a.TapTag("checkButtonOnlineGame");
  PumpUntil(
      {&a, &b}, [&] { return FinishShown(a) && FinishShown(b); }, "both results");

  EXPECT_EQ(Text(a, "FinishHeadline"), "WOW!\nYou Win!");
  EXPECT_EQ(Text(a, "FinishSubLine"), "");
  EXPECT_EQ(Text(b, "FinishHeadline"), "OOPS!\nYou Lose!");
  EXPECT_EQ(Text(b, "FinishSubLine"), "Opponent has complated");
  EXPECT_EQ(db.Get("Games/" + key + "/state"), "finish-True");
  json prefsA = a.Prefs(), prefsB = b.Prefs();
  // The win is written when A's result shows, so it may still be on its way.
  const std::string winner = "players/" + prefsA["id"].get<std::string>();
  PumpUntil(
      {&a, &b}, [&] { return db.Get(winner + "/win") == 1; }, "A's win is stored");
  EXPECT_EQ(prefsA["gameCount"], 1);
  EXPECT_EQ(prefsA["winCount"], 1);
  EXPECT_EQ(prefsB["gameCount"], 1);
  EXPECT_EQ(prefsB.value("winCount", 0), 0);
  EXPECT_EQ(db.Get(winner), (json{{"game", 1}, {"level", 0}, {"win", 1}}));
  EXPECT_EQ(db.Get("players/" + prefsB["id"].get<std::string>()), (json{{"game", 1}, {"level", 0}, {"win", 0}}));
}

TEST_F(RaceEndToEnd, AWrongCheckGivesTheOpponentTheWin) {
  Phone a("A", server.Url(), 21), b("B", server.Url(), 22);
  a.StartSignedIn();
  b.StartSignedIn();
  Pair(a, b);
  auto board = a.ReadBoard();
  a.TapCells(board, {{3, 4}, {3, 3}});  // the empty cell inside the inner block never matches
  a.TapTag("checkButtonOnlineGame");
  PumpUntil(
      {&a, &b}, [&] { return FinishShown(a) && FinishShown(b); }, "both results");
  EXPECT_EQ(Text(a, "FinishHeadline"), "OOPS!\nYou Lose!");
  EXPECT_EQ(Text(b, "FinishHeadline"), "WOW!\nYou Win!");
  EXPECT_EQ(Text(b, "FinishSubLine"), "Opponent Lost");
  EXPECT_EQ(b.Prefs()["winCount"], 1);
  EXPECT_EQ(a.Prefs().value("winCount", 0), 0);
}

TEST_F(RaceEndToEnd, APlayerAloneRacesTheAutomaticOpponent) {
  Phone a("A", server.Url(), 31);
  a.StartSignedIn();
  a.TapTag("onlineGame");
  PumpUntil(
      {&a}, [&] { return !SearchKey(a).empty(); }, "A opens a match");
  std::string key = SearchKey(a);
  EXPECT_EQ(a.Scene(), "homeScene");
  a.Step(20, 0.5f);  // ten seconds of frame time: the countdown of 6 to 8 seconds runs out
  PumpUntil(
      {&a}, [&] { return a.Scene() == "onlineGameScene"; }, "the race against the automatic opponent");
  EXPECT_EQ(a.Prefs()["exGameId"], "auto");
  json star = db.Get("Games/" + key + "/userOtherStar");
  ASSERT_TRUE(star.is_number_integer());
  EXPECT_GE(star.get<int>(), 0);
  EXPECT_LE(star.get<int>(), 5);

  a.Step(1);
  a.TapTag("cancelButtonOnlineGame");
  PumpUntil(
      {&a}, [&] { return FinishShown(a); }, "the result");
  EXPECT_EQ(Text(a, "FinishHeadline"), "OOPS!\nYou Lose!");
  EXPECT_EQ(a.Prefs()["exGameId"], "");
  EXPECT_EQ(db.Get("Games/" + key + "/state"), "finish-False");
}

TEST_F(RaceEndToEnd, AMatchLeftBehindOfflineIsClosedAtTheNextHomeStart) {
  Phone a("A", server.Url(), 41);
  a.StartSignedIn();
  a.TapTag("onlineGame");
  PumpUntil(
      {&a}, [&] { return !SearchKey(a).empty(); }, "A opens a match");
  std::string key = SearchKey(a);
  a.Step(20, 0.5f);
  PumpUntil(
      {&a}, [&] { return a.Scene() == "onlineGameScene"; }, "the race against the automatic opponent");

  a.Send({{"op", "reach"}, {"value", "none"}});
  a.Step(3);
  EXPECT_EQ(a.Prefs()["exGameId"], key);
  EXPECT_EQ(Text(a, "FinishSubLine"), "You are disconnected");
  EXPECT_EQ(db.Get("Games/" + key + "/state"), "playing");

  a.Send({{"op", "reach"}, {"value", "lan"}});
  a.Load("homeScene");
  PumpUntil(
      {&a}, [&] { return db.Get("Games/" + key + "/state") == "ex-finish-False"; }, "the repair");
  EXPECT_EQ(a.Prefs()["exGameId"], "");
}

TEST_F(RaceEndToEnd, PlayAgainFindsTheNextMatchAndRebuildsTheBoardInPlace) {
  Phone a("A", server.Url(), 51), b("B", server.Url(), 52);
  a.StartSignedIn();
  b.StartSignedIn();
  Pair(a, b);
  std::string first = a.State("DBManager")["count"];
  a.TapTag("cancelButtonOnlineGame");
  PumpUntil(
      {&a, &b}, [&] { return FinishShown(a) && FinishShown(b); }, "both results");
  a.CloseInterstitial();
  b.CloseInterstitial();
  a.TapTag("repeatOnline");
  PumpUntil(
      {&a}, [&] { return !SearchKey(a).empty() && SearchKey(a) != first; }, "A opens the next match");
  const std::string second = SearchKey(a);
  // As in Pair: B's search must find A's record, which may still be on its way.
  PumpUntil(
      {&a}, [&] { return db.Get("Games/" + second + "/state") == "waiting"; }, "A's next match is waiting");
  b.TapTag("repeatOnline");
  // Each phone sets its board up when its own subscription reports "playing".
  auto setUp = [&](Phone& phone) {
    return phone.State("OnlineGame")["isPlaying"] == true && !FinishShown(phone) &&
           phone.State("DBManager")["count"] == second;
  };
  PumpUntil(
      {&a, &b}, [&] { return setUp(a) && setUp(b); }, "both boards set up again");
  EXPECT_NE(second, first);
  EXPECT_EQ(b.State("DBManager")["count"], second);
  json record = db.Get("Games/" + second);
  json game = a.State("OnlineGame");
  std::string colors;
  for (const auto& name : game["gameColors"]) colors += (colors.empty() ? "" : ",") + name.get<std::string>();
  EXPECT_EQ(record["gameColors"], colors);
  EXPECT_EQ(a.ReadBoard().colors, b.ReadBoard().colors);
  // A reloaded scene would have a fresh controller that never met the play-again button.
  EXPECT_NE(a.State("OnlineGame")["onlineGameConnection"], "");
}

TEST_F(RaceEndToEnd, TwoPhonesOpeningAtOnceGetDifferentMatchKeys) {
  Phone a("A", server.Url(), 61), b("B", server.Url(), 62);
  a.StartSignedIn();
  b.StartSignedIn();
  auto joined = [](Phone& phone, const std::string& key) {
    json manager = phone.State("DBManager");
    for (const auto& entry : manager["openerStars"])
      if (entry.get<std::string>().rfind(key + "=", 0) == 0) return true;
    return false;
  };
  std::set<std::string> opened;
  for (int round = 0; round < 4; ++round) {
    a.Load("homeScene");
    b.Load("homeScene");
    a.TapTag("onlineGame");
    b.TapTag("onlineGame");
    PumpUntil(
        {&a, &b}, [&] { return !SearchKey(a).empty() && !SearchKey(b).empty(); }, "both searches learn a key");
    std::string ka = SearchKey(a), kb = SearchKey(b);
    SCOPED_TRACE("round " + std::to_string(round) + ": A " + ka + ", B " + kb);
    // Every phone that opened a match wrote it under a key no other phone opened.
    if (!joined(a, ka)) {
      EXPECT_TRUE(opened.insert(ka).second);
    }
    if (!joined(b, kb)) {
      EXPECT_TRUE(opened.insert(kb).second);
    }
    if (ka == kb) {
      EXPECT_TRUE(joined(a, ka) || joined(b, kb)) << "one key, so one of them joined";
    }
    // A search that still waits is cancelled, so the next round finds no match left waiting.
    for (Phone* phone : {&a, &b}) {
      json window = phone->Object("SearchWindow");
      if (phone->Scene() == "homeScene" && window["position"][0].get<float>() == 0)
        phone->TapTag("cancelButtonSearchWindow");
    }
    // The cancel's "closed" travels like any write: the next round's searches must not find
    // this round's matches still waiting.
    PumpUntil(
        {&a, &b},
        [&] { return db.Get("Games/" + ka + "/state") != "waiting" && db.Get("Games/" + kb + "/state") != "waiting"; },
        "this round's matches leave the waiting state");
  }
  // The counter names the newest match, and every key up to it holds a record.
  int count = std::stoi(db.Get("Games/count").get<std::string>());
  EXPECT_EQ(count, static_cast<int>(opened.size()));
  for (int key = 1; key <= count; ++key) EXPECT_TRUE(db.Get("Games/" + std::to_string(key)).is_object()) << key;
}

}  // namespace
}  // namespace e2e
