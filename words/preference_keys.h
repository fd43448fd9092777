#pragma once
// Every key of the app's preference store, with the values and defaults its readers share.
// This is the one list: every folder names a preference through these constants.

namespace platform {
class Preferences;
}

namespace words {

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
// string: kAutomaticMatch for a match without an opponent, a match key to repair, or empty.
inline constexpr const char* kExGameId = "exGameId";
// int: the database's notification count last seen (default 0).
inline constexpr const char* kNotificationCount = "notificationCount";
// string: this device's secret, sent with its database writes (platform/database/device_secret.h).
// Made once; never logged or shown.
inline constexpr const char* kDeviceSecret = "deviceSecret";
}  // namespace keys

inline constexpr int kNoChoiceLevel = -1;
inline constexpr const char* kLightTheme = "white";
inline constexpr const char* kDarkTheme = "black";
inline constexpr const char* kDefaultPage = "game1";
// What "exGameId" holds while the current race is against the automatic opponent.
inline constexpr const char* kAutomaticMatch = "auto";

// True for the light theme: "backgroundColor" absent or "white".
bool IsLightTheme(const platform::Preferences& prefs);
// Stores the theme chosen: "white" for the light one, "black" for the dark one.
void StoreTheme(platform::Preferences& prefs, bool light);

}  // namespace words
