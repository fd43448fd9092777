/*
 * Holds both ends of a match record: the opener's colours and rating become JSON text, and a
 * joiner turns the stored record back into a hand-over or a reason to refuse it. The two must
 * agree on field names and on colours and opener rating being texts. Date, state and userOtherStar
 * are written but not looked at when joining.
 */
#include "matchmaking/match_record.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "matchmaking/database_tree.h"
#include "platform/database/data_snapshot.h"
#include "race/race_colors.h"
#include "words/match_states.h"

namespace matchmaking {

std::string LocalDateTimeText(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
  return text;
}

std::string MatchRecordText(const std::string& dateTime, const std::string& gameColors, const std::string& targetColors,
                            int openerStar) {
  // An ordered object keeps the fields in the order peers expect, and the dump escapes whatever
  // a text might hold, so the record is always valid JSON.
  nlohmann::ordered_json record;
  record["Datetime"] = dateTime;
  record["gameColors"] = gameColors;
  record["targetColors"] = targetColors;
  record["state"] = words::kStateWaiting;
  // A text, not a number: the joiner refuses a rating that is not a one-character text, so 4 goes
  // out as "4".
  record["userOpenStar"] = std::to_string(openerStar);
  record["userOtherStar"] = "";
  return record.dump();
}

namespace {

// A text child of a record, or nothing.
std::optional<std::string> TextChild(const platform::DataSnapshot& record, const char* key) {
  auto child = record.Child(key);
  if (!child || !child->IsText()) return std::nullopt;
  return child->AsText();
}

}  // namespace

std::variant<race::MatchHandOver, std::string> ParseWaitingMatch(const platform::DataSnapshot& record) {
  auto gameColors = TextChild(record, kGameColors);
  auto targetColors = TextChild(record, kTargetColors);
  auto openerStar = TextChild(record, kUserOpenStar);
  if (!gameColors || !targetColors || !openerStar) return "it lacks gameColors, targetColors or userOpenStar as texts";
  race::MatchHandOver match{record.Key(), race::SplitColors(*gameColors), race::SplitColors(*targetColors), {}};
  // Runs on the split lists that the hand-over carries, so what was checked is what the race gets.
  if (auto problem = race::RaceColorsProblem(match.gameColors, match.targetColors)) return *problem;
  const std::string& star = *openerStar;
  // The length is tested first, so star[0] is read only from a one-character text: "10" and "05"
  // are refused, while "4" passes and becomes 4 below.
  if (star.size() != 1 || star[0] < '0' || star[0] > '5')
    return "userOpenStar \"" + star + "\" is not a rating from 0 to 5";
  match.opponentStar = star[0] - '0';
  return match;
}

}  // namespace matchmaking
