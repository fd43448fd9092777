/*
 * Tests the driver's line protocol, one JSON command in and one JSON answer out, at two levels.
 * Most tests call HandleLine on the fixture's engine, so they can compare an answer with the
 * engine and the Probe controller behind it. The last two start the driver as a child process and
 * check what only a process can show: answers over its input and output, and its exit status.
 * Commands such as load, tap and wait run frames, so the counts checked later depend on the
 * commands sent before.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/driver/driver.h"
#include "engine_fixture.h"
#include "support/child_process.h"

namespace {

using nlohmann::json;
using testing_support::EngineTest;

// The driver is built on the engine the base class has made. A test here must not call MakeEngine,
// which would destroy that engine under the driver.
class DriverTest : public EngineTest {
 protected:
  // dump writes the command without line breaks, as a line protocol needs, and parse throws if the
  // answer is not JSON, which fails the test.
  json Send(const json& command) { return json::parse(driver.HandleLine(command.dump())); }
  app::Driver driver{*engine, backend};
};

TEST_F(DriverTest, AnswersBadLinesWithAnErrorAndGoesOn) {
  struct Case {
    std::string line;
    const char* error;
  };
  // The cases go from lines that are no command at all to known commands with bad arguments. Each
  // names only a fragment of the error, so the rest of the wording is free to change.
  for (const Case& c : {Case{"not json", "not a JSON line"}, Case{"[1,2]", "must be a JSON object"},
                        Case{"{}", "needs \"op\""}, Case{R"({"op":"fly"})", "unknown command \"fly\""},
                        Case{R"({"op":"load","scene":"nope"})", "no such scene file"},
                        Case{R"({"op":"step","frames":-1})", "\"frames\" must be"},
                        Case{R"({"op":"tap","tag":"nothing"})", "no active object"},
                        Case{R"({"op":"reach","value":"wifi"})", "none, carrier or lan"},
                        Case{R"({"op":"setpref","key":"k","value":1.5})", "32-bit integer or a text"},
                        Case{R"({"op":"state","of":"Nobody"})", "no controller of class"},
                        Case{R"({"op":"wait","until":{"weather":1}})", "\"until\" must be"}}) {
    // Goes past Send, which can only produce valid JSON.
    json answer = json::parse(driver.HandleLine(c.line));
    EXPECT_EQ(answer["ok"], false) << c.line;
    EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos) << answer;
  }
  // A good command at the end shows that the refused lines left the driver working.
  EXPECT_EQ(Send({{"op", "scene"}})["ok"], true);
}

TEST_F(DriverTest, LoadsTapsAndReportsObjectsStateAndPrefs) {
  EXPECT_EQ(Send({{"op", "load"}, {"scene", "probe"}}), (json{{"ok", true}, {"scene", "probe"}}));
  EXPECT_EQ(Send({{"op", "scene"}})["scene"], "probe");

  EXPECT_EQ(Send({{"op", "tap"}, {"tag", "near"}}), (json{{"ok", true}, {"frames", 2}}));
  // Loading ran one frame and the tap two, so Probe has updated 1 + 2 = 3 times.
  EXPECT_EQ(probe().updates, 3);

  json holder = Send({{"op", "objects"}, {"name", "Holder"}})["objects"][0];
  EXPECT_EQ(holder["children"], (json{"A", "B"}));
  EXPECT_EQ(holder["local_scale"], (json{2, 2, 1}));
  // Asking for the children of an object lists inactive ones too: B comes second and is not
  // active.
  json b = Send({{"op", "objects"}, {"children_of", "Holder"}})["objects"][1];
  EXPECT_EQ(b["name"], "B");
  EXPECT_EQ(b["active"], false);
  json near = Send({{"op", "objects"}, {"tag", "near"}})["objects"][0];
  EXPECT_EQ(near["collider_enabled"], true);
  EXPECT_EQ(near["sprite"], nullptr);

  // A controller's fields are reported by name: a reference to an object as that object's name, a
  // list as an array.
  json state = Send({{"op", "state"}, {"of", "Probe"}})["state"];
  EXPECT_EQ(state["target"], "Near");
  EXPECT_EQ(state["words"], (json{"a", "b"}));
  EXPECT_EQ(state["updates"], 3);

  EXPECT_EQ(Send({{"op", "setpref"}, {"key", "page"}, {"value", "homeScene"}})["ok"], true);
  EXPECT_EQ(Send({{"op", "setpref"}, {"key", "level"}, {"value", 4}})["ok"], true);
  // The stored types are kept: 4 comes back as a number and "homeScene" as a text.
  EXPECT_EQ(Send({{"op", "prefs"}})["prefs"], (json{{"level", 4}, {"page", "homeScene"}}));

  EXPECT_EQ(Send({{"op", "reach"}, {"value", "none"}})["ok"], true);
  EXPECT_EQ(engine->internetReachability(), platform::Reachability::NotReachable);
  EXPECT_EQ(Send({{"op", "pause"}, {"paused", true}})["ok"], true);
  EXPECT_EQ(probe().pauses, std::vector<bool>{true});
}

TEST_F(DriverTest, TapBeginsInOneFrameAndEndsInTheNext) {
  Send({{"op", "load"}, {"scene", "probe"}});
  std::vector<std::pair<platform::TouchPhase, std::string>> seen;
  probe().onUpdate = [&] {
    // Frames without a touch add nothing, so seen holds one entry for each frame in which a finger
    // is down or lifting.
    if (engine->input().touchCount() == 0) return;
    // Goes the way of a real tap, from the screen position to a world point and then to the
    // collider there, so the driver's conversion from world to screen is tested as well.
    auto point = engine->mainCamera().ScreenToWorldPoint(engine->input().GetTouch(0).position);
    auto hit = engine->Raycast({point.x, point.y});
    seen.emplace_back(engine->input().GetTouch(0).phase, hit ? hit->gameObject().name : "");
  };
  Send({{"op", "tap"}, {"world", {3, 0}}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(platform::TouchPhase::Began, std::string("SameDepthLast")));
  EXPECT_EQ(seen[1].first, platform::TouchPhase::Ended);
  Send({{"op", "touch"}, {"phase", "moved"}, {"world", {0, 0}}});
  // The touch command runs a frame of its own; without it there would be no third entry.
  EXPECT_EQ(seen[2], std::make_pair(platform::TouchPhase::Moved, std::string("Near")));
}

TEST_F(DriverTest, LogAnswersEachLineOnceAndWaitWatchesUnreadLines) {
  Send({{"op", "load"}, {"scene", "probe"}});
  engine->log().Warning("first");
  json lines = Send({{"op", "log"}})["lines"];
  // The whole list is compared, so this also shows that loading the scene logged nothing.
  EXPECT_EQ(lines, (json::array({{{"level", "warning"}, {"text", "first"}}})));
  // Reading the log uses up its lines, so asking again finds none.
  EXPECT_EQ(Send({{"op", "log"}})["lines"], json::array());

  // Loading has already run one update, so the third falls in the second frame of the wait: it
  // ends after 2 frames of the 10 allowed.
  probe().onUpdate = [&] {
    if (probe().updates == 3) engine->log().Info("third update");
  };
  json waited = Send({{"op", "wait"}, {"frames_max", 10}, {"dt", 0.001}, {"until", {{"log", "third"}}}});
  EXPECT_EQ(waited, (json{{"ok", true}, {"held", true}, {"frames", 2}}));
  // B stays inactive, so the wait uses up its 3 frames and reports that the condition did not
  // hold.
  json timedOut = Send({{"op", "wait"}, {"frames_max", 3}, {"dt", 0.001}, {"until", {{"active", "B"}}}});
  EXPECT_EQ(timedOut["held"], false);
  EXPECT_EQ(timedOut["frames"], 3);
}

TEST(DriverProcess, AnswersOneLinePerCommandAndEndsAtEndOfInput) {
  testing_support::TempDir data;
  // The process shares nothing with the fixture: its data goes to a temporary directory and the
  // environment points it to the test content.
  testing_support::ChildProcess driver(DRIVER_PATH, {"--data-dir", data.path().string(), "--seed", "3"},
                                       {{"TINTARO_CONTENT_DIR", FIXTURE_CONTENT_DIR}});
  auto started = std::chrono::steady_clock::now();
  driver.WriteLine(R"({"op":"scene"})");
  auto first = driver.ReadLine();
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first), (json{{"ok", true}, {"scene", ""}}));
  // The time to the first answer is recorded but not checked, so a busy machine cannot fail the
  // test.
  RecordProperty("first_answer_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  driver.WriteLine("garbage");
  EXPECT_EQ(json::parse(*driver.ReadLine())["ok"], false);
  driver.WriteLine(R"({"op":"load","scene":"other"})");
  EXPECT_EQ(json::parse(*driver.ReadLine())["scene"], "other");
  // The end of its input is the signal to finish; the driver must then exit by itself within the
  // ten seconds below.
  driver.CloseInput();
  auto status = driver.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(DriverProcess, RefusesBadOptions) {
  // A bad value, an unknown platform and an unknown option. The first element names its type
  // because the loop cannot deduce one from bare braces.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--seed", "x"}, {"--platform", "amiga"}, {"--bogus"}}) {
    testing_support::ChildProcess driver(DRIVER_PATH, args);
    auto status = driver.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 2) << args[0];
  }
}

}  // namespace
