// Several treedb-server front ends over one etcd cluster: what one answers, the others see,
// and a front end cut off from etcd catches up without losing or repeating a change.

#include "tests/support/etcd_cluster.h"
#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace tests {
namespace {

using Json = nlohmann::ordered_json;

class Cluster : public ::testing::Test {
 protected:
  // A front end on the given members (all when empty) of the shared database "cluster-test".
  std::unique_ptr<TreedbServerProcess> FrontEnd(std::vector<int> members = {}) {
    std::string store = "etcd:";
    if (members.empty()) store = etcd.StoreArgument();
    for (int member : members) store += (store.size() > 5 ? "," : "") + etcd.Endpoint(member);
    return std::make_unique<TreedbServerProcess>(TreedbServerOptions{.store = store, .storePrefix = "cluster-test"});
  }
  std::map<std::string, std::string> Operator(const TreedbServerProcess& server) const {
    return {{"Authorization", "Bearer " + server.OperatorToken()}};
  }

  std::map<std::string, std::string> WithTag(const TreedbServerProcess& server, const std::string& tag) const {
    auto headers = Operator(server);
    headers["If-Match"] = "\"" + tag + "\"";
    return headers;
  }

  EtcdCluster etcd{3};
};

TEST_F(Cluster, WhatOneFrontEndAnswersTheOthersReadAndHear) {
  auto a = FrontEnd(), b = FrontEnd();
  HttpTestClient clientA(a->Port()), clientB(b->Port());
  EventReader onB(b->Port(), "/Games/1/state.json");
  ASSERT_EQ(onB.Next()->data["data"], nullptr);

  for (int i = 0; i < 20; ++i) {
    const std::string state = "\"s" + std::to_string(i) + "\"";
    ASSERT_EQ(clientA.Send("PUT", "/Games/1/state.json", state, Operator(*a)).status, 200);
    // A read through B right after A's answer already sees the write.
    EXPECT_EQ(clientB.Send("GET", "/Games/1/state.json").body, state);
    const auto event = onB.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data["data"].dump(), state);
  }
  // The waiting-match query answers the same on both.
  ASSERT_EQ(clientB.Send("PUT", "/Games/2/state.json", "\"waiting\"", Operator(*b)).status, 200);
  const std::string query = "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=1";
  EXPECT_EQ(clientA.Send("GET", query).body, R"({"2":{"state":"waiting"}})");
  EXPECT_EQ(clientB.Send("GET", query).body, clientA.Send("GET", query).body);
}

TEST_F(Cluster, OfTwoConditionalWritesThroughDifferentFrontEndsExactlyOneWins) {
  auto a = FrontEnd(), b = FrontEnd();
  // Each round writes values not yet stored: a write of the value already there changes nothing,
  // so the other's tag would still match.
  for (int round = 0; round < 10; ++round) {
    HttpTestClient reader(a->Port());
    const std::string tag = reader.Send("GET", "/Games/count.json").etag;
    std::vector<int> statuses(2);
    std::thread first([&] {
      HttpTestClient client(a->Port());
      statuses[0] =
          client.Send("PUT", "/Games/count.json", "\"a" + std::to_string(round) + "\"", WithTag(*a, tag)).status;
    });
    std::thread second([&] {
      HttpTestClient client(b->Port());
      statuses[1] =
          client.Send("PUT", "/Games/count.json", "\"b" + std::to_string(round) + "\"", WithTag(*b, tag)).status;
    });
    first.join();
    second.join();
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 412})) << "round " << round;
  }
  // What etcd keeps is the winners' writes alone: a front end started now reads the same.
  auto fresh = FrontEnd();
  HttpTestClient onA(a->Port()), onFresh(fresh->Port());
  EXPECT_EQ(onFresh.Send("GET", "/Games/count.json").body, onA.Send("GET", "/Games/count.json").body);
}

