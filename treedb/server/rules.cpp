/*
 * Turns a JSON description of access rules into a tree of path patterns and judges reads, queries
 * and writes against it. Loading reads wildcards before the path rules that name them, checks
 * owners once the rules are complete, then links the rules into the tree. Judging starts from
 * MatchPrefixes, which picks one rule per prefix length of a path. JudgeWrite first tests the
 * members one by one, then each record they lie in as a whole, then its seats. It leaves the tree
 * as it was and hands back the seats taken. Judging shares a locked cache of key matches and
 * scratch paths kept per thread.
 */
#include "treedb/server/rules.h"

#include "treedb/server/owner_hash.h"
#include "treedb/server/shape.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_map>

namespace treedb {

// A wildcard's pattern, shared by every rule that names the wildcard. The same keys come back
// again and again (a player writes its own record many times), so each key's result is kept,
// up to a bound, and the regular expression runs once per new key rather than per request.
class KeyPattern {
 public:
  explicit KeyPattern(std::regex pattern) : pattern_(std::move(pattern)) {}

  // The lock is held while the regular expression runs, so two threads asking about the same new
  // key run it once. The whole key has to fit the pattern, not just a part of it.
  bool Matches(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto found = known_.find(key); found != known_.end()) return found->second;
    const bool matches = std::regex_match(key, pattern_);
    // Emptying the map at 16384 keys needs no record of which key is oldest. A dropped key is
    // simply worked out again, since the result depends on nothing but the key and the fixed
    // pattern. Testing before the insert keeps the map from ever holding more than the bound.
    if (known_.size() >= kKeysKept) known_.clear();
    known_.emplace(key, matches);
    return matches;
  }

 private:
  static constexpr std::size_t kKeysKept = 16384;
  const std::regex pattern_;
  // Mutable because Matches is const yet fills the cache; known_ is read and changed under this
  // lock.
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, bool> known_;
};

// One entry under `paths`, filled by ReadPathRule. The tree's nodes point at it, so it must stay
// at one address: Rules holds it by unique_ptr, which leaves it in place when the vector grows or
// the Rules object is moved.
struct Rules::PathRule {
  enum class Writer { Operator, Anyone, Owners };
  Path pattern;
  // Reaches everything below the pattern too, except what the owner node shuts off, since MayRead
  // accepts the grant of any prefix.
  bool anyoneReads = false;
  Writer writer = Writer::Operator;
  // Present whenever `writer` is not Operator or `record` is set. ReadPathRule refuses a rule that
  // breaks this, and the write checks use the shape without testing for it.
  std::optional<Shape> value;
  std::optional<long long> increment;  // a write must raise the integer stored by exactly this
  // A way of querying that is open even to those who may not read the path. The forms of a rule
  // are alternatives: MayQuery needs one that fits in full.
  struct QueryForm {
    OrderBy orderBy = OrderBy::None;
    Path child;
    // The trailing underscore keeps the name clear of `requires`, a keyword since C++20. It lists
    // parameters the query must carry, such as equalTo or limitToFirst.
    std::vector<std::string> requires_;
    std::optional<std::size_t> maxLimit;  // bounds limitToFirst and limitToLast
  };
  std::vector<QueryForm> queries;
  // A seat of an owned record. One without `takenBy` goes to the first writer that finds it
  // empty (the creator, or the next writer of a record older than owners); one with it goes to
  // the writer that moves `child` from `from` to `to`, who, unless already seated, may change
  // nothing but the children in `changes`.
  struct Seat {
    std::string name;
    // A missing child compares as null, so a `from` of null asks that the child was not there
    // before the write.
    struct Move {
      std::string child;
      Value from, to;
    };
    std::optional<Move> takenBy;
    std::vector<std::string> changes;
  };
  bool record = false;                                         // writes below are checked against the whole record
  std::vector<Seat> owners;                                    // the record's seats; none: anyone allowed may write it
  // Parallel to `pattern`: entry i belongs to key i, and is nullptr for a fixed key or a wildcard
  // without a declared pattern. Sharing ownership keeps a pattern alive after the table of
  // wildcards used during loading is gone.
  std::vector<std::shared_ptr<const KeyPattern>> keyPatterns;  // per key of the pattern, for wildcards
};

