// Many phones tap "online game" at the same moment against one server. Each phone is a real
// game process, so every search, join and counter raise goes over HTTP as it would on a phone.
// Afterwards every phone must race exactly one other phone or the automatic opponent, and the
// operator's read of the database must agree with what the phones saw.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "e2e/phone.h"
#include "support/treedb_server_process.h"
#include "treedb/http_test_client.h"

namespace e2e {
namespace {

// Every completion of the database waits for the next frame, so the frame rate is part of each
// step of a search; 30 a second keeps a thousand game processes within this machine's cores.
constexpr float kFrame = 1.0f / 30;

// What one phone saw at the end of its search.
struct Outcome {
  std::string name;
  std::string scene;
  std::string key;          // the match the phone races in
  bool joined = false;      // it joined the match rather than opening it
  bool automatic = false;   // it races the automatic opponent
  bool playing = false;     // its race board is in play
  std::string colors;       // its race board's colours, as the record writes them
  std::string id;           // its player id
  int lostJoins = 0;        // joins it lost to other phones on the way
  int lostOpens = 0;        // counter raises it lost
  float secondsToRace = 0;  // frame time from the tap to the race scene
  std::string log;          // its log lines of the search, for the message of a failure
};

std::string JoinedColors(const json& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ",") + name.get<std::string>();
  return text;
}

int CountLines(const json& lines, const std::string& part) {
  int count = 0;
  for (const auto& line : lines)
    if (line.dump().find(part) != std::string::npos) ++count;
  return count;
}

class ManySearchers {
 public:
  explicit ManySearchers(int count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Every phone holds a request connection and its streams from one loopback address.
    server_ = std::make_unique<tests::TreedbServerProcess>(
        tests::TreedbServerOptions{.extraArguments = {"--max-connections-per-address", "100000"}, .startSeconds = 30});
    for (int i = 0; i < count; ++i)
      phones_.push_back(std::make_unique<Phone>("phone" + std::to_string(i), server_->Url(), 1000 + i));
  }

  tests::TreedbServerProcess& server() { return *server_; }

  // Sends `command` to every phone (or those in `which`) and then reads every answer.
  std::vector<json> All(const json& command, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        const std::vector<Phone*>& which = {}) {
    std::vector<Phone*> phones = which;
    if (phones.empty())
      for (auto& phone : phones_) phones.push_back(phone.get());
    for (Phone* phone : phones) phone->Post(command);
    std::vector<json> answers;
    for (Phone* phone : phones) answers.push_back(phone->Answer(timeout));
    return answers;
  }

  // Loads the home scene and lets every phone sign in, with real time passing.
  void SignIn() {
    All({{"op", "load"}, {"scene", "homeScene"}});
    std::vector<Phone*> waiting;
    for (auto& phone : phones_) waiting.push_back(phone.get());
    for (int round = 0; round < 60 && !waiting.empty(); ++round) {
      All({{"op", "wait"}, {"frames_max", 15}, {"dt", kFrame}, {"until", {{"scene", "none"}}}},
          std::chrono::seconds(60), waiting);
      auto prefs = All({{"op", "prefs"}}, std::chrono::seconds(60), waiting);
      std::vector<Phone*> still;
      for (std::size_t i = 0; i < waiting.size(); ++i)
        if (prefs[i]["prefs"].value("id", "").empty()) still.push_back(waiting[i]);
      waiting = still;
    }
    ASSERT_TRUE(waiting.empty()) << waiting.size() << " phones did not sign in, first " << waiting[0]->name();
  }

  // Every phone taps "online game" at once and runs until its race scene shows, for at most
  // `seconds` of real time; then reads what each one saw.
  std::vector<Outcome> Search(int seconds) {
    All({{"op", "log"}});
    All({{"op", "tap"}, {"tag", "onlineGame"}});
    const int frames = static_cast<int>(seconds / kFrame);
    auto waits =
        All({{"op", "wait"}, {"frames_max", frames}, {"dt", kFrame}, {"until", {{"scene", "onlineGameScene"}}}},
            std::chrono::seconds(seconds + 60));
    // A frame for the race scene's start, with a little time for the last reports.
    All({{"op", "wait"}, {"frames_max", 15}, {"dt", kFrame}, {"until", {{"scene", "none"}}}});
    auto scenes = All({{"op", "scene"}});
    auto managers = All({{"op", "state"}, {"of", "DBManager"}});
    auto prefs = All({{"op", "prefs"}});
    auto logs = All({{"op", "log"}});
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < phones_.size(); ++i) {
      Outcome o;
      o.name = phones_[i]->name();
      o.scene = scenes[i]["scene"];
      o.secondsToRace = waits[i].value("frames", 0) * kFrame;
      const json& manager = managers[i]["state"];
      o.key = manager.value("count", "");
      for (const auto& entry : manager["openerStars"])
        if (entry.get<std::string>().rfind(o.key + "=", 0) == 0) o.joined = true;
      o.automatic = prefs[i]["prefs"].value("exGameId", "") == "auto";
      o.id = prefs[i]["prefs"].value("id", "");
      o.lostJoins = CountLines(logs[i]["lines"], "was lost");
      o.lostOpens = CountLines(logs[i]["lines"], "match counter");
      o.log = logs[i]["lines"].dump();
      if (o.scene == "onlineGameScene") {
        json game = phones_[i]->State("OnlineGame");
        o.playing = game.value("isPlaying", false);
        o.colors = JoinedColors(game["gameColors"]);
      }
      outcomes.push_back(o);
    }
    return outcomes;
  }

