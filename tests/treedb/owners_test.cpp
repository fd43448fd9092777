// The real treedb-server with the game's rules: a player's record is its creator's, a match its
// two players', a write below a record leaves it whole, and the seats' hashes stay hidden.

#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace tests {
namespace {

using Json = nlohmann::ordered_json;
using Headers = std::map<std::string, std::string>;

const std::string kBoard =
    "blue,green,orange,pink,purple,red,turquoise,yellow,blue,green,orange,pink,purple,red,turquoise,"
    "yellow,blue,green,orange,pink,purple,red,turquoise,yellow,gray";
const std::string kTarget = "blue,green,orange,pink,purple,red,turquoise,yellow,blue";
const std::string kPlayer = "/players/0123abcd-0123-4567-89ab-0123456789ab";

Json MatchRecord(const std::string& state = "waiting", const Json& otherStar = "") {
  return {{"Datetime", "12/22/2026 11:04:05 PM"},
          {"gameColors", kBoard},
          {"targetColors", kTarget},
          {"state", state},
          {"userOpenStar", "3"},
          {"userOtherStar", otherStar}};
}

Headers Device(char c) { return {{"X-Device-Secret", std::string(64, c)}}; }

class Owners : public ::testing::Test {
 protected:
  HttpAnswer As(char device, const std::string& method, const std::string& target, const Json& body) {
    return HttpTestClient(server.Port(), Device(device)).Send(method, target, body.dump());
  }
  Json Read(const std::string& target) {
    return client.Send("GET", target, "", {{"Authorization", "Bearer " + server.OperatorToken()}}).Json();
  }