// The path rules as a tree of their patterns' keys: matching a path looks only at the rules
// along it, and each wildcard's pattern runs once per key.
struct Rules::RuleNode {
  struct Child {
    std::string key;                      // a fixed key, or the wildcard's name
    // Borrowed from the keyPatterns of the rule that first made this child, so that rule has to
    // live as long as the node is used.
    const KeyPattern* pattern = nullptr;  // a wildcard's pattern; nullptr for a fixed key or any key
    std::unique_ptr<RuleNode> node;
  };
  const PathRule* rule = nullptr;  // the first rule in the file whose pattern ends here
  std::size_t order = 0;           // its place in the file
  std::vector<Child> children;

  // Goes down one key per call and makes the nodes that are not there yet, so "Games/$matchKey"
  // ends two levels below the root. The node keeps the address of `added`, which must therefore
  // outlive it.
  void Add(const PathRule& added, std::size_t place, std::size_t depth = 0) {
    if (depth == added.pattern.size()) {
      // Two texts can give the same pattern, as "a/b" and "a//b" do, because SplitPattern drops
      // empty keys. The rule added first keeps the node.
      if (rule == nullptr) {
        rule = &added;
        order = place;
      }
      return;
    }
    const std::string& key = added.pattern[depth];
    // Comparing names is enough for wildcards too: within one set of rules a name stands for one
    // pattern, so rules that share the name can share the branch.
    auto child = std::find_if(children.begin(), children.end(), [&](const Child& c) { return c.key == key; });
    if (child == children.end()) {
      children.push_back(Child{key, added.keyPatterns[depth].get(), std::make_unique<RuleNode>()});
      child = children.end() - 1;
    }
    child->node->Add(added, place, depth + 1);
  }
};

