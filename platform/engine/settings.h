#pragma once
// Settings: the values the app is configured with rather than built with (the database
// address, the store package identifier, the advertising ids). The executables fill them from
// their options and the environment; the game reads them by key.

#include <map>
#include <string>

namespace platform {

class Settings {
 public:
  // The value under `key`, or `fallback` when it was never set.
  std::string Get(const std::string& key, const std::string& fallback = "") const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }
  void Set(const std::string& key, std::string value) { values_[key] = std::move(value); }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace platform
