/*
 * Turns pairs of a name and a JSON text into a checked Query. The parameters may come in any
 * order, so the rules that span several of them are tested once the loop is over. A broken rule
 * throws InvalidInput, and a returned Query thus has at most one limit and, under $key, only text
 * bounds.
 */
#include "treedb/core/query.h"

namespace treedb {
namespace {

std::size_t ParseLimit(const std::string& name, const Value& value) {
  // An integer past the signed 64-bit range turns negative in the signed read and is refused like
  // 0 and -1; 2.5 fails the integer test.
  if (!value.is_number_integer() || value.get<std::int64_t>() <= 0) {
    throw InvalidInput(name + " must be a positive integer");
  }
  return static_cast<std::size_t>(value.get<std::uint64_t>());
}

Value ParseBound(const std::string& name, const Value& value) {
  if (!(value.is_null() || value.is_boolean() || value.is_number() || value.is_string())) {
    throw InvalidInput(name + " must be null, a boolean, a number or a text");
  }
  return value;
}

}  // namespace

Query ParseQuery(const std::vector<std::pair<std::string, std::string>>& parameters) {
  Query query;
  bool hasFilter = false;
  for (const auto& [name, text] : parameters) {
    const Value value = ParseJson(text);
    if (name == "orderBy") {
      if (!value.is_string()) throw InvalidInput("orderBy must be a JSON text, such as \"$key\"");
      const auto& order = value.get_ref<const std::string&>();
      if (order == "$key") {
        query.orderBy = OrderBy::Key;
      } else if (order == "$value") {
        query.orderBy = OrderBy::OwnValue;
      } else {
        query.child = ParsePath(order);
        if (query.child.empty()) throw InvalidInput("orderBy names no child");
        query.orderBy = OrderBy::Child;
      }
    } else if (name == "equalTo") {
      // A null is a bound too: `equalTo` then holds a null Value, which is not the same as having
      // no bound.
      query.equalTo = ParseBound(name, value);
      hasFilter = true;
    } else if (name == "startAt") {
      query.startAt = ParseBound(name, value);
      hasFilter = true;
    } else if (name == "endAt") {
      query.endAt = ParseBound(name, value);
      hasFilter = true;
    } else if (name == "limitToFirst") {
      query.limitToFirst = ParseLimit(name, value);
      hasFilter = true;
    } else if (name == "limitToLast") {
      query.limitToLast = ParseLimit(name, value);
      hasFilter = true;
    } else {
      throw InvalidInput("unknown query parameter " + name);
    }
  }
  // Tested only now because orderBy may come after the filters that need it.
  if (hasFilter && query.orderBy == OrderBy::None) {
    throw InvalidInput("orderBy must be given with equalTo, startAt, endAt and the limits");
  }
  if (query.limitToFirst && query.limitToLast) {
    throw InvalidInput("limitToFirst and limitToLast cannot be combined");
  }
  if (query.equalTo && (query.startAt || query.endAt)) {
    throw InvalidInput("equalTo cannot be combined with startAt or endAt");
  }
  if (query.orderBy == OrderBy::Key) {
    for (const auto* bound : {&query.equalTo, &query.startAt, &query.endAt}) {
      if (*bound && !(*bound)->is_string()) throw InvalidInput("a $key bound must be a JSON text");
    }
  }
  return query;
}

}  // namespace treedb