namespace {

// Because it never returns, a function such as ReadWriter can end in a call to it without a return
// value.
[[noreturn]] void Fail(const std::string& source, const std::string& where, const std::string& what) {
  throw RulesError(source + ": " + where + ": " + what);
}

// Keys joined by '/', where a key starting with '$' is a wildcard (never a valid key itself).
Path SplitPattern(const std::string& source, const std::string& where, const std::string& text) {
  Path pattern;
  std::size_t start = 0;
  // `start` moves past the slash that was found, or one beyond the end when there is none, which
  // ends the loop: for "Games/$matchKey", 15 characters long, it goes 0, 6, 16. Empty keys are
  // skipped, so a leading, doubled or trailing '/' makes no difference, and an empty text gives
  // the root.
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

}  // namespace

// A root node exists even without rules, so matching can start from it unconditionally and finds
// nothing.
Rules::Rules() : tree_(std::make_unique<RuleNode>()) {}
// Defined here, where PathRule and RuleNode are complete: the header only declares them, and
// unique_ptr needs the full type to destroy what it holds.
Rules::~Rules() = default;
Rules::Rules(Rules&&) noexcept = default;
Rules& Rules::operator=(Rules&&) noexcept = default;

Rules Rules::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw RulesError(file.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  Value json;
  // A parse error becomes a RulesError that names the file, so callers handle one type of
  // exception for JSON that cannot be parsed and for rules that do not hold together.
  try {
    json = ParseJson(text.str());
  } catch (const InvalidInput& e) {
    throw RulesError(file.string() + ": " + e.what());
  }
  return FromJson(json, file.string());
}

namespace {

using PathRule = Rules::PathRule;
using Wildcards = std::map<std::string, std::shared_ptr<const KeyPattern>>;

Wildcards ReadWildcards(const std::string& source, const Value& json) {
  Wildcards wildcards;
  // Declaring wildcards is optional. One that a path uses without a declaration matches any key.
  if (!json.contains("wildcards")) return wildcards;
  const Value& w = json["wildcards"];
  if (!w.is_object()) Fail(source, "wildcards", "must be an object of patterns");
  for (auto it = w.begin(); it != w.end(); ++it) {
    if (it.key().empty() || it.key()[0] != '$' || !it.value().is_string()) {
      Fail(source, "wildcards." + it.key(), "a wildcard is named $name and takes a pattern text");
    }
    wildcards.emplace(it.key(), std::make_shared<const KeyPattern>(
                                    CompilePattern(source, "wildcards." + it.key(), it.value().get<std::string>())));
  }
  return wildcards;
}

std::vector<IndexDeclaration> ReadIndexes(const std::string& source, const Value& json) {
  std::vector<IndexDeclaration> indexes;
  if (!json.contains("indexes")) return indexes;
  const Value& list = json["indexes"];
  if (!list.is_array()) Fail(source, "indexes", "must be a list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "indexes[" + std::to_string(i) + "]";
    const Value& index = list[i];
    if (!index.is_object() || !index.contains("path") || !index["path"].is_string() || !index.contains("on") ||
        !index["on"].is_string()) {
      Fail(source, where, "an index is {\"path\": text, \"on\": text}");
    }
    // An InvalidInput carries no place in the rules, so it is passed on through Fail with one,
    // such as "indexes[0]". The path may hold wildcards, as it goes through SplitPattern.
    try {
      Path node = SplitPattern(source, where, index["path"].get_ref<const std::string&>());
      indexes.push_back(IndexDeclaration{node, ParsePath(index["on"].get<std::string>())});
    } catch (const InvalidInput& e) {
      Fail(source, where, e.what());
    }
  }
  return indexes;
}

PathRule::Writer ReadWriter(const std::string& source, const std::string& where, const Value& v) {
  // The comparison is between JSON values, so a number or a list equals none of the three words
  // and ends in Fail just as an unknown word does.
  if (v == "anyone") return PathRule::Writer::Anyone;
  if (v == "owners") return PathRule::Writer::Owners;
  if (v == "operator") return PathRule::Writer::Operator;
  Fail(source, where, "takes \"anyone\", \"owners\" or \"operator\"");
}

std::vector<std::string> ReadNames(const std::string& source, const std::string& where, const Value& v) {
  if (!v.is_array()) Fail(source, where, "takes a list of names");
  std::vector<std::string> names;
  for (const auto& name : v) {
    if (!name.is_string()) Fail(source, where, "takes a list of names");
    names.push_back(name.get<std::string>());
  }
  return names;
}

std::vector<PathRule::QueryForm> ReadQueryForms(const std::string& source, const std::string& where, const Value& v) {
  if (!v.is_array()) Fail(source, where, "takes a list of query forms");
  std::vector<PathRule::QueryForm> forms;
  for (const auto& form : v) {
    if (!form.is_object() || !form.contains("orderBy") || !form["orderBy"].is_string()) {
      Fail(source, where, "a query form is {\"orderBy\": text, \"requires\": [parameter names], \"maxLimit\": n}");
    }
    PathRule::QueryForm parsed;
    try {
      // dump() puts the quotes back, so ParseQuery receives the text as a JSON string. Using the
      // query parser here gives `orderBy` and `child` in the form that MayQuery compares with
      // those of a query.
      const Query q = ParseQuery({{"orderBy", Value(form["orderBy"].get<std::string>()).dump()}});
      parsed.orderBy = q.orderBy;
      parsed.child = q.child;
    } catch (const InvalidInput& e) {
      Fail(source, where, e.what());
    }
    if (form.contains("requires")) parsed.requires_ = ReadNames(source, where + ".requires", form["requires"]);
    if (form.contains("maxLimit")) {
      if (!form["maxLimit"].is_number_unsigned()) Fail(source, where, "maxLimit takes a positive integer");
      parsed.maxLimit = form["maxLimit"].get<std::size_t>();
    }
    forms.push_back(std::move(parsed));
  }
  return forms;
}

PathRule::Seat ReadSeat(const std::string& source, const std::string& where, const Value& v) {
  // The name becomes the last key of the seat's path under the owner node, so it has to be a valid
  // key.
  if (!v.is_object() || !v.contains("seat") || !v["seat"].is_string() || !IsValidKey(v["seat"].get<std::string>())) {
    Fail(source, where, "a seat is {\"seat\": name, \"takenBy\": {...}, \"changes\": [names]}");
  }
  PathRule::Seat seat;
  seat.name = v["seat"].get<std::string>();
  // Walking the fields that are present, rather than asking for the known ones, lets a misspelt
  // field stop the loading instead of being silently ignored.
  for (auto f = v.begin(); f != v.end(); ++f) {
    if (f.key() == "seat") continue;
    if (f.key() == "changes") {
      seat.changes = ReadNames(source, where + ".changes", f.value());
    } else if (f.key() == "takenBy") {
      const Value& move = f.value();
      if (!move.is_object() || !move.contains("child") || !move["child"].is_string() || !move.contains("from") ||
          !move.contains("to")) {
        Fail(source, where + ".takenBy", "takes {\"child\": name, \"from\": value, \"to\": value}");
      }
      seat.takenBy = PathRule::Seat::Move{move["child"].get<std::string>(), move["from"], move["to"]};
    } else {
      Fail(source, where + "." + f.key(), "unknown seat field");
    }
  }
  return seat;
}

void ReadRecord(const std::string& source, const std::string& where, const Value& v, PathRule& rule) {
  if (!v.is_object()) Fail(source, where, "takes {\"owners\": [seats]} (or {} for a record without owners)");
  // An empty object is enough to declare a record, which then has its shape checked as a whole but
  // needs no secret. An `owners` list, if given, must name at least one seat, because an empty
  // `rule.owners` is what marks a record without owners.
  rule.record = true;
  for (auto f = v.begin(); f != v.end(); ++f) {
    if (f.key() != "owners") Fail(source, where + "." + f.key(), "unknown record field");
    if (!f.value().is_array() || f.value().empty()) Fail(source, where + ".owners", "takes a list of seats");
    for (std::size_t i = 0; i < f.value().size(); ++i)
      rule.owners.push_back(ReadSeat(source, where + ".owners[" + std::to_string(i) + "]", f.value()[i]));
  }
}

std::unique_ptr<PathRule> ReadPathRule(const std::string& source, const std::string& key, const Value& declared,
                                       const Wildcards& wildcards, const Value* shapes) {
  const std::string where = "paths." + key;
  auto rule = std::make_unique<PathRule>();
  rule->pattern = SplitPattern(source, where, key);
  for (const auto& part : rule->pattern) {
    // SplitPattern keeps no empty keys, so part[0] is there. An undeclared wildcard gets nullptr
    // just as a fixed key does; MatchBelow tells the two apart by the '$'.
    auto found = part[0] == '$' ? wildcards.find(part) : wildcards.end();
    rule->keyPatterns.push_back(found == wildcards.end() ? nullptr : found->second);
  }
  if (!declared.is_object()) Fail(source, where, "a path rule is an object");
  for (auto f = declared.begin(); f != declared.end(); ++f) {
    const std::string here = where + "." + f.key();
    if (f.key() == "read") {
      if (f.value() != "anyone" && f.value() != "operator") Fail(source, here, "takes \"anyone\" or \"operator\"");
      rule->anyoneReads = f.value() == "anyone";
    } else if (f.key() == "write") {
      rule->writer = ReadWriter(source, here, f.value());
    } else if (f.key() == "value") {
      rule->value = Shape::Read(f.value(), shapes, source, here);
    } else if (f.key() == "queries") {
      rule->queries = ReadQueryForms(source, here, f.value());
    } else if (f.key() == "record") {
      ReadRecord(source, here, f.value(), *rule);
    } else if (f.key() == "increment") {
      if (!f.value().is_number_integer()) Fail(source, here, "takes an integer");
      rule->increment = f.value().get<long long>();
    } else {
      Fail(source, here, "unknown field");
    }
  }
  // Checked after the loop because the fields may come in any order.
  if (rule->writer != PathRule::Writer::Operator && !rule->value)
    Fail(source, where, "a rule that lets others than the operator write needs a value shape");
  if (rule->record && !rule->value) Fail(source, where, "a record needs a value shape");
  return rule;
}

// Rules that would leave a hole in the owners: a rule below an owned record that lets anyone
// write, "owners" with no owned record above, or any rule inside the owners' own node.
void CheckOwners(const std::string& source, const std::vector<std::unique_ptr<PathRule>>& rules,
                 const Path& ownerNode) {
  bool anyOwned = false;
  for (const auto& rule : rules) {
    const std::string where = "paths." + FormatPath(rule->pattern).substr(1);
    // An empty owner node would count as a prefix of every pattern, so that case is ruled out
    // first.
    if (!ownerNode.empty() && IsPrefix(ownerNode, rule->pattern))
      Fail(source, where, "lies in the ownerNode, which only the operator may read or write");
    if (rule->record && !rule->owners.empty()) {
      anyOwned = true;
      // A seat's hash lies at the owner node's keys, then the record's, then the seat's name: an
      // owner node of one key and a record of two give 1 + 2 + 1 = 4 keys, which may not exceed
      // kMaxDepth.
      if (ownerNode.size() + rule->pattern.size() + 1 > kMaxDepth)
        Fail(source, where, "too deep to keep its owners below the ownerNode");
    }
    if (rule->writer == PathRule::Writer::Operator) continue;
    bool owned = false;
    // Goes through the whole list, this rule included, so it does not matter where the owned
    // record is declared, and the record's own rule counts as lying in it.
    for (const auto& other : rules) owned |= !other->owners.empty() && IsPrefix(other->pattern, rule->pattern);
    if (owned && rule->writer == PathRule::Writer::Anyone)
      Fail(source, where, "lies in an owned record; its write must be \"owners\"");
    if (!owned && rule->writer == PathRule::Writer::Owners)
      Fail(source, where, "\"owners\" needs a record with owners at or above it");
  }
  if (anyOwned && ownerNode.empty()) Fail(source, "ownerNode", "records with owners need an ownerNode");
}

}  // namespace

Rules Rules::FromJson(const Value& json, const std::string& source) {
  if (!json.is_object()) Fail(source, "top level", "must be an object");
  Rules rules;
  const Wildcards wildcards = ReadWildcards(source, json);
  rules.indexes_ = ReadIndexes(source, json);
  if (json.contains("ownerNode")) {
    if (!json["ownerNode"].is_string()) Fail(source, "ownerNode", "takes a path");
    rules.ownerNode_ = SplitPattern(source, "ownerNode", json["ownerNode"].get<std::string>());
    if (rules.ownerNode_.empty()) Fail(source, "ownerNode", "cannot be the root");
  }
  const Value* shapes = json.contains("shapes") ? &json["shapes"] : nullptr;
  if (shapes != nullptr && !shapes->is_object()) Fail(source, "shapes", "must be an object of named shapes");
  if (json.contains("paths")) {
    const Value& paths = json["paths"];
    if (!paths.is_object()) Fail(source, "paths", "must be an object of path rules");
    for (auto it = paths.begin(); it != paths.end(); ++it)
      rules.rules_.push_back(ReadPathRule(source, it.key(), it.value(), wildcards, shapes));
  }
  // Needs the complete list and the owner node, since a rule may lie in a record that is declared
  // after it.
  CheckOwners(source, rules.rules_, rules.ownerNode_);
  // `i` settles ties: of equally literal patterns MatchBelow prefers the lower one. The tree's
  // pointers survive the return of `rules`, because moving the vector leaves the rules themselves
  // where they are.
  for (std::size_t i = 0; i < rules.rules_.size(); ++i) rules.tree_->Add(*rules.rules_[i], i);
  return rules;
}

const std::vector<IndexDeclaration>& Rules::Indexes() const { return indexes_; }

namespace {

// True when `rule` is a more literal match than `best` for the same path: at the first key
// where one is fixed and the other a wildcard, the fixed one ("Games/count" before
// "Games/$matchKey"). Of two equally literal rules the first in the file stands.
bool MoreLiteral(const PathRule& rule, const PathRule& best) {
  // MatchBelow compares rules that end at the same depth, so both patterns have the same length
  // and `i` fits both. The first difference decides: for the path y/x, "y/$b" beats "$a/x",
  // although each has one fixed key.
  for (std::size_t i = 0; i < rule.pattern.size(); ++i) {
    const bool mine = rule.pattern[i][0] != '$';
    const bool theirs = best.pattern[i][0] != '$';
    if (mine != theirs) return mine;
  }
  return false;
}

// Finds the rules along `path` below `node`, the node of its first `depth` keys: of the rules of
// one length the most literal, of those the first in the file.
void MatchBelow(const Rules::RuleNode& node, const Path& path, std::size_t depth, Rules::PrefixRules& best,
                boost::container::small_vector<std::size_t, 8>& order) {
  // order[depth] means nothing until best[depth] is set, hence the test for nullptr first. The
  // last case is a tie, where neither rule is more literal; comparing places makes the result
  // independent of which branch is walked first.
  if (node.rule != nullptr && (best[depth] == nullptr || MoreLiteral(*node.rule, *best[depth]) ||
                               (!MoreLiteral(*best[depth], *node.rule) && node.order < order[depth]))) {
    best[depth] = node.rule;
    order[depth] = node.order;
  }
  if (depth == path.size()) return;
  const std::string& key = path[depth];
  // The walk does not stop at the first fitting child, since a fixed key and several wildcards may
  // fit the same key and each depth is decided on its own. With "Games/count" and
  // "Games/$matchKey/x", where the wildcard accepts "count", the path Games/count/x gets the first
  // rule at depth 2 and the second at depth 3.
  for (const auto& child : node.children) {
    const bool matches = child.key[0] != '$'        ? child.key == key
                         : child.pattern == nullptr ? true
                                                    : child.pattern->Matches(key);
    if (matches) MatchBelow(*child.node, path, depth + 1, best, order);
  }
}

}  // namespace

Rules::PrefixRules Rules::MatchPrefixes(const Path& path) const {
  // One slot more than the path has keys: slot 0 is the root's and the last is the path's own.
  // Eight slots fit in place, so a path of up to seven keys needs no heap memory for them.
  PrefixRules best(path.size() + 1, nullptr);
  boost::container::small_vector<std::size_t, 8> order(path.size() + 1, 0);
  MatchBelow(*tree_, path, 0, best, order);
  return best;
}

bool Rules::MayRead(const Path& path) const { return MayRead(path, MatchPrefixes(path)); }

bool Rules::MayRead(const Path& path, const PrefixRules& rules) const {
  // The seats' hashes are the operator's alone, also through a read of a node above them.
  if (!ownerNode_.empty() && (IsPrefix(path, ownerNode_) || IsPrefix(ownerNode_, path))) return false;
  // One grant is enough, so a rule further down cannot take back what a rule above it gives.
  return std::any_of(rules.begin(), rules.end(),
                     [](const PathRule* rule) { return rule != nullptr && rule->anyoneReads; });
}

bool Rules::MayQuery(const Path& path, const Query& query) const {
  const PrefixRules rules = MatchPrefixes(path);
  if (MayRead(path, rules)) return true;
  // Query forms count for the exact path alone; unlike the right to read, they are not inherited
  // from a prefix.
  const PathRule* rule = rules.back();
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
    // The bound is inclusive: with a maxLimit of 50, limitToFirst=50 passes and 51 does not. It
    // judges a limit the query carries; whether there must be one is for `requires_` to say.
    if (form.maxLimit && ((query.limitToFirst && *query.limitToFirst > *form.maxLimit) ||
                          (query.limitToLast && *query.limitToLast > *form.maxLimit))) {
      complete = false;
    }
    if (complete) return true;
  }
  return false;
}

