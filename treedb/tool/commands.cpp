#include "treedb/tool/commands.h"

#include "treedb/core/key.h"
#include "treedb/core/normalize.h"
#include "treedb/core/tree.h"

#include <algorithm>
#include <cstdint>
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

// The JSON value in a file; throws CommandError naming the file.
Value JsonFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return Normalize(ParseJson(text.str()), 0);
  } catch (const InvalidInput& e) {
    throw CommandError(file.string() + ": " + e.what());
  }
}

// Characters, not bytes, of UTF-8 text.
std::size_t Characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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

// A copy cut short (a full disk, an interrupted transfer) still starts with a sound header; the
// header's page size and page count tell how long the whole file is. Found here, it is not put
// in place as a data folder the server then refuses to open.
void CheckBackupIsWhole(const std::filesystem::path& backup) {
  std::ifstream in(backup, std::ios::binary);
  unsigned char header[100] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (!in || std::string(reinterpret_cast<char*>(header), 16) != std::string("SQLite format 3\0", 16))
    throw CommandError(backup.string() + " is not a treedb backup");
  const auto bigEndian = [&](std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | header[at + i];
    return value;
  };
  const std::uint64_t pageSize = bigEndian(16, 2) == 1 ? 65536 : bigEndian(16, 2);
  // The page count is only kept up to date while the "valid for" counter equals the change counter.
  const bool countKnown = bigEndian(92, 4) == bigEndian(24, 4) && bigEndian(28, 4) != 0;
  const std::uint64_t expected = pageSize * bigEndian(28, 4);
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(backup, error);
  const bool whole = countKnown ? size >= expected : pageSize >= 512 && size % pageSize == 0;
  if (error || !whole)
    throw CommandError(backup.string() + " is incomplete (" + std::to_string(size) +
                       (countKnown ? " of " + std::to_string(expected) + " bytes" : " bytes, not whole pages") +
                       "); take the backup again");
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
  const Value seed = JsonFile(file);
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

std::optional<std::string> NotificationProblem(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }))
    return "a notification needs some text";
  if (Characters(text) > kMaxNotificationCharacters) {
    return "a notification holds at most " + std::to_string(kMaxNotificationCharacters) + " characters (this one has " +
           std::to_string(Characters(text)) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> PromotionProblem(const std::string& name, const std::string& link) {
  if (std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }))
    return "the promoted game needs a name";
  if (Characters(name) > kMaxGameNameCharacters)
    return "a game name holds at most " + std::to_string(kMaxGameNameCharacters) + " characters";
  // The phone opens the link as it stands; only web and store links may reach it.
  for (const std::string scheme : {"https://", "http://", "market://"}) {
    if (link.rfind(scheme, 0) == 0 && link.size() > scheme.size() && link.size() <= kMaxLinkCharacters &&
        std::none_of(link.begin(), link.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
      return std::nullopt;
  }
  return "the link must be an http://, https:// or market:// address without spaces, at most " +
         std::to_string(kMaxLinkCharacters) + " characters";
}

std::string NotifyCommand(OperatorClient& client, const std::string& text) {
  if (auto problem = NotificationProblem(text)) throw CommandError(*problem);
  const Path node{"Notifications"};
  // A count that cannot be raised is found before anything is stored.
  const Value current = Expect(client.Send("GET", {"Notifications", "count"}));
  if (!CounterValue(current)) throw CommandError("Notifications/count holds " + current.dump() + ", not a count");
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
  // Takes the text back when the count cannot be raised, so that nothing is left half-published.
  const auto withdraw = [&](const std::string& why) {
    const ServerAnswer removed = client.Send("DELETE", {"Notifications", key}, "", {}, stored.etag);
    throw CommandError(why + (removed.status == 200 ? "; the text was taken back, nothing changed"
                                                    : "; the text stays under Notifications/" + key));
  };
  // Raise the count only after the text is stored, so a phone that sees the new count finds it.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const ServerAnswer read = client.Send("GET", {"Notifications", "count"});
    const Value count = Expect(read);
    const auto number = CounterValue(count);
    if (!number) withdraw("Notifications/count holds " + count.dump() + ", not a count");
    const Value raised = count.is_string() ? Value(std::to_string(*number + 1)) : Value(*number + 1);
    const ServerAnswer write = client.Send("PUT", {"Notifications", "count"}, raised.dump(), {}, read.etag);
    if (write.status == 412) continue;
    if (write.status != 200) withdraw("the count could not be raised (" + std::to_string(write.status) + ")");
    return "published notification " + key + "; Notifications/count is now " + raised.dump();
  }
  withdraw("Notifications/count kept changing");
  return {};
}

