#include "menus/home_scene_controller.h"

#include <exception>

#include "matchmaking/db_manager.h"
#include "matchmaking/online_game_connection.h"
#include "platform/engine/engine.h"
#include "platform/engine/store_link.h"
#include "platform/engine/tap.h"
#include "race/static_class_for_online_game.h"
#include "words/preference_keys.h"

namespace menus {

namespace {

constexpr const char* kSearchWindowTag = "searchWindow";
constexpr const char* kBenefitsTag = "benefits";

}  // namespace

void HomeSceneController::VisitFields(platform::FieldVisitor& f) {
  f.Code("isSearchPlayer", isSearchPlayer);
  f.Code("onlineGameConnection", onlineGameConnection);
}

void HomeSceneController::Start() {
  platform::Engine& e = engine();
  if (e.HasInternet()) BringDatabaseUpToDate();
  e.prefs().SetInt(words::keys::kChoiceLevel, words::kNoChoiceLevel);
  isSearchPlayer = false;
  onlineGameConnection = e.FindObjectOfType<matchmaking::OnlineGameConnection>();
}

void HomeSceneController::BringDatabaseUpToDate() {
  platform::Engine& e = engine();
  auto dbManager = e.FindObjectOfType<matchmaking::DBManager>();
  if (!dbManager) {
    e.log().Warning("the home scene has no database manager; the database is not brought up to date");
    return;
  }
  // A call that throws (a bad database address, a stored id the database cannot take as a key)
  // must not take the rest of the scene start, and with it the menu, down.
  try {
    dbManager->ConnectNimboDB();
    dbManager->ShowMyGameAd();
    if (e.prefs().GetString(words::keys::kId).empty()) dbManager->SignIn();
    std::string exGameId = e.prefs().GetString(words::keys::kExGameId, "");
    // A match against the automatic opponent has no record to repair.
    if (!exGameId.empty() && exGameId != words::kAutomaticMatch) dbManager->FixPastGameDataDB();
  } catch (const std::exception& error) {
    e.log().Warning(std::string("Error when bringing the database up to date, e: ") + error.what());
  }
}

void HomeSceneController::Update() {
  platform::Ref<platform::SceneObject> hit = platform::TappedObject(engine());
  if (!hit) return;
  const std::string tag = hit->tag;
  if (!isSearchPlayer) HandleMenuTap(tag);
  // The cancel buttons act whatever the flag says: they are what clears it.
  if (tag == "cancelButtonSearchWindow") {
    isSearchPlayer = false;
    if (onlineGameConnection) onlineGameConnection->EndOnlineGameRequest();
  }
  if (tag == "cancelButtonBenefits") {
    isSearchPlayer = false;
    MoveBenefits(kBenefitsHidden);
  }
}

void HomeSceneController::HandleMenuTap(const std::string& tag) {
  platform::Engine& e = engine();
  if (tag == "onlineGame") {
    isSearchPlayer = true;
    if (onlineGameConnection) onlineGameConnection->StartOnlineGameRequest();
    // A search that did not start (offline) shows no window; the menu must not stay dead.
    if (!SearchWindowShown()) isSearchPlayer = false;
  } else if (tag == "repeat") {
    e.LoadScene("game1");
  } else if (tag == "googlePlay") {
    e.OpenURL(platform::StoreLink(e.settings()));
  } else if (tag == "stagesButton") {
    e.prefs().SetString(words::keys::kPage, "homeScene");
    e.LoadScene("stageScene");
  } else if (tag == "ScoreBoard") {
    e.LoadScene("scoreboard");
  } else if (tag == "MyAd") {
    // Before the promotion has been read there is no link, and nothing to open.
    const std::string& link = race::StaticClassForOnlineGame::newGameLink;
    if (!link.empty()) e.OpenURL(link);
  } else if (tag == "game_name") {
    isSearchPlayer = true;
    MoveBenefits(kBenefitsShown);
  }
}

void HomeSceneController::OnApplicationPause(bool paused) {
  // A pause and a resume are handled alike: whichever comes, no search outlives it.
  bool shown = SearchWindowShown();
  isSearchPlayer = false;
  if (shown && onlineGameConnection) onlineGameConnection->EndOnlineGameRequest();
}

void HomeSceneController::MoveBenefits(platform::Vector3 to) {
  if (auto benefits = engine().FindWithTag(kBenefitsTag)) benefits->transform.SetPosition(to);
}

bool HomeSceneController::SearchWindowShown() const {
  // The window is shown at x = 0 exactly and parked at x = 10 otherwise.
  auto window = engine().FindWithTag(kSearchWindowTag);
  return window && window->transform.position().x == 0;
}

}  // namespace menus