const Path& Rules::OwnerNode() const { return ownerNode_; }

namespace {

// An integer held as a number or as canonical decimal text (the match counter is text).
std::optional<long long> CounterOf(const Value& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Parsing must use up the whole text, and printing the number must give the same text back. "42"
  // passes; "42x" stops early, "" and numbers beyond long long fail to parse, and "042" prints as
  // "42", so none of these is a counter.
  if (error != std::errc() || end != text.data() + text.size() || std::to_string(number) != text) return std::nullopt;
  return number;
}

// The path of a record's seat: the owner node, the record's keys, the seat's name. Kept per
// thread and refilled in place, so judging a write makes no path of its own.
Path& SeatPath(const Path& ownerNode, const Path& record) {
  // The last key is left for the caller to set and may still hold the name of an earlier seat. The
  // reference is to one path per thread, so the next call on that thread overwrites it; a caller
  // that keeps the path must copy it.
  thread_local Path seat;
  seat.resize(ownerNode.size() + record.size() + 1);
  std::copy(ownerNode.begin(), ownerNode.end(), seat.begin());
  std::copy(record.begin(), record.end(), seat.begin() + static_cast<std::ptrdiff_t>(ownerNode.size()));
  return seat;
}

const Value& ChildOf(const Value& value, const std::string& key) {
  // One shared null stands for any missing child, so a reference can be returned and a child that
  // is not there compares equal to null. Otherwise the result points into `value`, which must
  // outlive it.
  static const Value absent;
  if (!value.is_object()) return absent;
  auto found = value.find(key);
  return found == value.end() ? absent : *found;
}

}  // namespace

