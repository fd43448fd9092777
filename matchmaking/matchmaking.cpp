#include "matchmaking/matchmaking.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "matchmaking/database_tree.h"
#include "matchmaking/db_manager.h"
#include "matchmaking/match_record.h"
#include "matchmaking/match_state_watcher.h"
#include "matchmaking/online_game_connection.h"
#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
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

// The record of a match taken from "waiting" to "playing" with the opponent's rating beside the
// state; nothing when the match is gone or no longer waiting.
std::optional<DatabaseJson> TakeWaitingMatch(const DatabaseResult& current, int opponentStar) {
  if (!current.HasValue() || !current.Snapshot().IsMap()) return std::nullopt;
  DatabaseJson record = current.Snapshot().Json();
  if (record.value(kState, DatabaseJson()) != words::kStateWaiting) return std::nullopt;
  record[kState] = words::kStatePlaying;
  record[kUserOtherStar] = opponentStar;
  return record;
}

}  // namespace

void Matchmaking::VisitFields(platform::FieldVisitor& fields) const {
  fields.Code("searchNumber", searchNumber);
  fields.Code("searchKey", searchKey);
  fields.Code("automaticStartPending", automaticStartPending);
}

platform::Ref<Matchmaking> Matchmaking::Self() {
  return platform::Ref<Matchmaking>(this, manager_.gameObject().ref().AliveToken());
}

void Matchmaking::OnlineGameRequest() {
  manager_.ConnectNimboDB();
  if (manager_.engine().prefs().GetString(words::keys::kId).empty()) manager_.SignIn();
  // A new search: whatever an earlier one still has in flight is dropped when it comes back.
  int search = ++searchNumber;
  searchKey.clear();
  automaticStartPending = false;
  Search(search, {});
}

void Matchmaking::Search(int search, Losses lost) {
  // A phone that has lost to others is in a crowd: it looks at several of the newest waiting
  // matches and tries one of them at random, so that the crowd does not all try the same one.
  const bool crowded = lost.joins + lost.opens + lost.failures > 0;
  WaitingMatch(manager_.mDatabaseRef, crowded ? kCrowdChoices : 1)
      .Read([self = Self(), search, lost](const DatabaseResult& result) {
        if (self) self->JoinOrOpen(search, lost, result);
      });
}

void Matchmaking::SearchAgain(int search, Losses lost) {
  if (search != searchNumber) return;
  const int losses = lost.joins + lost.opens + lost.failures;
  if (losses < 2) {
    Search(search, lost);
    return;
  }
  // Phones that lost together would come back together and lose again: each waits a random
  // part of a window that doubles with its losses, in frame time.
  const int windowMs = std::min(kMaxPauseMs, kFirstPauseMs << std::min(losses - 2, 8));
  float left = static_cast<float>(manager_.engine().random().Range(0, windowMs + 1)) / 1000.0f;
  manager_.StartRoutine([self = Self(), search, lost, left]() mutable {
    if (!self) return true;
    left -= self->manager_.engine().deltaTime();
    if (left > 0) return false;
    if (search == self->searchNumber) self->Search(search, lost);
    return true;
  });
}

void Matchmaking::JoinOrOpen(int search, Losses lost, const DatabaseResult& result) {
  if (search != searchNumber) {
    manager_.engine().log().Info("matchmaking: the answer of a cancelled search is dropped");
    return;
  }
  if (result.IsFailure()) {
    manager_.engine().log().Warning("matchmaking: the waiting-match query failed: " + result.Error());
    return;
  }
  if (result.IsNothing()) {
    OpenMatch(search, lost);
    return;
  }
  const auto& found = result.Snapshot();
  if (!found.IsMap()) return;
  const std::vector<platform::DataSnapshot> children = found.Children();
  if (children.empty()) return;
  // Alone the phone asked for the newest waiting match only; in a crowd it takes one at random.
  const int pick = children.size() == 1 ? 0 : manager_.engine().random().Range(0, static_cast<int>(children.size()));
  const auto& record = children[static_cast<std::size_t>(pick)];
  auto parsed = ParseWaitingMatch(record);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    manager_.engine().log().Warning("matchmaking: waiting match " + record.Key() + " is not joined, " + *problem +
                                    "; opening a match instead");
    OpenMatch(search, lost);
    return;
  }
  if (lost.joins >= kMaxLostJoins) {
    manager_.engine().log().Info("matchmaking: " + std::to_string(lost.joins) +
                                 " joins lost to other phones; opening a match instead");
    OpenMatch(search, lost);
    return;
  }
  Join(search, lost, std::move(std::get<race::MatchHandOver>(parsed)));
}

