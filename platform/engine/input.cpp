/*
 * Translates between keys and their names by scanning one table in both directions. Matching is
 * exact: "Escape" or an empty name gives nothing.
 */
#include "platform/engine/input.h"

#include <array>
#include <utility>

namespace platform {

namespace {

// The row count is part of the type, so a new Key needs both a row here and a larger count.
// Without a row, ParseKeyName never yields that key and KeyName falls through to the empty text.
constexpr std::array<std::pair<Key, const char*>, 10> kKeyNames{{{Key::Escape, "escape"},
                                                                 {Key::Left, "left"},
                                                                 {Key::Right, "right"},
                                                                 {Key::Up, "up"},
                                                                 {Key::Down, "down"},
                                                                 {Key::Enter, "enter"},
                                                                 {Key::Space, "space"},
                                                                 {Key::Tab, "tab"},
                                                                 {Key::P, "p"},
                                                                 {Key::T, "t"}}};

}  // namespace

std::optional<Key> ParseKeyName(const std::string& name) {
  for (const auto& [key, text] : kKeyNames)
    if (name == text) return key;
  return std::nullopt;
}

const char* KeyName(Key key) {
  for (const auto& [k, text] : kKeyNames)
    if (k == key) return text;
  return "";
}

}  // namespace platform
