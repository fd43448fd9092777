/*
 * Turns the "counts" list of a parsed rules file into checked NodeCount records, and later turns
 * those records into metric samples. Parsing stops at the first problem by throwing RulesError
 * through Fail, so a returned list has passed every check. Sampling checks nothing again: it
 * relies on `by` and `values` being both filled or both empty, and leaves the counting to the
 * function it is given.
 */
#include "treedb/server/node_counts.h"

#include "treedb/server/rules.h"

#include <algorithm>
#include <regex>

namespace treedb {
namespace {

[[noreturn]] void Fail(const std::string& source, const std::string& where, const std::string& problem) {
  throw RulesError(source + ": " + where + ": " + problem);
}

// A missing member, one of another type and an empty text all end in the same error. Presence is
// tested first, so the member is read only when it exists.
std::string Text(const Value& entry, const char* member, const std::string& source, const std::string& where) {
  if (!entry.contains(member) || !entry[member].is_string() || entry[member].get<std::string>().empty()) {
    Fail(source, where + "." + member, "must be a text");
  }
  return entry[member].get<std::string>();
}

}  // namespace

std::vector<NodeCount> NodeCountsFromJson(const Value& rules, const std::string& source) {
  std::vector<NodeCount> counts;
  if (!rules.is_object() || !rules.contains("counts")) return counts;
  const Value& list = rules["counts"];
  if (!list.is_array()) Fail(source, "counts", "must be a list");
  static const std::regex kName("[a-z][a-z0-9_]{0,63}");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "counts[" + std::to_string(i) + "]";
    const Value& entry = list[i];
    if (!entry.is_object()) Fail(source, where, "must be an object");
    // Unknown members are refused, so a misspelt "vaules" is reported instead of being ignored.
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      static const std::vector<std::string> kMembers = {"name", "help", "path", "by", "values"};
      if (std::find(kMembers.begin(), kMembers.end(), it.key()) == kMembers.end())
        Fail(source, where + "." + it.key(), "unknown field");
    }
    NodeCount count;
    count.name = Text(entry, "name", source, where);
    if (!std::regex_match(count.name, kName)) Fail(source, where + ".name", "must be lower-case letters, digits and _");
    count.help = Text(entry, "help", source, where);
    // A path that does not parse raises InvalidInput, which is rethrown as a RulesError naming the
    // entry, such as counts[2].
    try {
      count.node = ParsePath(Text(entry, "path", source, where));
      if (entry.contains("by")) count.by = Text(entry, "by", source, where);
    } catch (const InvalidInput& e) {
      Fail(source, where, e.what());
    }
    // The child's name becomes the label's name, so it must be one.
    static const std::regex kLabel("[A-Za-z_][A-Za-z0-9_]{0,63}");
    if (!count.by.empty() && !std::regex_match(count.by, kLabel))
      Fail(source, where + ".by", "must be one child key of letters, digits and _");
    if (!count.by.empty()) {
      const Value* values = entry.contains("values") ? &entry["values"] : nullptr;
      if (values == nullptr || !values->is_array() || values->empty())
        Fail(source, where + ".values", "must list texts");
      for (const auto& value : *values) {
        // Unlike the members read through Text, a listed value may be the empty text.
        if (!value.is_string()) Fail(source, where + ".values", "must list texts");
        count.values.push_back(value.get<std::string>());
      }
    } else if (entry.contains("values")) {
      Fail(source, where + ".values", "needs \"by\"");
    }
    // Names must differ even when the entries use different labels, since the name alone
    // identifies the metric.
    for (const auto& earlier : counts) {
      if (earlier.name == count.name) Fail(source, where + ".name", "\"" + count.name + "\" is declared twice");
    }
    counts.push_back(std::move(count));
  }
  return counts;
}

std::vector<CountSample> SampleNodeCounts(const std::vector<NodeCount>& counts,
                                          const std::function<std::size_t(const Path&, const Query&)>& count) {
  std::vector<CountSample> samples;
  for (const auto& declared : counts) {
    if (declared.by.empty()) {
      samples.push_back({declared.name, declared.help, "", "", count(declared.node, Query{})});
      continue;
    }
    // One query serves all values of a count, with only equalTo replaced per round. The samples of
    // a metric therefore stay next to each other, in the order the values were listed.
    Query query;
    query.orderBy = OrderBy::Child;
    query.child = Path{declared.by};
    for (const auto& value : declared.values) {
      query.equalTo = Value(value);
      samples.push_back({declared.name, declared.help, declared.by, value, count(declared.node, query)});
    }
  }
  return samples;
}

}  // namespace treedb
