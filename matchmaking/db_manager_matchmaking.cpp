// DBManager's matchmaking: the search request with its join-or-open continuation, the opening of
// a match under a counter raised by a conditional write, the search cancel and the automatic
// start against the automatic opponent.

#include <exception>
#include <limits>

#include "matchmaking/database_tree.h"
#include "matchmaking/db_manager.h"
#include "matchmaking/match_record.h"
#include "matchmaking/online_game_connection.h"
#include "platform/engine/engine.h"
#include "race/static_class_for_online_game.h"
#include "words/decimal_text.h"
#include "words/match_states.h"
#include "words/preference_keys.h"

namespace matchmaking {

namespace {

using platform::DatabaseJson;
using platform::DatabaseResult;
using race::StaticClassForOnlineGame;

// The counter as a 32-bit integer, from its text or its number; nothing when it is neither.
std::optional<std::int32_t> ParseCounter(const platform::DataSnapshot& snapshot) {
  if (!snapshot.IsText() && !snapshot.IsNumber()) return std::nullopt;
  return words::ParseDecimal32(snapshot.AsText());
}

// A text child of a record, or nothing.
std::optional<std::string> TextChild(const platform::DataSnapshot& record, const char* key) {
  auto child = record.Child(key);
  if (!child || !child->IsText()) return std::nullopt;
  return child->AsText();
}

}  // namespace

void DBManager::OnlineGameRequest() {
  ConnectNimboDB();
  if (engine().prefs().GetString(words::keys::kId).empty()) SignIn();
  // A new search: whatever an earlier one still has in flight is dropped when it comes back.
  int search = ++searchNumber;
  searchKey.clear();
  automaticStartPending = false;
  WaitingMatch(mDatabaseRef).Read([self = Self(), search](const DatabaseResult& result) {
    if (self) self->JoinOrOpen(search, result);
  });
}

void DBManager::JoinOrOpen(int search, const DatabaseResult& result) {
  if (search != searchNumber) {
    engine().log().Info("matchmaking: the answer of a cancelled search is dropped");
    return;
  }
  if (result.IsFailure()) {
    engine().log().Warning("matchmaking: the waiting-match query failed: " + result.Error());
    return;
  }
  if (result.IsNothing()) {
    OpenMatch(search);
    return;
  }
  const auto& found = result.Snapshot();
  if (!found.IsMap()) return;
  for (const auto& record : found.Children()) {
    auto gameColors = TextChild(record, kGameColors);
    auto targetColors = TextChild(record, kTargetColors);
    auto openerStar = TextChild(record, kUserOpenStar);
    std::optional<std::string> problem;
    if (!gameColors || !targetColors || !openerStar)
      problem = "it lacks gameColors, targetColors or userOpenStar as texts";
    else
      problem = WaitingMatchProblem(*gameColors, *targetColors, *openerStar);
    if (problem) {
      engine().log().Warning("matchmaking: waiting match " + record.Key() + " is not joined, " + *problem +
                             "; opening a match instead");
      OpenMatch(search);
      return;
    }
    auto connection = engine().FindObjectOfType<OnlineGameConnection>();
    if (!connection) {
      engine().log().Warning("matchmaking: no match search in the scene to join match " + record.Key());
      return;
    }
    const std::string key = record.Key();
    StaticClassForOnlineGame::gameId = key;
    connection->SetGameColorFromDB(*gameColors);
    connection->SetTargetColorFromDB(*targetColors);
    connection->userOtherStarInfo = *openerStar;
    count = key;
    searchKey = key;
    // The joiner races against the opener's rating; the match's userOtherStar will hold its own.
    openerStars[key] = *openerStar;
    // The join itself starts the match, so an automatic start waiting for a key has nothing to do.
    automaticStartPending = false;
    MatchUserOtherStar(mDatabaseRef, key).WriteNumber(StaticClassForOnlineGame::GetStarNumber(engine().prefs()));
    Watch(key);
    MatchState(mDatabaseRef, key).WriteText(words::kStatePlaying);
    return;
  }
}

void DBManager::OpenMatch(int search) {
  count = "0";
  // Raise the counter only if no other phone raised it in between, so that no two phones ever
  // write a record under one key.
  MatchCounter(mDatabaseRef)
      .Transact(
          [](const DatabaseResult& current) -> std::optional<DatabaseJson> {
            if (!current.HasValue()) return std::nullopt;
            auto value = ParseCounter(current.Snapshot());
            if (!value || *value < 0 || *value == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
            return DatabaseJson(std::to_string(*value + 1));
          },
          [self = Self(), search](bool committed, const DatabaseResult& value) {
            if (self) self->Opened(search, committed, value);
          });
}

void DBManager::Opened(int search, bool committed, const DatabaseResult& value) {
  if (!committed || !value.HasValue()) {
    engine().log().Warning(value.IsFailure()
                               ? "matchmaking: the match counter could not be raised: " + value.Error()
                               : std::string("matchmaking: Games/count is missing or not a number; no match opened"));
    return;
  }
  if (search != searchNumber) {
    engine().log().Info("matchmaking: a cancelled search opens no match");
    return;
  }
  auto connection = engine().FindObjectOfType<OnlineGameConnection>();
  if (!connection) {
    engine().log().Warning("matchmaking: no match search in the scene to open a match");
    return;
  }
  const std::string key = value.Snapshot().AsText();
  count = key;
  StaticClassForOnlineGame::gameId = key;
  searchKey = key;
  connection->SetRandomGameColor();
  connection->SetRandomTargetColor();
  std::string record =
      MatchRecordText(LocalDateTimeText(std::chrono::system_clock::now()), connection->GetRandomGameColor(),
                      connection->GetRandomTargetColor(), StaticClassForOnlineGame::GetStarNumber(engine().prefs()));
  Match(mDatabaseRef, key).WriteRawJson(record);
  Watch(key);
  if (automaticStartPending) AutomaticStart();
}

void DBManager::EndupOnlineGameRequest() {
  ++searchNumber;
  automaticStartPending = false;
  // A cancelled search's match is no longer this phone's: its later reports start nothing.
  if (!searchKey.empty() && count == searchKey) count.clear();
  searchKey.clear();
  const std::string& key = StaticClassForOnlineGame::gameId;
  if (key.empty() || !mDatabaseRef) return;
  MatchState(mDatabaseRef, key).WriteText(words::kStateClosed);
}

void DBManager::AutomaticStart() {
  if (searchKey.empty()) {
    // The search has not learned its key yet: start as soon as it does.
    automaticStartPending = true;
    engine().log().Info("matchmaking: the automatic start waits for the match key");
    return;
  }
  automaticStartPending = false;
  engine().prefs().SetString(words::keys::kExGameId, words::kAutomaticMatch);
  int star = engine().random().Range(0, 6);
  MatchUserOtherStar(mDatabaseRef, searchKey).WriteNumber(star);
  MatchState(mDatabaseRef, searchKey).WriteText(words::kStatePlaying);
}

}  // namespace matchmaking
