#pragma once
// The match record under "Games" / match key: the text an opener writes, and the check a joiner
// runs before it trusts a waiting record that another phone wrote.

#include <chrono>
#include <string>
#include <variant>

#include "race/match_hand_over.h"

namespace platform {
class DataSnapshot;
}

namespace matchmaking {

// The phone's local date and time as the record keeps it ("12/22/2026 23:05:09"): short date,
// one blank, long time. Nothing reads it back.
std::string LocalDateTimeText(std::chrono::system_clock::time_point when);

// The record of a new match, fields in this order and without blanks:
// {"Datetime":…,"gameColors":…,"targetColors":…,"state":"waiting","userOpenStar":"<star>","userOtherStar":""}
std::string MatchRecordText(const std::string& dateTime, const std::string& gameColors, const std::string& targetColors,
                            int openerStar);

// A waiting record (`record`, under its match key) read once into the hand-over of a joined
// match, its opener's rating as the opponent's; or why it may not be joined: "gameColors",
// "targetColors" and "userOpenStar" must be texts, the board 25 known colour names with "gray"
// last and only there, the target 9 known names without "gray", and the opener's star rating
// the digits of 0 to 5. Remote data that fails this could make a board set-up read past its
// lists.
std::variant<race::MatchHandOver, std::string> ParseWaitingMatch(const platform::DataSnapshot& record);

}  // namespace matchmaking
