#include "matchmaking/match_record.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "race/race_colours.h"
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
  record["userOpenStar"] = std::to_string(openerStar);
  record["userOtherStar"] = "";
  return record.dump();
}

std::optional<std::string> WaitingMatchProblem(const std::string& gameColors, const std::string& targetColors,
                                               const std::string& userOpenStar) {
  if (auto problem = race::RaceColoursProblem(gameColors, targetColors)) return problem;
  if (userOpenStar.size() != 1 || userOpenStar[0] < '0' || userOpenStar[0] > '5')
    return "userOpenStar \"" + userOpenStar + "\" is not a rating from 0 to 5";
  return std::nullopt;
}

}  // namespace matchmaking
