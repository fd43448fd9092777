#include "treedb/tool/commands.h"

#include "treedb/core/key.h"
#include "treedb/core/normalize.h"
#include "treedb/core/tree.h"

#include <fstream>
#include <sstream>

namespace treedb {
namespace {

Path PathArgument(const std::string& text) {
  try {
    return ParsePath(text);
  } catch (const InvalidInput& e) {
    throw CommandError(e.what());
  }
}

Value JsonArgument(const std::string& text) {
  try {
    return ParseJson(text);
  } catch (const InvalidInput& e) {
    throw CommandError(e.what());
  }
}

// The answer's value; throws CommandError with the server's message unless the status is 200.
Value Expect(const ServerAnswer& answer) {
  Value value;
  try {
    value = ParseJson(answer.body);
  } catch (const InvalidInput&) {
    throw CommandError("the server answered " + std::to_string(answer.status) + " with something that is not JSON");
  }
  if (answer.status != 200) {
    const std::string message = value.is_object() && value.contains("error") && value["error"].is_string()
                                    ? value["error"].get<std::string>()
                                    : answer.body;
    throw CommandError("the server refused (" + std::to_string(answer.status) + "): " + message);
  }
  return value;
}

std::string Pretty(const Value& value) { return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

// A counter stored as a number or as decimal text; nothing when it is neither.
std::optional<long long> CounterValue(const Value& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_null()) return 0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!text.empty() && text.size() < 19 && std::all_of(text.begin(), text.end(), ::isdigit)) return std::stoll(text);
  }
  return std::nullopt;
}

}  // namespace

std::string GetCommand(OperatorClient& client, const std::string& path, const std::vector<std::string>& parameters) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& parameter : parameters) {
    const std::size_t equals = parameter.find('=');
    if (equals == std::string::npos) throw CommandError("a query parameter is name=JSON, such as orderBy='\"$key\"'");
    query.emplace_back(parameter.substr(0, equals), parameter.substr(equals + 1));
  }
  return Pretty(Expect(client.Send("GET", PathArgument(path), "", query)));
}

std::string PutCommand(OperatorClient& client, const std::string& path, const std::string& json) {
  return Pretty(Expect(client.Send("PUT", PathArgument(path), JsonArgument(json).dump())));
}

std::string PatchCommand(OperatorClient& client, const std::string& path, const std::string& json) {
  const Value children = JsonArgument(json);
  if (!children.is_object()) throw CommandError("patch takes a JSON object of paths and values");
  return Pretty(Expect(client.Send("PATCH", PathArgument(path), children.dump())));
}

std::string DeleteCommand(OperatorClient& client, const std::string& path) {
  Expect(client.Send("DELETE", PathArgument(path)));
  return "deleted " + FormatPath(PathArgument(path));
}

std::string SeedCommand(OperatorClient& client, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  Value seed;
  try {
    seed = Normalize(ParseJson(text.str()), 0);
  } catch (const InvalidInput& e) {
    throw CommandError(file.string() + ": " + e.what());
  }
  // A write conditional on the tag of nothing succeeds only where nothing is stored.
  const std::string absent = ComputeTag(nullptr);
  int written = 0, kept = 0;
  std::string failure;
  ForEachLeaf({}, seed, [&](const Path& path, const Value& value) {
    if (!failure.empty()) return;
    const ServerAnswer answer = client.Send("PUT", path, value.dump(), {}, absent);
    if (answer.status == 200)
      ++written;
    else if (answer.status == 412)
      ++kept;
    else
      failure = FormatPath(path) + ": " + answer.body;
  });
  if (!failure.empty()) throw CommandError("seeding stopped at " + failure);
  return "seeded " + std::to_string(written) + " values, kept " + std::to_string(kept) + " already present";
}

std::string NotifyCommand(OperatorClient& client, const std::string& text) {
  const Path node{"Notifications"};
  // The next key follows the largest integer key in use, so it sorts after every earlier text
  // and, being an integer, before "count".
  const Value last = Expect(client.Send("GET", node, "", {{"orderBy", "\"$key\""}}));
  long next = 1;
  if (last.is_object()) {
    for (auto it = last.begin(); it != last.end(); ++it) {
      if (auto number = IntegerKey(it.key()); number && *number >= next) next = *number + 1;
    }
  }
  const std::string key = std::to_string(next);
  const ServerAnswer stored = client.Send("PUT", {"Notifications", key}, Value(text).dump(), {}, ComputeTag(nullptr));
  if (stored.status == 412) throw CommandError("another notification took key " + key + " meanwhile; run notify again");
  Expect(stored);
  // Raise the count only after the text is stored, so a phone that sees the new count finds it.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const ServerAnswer read = client.Send("GET", {"Notifications", "count"});
    const Value count = Expect(read);
    const auto number = CounterValue(count);
    if (!number) throw CommandError("Notifications/count holds " + count.dump() + ", not a count");
    const Value raised = count.is_string() ? Value(std::to_string(*number + 1)) : Value(*number + 1);
    const ServerAnswer write = client.Send("PUT", {"Notifications", "count"}, raised.dump(), {}, read.etag);
    if (write.status == 412) continue;
    Expect(write);
    return "published notification " + key + "; Notifications/count is now " + raised.dump();
  }
  throw CommandError("Notifications/count kept changing; the text is stored under " + key +
                     " but the count was not raised");
}

std::string PromoteCommand(OperatorClient& client, const std::string& name, const std::string& link) {
  const Value promotion = {{"GameName", name}, {"GameLink", link}};
  return Pretty(Expect(client.Send("PUT", {"NewGame"}, promotion.dump())));
}

}  // namespace treedb