std::optional<WriteRefusal> Rules::MemberProblem(const Tree& tree, const WriteMember& member,
                                                 const PathRule* rule) const {
  const Where where(member.path);
  // Comes before any look at the rule, so a delete is refused even where anyone may write.
  if (member.value->is_null()) return WriteRefusal{403, "only the operator may delete"};
  if (!ownerNode_.empty() && IsPrefix(ownerNode_, member.path))
    return WriteRefusal{403, "only the operator may write " + where.Text()};
  // The rule is the one for exactly this path, so a member that goes deeper than the patterns do
  // is refused even below a path that is open to writing. This test must come before the shape is
  // used, as only a rule with another writer is sure to have one.
  if (rule == nullptr || rule->writer == PathRule::Writer::Operator)
    return WriteRefusal{403, "only the operator may write " + where.Text()};
  if (auto problem = rule->value->Problem(*member.value, where)) return WriteRefusal{403, *problem};
  if (rule->increment) {
    const auto before = CounterOf(tree.Get(member.path));
    const auto after = CounterOf(*member.value);
    // With an increment of 1 and "41" stored, "42" passes and "43" is refused. Where no integer is
    // stored yet, the write is refused as well, so the first value has to come from the operator.
    // Number and text count alike here; the shape above decides which form is accepted.
    if (!before || !after || *after != *before + *rule->increment) {
      return WriteRefusal{403, where.Text() + " may only be raised by " + std::to_string(*rule->increment) +
                                   (before ? " from " + std::to_string(*before) : std::string())};
    }
  }
  return std::nullopt;
}