TEST_F(Cluster, OfTwoJoinersThroughDifferentFrontEndsExactlyOneTakesTheSeatEverywhere) {
  auto a = FrontEnd(), b = FrontEnd();
  const auto device = [](char c) {
    return std::map<std::string, std::string>{{"X-Device-Secret", std::string(64, c)}};
  };
  const auto match = [](const char* state, int otherStar) {
    return Json{{"Datetime", "12/22/2026 11:04:05 PM"},
                {"gameColors",
                 "blue,green,orange,pink,purple,red,turquoise,yellow,blue,green,orange,pink,purple,red,"
                 "turquoise,yellow,blue,green,orange,pink,purple,red,turquoise,yellow,gray"},
                {"targetColors", "blue,green,orange,pink,purple,red,turquoise,yellow,blue"},
                {"state", state},
                {"userOpenStar", "3"},
                {"userOtherStar", otherStar}}
        .dump();
  };
  for (int round = 1; round <= 10; ++round) {
    const std::string target = "/Games/" + std::to_string(round) + ".json";
    ASSERT_EQ(HttpTestClient(a->Port(), device('o')).Send("PUT", target, match("waiting", 0)).status, 200);
    std::vector<int> statuses(2);
    std::thread first(
        [&] { statuses[0] = HttpTestClient(a->Port(), device('x')).Send("PUT", target, match("playing", 1)).status; });
    std::thread second(
        [&] { statuses[1] = HttpTestClient(b->Port(), device('y')).Send("PUT", target, match("playing", 2)).status; });
    first.join();
    second.join();
    std::vector<int> sorted = statuses;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<int>{200, 403})) << "round " << round;
    // The winner writes on through either front end; the loser through neither.
    const char winner = statuses[0] == 200 ? 'x' : 'y', loser = winner == 'x' ? 'y' : 'x';
    const std::string state = "/Games/" + std::to_string(round) + "/state.json";
    EXPECT_EQ(HttpTestClient(b->Port(), device(winner)).Send("PUT", state, "\"finish-True\"").status, 200);
    EXPECT_EQ(HttpTestClient(a->Port(), device(loser)).Send("PUT", state, "\"closed\"").status, 403);
    EXPECT_EQ(HttpTestClient(b->Port(), device(loser)).Send("PUT", state, "\"closed\"").status, 403);
  }
  // A record from before owners goes to one of two next writers, also when they write
  // different fields of it: only the seat is common to the two writes.
  for (int round = 0; round < 10; ++round) {
    char id[64];
    std::snprintf(id, sizeof id, "/players/%08d-0123-4567-89ab-0123456789ab", round);
    ASSERT_EQ(HttpTestClient(a->Port())
                  .Send("PUT", std::string(id) + ".json", R"({"game":1,"win":0,"level":1})", Operator(*a))
                  .status,
              200);
    std::vector<int> statuses(2);
    std::thread first([&] {
      statuses[0] = HttpTestClient(a->Port(), device('x')).Send("PUT", std::string(id) + "/level.json", "2").status;
    });
    std::thread second([&] {
      statuses[1] = HttpTestClient(b->Port(), device('y')).Send("PUT", std::string(id) + "/win.json", "1").status;
    });
    first.join();
    second.join();
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 403})) << id;
  }
  // A record made through one front end is written on at once through another, which may
  // not have heard of it yet: it catches up before it judges, and does not refuse.
  for (int round = 0; round < 20; ++round) {
    char id[64];
    std::snprintf(id, sizeof id, "/players/%08d-aaaa-4567-89ab-0123456789ab", round);
    ASSERT_EQ(HttpTestClient(a->Port(), device('p'))
                  .Send("PUT", std::string(id) + ".json", R"({"game":1,"win":0,"level":1})")
                  .status,
              200);
    const auto answer = HttpTestClient(b->Port(), device('p')).Send("PUT", std::string(id) + "/level.json", "2");
    EXPECT_EQ(answer.status, 200) << id << " " << answer.body;
  }
  // The seats etcd keeps are the ones every front end applied: one started now holds the same.
  auto fresh = FrontEnd();
  const std::string owners = HttpTestClient(a->Port()).Send("GET", "/Owners.json", "", Operator(*a)).body;
  EXPECT_EQ(HttpTestClient(b->Port()).Send("GET", "/Owners.json", "", Operator(*b)).body, owners);
  EXPECT_EQ(HttpTestClient(fresh->Port()).Send("GET", "/Owners.json", "", Operator(*fresh)).body, owners);
  EXPECT_EQ(Json::parse(owners)["Games"].size(), 10u);
  EXPECT_EQ(owners.find(std::string(64, 'x')), std::string::npos);  // hashes, never a secret
}

