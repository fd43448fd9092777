// DBManager's match state watcher: the reports of every match this phone opened or joined, which
// start the race when its state turns "playing" and end it with a finish state, and the repair
// of a match left behind.

#include "matchmaking/database_tree.h"
#include "matchmaking/db_manager.h"
#include "matchmaking/online_game_connection.h"
#include "platform/engine/engine.h"
#include "race/online_game.h"
#include "words/match_states.h"
#include "words/preference_keys.h"

namespace matchmaking {

using platform::DatabaseResult;

void DBManager::Watch(const std::string& matchKey) {
  MatchState(mDatabaseRef, matchKey).Subscribe([self = Self(), matchKey](const DatabaseResult& report) {
    if (self) self->HandleValueChanged(matchKey, report);
  });
}

void DBManager::HandleValueChanged(const std::string& matchKey, const DatabaseResult& args) {
  if (args.IsFailure() || !args.HasValue()) return;
  if (!args.Snapshot().IsText()) {
    engine().log().Warning("match " + matchKey + ": a state that is not a text is ignored");
    return;
  }
  const std::string state = args.Snapshot().AsText();
  // A subscription that reconnects reports the state it finds again; only a change counts.
  auto& last = lastStates[matchKey];
  if (last == state) return;
  last = state;

  if (state == words::kStatePlaying) {
    if (matchKey != count) {
      engine().log().Info("match " + matchKey + " is not the current match; its start is ignored");
      return;
    }
    if (!startedMatches.insert(matchKey).second) return;
    auto& prefs = engine().prefs();
    std::int32_t games = prefs.GetInt(words::keys::kGameCount, 0) + 1;
    WritePlayerGames(games);
    prefs.SetInt(words::keys::kGameCount, games);
    auto opener = openerStars.find(matchKey);
    if (opener != openerStars.end()) {
      StartRace(opener->second);
      return;
    }
    MatchUserOtherStar(mDatabaseRef, matchKey).Read([self = Self(), matchKey](const DatabaseResult& star) {
      if (!self || matchKey != self->count) return;
      if (!star.HasValue()) {
        self->engine().log().Warning("match " + matchKey +
                                     ": no opponent rating could be read; the race does not start");
        return;
      }
      std::string rating = star.Snapshot().AsText();
      if (!star.Snapshot().IsNumber()) {
        // The race goes on; the opponent's star image keeps its look.
        self->engine().log().Warning("match " + matchKey + ": the opponent rating " + rating + " is not a number");
        rating.clear();
      }
      self->StartRace(rating);
    });
  } else if (state == words::kStateFinishTrue || state == words::kStateFinishFalse) {
    if (matchKey != count) {
      engine().log().Info("match " + matchKey + " is not the current match; its finish is ignored");
      return;
    }
    if (auto game = engine().FindObjectOfType<race::OnlineGame>()) game->gameFinish(state);
  } else if (state != words::kStateWaiting && state != words::kStateClosed && state != words::kStateExFinishFalse) {
    engine().log().Warning("match " + matchKey + ": the unknown state \"" + state + "\" is ignored");
  }
}

void DBManager::StartRace(const std::string& opponentStar) {
  if (auto connection = engine().FindObjectOfType<OnlineGameConnection>())
    connection->gameStart(opponentStar);
  else
    engine().log().Warning("match " + count + ": no match search in the scene to start the race");
}

void DBManager::FixPastGameDataDB() {
  auto& prefs = engine().prefs();
  const std::string key = prefs.GetString(words::keys::kExGameId);
  try {
    MatchState(mDatabaseRef, key).WriteText(words::kStateExFinishFalse);
  } catch (const std::invalid_argument& e) {
    // A damaged preference must not keep the repair coming back at every start.
    engine().log().Warning("exGameId \"" + key + "\" is not a match key and is dropped: " + e.what());
  }
  prefs.SetString(words::keys::kExGameId, "");
}

void DBManager::WritePlayerGames(std::int32_t games) {
  // Before a sign-in has stored an id there is no record to write to; the counter stays on the phone.
  const std::string id = engine().prefs().GetString(words::keys::kId);
  if (id.empty()) return;
  PlayerGame(mDatabaseRef, id).WriteNumber(games);
}

}  // namespace matchmaking
