#pragma once
// Preferences: the app's key-value store. A key holds a 32-bit integer or a text. Every change
// reaches the disk at once by writing a new file and renaming it over the old one, so a crash
// leaves either the old or the new store, never half of one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace platform {

class Preferences {
 public:
  using Warn = std::function<void(const std::string&)>;

  // Opens the store file at `file` (created on the first change). A file that cannot be read
  // as a store is renamed aside (kept, never deleted), `warn` is told, and the store starts empty.
  Preferences(std::filesystem::path file, Warn warn);

  // The integer under `key`, or `defaultValue` when the key is absent or holds a text.
  std::int32_t GetInt(const std::string& key, std::int32_t defaultValue = 0) const;
  // The text under `key`, or `defaultValue` when the key is absent or holds an integer.
  std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
  bool HasKey(const std::string& key) const { return values_.count(key) > 0; }

  // Store and persist; a failed write is reported through `warn` and the value stays in memory.
  void SetInt(const std::string& key, std::int32_t value);
  void SetString(const std::string& key, const std::string& value);

  // Every key with its value (a number or a text).
  nlohmann::json All() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  using Value = std::variant<std::int32_t, std::string>;
  void Set(const std::string& key, Value value);
  void Save() const;
  void Load();

  std::filesystem::path file_;
  Warn warn_;
  std::map<std::string, Value> values_;
};

}  // namespace platform