  TreedbServerProcess server;
  HttpTestClient client{server.Port()};
};

TEST_F(Owners, APlayerRecordIsItsCreatorsAlone) {
  const Json record = {{"game", 0}, {"win", 0}, {"level", 0}};
  ASSERT_EQ(As('a', "PUT", kPlayer + ".json", record).status, 200);
  struct Case {
    char device;  // 0: no secret
    std::string target;
    Json body;
    int status;
  };
  const Case cases[] = {
      {'b', kPlayer + ".json", record, 403},  // another device resets it
      {'b', kPlayer + "/level.json", 29, 403}, {0, kPlayer + "/level.json", 29, 403},
      {'a', kPlayer + "/level.json", 7, 200},  {'a', kPlayer + "/win.json", 1, 200},
  };
  for (const auto& c : cases) {
    const auto answer = c.device ? As(c.device, "PUT", c.target, c.body) : client.Send("PUT", c.target, c.body.dump());
    EXPECT_EQ(answer.status, c.status) << c.device << " " << c.target << " -> " << answer.body;
  }
  EXPECT_EQ(Read(kPlayer + ".json"), Json::parse(R"({"game":0,"level":7,"win":1})"));
  // A malformed secret is refused before anything else, and never echoed.
  const auto bad = client.Send("PUT", kPlayer + "/level.json", "8", {{"X-Device-Secret", "short"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.find("short"), std::string::npos) << bad.body;
  // What the server keeps is a hash the operator alone can read, never the secret.
  EXPECT_EQ(client.Send("GET", "/Owners.json").status, 403);
  const Json owners = Read("/Owners.json");
  const std::string hash = owners["players"]["0123abcd-0123-4567-89ab-0123456789ab"]["creator"];
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(Read("/.json").dump().find(std::string(64, 'a')), std::string::npos);
  // Nobody but the operator writes the seats.
  EXPECT_EQ(As('b', "PUT", "/Owners/players/0123abcd-0123-4567-89ab-0123456789ab/creator.json", "x").status, 403);
}

TEST_F(Owners, ARecordFromBeforeOwnersGoesToItsNextWriter) {
  client.Send("PUT", kPlayer + ".json", R"({"game":2,"win":1,"level":4})",
              {{"Authorization", "Bearer " + server.OperatorToken()}});
  EXPECT_EQ(As('b', "PUT", kPlayer + "/level.json", 5).status, 200);
  EXPECT_EQ(As('a', "PUT", kPlayer + "/level.json", 6).status, 403);
  EXPECT_EQ(Read(kPlayer + "/level.json"), 5);
}

TEST_F(Owners, AMatchIsItsOpenersAndTheOneJoinersThatStartedIt) {
  ASSERT_EQ(As('a', "PUT", "/Games/5.json", MatchRecord()).status, 200);
  // The opener's record cannot be taken over by anyone who does not join it.
  EXPECT_EQ(As('c', "PUT", "/Games/5/state.json", "closed").status, 403);
  EXPECT_EQ(As('c', "PUT", "/Games/5/userOtherStar.json", 2).status, 403);
  EXPECT_EQ(As('c', "PUT", "/Games/5.json", MatchRecord("waiting")).status, 403);
  // A join may change the state and its own rating, nothing else.
  Json greedy = MatchRecord("playing", 4);
  greedy["userOpenStar"] = "0";
  EXPECT_EQ(As('b', "PUT", "/Games/5.json", greedy).status, 403);
  ASSERT_EQ(As('b', "PUT", "/Games/5.json", MatchRecord("playing", 4)).status, 200);
  // The seat is taken: a third phone cannot join, even once the state is set back to waiting.
  EXPECT_EQ(As('c', "PUT", "/Games/5/state.json", "playing").status, 403);
  EXPECT_EQ(As('a', "PUT", "/Games/5/state.json", "waiting").status, 200);
  EXPECT_EQ(As('c', "PUT", "/Games/5/state.json", "playing").status, 403);
  EXPECT_EQ(As('c', "PATCH", "/Games.json", {{"5/state", "closed"}}).status, 403);
  // Both players finish it.
  EXPECT_EQ(As('b', "PUT", "/Games/5/state.json", "finish-False").status, 200);
  EXPECT_EQ(As('a', "PUT", "/Games/5/state.json", "finish-True").status, 200);
  EXPECT_EQ(Read("/Games/5/state.json"), "finish-True");

  // Against the automatic opponent the opener starts the match itself and stays alone in it.
  ASSERT_EQ(As('a', "PUT", "/Games/6.json", MatchRecord()).status, 200);
  ASSERT_EQ(As('a', "PUT", "/Games/6/userOtherStar.json", 3).status, 200);
  ASSERT_EQ(As('a', "PUT", "/Games/6/state.json", "playing").status, 200);
  EXPECT_EQ(As('a', "PUT", "/Games/6/state.json", "waiting").status, 200);
  EXPECT_EQ(As('b', "PUT", "/Games/6/state.json", "playing").status, 403);
}

TEST_F(Owners, OfTwoJoinersAtOnceExactlyOneGetsTheSeat) {
  for (int round = 1; round <= 20; ++round) {
    const std::string match = "/Games/" + std::to_string(round);
    ASSERT_EQ(As('a', "PUT", match + ".json", MatchRecord()).status, 200);
    int statuses[2] = {0, 0};
    std::thread joiners[2];
    for (int j = 0; j < 2; ++j) {
      joiners[j] = std::thread(
          [&, j] { statuses[j] = As(j == 0 ? 'b' : 'c', "PUT", match + ".json", MatchRecord("playing", j)).status; });
    }
    for (auto& joiner : joiners) joiner.join();
    EXPECT_EQ((statuses[0] == 200) + (statuses[1] == 200), 1) << statuses[0] << " " << statuses[1];
    EXPECT_EQ((statuses[0] == 403) + (statuses[1] == 403), 1) << statuses[0] << " " << statuses[1];
  }
}

TEST_F(Owners, AWriteBelowARecordMustLeaveItWhole) {
  const Json before = Read("/.json");
  struct Case {
    std::string target;
    Json body;
  };
  const Case cases[] = {
      {"/Games/77/state.json", "waiting"},  // a match without colours
      {"/Games/77/userOtherStar.json", 3},
      {kPlayer + "/game.json", 1},  // a player without win and level
  };
  for (const auto& c : cases) {
    const auto answer = As('a', "PUT", c.target, c.body);
    EXPECT_EQ(answer.status, 400) << c.target << " -> " << answer.body;
    EXPECT_NE(answer.body.find("lacks"), std::string::npos) << answer.body;
  }
  EXPECT_EQ(As('a', "PATCH", "/Games/78.json", {{"state", "waiting"}}).status, 400);
  EXPECT_EQ(Read("/.json"), before);
  // The waiting-match query hands out no half match.
  EXPECT_EQ(client.Send("GET", "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=1").body, "null");
}

TEST_F(Owners, TheMatchCounterOnlyGoesUpByOne) {
  EXPECT_EQ(As('a', "PUT", "/Games/count.json", "1").status, 200);
  EXPECT_EQ(As('b', "PUT", "/Games/count.json", "1").status, 403);  // a second opener of key 1
  EXPECT_EQ(As('b', "PUT", "/Games/count.json", "9").status, 403);
  EXPECT_EQ(As('b', "PUT", "/Games/count.json", "0").status, 403);
  EXPECT_EQ(As('b', "PUT", "/Games/count.json", "2").status, 200);
  EXPECT_EQ(Read("/Games/count.json"), "2");
}

}  // namespace
}  // namespace tests
