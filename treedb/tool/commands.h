#pragma once
// The operator tool's commands, each against one server through an OperatorClient.
//
// Every command returns the text to print on success and throws CommandError with a message
// for the operator when the server refuses or the input is bad (ConnectionError when the server
// cannot be reached).

#include "treedb/tool/operator_client.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace treedb {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value at PATH, pretty-printed; `parameters` are query parameters as name=JSON.
std::string GetCommand(OperatorClient& client, const std::string& path, const std::vector<std::string>& parameters);

// Writes JSON at PATH (replacing what is there); prints the stored value.
std::string PutCommand(OperatorClient& client, const std::string& path, const std::string& json);

// Writes the children of a JSON object below PATH; prints what was written.
std::string PatchCommand(OperatorClient& client, const std::string& path, const std::string& json);

// Deletes PATH.
std::string DeleteCommand(OperatorClient& client, const std::string& path);

// Writes every value of a JSON file whose path holds nothing yet; what is stored is never
// overwritten, so seeding twice changes nothing. Prints how many values were written and kept.
std::string SeedCommand(OperatorClient& client, const std::filesystem::path& file);

// The longest texts the tool and the console publish.
constexpr std::size_t kMaxNotificationCharacters = 500;
constexpr std::size_t kMaxGameNameCharacters = 100;
constexpr std::size_t kMaxLinkCharacters = 2000;

// Why a notification text cannot be published (empty, blank, too long), or nothing.
std::optional<std::string> NotificationProblem(const std::string& text);

// Why a promotion cannot be set: a blank or too long name, or a link that is not http://,
// https:// or market://; nothing when it can.
std::optional<std::string> PromotionProblem(const std::string& name, const std::string& link);

// Publishes a notification: stores TEXT under the next integer key of "Notifications" (after
// every earlier one, before "count"), then raises "Notifications"/"count" by one, keeping its
// type (number or decimal text). Prints the key. A bad text, or a count that is not a count,
// stores nothing; when the count cannot be raised, the text is taken back.
std::string NotifyCommand(OperatorClient& client, const std::string& text);

// Sets "NewGame" to the promoted game's name and link, once PromotionProblem finds none.
std::string PromoteCommand(OperatorClient& client, const std::string& name, const std::string& link);

// Saves a consistent copy of the server's database (GET /backup) as FILE, which must not exist
// yet; the file appears only once the whole copy is there.
std::string BackupCommand(OperatorClient& client, const std::filesystem::path& file);

// The whole tree as JSON.
std::string ExportCommand(OperatorClient& client);

// Writes the tree in a JSON file at the root: only into an empty database, unless `replace`.
std::string ImportCommand(OperatorClient& client, const std::filesystem::path& file, bool replace);

// Puts a backup in place as DIR/treedb.sqlite for a server to start on; refuses a file that is
// not a backup and a folder that already holds a database. Needs no server.
std::string RestoreCommand(const std::filesystem::path& backup, const std::filesystem::path& dataDir);

}  // namespace treedb