std::optional<WriteRefusal> Rules::TakeSeats(const Tree& tree, const Path& record, const PathRule& rule, bool exists,
                                             const Value& before, const Value& after,
                                             const std::optional<std::string>& secret,
                                             std::vector<SeatClaim>& claims) const {
  const Where where(record);
  if (!secret) return WriteRefusal{403, "writing " + where.Text() + " needs the device's secret (X-Device-Secret)"};
  // The record's path goes into the hash together with the secret.
  const std::string hash = OwnerHash(record, *secret);
  // A record that is not there (`exists` false) has no owners, whatever an older entry says.
  Path& seatPath = SeatPath(ownerNode_, record);
  boost::container::small_vector<bool, 4> empty;
  bool seated = false;
  // This pass looks at the seats as they are stored and has to finish before any is given away: a
  // device that holds the last seat must already count as seated when an earlier, empty one comes
  // up.
  for (const auto& seat : rule.owners) {
    seatPath.back() = seat.name;
    const auto held = exists ? tree.TextAt(seatPath) : std::nullopt;
    empty.push_back(!held);
    seated |= held && SameSecret(*held, hash);
  }
  for (std::size_t i = 0; i < rule.owners.size(); ++i) {
    const auto& seat = rule.owners[i];
    if (!empty[i]) continue;
    if (seat.takenBy) {
      // The move has to be made by this very write: the child stood at `from` before it and stands
      // at `to` after it. Otherwise the seat stays empty, and the writer may still be let in by
      // another seat.
      if (ChildOf(before, seat.takenBy->child) != seat.takenBy->from ||
          ChildOf(after, seat.takenBy->child) != seat.takenBy->to) {
        continue;
      }
      if (!seated && !seat.changes.empty()) {
        // The keys of both sides are gathered, so a child that the write adds or removes is
        // noticed as well as one it alters. The moved child is compared like the others, so a list
        // in `changes` has to name it too, or the move itself would be refused.
        std::set<std::string> keys;
        for (const Value* side : {&before, &after}) {
          if (side->is_object())
            for (auto it = side->begin(); it != side->end(); ++it) keys.insert(it.key());
        }
        for (const auto& key : keys) {
          if (std::find(seat.changes.begin(), seat.changes.end(), key) == seat.changes.end() &&
              ChildOf(before, key) != ChildOf(after, key)) {
            return WriteRefusal{403, "taking the seat " + seat.name + " of " + where.Text() + " may not change " + key};
          }
        }
      }
    } else if (seated) {
      // A seat without a move is for a writer who has none yet. With two such seats, both empty, a
      // new device takes the first and leaves the second for another device.
      continue;
    }
    // Set again because the first pass left the name of the last seat here. The claim then takes
    // its own copy of the path, which the next round or call would otherwise change.
    seatPath.back() = seat.name;
    claims.push_back(SeatClaim{seatPath, hash, {}});
    // Counts at once for the seats that follow: a creator who has just taken the first seat does
    // not take a second plain one, and is not held to the `changes` of a later seat.
    seated = true;
  }
  if (!seated) return WriteRefusal{403, "only the owners of " + where.Text() + " may write it"};
  return std::nullopt;
}