std::string PromoteCommand(OperatorClient& client, const std::string& name, const std::string& link) {
  if (auto problem = PromotionProblem(name, link)) throw CommandError(*problem);
  const Value promotion = {{"GameName", name}, {"GameLink", link}};
  return Pretty(Expect(client.Send("PUT", {"NewGame"}, promotion.dump())));
}

std::string BackupCommand(OperatorClient& client, const std::filesystem::path& file) {
  std::error_code error;
  if (std::filesystem::exists(file, error))
    throw CommandError(file.string() + " exists; give a new file name, so that no earlier backup is overwritten");
  const std::filesystem::path part = file.string() + ".part";
  std::filesystem::remove(part, error);
  const auto removePart = [&] { std::filesystem::remove(part, error); };
  ServerAnswer answer;
  try {
    answer = client.Download("/backup", part);
  } catch (...) {
    removePart();
    throw;
  }
  if (answer.status != 200) Expect(answer);
  // Only a whole SQLite file takes the backup's name.
  std::ifstream in(part, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  if (!in || std::string(header, sizeof header) != std::string("SQLite format 3\0", 16)) {
    removePart();
    throw CommandError("the server's answer is not a database copy; nothing was written");
  }
  in.close();
  std::filesystem::rename(part, file, error);
  if (error) {
    removePart();
    throw CommandError("cannot name the backup " + file.string() + ": " + error.message());
  }
  return "backed up " + std::to_string(std::filesystem::file_size(file)) + " bytes to " + file.string();
}

std::string ExportCommand(OperatorClient& client) { return Pretty(Expect(client.Send("GET", {}))); }

std::string ImportCommand(OperatorClient& client, const std::filesystem::path& file, bool replace) {
  const Value tree = JsonFile(file);
  if (!tree.is_object()) throw CommandError(file.string() + " holds no tree (a JSON object) to import");
  // Unless told to replace, the write is conditional on an empty database.
  // Silent: the server does not echo a tree of many megabytes back.
  const ServerAnswer answer =
      client.Send("PUT", {}, tree.dump(), {{"print", "silent"}}, replace ? "" : ComputeTag(nullptr));
  if (answer.status == 412)
    throw CommandError("the database is not empty; nothing was imported (import --replace replaces all of it)");
  if (answer.status != 204) Expect(answer);
  return "imported " + file.string() + (replace ? ", replacing what was stored" : "");
}

std::string RestoreCommand(const std::filesystem::path& backup, const std::filesystem::path& dataDir) {
  CheckBackupIsWhole(backup);
  const std::filesystem::path target = dataDir / "treedb.sqlite";
  std::error_code error;
  if (std::filesystem::exists(target, error))
    throw CommandError(target.string() + " exists; restore into a new data folder, so that nothing is overwritten");
  std::filesystem::create_directories(dataDir, error);
  const std::filesystem::path part = target.string() + ".part";
  std::filesystem::copy_file(backup, part, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) std::filesystem::rename(part, target, error);
  if (error) {
    std::filesystem::remove(part, error);
    throw CommandError("cannot restore into " + dataDir.string() + ": " + error.message());
  }
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
  return "restored " + backup.string() + " into " + dataDir.string() + "; start treedb-server with --data " +
         dataDir.string();
}

}  // namespace treedb