void Matchmaking::Join(int search, Losses lost, race::MatchHandOver match) {
  const std::string key = match.key;
  // The join takes the match from "waiting" to "playing", with this phone's rating beside the
  // state, in one write conditional on the record: of two joiners, or a joiner and an opener who
  // has just cancelled, exactly one wins. Nothing is taken over until it has.
  const int star = StaticClassForOnlineGame::GetStarNumber(manager_.engine().prefs());
  Match(manager_.mDatabaseRef, key)
      .Transact(
          [star](const DatabaseResult& current) { return TakeWaitingMatch(current, star); },
          [self = Self(), search, lost, match = std::move(match)](bool committed, const DatabaseResult& value) mutable {
            if (self) self->Joined(search, lost, std::move(match), committed, value);
          });
}

void Matchmaking::Joined(int search, Losses lost, race::MatchHandOver match, bool committed,
                         const DatabaseResult& value) {
  const std::string key = match.key;
  if (!committed) {
    // Lost: another phone joined first, or the opener cancelled. Nothing of this match is kept.
    manager_.engine().log().Info("matchmaking: the join of match " + key + " was lost (" +
                                 (value.IsFailure() ? value.Error() : std::string("no longer waiting")) +
                                 "); searching again");
    ++lost.joins;
    SearchAgain(search, lost);
    return;
  }
  // Joined: the opener's phone starts its race now, so this one does too, even when its own
  // search was cancelled while the join was on its way.
  auto connection = manager_.engine().FindObjectOfType<OnlineGameConnection>();
  if (!connection) {
    manager_.engine().log().Warning("matchmaking: no match search in the scene for the joined match " + key);
    return;
  }
  const std::int32_t openerStar = *match.opponentStar;
  StaticClassForOnlineGame::gameId = key;
  connection->SetMatchFromDB(std::move(match));
  manager_.count = key;
  searchKey = key;
  // The join itself started the match, so an automatic start waiting for a key has nothing to do.
  automaticStartPending = false;
  // The joiner races against the opener's rating; the match's userOtherStar holds its own.
  manager_.watcher.Watch(key, openerStar);
}

