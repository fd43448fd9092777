#pragma once
// Every key of the app's preference store, with the values and defaults its readers share.
// This is the one list: every folder names a preference through these constants.

#include <optional>
#include <string>

namespace platform {
class Preferences;
}

namespace puzzle {

namespace keys {
// int: the highest level reached, mirrored from the progress file (never read back except to
// recover a damaged progress file).
inline constexpr const char* kLevel = "level";
// int: the level chosen in stage selection; kNoChoiceLevel when none.
inline constexpr const char* kChoiceLevel = "choiceLevel";
// string: "white" (or absent) for the light theme, anything else the dark one.
inline constexpr const char* kBackgroundColor = "backgroundColor";
// string: the scene that stage selection's back key returns to (default "game1").
inline constexpr const char* kPage = "page";
// int: online games played (default 0).
inline constexpr const char* kGameCount = "gameCount";
// int: online games won (default 0).
inline constexpr const char* kWinCount = "winCount";
// string: the player's id in the database; empty until signed in.
inline constexpr const char* kId = "id";
// string: "auto" for a match without an opponent, a match id to repair, or empty.
inline constexpr const char* kExGameId = "exGameId";
// int: the database's notification count last seen (default 0).
inline constexpr const char* kNotificationCount = "notificationCount";
}  // namespace keys

inline constexpr int kNoChoiceLevel = -1;
inline constexpr const char* kLightTheme = "white";
inline constexpr const char* kDarkTheme = "black";
inline constexpr const char* kDefaultPage = "game1";

// "choiceLevel" as the single-player scene reads it: read with default -1, and when that is not
// -1 read again with default 0.
struct ChoiceLevel {
  std::optional<int> level;     // the chosen level, 0 to 29
  std::optional<int> rejected;  // a stored value that is neither -1 nor a level
};
ChoiceLevel ReadChoiceLevel(const platform::Preferences& prefs);

// True for the light theme: "backgroundColor" absent or "white".
bool IsLightTheme(const platform::Preferences& prefs);
// Stores the theme chosen: "white" for the light one, "black" for the dark one.
void StoreTheme(platform::Preferences& prefs, bool light);

}  // namespace puzzle
