/*
 * Plays the home scene through the commands of the menu fixture: a test sets preferences and
 * database values, loads the scene, taps objects by tag, and then reads back the scene,
 * preferences, opened links and stored data. Seeding comes before the load, because the start of
 * the scene signs the player in, asks for the promotion and repairs a match left behind. A search
 * and the benefits panel both hold the menu through one flag, and several tests follow how it is
 * set and released. The layout test needs no engine and works on the scene's JSON alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "menu_scene_fixture.h"

namespace {

using menus_test::json;

// Differs from the app's own store link, so the checks of opened links can tell a tap on the
// promotion from a tap on the store button.
constexpr const char* kPromotedLink = "market://details?id=example.tilerush";

class HomeSceneTest : public menus_test::MenuSceneTest {
 protected:
  // Loads the home scene and runs the frames that deliver the database's answers.
  void LoadHome() {
    Load("homeScene");
    Step(3);
  }
  json Urls() { return Send({{"op", "urls"}})["urls"]; }
  json Position(const std::string& name) { return Object(name)["position"]; }
  // While this is true, taps on the rest of the menu do nothing.
  bool SearchFlag() { return State("HomeSceneController")["isSearchPlayer"]; }
};

// The corner buttons and the title are drawn at the size of their colliders: the buttons stand
// above the title, inside the play area.
TEST(HomeSceneLayout, TheCornerButtonsStandClearOfTheTitle) {
  std::ifstream file(std::string(TINTARO_CONTENT_DIR) + "/scenes/homeScene.json");
  const json scene = json::parse(file);
  struct Extent {
    float bottom, top;
  };
  auto box = [&](const std::string& name) {
    for (const json& o : scene["objects"])
      if (o["name"] == name) {
        // The drawn height is the collider's height times the object's scale, and half of it lies
        // on each side of the centre. A height of 1.2 at scale 0.5 gives a half of 0.3, so an
        // object at y = 4 reaches from 3.7 to 4.3.
        const float half = o["collider"]["size"][1].get<float>() * o["scale"][1].get<float>() / 2;
        const float y = o["position"][1];
        return Extent{y - half, y + half};
      }
    // ADD_FAILURE does not stop the test, so a missing name is reported and an extent of zeros is
    // returned to have a value to go on with.
    ADD_FAILURE() << name << " is not in the scene";
    return Extent{};
  };
  const Extent title = box("GameName");
  for (const char* name : {"HelpButton", "SettingsButton"}) {
    const Extent button = box(name);
    // Edges that only touch already fail here, while a button may reach exactly up to 5.
    EXPECT_GT(button.bottom, title.top) << name << " covers the title";
    EXPECT_LE(button.top, 5.0f) << name << " leaves the play area";
  }
}

TEST_F(HomeSceneTest, StartOnlineSignsInFillsThePromotionAndClearsTheChosenLevel) {
  // A level is chosen beforehand, so the -1 found later can only come from the start of the scene.
  Send({{"op", "setpref"}, {"key", "choiceLevel"}, {"value", 5}});
  Seed("NewGame", {{"GameName", "Tile Rush"}, {"GameLink", kPromotedLink}, {"Extra", "ignored"}});
  Seed("Notifications", {{"count", "1"}, {"1", "A new level pack is out"}});
  LoadHome();

  std::string id = Prefs()["id"];
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Db("players/" + id), (json{{"game", 0}, {"win", 0}, {"level", 0}}));
  EXPECT_EQ(Prefs()["choiceLevel"], -1);
  EXPECT_EQ(Object("MyAdPanel")["active"], true);
  EXPECT_EQ(Object("MyAdName")["text"], "Tile Rush");
  EXPECT_EQ(Object("MyAdCaption")["text"], "Another game from us") << "only the first text takes the name";
  EXPECT_EQ(State("HomeSceneController")["onlineGameConnection"], "OnlineGameConnection");
  EXPECT_EQ(Prefs()["notificationCount"], 1) << "the scene's notification check ran";

  TapTag("MyAd");
  EXPECT_EQ(Urls(), json{kPromotedLink});

  // A signed-in phone signs in no more, and each start reads the promotion again.
  Seed("NewGame/GameName", "Block Party");
  LoadHome();
  EXPECT_EQ(Prefs()["id"], id);
  // A second sign-in would have added another record, so one entry means that the stored id was
  // used again.
  EXPECT_EQ(Db("players").size(), 1u);
  EXPECT_EQ(Object("MyAdName")["text"], "Block Party");
}

TEST_F(HomeSceneTest, StartOfflineSendsNothingAndTheMenuStillWorks) {
  // The phone goes offline before the scene loads. The promotion and the match to repair are there
  // all the same, so their staying untouched is due to the missing connection.
  Send({{"op", "reach"}, {"value", "none"}});
  Send({{"op", "setpref"}, {"key", "choiceLevel"}, {"value", 5}});
  Send({{"op", "setpref"}, {"key", "exGameId"}, {"value", "12"}});
  Seed("NewGame", {{"GameName", "Tile Rush"}, {"GameLink", kPromotedLink}});
  Seed("Games/12/state", "playing");
  LoadHome();

  EXPECT_EQ(Db("players"), nullptr);
  // Asks whether the key exists at all, which also rules out an id stored as empty text.
  EXPECT_FALSE(Prefs().contains("id"));
  EXPECT_EQ(Db("Games/12/state"), "playing");
  EXPECT_EQ(Prefs()["exGameId"], "12");
  EXPECT_EQ(Object("MyAdPanel")["active"], false);
  EXPECT_EQ(Prefs()["choiceLevel"], -1);
  TapTag("ScoreBoard");
  EXPECT_EQ(Scene(), "scoreboard");
}

TEST_F(HomeSceneTest, RepairsTheMatchLeftBehindOnlyWhenExGameIdHoldsAMatchKey) {
  struct Case {
    const char* exGameId;
    const char* state;  // "Games/12/state" afterwards
    const char* exGameIdAfter;
  };
  // "12" is a match key, so match 12 is marked and the preference emptied. "auto" is what an
  // automatic match leaves there; it names no record, so both the match and the preference stay.
  // Empty text leaves nothing to do.
  for (const Case& c : {Case{"12", "ex-finish-False", ""}, Case{"auto", "playing", "auto"}, Case{"", "playing", ""}}) {
    Restart();
    Seed("Games/12/state", "playing");
    Send({{"op", "setpref"}, {"key", "exGameId"}, {"value", c.exGameId}});
    LoadHome();
    EXPECT_EQ(Db("Games/12/state"), c.state) << "exGameId \"" << c.exGameId << "\"";
    EXPECT_EQ(Prefs()["exGameId"], c.exGameIdAfter) << "exGameId \"" << c.exGameId << "\"";
  }
}

TEST_F(HomeSceneTest, MenuTapsOpenTheirScenesAndTheStore) {
  struct Case {
    const char* tag;
    const char* scene;
    const char* url;   // nullptr: none opened
    const char* page;  // "page" afterwards; nullptr: never written
  };
  for (const Case& c : {Case{"repeat", "game1", nullptr, nullptr}, Case{"ScoreBoard", "scoreboard", nullptr, nullptr},
                        Case{"googlePlay", "homeScene", "market://details?id=com.tintaro.game", nullptr},
                        // Stage selection's back key returns to the scene named by "page".
                        Case{"stagesButton", "stageScene", nullptr, "homeScene"}}) {
    Restart();
    LoadHome();
    TapTag(c.tag);
    EXPECT_EQ(Scene(), c.scene) << c.tag;
    EXPECT_EQ(Urls(), c.url ? json{c.url} : json::array()) << c.tag;
    // A preference that was never written reads as JSON null here, the same value a nullptr in the
    // table turns into, so "never written" is told apart from empty text.
    EXPECT_EQ(Prefs().value("page", json()), c.page ? json(c.page) : json()) << c.tag;
  }
}

TEST_F(HomeSceneTest, ThePromotionWithoutALinkOpensNothing) {
  // The name alone is enough to show the panel, so the tap does reach a visible promotion that has
  // no link to open.
  Seed("NewGame", {{"GameName", "Tile Rush"}});
  LoadHome();
  ASSERT_EQ(Object("MyAdPanel")["active"], true);
  TapTag("MyAd");
  EXPECT_EQ(Urls(), json::array());
}

TEST_F(HomeSceneTest, AFailedOrLateReadOfThePromotionChangesOnlyWhatItCan) {
  Seed("NewGame", {{"GameName", "Tile Rush"}, {"GameLink", kPromotedLink}});
  // Here the database itself stops answering while the phone still counts as online, so the
  // promotion is asked for and the read fails.
  database().SetReachable(false);
  LoadHome();
  EXPECT_EQ(Object("MyAdPanel")["active"], false);
  EXPECT_EQ(race::StaticClassForOnlineGame::newGameLink, "");

  // The home scene is left before the answer arrives: the name has nowhere to go, the link is kept.
  database().SetReachable(true);
  std::string error;
  // Works on the engine directly so that exactly one frame lies between the request and the change
  // of scene. The answer then finds another scene loaded.
  ASSERT_TRUE(engine().LoadSceneNow("homeScene", error)) << error;
  engine().RunFrame(0.016f);  // the scene start asks for the promotion
  ASSERT_TRUE(engine().LoadSceneNow("scoreboard", error)) << error;
  engine().RunFrame(0.016f);  // the answer arrives
  EXPECT_EQ(race::StaticClassForOnlineGame::newGameLink, kPromotedLink);
}

TEST_F(HomeSceneTest, TheBenefitsPanelHoldsTheMenuUntilItsCancelButtonOrAPause) {
  Seed("NewGame", {{"GameName", "Tile Rush"}, {"GameLink", kPromotedLink}});
  LoadHome();
  TapTag("game_name");
  EXPECT_EQ(Position("Benefits"), (json{0, 0, -3}));
  EXPECT_TRUE(SearchFlag());
  TapTag("MyAd");  // below the panel, but the menu is held
  EXPECT_EQ(Urls(), json::array());

  TapTag("cancelButtonBenefits");
  EXPECT_EQ(Position("Benefits"), (json{10, 0, -3}));
  EXPECT_FALSE(SearchFlag());

  TapTag("game_name");
  // A pause frees the menu but does not move this panel, unlike the search window, which a pause
  // also hides.
  Send({{"op", "pause"}, {"paused", true}});
  EXPECT_FALSE(SearchFlag());
  EXPECT_EQ(Position("Benefits"), (json{0, 0, -3})) << "a pause leaves the panel where it is";
  TapTag("MyAd");
  EXPECT_EQ(Urls(), json{kPromotedLink}) << "and the menu acts again";
}

TEST_F(HomeSceneTest, ASearchEndsWithItsCancelButtonOrAPauseAndResume) {
  // Both endings must leave the same result: window hidden, flag and countdown off, match closed.
  for (const char* ending : {"cancel", "pause"}) {
    Restart();
    LoadHome();
    TapTag("onlineGame");
    EXPECT_EQ(Position("SearchWindow"), (json{0, 0, -3})) << ending;
    EXPECT_TRUE(SearchFlag()) << ending;
    EXPECT_EQ(State("OnlineGameConnection")["countControl"], true) << ending;
    TapTag("repeat");  // held while the search runs
    EXPECT_EQ(Scene(), "homeScene") << ending;
    // Gives the search the frames it needs to find no waiting match and open number 1.
    Step(3);
    ASSERT_EQ(Db("Games/1/state"), "waiting") << "the search opened a match: " << ending;

    if (std::string(ending) == "cancel") {
      TapTag("cancelButtonSearchWindow");
    } else {
      Send({{"op", "pause"}, {"paused", true}});
      EXPECT_EQ(Position("SearchWindow")[0], 10) << ending;
      Send({{"op", "pause"}, {"paused", false}});  // finds the window hidden: nothing more
    }
    EXPECT_EQ(Position("SearchWindow"), (json{10, 0, -3})) << ending;
    EXPECT_FALSE(SearchFlag()) << ending;
    EXPECT_EQ(State("OnlineGameConnection")["countControl"], false) << ending;
    // One more frame lets the write that closes the match reach the database.
    Step();
    EXPECT_EQ(Db("Games/1/state"), "closed") << ending;
  }
}

TEST_F(HomeSceneTest, AnOfflineSearchShowsNoWindowAndLeavesTheMenuLive) {
  Send({{"op", "reach"}, {"value", "none"}});
  LoadHome();
  TapTag("onlineGame");
  EXPECT_EQ(Position("SearchWindow"), (json{10, 0, -3}));
  EXPECT_EQ(State("OnlineGameConnection")["countControl"], false);
  EXPECT_FALSE(SearchFlag());
  // The same tap is ignored during a running search; here it changes the scene, which shows that
  // the refused search did not hold the menu.
  TapTag("repeat");
  EXPECT_EQ(Scene(), "game1");
}

// Preferences the app never writes, and a damaged progress file: every menu scene still opens
// and answers.
TEST_F(HomeSceneTest, OddPreferencesNeverTakeAMenuSceneDown) {
  // Each value is wrong in its own way: text where a number belongs, a negative count, a path in
  // place of a key, or a scene that does not exist.
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{{"id", "not/a key"},
                                                                            {"exGameId", "../12"},
                                                                            {"gameCount", "many"},
                                                                            {"winCount", -7},
                                                                            {"page", "noSuchScene"},
                                                                            {"choiceLevel", "x"},
                                                                            {"notificationCount", "y"}})
    Send({{"op", "setpref"}, {"key", key}, {"value", value}});
  std::ofstream(dataDir() / "Tintaro.dat") << "garbage";
  for (const char* scene : {"homeScene", "stageScene", "scoreboard"}) {
    Load(scene);
    Step(3);
    EXPECT_EQ(Scene(), scene);
  }
  // The scoreboard is the last scene of the loop, so it is the one on screen. The 7 fits games
  // less wins with "many" read as 0: 0 - (-7) = 7.
  EXPECT_EQ(Object("LoseText")["text"], "Lose\t\t: 7");
  Load("stageScene");
  Escape();  // "page" names no scene: the load is refused and stage selection stays
  EXPECT_EQ(Scene(), "stageScene");
  Load("homeScene");
  TapTag("ScoreBoard");
  EXPECT_EQ(Scene(), "scoreboard");
}

}  // namespace