void Matchmaking::OpenMatch(int search, Losses lost) {
  manager_.count = "0";
  // Raise the counter only if no other phone raised it in between, so that no two phones ever
  // write a record under one key. A phone that raised it first has just opened that match,
  // which waits for a joiner: this phone searches again rather than race a crowd for the next key.
  auto first = std::make_shared<std::optional<std::int32_t>>();
  MatchCounter(manager_.mDatabaseRef)
      .Transact(
          [first](const DatabaseResult& current) -> std::optional<DatabaseJson> {
            if (!current.HasValue()) return std::nullopt;
            auto value = ParseCounter(current.Snapshot());
            if (!value || *value < 0 || *value == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
            if (*first && **first != *value) return std::nullopt;
            *first = value;
            return DatabaseJson(std::to_string(*value + 1));
          },
          [self = Self(), search, lost, first](bool committed, const DatabaseResult& value) {
            const bool raisedByOther =
                !committed && *first && value.HasValue() && ParseCounter(value.Snapshot()) != **first;
            if (self) self->Opened(search, lost, committed, raisedByOther, value);
          });
}

void Matchmaking::Opened(int search, Losses lost, bool committed, bool raisedByOther, const DatabaseResult& value) {
  if (raisedByOther) ++lost.opens;
  if (!committed && value.IsFailure()) ++lost.failures;
  if (!committed && (raisedByOther || value.IsFailure()) && lost.failures < kMaxFailedOpens && search == searchNumber) {
    // The match another phone opened is waiting now, so joining is worth trying again; a failed
    // raise searches again too (a server that is down fails that search, which ends it).
    if (raisedByOther) lost.joins = 0;
    manager_.engine().log().Info(raisedByOther ? std::string("matchmaking: another phone raised the match counter "
                                                             "first; searching again")
                                               : "matchmaking: the match counter could not be raised (" +
                                                     value.Error() + "); searching again");
    SearchAgain(search, lost);
    return;
  }
  if (!committed && raisedByOther) {
    manager_.engine().log().Info("matchmaking: another phone raised the match counter first; the search has ended");
    return;
  }
  if (!committed || !value.HasValue()) {
    manager_.engine().log().Warning(
        value.IsFailure() ? "matchmaking: the match counter could not be raised: " + value.Error()
                          : std::string("matchmaking: Games/count is missing or not a number; no match opened"));
    return;
  }
  if (search != searchNumber) {
    manager_.engine().log().Info("matchmaking: a cancelled search opens no match");
    return;
  }
  auto connection = manager_.engine().FindObjectOfType<OnlineGameConnection>();
  if (!connection) {
    manager_.engine().log().Warning("matchmaking: no match search in the scene to open a match");
    return;
  }
  const std::string key = value.Snapshot().AsText();
  manager_.count = key;
  StaticClassForOnlineGame::gameId = key;
  searchKey = key;
  connection->match.key = key;
  connection->SetRandomGameColor();
  connection->SetRandomTargetColor();
  std::string record = MatchRecordText(LocalDateTimeText(std::chrono::system_clock::now()),
                                       connection->GetRandomGameColor(), connection->GetRandomTargetColor(),
                                       StaticClassForOnlineGame::GetStarNumber(manager_.engine().prefs()));
  Match(manager_.mDatabaseRef, key).WriteRawJson(record);
  manager_.watcher.Watch(key);
  if (automaticStartPending) AutomaticStart();
}

void Matchmaking::EndupOnlineGameRequest() {
  ++searchNumber;
  automaticStartPending = false;
  // A cancelled search's match is no longer this phone's: its later reports start nothing.
  if (!searchKey.empty() && manager_.count == searchKey) manager_.count.clear();
  searchKey.clear();
  const std::string& key = StaticClassForOnlineGame::gameId;
  if (key.empty() || !manager_.mDatabaseRef) return;
  MatchState(manager_.mDatabaseRef, key).WriteText(words::kStateClosed);
}

void Matchmaking::AutomaticStart() {
  if (searchKey.empty()) {
    // The search has not learned its key yet: start as soon as it does.
    automaticStartPending = true;
    manager_.engine().log().Info("matchmaking: the automatic start waits for the match key");
    return;
  }
  automaticStartPending = false;
  manager_.engine().prefs().SetString(words::keys::kExGameId, words::kAutomaticMatch);
  const int star = manager_.engine().random().Range(0, 6);
  // Like a join, the automatic opponent takes the match only while it still waits, in one
  // conditional write: a joiner that came first keeps its rating in the record, and this phone
  // races that joiner, whose "playing" its watcher sees.
  Match(manager_.mDatabaseRef, searchKey)
      .Transact([star](const DatabaseResult& current) { return TakeWaitingMatch(current, star); },
                [self = Self(), key = searchKey](bool committed, const DatabaseResult& value) {
                  if (self && !committed) self->AutomaticStartLost(key, value);
                });
}

void Matchmaking::AutomaticStartLost(const std::string& key, const DatabaseResult& value) {
  manager_.engine().log().Info("matchmaking: the automatic start of match " + key + " was not written (" +
                               (value.IsFailure() ? value.Error() : std::string("no longer waiting")) + ")");
  auto& prefs = manager_.engine().prefs();
  if (prefs.GetString(words::keys::kExGameId) == words::kAutomaticMatch) prefs.SetString(words::keys::kExGameId, "");
}

}  // namespace matchmaking
