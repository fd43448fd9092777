#pragma once
// The tag of the on-screen back button of stage selection and the scoreboard: a tap on it does
// what the back key does in that scene.

namespace menus {

inline constexpr const char* kBackButtonTag = "backButton";

}  // namespace menus
