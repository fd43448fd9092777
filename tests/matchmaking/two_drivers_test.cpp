/*
 * Starts two headless game drivers and a treedb server, each as its own process, and checks that
 * what one driver writes the other can read. The test speaks to a driver in strict turns, one line
 * of JSON out and one line back. A write by one driver is followed by a read from the same driver
 * before the other one looks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/treedb_server_process.h"

namespace {

using nlohmann::json;

// A game process: the headless driver on its own data folder, on the given database.
struct DriverProcess {
  // The folder is declared before the process, so its path exists when the arguments are put
  // together, and it is removed only after the process object is gone.
  explicit DriverProcess(const std::string& dbUrl)
      : process(DRIVER_PATH, {"--data-dir", data.path().string(), "--db", dbUrl}) {}
  json Send(const json& command) {
    process.WriteLine(command.dump());
    auto line = process.ReadLine();
    EXPECT_TRUE(line) << "no answer to " << command;
    // A driver that gives no answer yields an object with "ok" false, so the caller's checks fail
    // in the normal way instead of parsing nothing.
    return line ? json::parse(*line) : json{{"ok", false}};
  }
  testing_support::TempDir data;
  testing_support::ChildProcess process;
};

TEST(TwoDriversTest, SeeEachOthersWritesThroughTheServer) {
  tests::TreedbServerProcess server;
  DriverProcess first(server.Url()), second(server.Url());
  const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

  EXPECT_EQ(
      first.Send({{"op", "db"}, {"put", "players/" + id}, {"value", {{"game", 0}, {"win", 0}, {"level", 0}}}})["ok"],
      true);
  EXPECT_EQ(first.Send({{"op", "db"}, {"put", "players/" + id + "/level"}, {"value", 12}})["ok"], true);
  // The first driver's read comes after its writes, so they are stored when it answers.
  EXPECT_EQ(first.Send({{"op", "db"}, {"get", "players/" + id + "/level"}})["value"], 12);
  // The record now has level 12 while game and win are still 0, so the write to the level left its
  // neighbours alone.
  EXPECT_EQ(second.Send({{"op", "db"}, {"get", "players/" + id}})["value"],
            (json{{"game", 0}, {"level", 12}, {"win", 0}}));

  // The counter starts as the number 0 and is then stored as the text "1"; both drivers must get
  // text back, not a number.
  EXPECT_EQ(second.Send({{"op", "db"}, {"get", "Games/count"}})["value"], 0);
  EXPECT_EQ(second.Send({{"op", "db"}, {"put", "Games/count"}, {"value", "1"}})["ok"], true);
  EXPECT_EQ(second.Send({{"op", "db"}, {"get", "Games/count"}})["value"], "1");
  EXPECT_EQ(first.Send({{"op", "db"}, {"get", "Games/count"}})["value"], "1");

  // Two different refusals: reading the list of all players is answered with status 403, while
  // "a.b" is turned down as a key that is not valid.
  json refused = first.Send({{"op", "db"}, {"get", "players"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("403"), std::string::npos) << refused;
  json bad = first.Send({{"op", "db"}, {"get", "players/a.b"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_NE(bad["error"].get<std::string>().find("is not valid"), std::string::npos) << bad;
}

}  // namespace
