#include "treedb/server/rules.h"

#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_map>

namespace treedb {

// What a value must look like. Texts with a pattern are limited in length first, so a long
// text never reaches the regular expression.
struct Rules::Shape {
  enum class Type { Any, Object, Integer, Number, String, Boolean };
  Type type = Type::Any;
  std::vector<Shape> anyOf;
  // Object
  std::map<std::string, Shape> children;
  std::vector<std::string> required;
  bool others = true;
  // Integer and Number
  std::optional<double> min, max;
  // String
  std::optional<std::vector<std::string>> allowed;
  std::optional<std::regex> pattern;
  std::size_t maxLength = 4096;
  std::optional<std::string> wordSeparator;
  std::size_t wordCount = 0;
  std::set<std::string> words;

  std::optional<std::string> Problem(const Value& value, const std::string& where) const;
};

// A wildcard's pattern, shared by every rule that names the wildcard. The same keys come back
// again and again (a player writes its own record many times), so each key's result is kept,
// up to a bound, and the regular expression runs once per new key rather than per request.
class KeyPattern {
 public:
  explicit KeyPattern(std::regex pattern) : pattern_(std::move(pattern)) {}

  bool Matches(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto found = known_.find(key); found != known_.end()) return found->second;
    const bool matches = std::regex_match(key, pattern_);
    if (known_.size() >= kKeysKept) known_.clear();
    known_.emplace(key, matches);
    return matches;
  }

 private:
  static constexpr std::size_t kKeysKept = 16384;
  const std::regex pattern_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, bool> known_;
};

struct Rules::PathRule {
  Path pattern;
  bool anyoneReads = false;
  bool anyoneWrites = false;
  std::optional<Shape> value;
  struct QueryForm {
    OrderBy orderBy = OrderBy::None;
    Path child;
    std::vector<std::string> requires_;
  };
  std::vector<QueryForm> queries;
  std::vector<std::shared_ptr<const KeyPattern>> keyPatterns;  // per key of the pattern, for wildcards
};