std::optional<WriteRefusal> Rules::FindRecords(const Tree* tree, const std::vector<WriteMember>& members,
                                               RecordsAt& records) const {
  for (const auto& member : members) {
    const PrefixRules rules = MatchPrefixes(member.path);
    // RecordsOf passes no tree: it wants the records alone, and nothing is refused then.
    if (tree != nullptr) {
      if (auto refusal = MemberProblem(*tree, member, rules.back())) return refusal;
    }
    // The record it lies in: the longest prefix whose rule declares one.
    std::size_t length = member.path.size();
    while (length > 0 && (rules[length] == nullptr || !rules[length]->record)) --length;
    // The search runs from the full path upwards, so the innermost record wins: for Games/m1/score
    // under a record "Games/$matchKey" the length goes from 3 to 2. A member outside such records
    // has been judged on its own and needs nothing more.
    if (length == 0) continue;
    // The lengths are compared first, which also makes sure that the known member's path has
    // enough keys for the comparison.
    const auto same = [&](const RecordAt& known) {
      return known.length == length &&
             std::equal(member.path.begin(), member.path.begin() + static_cast<std::ptrdiff_t>(length),
                        known.member->begin());
    };
    // The entry points at the member's path instead of copying it, so `members` must outlive
    // `records`.
    if (std::none_of(records.begin(), records.end(), same)) records.push_back({&member.path, length, rules[length]});
  }
  return std::nullopt;
}