TEST_F(Cluster, AFrontEndCutOffFromEtcdCatchesUpWithoutLossOrRepeat) {
  auto a = FrontEnd({1, 2}), b = FrontEnd({0});  // b talks to member 0 alone
  HttpTestClient clientA(a->Port());
  EventReader onB(b->Port(), "/Notifications/count.json", b->OperatorToken());
  ASSERT_EQ(onB.Next()->data["data"], 0);
  ASSERT_EQ(clientA.Send("PUT", "/Notifications/count.json", "1", Operator(*a)).status, 200);
  ASSERT_EQ(onB.Next()->data["data"], 1);

  etcd.Kill(0);
  for (int value = 2; value <= 5; ++value) {
    ASSERT_EQ(clientA.Send("PUT", "/Notifications/count.json", std::to_string(value), Operator(*a)).status, 200);
  }
  etcd.Restart(0);
  for (int value = 2; value <= 5; ++value) {
    const auto event = onB.Next(std::chrono::seconds(10));
    ASSERT_TRUE(event) << "change " << value << " never came";
    EXPECT_EQ(event->data["data"], value);
  }
  EXPECT_FALSE(onB.Next(std::chrono::milliseconds(500))) << "a change came twice";
}

TEST_F(Cluster, AfterACompactionAFrontEndReadsAfreshAndSendsEachStreamTheValue) {
  auto a = FrontEnd({1, 2}), b = FrontEnd({0});
  HttpTestClient clientA(a->Port());
  EventReader onB(b->Port(), "/Notifications.json", b->OperatorToken());
  ASSERT_EQ(onB.Next()->data["data"], Json::parse(R"({"count":0})"));

  etcd.Kill(0);
  ASSERT_EQ(clientA.Send("PUT", "/Notifications/count.json", "7", Operator(*a)).status, 200);
  ASSERT_EQ(clientA.Send("PUT", "/Notifications/1.json", "\"hello\"", Operator(*a)).status, 200);
  // Compact away every revision up to now, so b cannot resume where it stopped.
  const Json status = Json::parse(EtcdPost(etcd.Endpoint(1), "/v3/kv/range", R"({"key":"AA=="})"));
  const std::string revision = status["header"]["revision"];
  ASSERT_NE(EtcdPost(etcd.Endpoint(1), "/v3/kv/compaction", R"({"revision":")" + revision + R"(","physical":true})"),
            "");
  etcd.Restart(0);
  const auto event = onB.Next(std::chrono::seconds(10));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "put");
  EXPECT_EQ(event->data["path"], "/");
  EXPECT_EQ(event->data["data"], Json::parse(R"({"1":"hello","count":7})"));
  // And it goes on from there.
  ASSERT_EQ(clientA.Send("PUT", "/Notifications/count.json", "8", Operator(*a)).status, 200);
  EXPECT_EQ(onB.Next(std::chrono::seconds(5))->data["data"], 8);
}

TEST_F(Cluster, HealthFollowsEtcdAndWritesResumeWhenItIsBack) {
  auto a = FrontEnd();
  HttpTestClient client(a->Port());
  EXPECT_EQ(client.Send("GET", "/healthz").status, 200);
  for (int member = 0; member < etcd.Size(); ++member) etcd.Kill(member);
  EXPECT_EQ(client.Send("GET", "/healthz").status, 503);
  // A read cannot be confirmed without etcd: refused, not answered from a tree that may be stale.
  EXPECT_EQ(client.Send("GET", "/Games/count.json").status, 503);
  etcd.StartStopped();
  EXPECT_EQ(client.Send("GET", "/healthz").status, 200);
  EXPECT_EQ(client.Send("PUT", "/Notifications/count.json", "3", Operator(*a)).status, 200);
  EXPECT_EQ(client.Send("GET", "/Notifications/count.json").body, "3");
}

}  // namespace
}  // namespace tests