  // The operator's read of a path, as JSON.
  json OperatorGet(const std::string& path) {
    tests::HttpTestClient client(server_->Port());
    auto answer =
        client.Send("GET", "/" + path + ".json", "", {{"Authorization", "Bearer " + server_->OperatorToken()}});
    if (answer.status != 200) throw std::runtime_error("operator read of " + path + ": " + answer.body);
    return json::parse(answer.body);
  }

 private:
  std::unique_ptr<tests::TreedbServerProcess> server_;
  std::vector<std::unique_ptr<Phone>> phones_;
};

// The checks: every phone races, and the database holds exactly the matches the phones race in.
// `count` phones search for at most `searchSeconds`; at least `minPairedPercent` of them must race
// another phone.
void CheckContention(int count, int searchSeconds, int minPairedPercent) {
  ManySearchers searchers(count);
  searchers.SignIn();
  if (testing::Test::HasFatalFailure()) return;
  std::vector<Outcome> outcomes = searchers.Search(searchSeconds);

  std::map<std::string, std::vector<const Outcome*>> byKey;
  int lostJoins = 0, lostOpens = 0, notRacing = 0;
  for (const Outcome& o : outcomes) {
    lostJoins += o.lostJoins;
    lostOpens += o.lostOpens;
    if (o.scene == "onlineGameScene" && o.playing && !o.key.empty()) {
      byKey[o.key].push_back(&o);
    } else if (++notRacing <= 3) {
      ADD_FAILURE() << o.name << " does not race: in " << o.scene << ", match \"" << o.key << "\", log " << o.log;
    }
  }
  std::vector<float> toRace;
  for (const Outcome& o : outcomes) toRace.push_back(o.secondsToRace);
  std::sort(toRace.begin(), toRace.end());
  std::printf(
      "%d searchers: %zu matches raced in, %d phones not racing, %d joins and %d counter raises lost; from the tap "
      "to the race scene median %.1f s, 90th percentile %.1f s, longest %.1f s\n",
      count, byKey.size(), notRacing, lostJoins, lostOpens, toRace[toRace.size() / 2], toRace[toRace.size() * 9 / 10],
      toRace.back());
  EXPECT_EQ(notRacing, 0) << "every phone ends in a race";

  const json games = searchers.OperatorGet("Games");
  ASSERT_TRUE(games.is_object());
  int pairs = 0, automatic = 0;
  for (const auto& [key, phones] : byKey) {
    SCOPED_TRACE("match " + key);
    ASSERT_TRUE(games.contains(key)) << "a match a phone races in is stored";
    const json& record = games[key];
    // A record is whole: every field the opener writes is there.
    for (const char* field : {"Datetime", "gameColors", "targetColors", "state", "userOpenStar", "userOtherStar"})
      EXPECT_TRUE(record.contains(field)) << field << " in " << record;
    EXPECT_EQ(record.value("state", ""), "playing");
    EXPECT_TRUE(record["userOtherStar"].is_number_integer()) << record;
    ASSERT_LE(phones.size(), 2u) << "no match has three players";
    for (const Outcome* o : phones) EXPECT_EQ(o->colors, record.value("gameColors", "")) << o->name;
    if (phones.size() == 2) {
      ++pairs;
      EXPECT_NE(phones[0]->joined, phones[1]->joined) << "one opened the match and the other joined it";
      EXPECT_FALSE(phones[0]->automatic || phones[1]->automatic)
          << phones[0]->name << " and " << phones[1]->name << " race each other, not the automatic opponent";
    } else {
      ++automatic;
      EXPECT_FALSE(phones[0]->joined);
      EXPECT_TRUE(phones[0]->automatic) << phones[0]->name << " races alone, so against the automatic opponent";
    }
  }

  // No key was opened twice and none was left behind: the counter names exactly the matches raced in.
  const int counter = std::stoi(games.value("count", "0"));
  EXPECT_EQ(counter, static_cast<int>(byKey.size()));
  for (const auto& [key, record] : games.items()) {
    if (key == "count") continue;
    EXPECT_TRUE(byKey.count(key)) << "match " << key << " is stored but nobody races in it: " << record;
  }
  EXPECT_EQ(2 * pairs + automatic + notRacing, count);

  // Each player counted one game.
  const json players = searchers.OperatorGet("players");
  for (const Outcome& o : outcomes) {
    ASSERT_TRUE(players.contains(o.id)) << o.name;
    EXPECT_EQ(players[o.id].value("game", -1), 1) << o.name << ": " << players[o.id];
  }
  std::printf("%d searchers: %d pairs, %d against the automatic opponent\n", count, pairs, automatic);
  // A crowd that all tries the same match, or gives up on opening one, races alone; spread out,
  // a good part of it finds each other. The larger the crowd, the longer it waits for keys from
  // the one counter and the more of it races alone once the countdown has run out.
  EXPECT_GE(200 * pairs, count * minPairedPercent) << "phones of a crowd find each other";
}

TEST(MatchmakingContention, AHundredSearchersAtOnceEachRaceOneOpponent) { CheckContention(100, 30, 25); }

TEST(MatchmakingContentionLong, AThousandSearchersAtOnceEachRaceOneOpponent) { CheckContention(1000, 120, 10); }

}  // namespace
}  // namespace e2e
