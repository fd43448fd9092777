// libFuzzer target: raw bytes as a write's body, its stored form built straight from the text
// (BuildStoredForm) against the text parsed into a value and normalised. Both must give the same
// value, text, tag and rows, or refuse it with the same message. The one allowed difference: a
// value that a later repeated key replaces is still checked for bad keys and depth by the builder.

#include "treedb/core/normalize.h"
#include "treedb/core/tree.h"
#include "treedb/core/tree_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace treedb;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsStoredFormProblem(const std::string& message) { return message.rfind("invalid JSON", 0) != 0; }

// True when an object of the text names one key twice.
bool HasRepeatedKey(const std::string& text) {
  struct Keys : nlohmann::json_sax<Value> {
    std::vector<std::vector<std::string>> open;
    bool repeated = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      open.emplace_back();
      return true;
    }
    bool key(string_t& key) override {
      auto& keys = open.back();
      repeated = repeated || std::find(keys.begin(), keys.end(), key) != keys.end();
      keys.push_back(key);
      return true;
    }
    bool end_object() override {
      open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override {
      open.emplace_back();
      return true;
    }
    bool end_array() override {
      open.pop_back();
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } keys;
  Value::sax_parse(text, &keys);
  return keys.repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t depth = data[0] % 34;  // how deep the write lands
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<Value> parsed;
  std::string parseError;
  try {
    parsed = Normalize(ParseJson(text), depth);
  } catch (const InvalidInput& e) {
    parseError = e.what();
  }
  std::optional<BuiltValue> built;
  std::string buildError;
  try {
    built = BuildStoredForm(text, depth);
  } catch (const InvalidInput& e) {
    buildError = e.what();
  }
  if (!built) {
    // Different answers only where a repeated key replaced a value the builder had checked.
    const bool same = !parsed && buildError == parseError;
    Check(same ||
          (IsStoredFormProblem(buildError) && (parsed || IsStoredFormProblem(parseError)) && HasRepeatedKey(text)));
    return 0;
  }
  Check(parsed.has_value());
  const auto dump = [](const Value& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  Check(dump(built->ToValue()) == dump(*parsed));
  Check(built->Json() == dump(*parsed));
  Check(built->Tag() == ComputeTag(*parsed));
  std::vector<std::pair<std::string, std::string>> expected;
  ForEachLeaf(Path(depth, "k"), *parsed,
              [&](const Path& path, const Value& leaf) { expected.emplace_back(FormatPath(path), leaf.dump()); });
  std::sort(expected.begin(), expected.end());
  std::vector<std::pair<std::string, std::string>> rows;
  built->ForEachRow(depth == 0 ? "" : FormatPath(Path(depth, "k")),
                    [&](const StoredScalar& row) { rows.emplace_back(row.path, row.json); });
  // Their order only spares SQLite work (a key and its sibling with a byte before '/' come either
  // way); which rows there are is what counts.
  std::sort(rows.begin(), rows.end());
  Check(rows == expected);
  return 0;
}