std::vector<Path> Rules::RecordsOf(const std::vector<WriteMember>& members) const {
  RecordsAt found;
  FindRecords(nullptr, members, found);
  std::vector<Path> records;
  for (const RecordAt& record : found)
    records.emplace_back(record.member->begin(), record.member->begin() + static_cast<std::ptrdiff_t>(record.length));
  return records;
}

WriteVerdict Rules::JudgeWrite(const Tree& tree, const std::vector<WriteMember>& members,
                               const std::optional<std::string>& secret) const {
  WriteVerdict verdict;
  RecordsAt records;
  // Members are judged before any record, so a refusal here returns with no claims made.
  if ((verdict.refusal = FindRecords(&tree, members, records))) return verdict;
  // Refilled in place per thread, like the seat's path: a small write makes no path of its own.
  thread_local Path record;
  for (const RecordAt& at : records) {
    record.assign(at.member->begin(), at.member->begin() + static_cast<std::ptrdiff_t>(at.length));
    const PathRule& rule = *at.rule;
    // The changes this write makes to the record, with paths relative to it; a member that
    // replaces the record itself has an empty one. They are iterators into `members`, not copies.
    boost::container::small_vector<RecordPut, 2> puts;
    for (const auto& member : members) {
      if (IsPrefix(record, member.path))
        puts.push_back(RecordPut{member.path.begin() + static_cast<std::ptrdiff_t>(record.size()), member.path.end(),
                                 member.value});
    }
    const StoredView stored = tree.ViewAt(record);
    // Shows the record as the write would leave it, without applying the write, so that fields the
    // members do not touch are checked together with those they do.
    const AfterWrite after(stored, {puts.data(), puts.size()});
    if (auto problem = rule.value->Problem(after, Where(record))) {
      verdict.refusal =
          WriteRefusal{400, "the write would leave the record " + FormatPath(record) + " unfit: " + *problem};
      return verdict;
    }
    // A record without owners is done once its shape fits; no secret is asked for.
    if (rule.owners.empty()) continue;
    // Only a seat taken by a move looks at the record as it was and as it will be.
    const bool movesSeat = std::any_of(rule.owners.begin(), rule.owners.end(),
                                       [](const PathRule::Seat& seat) { return seat.takenBy.has_value(); });
    // Full values are built only when a seat depends on a move, since TakeSeats does not look at
    // them otherwise. Both nulls and built values live until the call returns.
    if ((verdict.refusal = TakeSeats(tree, record, rule, !stored.Absent(), movesSeat ? stored.ToValue() : Value(),
                                     movesSeat ? after.ToValue() : Value(), secret, verdict.claims))) {
      // An earlier record of the same write may already have added claims. The write is refused as
      // a whole, so none of them may remain to be stored.
      verdict.claims.clear();
      return verdict;
    }
  }
  return verdict;
}

}  // namespace treedb
