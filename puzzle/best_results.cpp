/*
 * Keeps one best result per level in a small JSON file and holds nothing in memory between calls.
 * RecordBestResult loads the file, compares through Beats, and writes all records back when the
 * new result wins. Loading is all or nothing: Parse refuses the whole text at the first entry that
 * does not fit, and the file is then set aside, so the next record begins a fresh one.
 */
#include "puzzle/best_results.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/prefs/data_folder.h"
#include "puzzle/levels.h"

namespace puzzle {

namespace {

using nlohmann::json;

// The field's name is what stores the kind of a result, so an entry carries exactly one of the
// two.
constexpr const char* kMovesField = "moves";
constexpr const char* kSecondsLeftField = "secondsLeft";
// A number of moves or seconds beyond any level's reach marks an edited or damaged file.
constexpr int kMaxValue = 1000000;

// The records in `text`, or nothing when the text is not exactly the format above.
std::optional<BestResults> Parse(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  // The order matters: the checks for an object and for the key come first because the non-const
  // operator[] would throw on other types and insert a missing key.
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("levels") || !doc["levels"].is_object())
    return std::nullopt;
  BestResults results;
  for (const auto& [key, entry] : doc["levels"].items()) {
    std::size_t used = 0;
    int level = -1;
    try {
      level = std::stoi(key, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // stoi stops at the first character that is no digit, so "3x" gives 3 with used at 1 against a
    // size of 2 and is refused.
    if (used != key.size() || level < 0 || level > kLastLevel || !entry.is_object() || entry.size() != 1)
      return std::nullopt;
    BestResult result;
    auto moves = entry.find(kMovesField), seconds = entry.find(kSecondsLeftField);
    // With neither field present, value falls back to the entry itself, an object, which the
    // integer test below then refuses.
    const json& value = moves != entry.end() ? *moves : seconds != entry.end() ? *seconds : entry;
    // The range is checked as long long before the narrowing to int. An unsigned number of 2^63 or
    // more turns negative in that conversion and is refused as well.
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > kMaxValue)
      return std::nullopt;
    result.kind = moves != entry.end() ? BestResult::Kind::Moves : BestResult::Kind::SecondsLeft;
    result.value = value.get<int>();
    results[level] = result;
  }
  return results;
}

std::string Serialize(const BestResults& results) {
  json levels = json::object();
  for (const auto& [level, result] : results)
    levels[std::to_string(level)] = {
        {result.kind == BestResult::Kind::Moves ? kMovesField : kSecondsLeftField, result.value}};
  return json{{"levels", levels}}.dump() + "\n";
}

}  // namespace

bool BestResult::Beats(const BestResult& other) const {
  // An equal result does not beat the kept one, so 14 moves against 14 leaves the file unwritten.
  if (kind != other.kind) return true;  // the level's rule changed: the new kind counts
  return kind == Kind::Moves ? value < other.value : value > other.value;
}

std::string BestResult::Describe() const {
  if (kind == Kind::SecondsLeft) return std::to_string(value) + " s left";
  return std::to_string(value) + (value == 1 ? " move" : " moves");
}

std::filesystem::path BestResultsPath(const std::string& dataDir) {
  return std::filesystem::path(dataDir) / "bestResults.json";
}

BestResults LoadBestResults(const std::filesystem::path& file, platform::Log& log) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that exists but cannot be opened takes the same path as a damaged one, and so does an
  // empty file, which is not valid JSON.
  if (std::optional<BestResults> results = in ? Parse(text) : std::nullopt) return *results;
  std::filesystem::path aside = platform::SetAside(file);
  if (aside.empty())
    log.Warning("best results file " + file.string() + " is damaged and cannot be moved aside; records start again");
  else
    log.Warning("best results file " + file.string() + " is damaged; kept as " + aside.string() +
                ", records start again");
  return {};
}

// Expects a level from 0 to kLastLevel and a value from 0 to kMaxValue, since Parse refuses the
// whole file for any other. False means either that the kept result stands or that the write
// failed.
bool RecordBestResult(const std::filesystem::path& file, int level, const BestResult& result, platform::Log& log) {
  BestResults results = LoadBestResults(file, log);
  auto kept = results.find(level);
  if (kept != results.end() && !result.Beats(kept->second)) return false;
  results[level] = result;
  try {
    platform::WriteFileAtomically(file, Serialize(results));
  } catch (const std::exception& e) {
    log.Warning(std::string("best result not saved: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace puzzle