namespace {

using Shape = Rules::Shape;

[[noreturn]] void Fail(const std::string& source, const std::string& where, const std::string& what) {
  throw RulesError(source + ": " + where + ": " + what);
}

std::regex CompilePattern(const std::string& source, const std::string& where, const std::string& text) {
  try {
    return std::regex(text, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    Fail(source, where, "bad pattern " + text + ": " + e.what());
  }
}

struct ShapeReader {
  const std::string& source;
  const Value* named;  // the "shapes" object

  Shape Read(const Value& declared, const std::string& where, int depth = 0) const {
    if (depth > 16) Fail(source, where, "shapes nest too deeply (or name each other in a loop)");
    if (declared.is_string()) {
      const auto& name = declared.get_ref<const std::string&>();
      if (named == nullptr || !named->contains(name)) Fail(source, where, "unknown shape " + name);
      return Read((*named)[name], where + " (shape " + name + ")", depth + 1);
    }
    if (!declared.is_object()) Fail(source, where, "a shape is an object or the name of one");
    Shape shape;
    for (auto it = declared.begin(); it != declared.end(); ++it) {
      const std::string& field = it.key();
      const Value& v = it.value();
      const std::string here = where + "." + field;
      if (field == "type") {
        static const std::map<std::string, Shape::Type> types = {{"object", Shape::Type::Object},
                                                                 {"integer", Shape::Type::Integer},
                                                                 {"number", Shape::Type::Number},
                                                                 {"string", Shape::Type::String},
                                                                 {"boolean", Shape::Type::Boolean}};
        if (!v.is_string() || types.count(v.get<std::string>()) == 0) Fail(source, here, "unknown type");
        shape.type = types.at(v.get<std::string>());
      } else if (field == "anyOf") {
        if (!v.is_array() || v.empty()) Fail(source, here, "anyOf takes a list of shapes");
        for (std::size_t i = 0; i < v.size(); ++i)
          shape.anyOf.push_back(Read(v[i], here + "[" + std::to_string(i) + "]", depth + 1));
      } else if (field == "children") {
        if (!v.is_object()) Fail(source, here, "children takes an object of shapes");
        for (auto c = v.begin(); c != v.end(); ++c)
          shape.children.emplace(c.key(), Read(c.value(), here + "." + c.key(), depth + 1));
      } else if (field == "required") {
        if (!v.is_array()) Fail(source, here, "required takes a list of child names");
        for (const auto& name : v) {
          if (!name.is_string()) Fail(source, here, "required takes a list of child names");
          shape.required.push_back(name.get<std::string>());
        }
      } else if (field == "others") {
        if (!v.is_boolean()) Fail(source, here, "others takes true or false");
        shape.others = v.get<bool>();
      } else if (field == "min" || field == "max") {
        if (!v.is_number()) Fail(source, here, "takes a number");
        (field == "min" ? shape.min : shape.max) = v.get<double>();
      } else if (field == "enum") {
        if (!v.is_array()) Fail(source, here, "enum takes a list of texts");
        shape.allowed.emplace();
        for (const auto& text : v) {
          if (!text.is_string()) Fail(source, here, "enum takes a list of texts");
          shape.allowed->push_back(text.get<std::string>());
        }
      } else if (field == "pattern") {
        if (!v.is_string()) Fail(source, here, "pattern takes a text");
        shape.pattern = CompilePattern(source, here, v.get<std::string>());
      } else if (field == "maxLength") {
        if (!v.is_number_unsigned()) Fail(source, here, "maxLength takes a non-negative integer");
        shape.maxLength = v.get<std::size_t>();
      } else if (field == "words") {
        if (!v.is_object() || !v.contains("separator") || !v["separator"].is_string() ||
            v["separator"].get<std::string>().empty() || !v.contains("count") || !v["count"].is_number_unsigned() ||
            !v.contains("allowed") || !v["allowed"].is_array()) {
          Fail(source, here, "words takes {\"separator\": text, \"count\": number, \"allowed\": [texts]}");
        }
        shape.wordSeparator = v["separator"].get<std::string>();
        shape.wordCount = v["count"].get<std::size_t>();
        for (const auto& word : v["allowed"]) {
          if (!word.is_string()) Fail(source, here, "allowed takes a list of texts");
          shape.words.insert(word.get<std::string>());
        }
      } else {
        Fail(source, here, "unknown shape field");
      }
    }
    return shape;
  }
};

std::string Describe(const Value& value) {
  std::string text = value.dump();
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// Keys joined by '/', where a key starting with '$' is a wildcard (never a valid key itself).
Path SplitPattern(const std::string& source, const std::string& where, const std::string& text) {
  Path pattern;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string key = text.substr(start, end - start);
    if (!key.empty()) {
      if (key[0] != '$' && !IsValidKey(key)) Fail(source, where, "bad key " + key);
      pattern.push_back(std::move(key));
    }
    start = end + 1;
  }
  return pattern;
}

bool Access(const std::string& source, const std::string& where, const Value& v) {
  if (v == "anyone") return true;
  if (v == "operator") return false;
  Fail(source, where, "takes \"anyone\" or \"operator\"");
}

}  // namespace

std::optional<std::string> Shape::Problem(const Value& value, const std::string& where) const {
  if (!anyOf.empty()) {
    std::optional<std::string> last;
    for (const auto& option : anyOf) {
      last = option.Problem(value, where);
      if (!last) return std::nullopt;
    }
    return where + " " + Describe(value) + " is none of the allowed forms";
  }
  switch (type) {
    case Type::Any:
      return std::nullopt;
    case Type::Boolean:
      if (!value.is_boolean()) return where + " must be true or false";
      return std::nullopt;
    case Type::Integer:
    case Type::Number:
      if (type == Type::Integer ? !value.is_number_integer() : !value.is_number()) {
        return where + " must be " + (type == Type::Integer ? "an integer" : "a number");
      }
      if ((min && value.get<double>() < *min) || (max && value.get<double>() > *max)) {
        return where + " " + Describe(value) + " is out of range";
      }
      return std::nullopt;
    case Type::String: {
      if (!value.is_string()) return where + " must be a text";
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() > maxLength) return where + " is longer than " + std::to_string(maxLength) + " bytes";
      if (allowed && std::find(allowed->begin(), allowed->end(), text) == allowed->end()) {
        return where + " " + Describe(value) + " is not one of the allowed texts";
      }
      if (pattern && !std::regex_match(text, *pattern)) return where + " " + Describe(value) + " has the wrong form";
      if (wordSeparator) {
        std::size_t count = 0, start = 0;
        while (true) {
          const std::size_t end = text.find(*wordSeparator, start);
          const std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
          if (words.count(word) == 0) return where + " holds an unknown word \"" + word.substr(0, 40) + "\"";
          ++count;
          if (end == std::string::npos) break;
          start = end + wordSeparator->size();
        }
        if (count != wordCount)
          return where + " must hold " + std::to_string(wordCount) + " words, not " + std::to_string(count);
      }
      return std::nullopt;
    }
    case Type::Object: {
      if (!value.is_object()) return where + " must be an object";
      for (const auto& name : required) {
        if (!value.contains(name)) return where + " lacks " + name;
      }
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto child = children.find(it.key());
        if (child == children.end()) {
          if (!others) return where + " may not hold " + it.key();
          continue;
        }
        if (auto problem = child->second.Problem(it.value(), where + "/" + it.key())) return problem;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Rules::Rules() = default;
Rules::~Rules() = default;
Rules::Rules(Rules&&) noexcept = default;
Rules& Rules::operator=(Rules&&) noexcept = default;

Rules Rules::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw RulesError(file.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  Value json;
  try {
    json = ParseJson(text.str());
  } catch (const InvalidInput& e) {
    throw RulesError(file.string() + ": " + e.what());
  }
  return FromJson(json, file.string());
}

Rules Rules::FromJson(const Value& json, const std::string& source) {
  if (!json.is_object()) Fail(source, "top level", "must be an object");
  Rules rules;
  std::map<std::string, std::shared_ptr<const KeyPattern>> wildcards;
  if (json.contains("wildcards")) {
    const Value& w = json["wildcards"];
    if (!w.is_object()) Fail(source, "wildcards", "must be an object of patterns");
    for (auto it = w.begin(); it != w.end(); ++it) {
      if (it.key().empty() || it.key()[0] != '$' || !it.value().is_string()) {
        Fail(source, "wildcards." + it.key(), "a wildcard is named $name and takes a pattern text");
      }
      wildcards.emplace(it.key(), std::make_shared<const KeyPattern>(
                                      CompilePattern(source, "wildcards." + it.key(), it.value().get<std::string>())));
    }
  }
  if (json.contains("indexes")) {
    const Value& list = json["indexes"];
    if (!list.is_array()) Fail(source, "indexes", "must be a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = "indexes[" + std::to_string(i) + "]";
      const Value& index = list[i];
      if (!index.is_object() || !index.contains("path") || !index["path"].is_string() || !index.contains("on") ||
          !index["on"].is_string()) {
        Fail(source, where, "an index is {\"path\": text, \"on\": text}");
      }
      try {
        Path node = SplitPattern(source, where, index["path"].get_ref<const std::string&>());
        rules.indexes_.push_back(IndexDeclaration{node, ParsePath(index["on"].get<std::string>())});
      } catch (const InvalidInput& e) {
        Fail(source, where, e.what());
      }
    }
  }
  const Value* shapes = json.contains("shapes") ? &json["shapes"] : nullptr;
  if (shapes != nullptr && !shapes->is_object()) Fail(source, "shapes", "must be an object of named shapes");
  const ShapeReader reader{source, shapes};
  if (json.contains("paths")) {
    const Value& paths = json["paths"];
    if (!paths.is_object()) Fail(source, "paths", "must be an object of path rules");
    for (auto it = paths.begin(); it != paths.end(); ++it) {
      const std::string where = "paths." + it.key();
      auto rule = std::make_unique<PathRule>();
      rule->pattern = SplitPattern(source, where, it.key());
      for (const auto& key : rule->pattern) {
        auto found = key[0] == '$' ? wildcards.find(key) : wildcards.end();
        rule->keyPatterns.push_back(found == wildcards.end() ? nullptr : found->second);
      }
      const Value& declared = it.value();
      if (!declared.is_object()) Fail(source, where, "a path rule is an object");
      for (auto f = declared.begin(); f != declared.end(); ++f) {
        const std::string here = where + "." + f.key();
        if (f.key() == "read") {
          rule->anyoneReads = Access(source, here, f.value());
        } else if (f.key() == "write") {
          rule->anyoneWrites = Access(source, here, f.value());
        } else if (f.key() == "value") {
          rule->value = reader.Read(f.value(), here);
        } else if (f.key() == "queries") {
          if (!f.value().is_array()) Fail(source, here, "takes a list of query forms");
          for (const auto& form : f.value()) {
            if (!form.is_object() || !form.contains("orderBy") || !form["orderBy"].is_string()) {
              Fail(source, here, "a query form is {\"orderBy\": text, \"requires\": [parameter names]}");
            }
            PathRule::QueryForm parsed;
            const std::string order = form["orderBy"].get<std::string>();
            try {
              const Query q = ParseQuery({{"orderBy", Value(order).dump()}});
              parsed.orderBy = q.orderBy;
              parsed.child = q.child;
            } catch (const InvalidInput& e) {
              Fail(source, here, e.what());
            }
            if (form.contains("requires")) {
              for (const auto& name : form["requires"]) {
                if (!name.is_string()) Fail(source, here, "requires takes parameter names");
                parsed.requires_.push_back(name.get<std::string>());
              }
            }
            rule->queries.push_back(std::move(parsed));
          }
        } else {
          Fail(source, here, "unknown field");
        }
      }
      if (rule->anyoneWrites && !rule->value) Fail(source, where, "a rule that lets anyone write needs a value shape");
      rules.rules_.push_back(std::move(rule));
    }
  }
  return rules;
}

const std::vector<IndexDeclaration>& Rules::Indexes() const { return indexes_; }

const Rules::PathRule* Rules::Match(const Path& path) const {
  // The most literal match wins: at the first key where two matching patterns differ, a fixed
  // key beats a wildcard ("Games/count" before "Games/$matchKey").
  const PathRule* best = nullptr;
  for (const auto& rule : rules_) {
    if (rule->pattern.size() != path.size()) continue;
    // Fixed keys first: most rules are ruled out by them without a wildcard's pattern running.
    bool matches = true;
    for (std::size_t i = 0; i < path.size() && matches; ++i) {
      if (rule->pattern[i][0] != '$') matches = rule->pattern[i] == path[i];
    }
    for (std::size_t i = 0; i < path.size() && matches; ++i) {
      if (rule->pattern[i][0] == '$') matches = !rule->keyPatterns[i] || rule->keyPatterns[i]->Matches(path[i]);
    }
    if (!matches) continue;
    if (best == nullptr) {
      best = rule.get();
      continue;
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
      const bool mine = rule->pattern[i][0] != '$';
      const bool theirs = best->pattern[i][0] != '$';
      if (mine != theirs) {
        if (mine) best = rule.get();
        break;
      }
    }
  }
  return best;
}

bool Rules::MayRead(const Path& path) const {
  Path prefix = path;
  while (true) {
    const PathRule* rule = Match(prefix);
    if (rule != nullptr && rule->anyoneReads) return true;
    if (prefix.empty()) return false;
    prefix.pop_back();
  }
}

bool Rules::MayQuery(const Path& path, const Query& query) const {
  if (MayRead(path)) return true;
  const PathRule* rule = Match(path);
  if (rule == nullptr) return false;
  for (const auto& form : rule->queries) {
    if (form.orderBy != query.orderBy || form.child != query.child) continue;
    bool complete = true;
    for (const auto& name : form.requires_) {
      if ((name == "equalTo" && !query.equalTo) || (name == "startAt" && !query.startAt) ||
          (name == "endAt" && !query.endAt) || (name == "limitToFirst" && !query.limitToFirst) ||
          (name == "limitToLast" && !query.limitToLast)) {
        complete = false;
      }
    }
    if (complete) return true;
  }
  return false;
}

std::optional<std::string> Rules::WriteProblem(const Path& path, const Value& value) const {
  if (value.is_null()) return "only the operator may delete";
  const PathRule* rule = Match(path);
  if (rule == nullptr || !rule->anyoneWrites) return "only the operator may write " + FormatPath(path);
  return rule->value->Problem(value, FormatPath(path));
}

}  // namespace treedb
