/*
 * Keeps the store as a map in memory, read from a JSON file once, in the constructor, and written
 * out whole on each change. Getters answer from the map alone, so a file altered by another
 * program meanwhile goes unseen. Both setters meet in Set, which drops a call that changes nothing
 * and otherwise saves. Exceptions from parsing or saving end as a message to warn_.
 */
#include "platform/prefs/preferences.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "platform/prefs/data_folder.h"

namespace platform {

Preferences::Preferences(std::filesystem::path file, Warn warn) : file_(std::move(file)), warn_(std::move(warn)) {
  Load();
}

void Preferences::Load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // no store yet
  std::stringstream text;
  text << in.rdbuf();
  std::string problem;
  try {
    auto stored = nlohmann::json::parse(text.str());
    if (!stored.is_object()) throw std::runtime_error("not a JSON object");
    // One bad entry condemns the whole store. 3000000000 is unsigned and above 2147483647, so it
    // fails the integer test, is no text either, and reaches the throw; 1.5, true and null end
    // there too.
    for (const auto& [key, value] : stored.items()) {
      using Int32 = std::numeric_limits<std::int32_t>;
      // Unsigned numbers compared as such: one above 2^63 would read as a negative one.
      const bool int32 = value.is_number_unsigned()
                             ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(Int32::max())
                             : value.is_number_integer() && value.get<std::int64_t>() >= Int32::min() &&
                                   value.get<std::int64_t>() <= Int32::max();
      if (int32)
        values_[key] = value.get<std::int32_t>();
      else if (value.is_string())
        values_[key] = value.get<std::string>();
      else
        throw std::runtime_error("the value of \"" + key + "\" is neither a 32-bit integer nor a text");
    }
    return;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  // Entries read before the bad one are already in the map and must go, or the store would start
  // half filled.
  values_.clear();
  in.close();
  auto aside = SetAside(file_);
  warn_("preferences " + file_.string() + " could not be read (" + problem + "); kept as " +
        (aside.empty() ? std::string("(could not be renamed)") : aside.string()) + ", starting with empty preferences");
}

std::int32_t Preferences::GetInt(const std::string& key, std::int32_t defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  const auto* v = std::get_if<std::int32_t>(&it->second);
  return v ? *v : defaultValue;
}

std::string Preferences::GetString(const std::string& key, const std::string& defaultValue) const {
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  const auto* v = std::get_if<std::string>(&it->second);
  return v ? *v : defaultValue;
}

void Preferences::SetInt(const std::string& key, std::int32_t value) { Set(key, value); }
void Preferences::SetString(const std::string& key, const std::string& value) { Set(key, value); }

void Preferences::Set(const std::string& key, Value value) {
  auto it = values_.find(key);
  // Variants holding different types are unequal, so the text "1" set over the integer 1 counts as
  // a change.
  if (it != values_.end() && it->second == value) return;  // nothing changes on the disk either
  values_[key] = std::move(value);
  Save();
}

nlohmann::json Preferences::All() const {
  nlohmann::json all = nlohmann::json::object();
  // The capture k = key is there because a C++17 lambda cannot capture a structured binding by its
  // name.
  for (const auto& [key, value] : values_) std::visit([&, &k = key](const auto& v) { all[k] = v; }, value);
  return all;
}

void Preferences::Save() const {
  try {
    std::filesystem::create_directories(file_.parent_path());
    // The whole map is written, so a value left in memory by a failed save goes out with the next
    // one that succeeds.
    WriteFileAtomically(file_, All().dump(2) + "\n");
  } catch (const std::exception& e) {
    warn_(std::string("preferences not saved: ") + e.what());
  }
}

}  // namespace platform
