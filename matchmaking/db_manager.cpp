#include "matchmaking/db_manager.h"

#include <stdexcept>

#include "matchmaking/database_tree.h"
#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "words/preference_keys.h"

namespace matchmaking {

platform::Ref<DBManager> DBManager::Instance;

void DBManager::VisitFields(platform::FieldVisitor& fields) {
  fields.Code("Instance", Instance);
  fields.Code("mDatabaseRef", mDatabaseRef ? std::optional<std::string>(mDatabaseRef.PathText()) : std::nullopt);
  fields.Code("count", count);
  matchmaker.VisitFields(fields);
  watcher.VisitFields(fields);
  VisitToastFields(fields);
}

void DBManager::Awake() {
  for (platform::SceneObject* object : engine().ObjectsInOrder(true)) {
    DBManager* other = object->GetComponent<DBManager>();
    if (other && other != this) {
      engine().Destroy(gameObject());
      return;
    }
  }
  engine().DontDestroyOnLoad(gameObject());
}

platform::Ref<DBManager> DBManager::Self() { return platform::Ref<DBManager>(this, gameObject().ref().AliveToken()); }

void DBManager::ConnectNimboDB() {
  if (mDatabaseRef) return;
  if (!Instance) Instance = Self();
  auto* client = engine().services().Get<platform::DatabaseClient>();
  if (!client) throw std::runtime_error("no database client is configured");
  mDatabaseRef = client->Root();
}

void DBManager::SignIn() {
  std::string playerId = drawPlayerId();
  std::string record = kNewPlayerRecord;
  PlayerIdCheck(mDatabaseRef, playerId).Read([self = Self(), playerId, record](const platform::DatabaseResult& result) {
    if (self) self->SignInChecked(playerId, record, result);
  });
}

void DBManager::SignInChecked(const std::string& playerId, const std::string& record,
                              const platform::DatabaseResult& result) {
  if (result.IsFailure()) return;
  if (result.HasValue()) {
    // Taken: draw again. Anything else that came back is no answer to the check.
    if (result.Snapshot().HasChild(playerId)) SignIn();
    return;
  }
  Player(mDatabaseRef, playerId).WriteRawJson(record);
  // Stored as soon as the write is issued; its outcome is never awaited.
  engine().prefs().SetString(words::keys::kId, playerId);
}

void DBManager::SetGameLevel(int level) {
  if (!CheckInternet()) return;
  try {
    ConnectNimboDB();
    std::string playerId = engine().prefs().GetString(words::keys::kId);
    // Without an id there is no record to write to; the next raise after a sign-in writes the level.
    if (playerId.empty()) return;
    PlayerLevel(mDatabaseRef, playerId).WriteRawJson(std::to_string(level));
  } catch (const std::exception& e) {
    engine().log().Warning(std::string("ein SetGameLevel: ") + e.what());
  }
}

bool DBManager::CheckInternet() const { return engine().HasInternet(); }

// The race reports from its own code, which catches nothing: a bad key or a missing client must
// not end the race.
void DBManager::WriteMatchState(const std::string& matchKey, const std::string& state) {
  try {
    ConnectNimboDB();
    MatchState(mDatabaseRef, matchKey).WriteText(state);
  } catch (const std::exception& e) {
    engine().log().Warning("DBManager: match state \"" + state + "\" not written: " + e.what());
  }
}

void DBManager::WritePlayerWins(const std::string& playerId, std::int32_t wins) {
  try {
    ConnectNimboDB();
    PlayerWin(mDatabaseRef, playerId).WriteNumber(wins);
  } catch (const std::exception& e) {
    engine().log().Warning("DBManager: win count not written: " + std::string(e.what()));
  }
}

}  // namespace matchmaking
