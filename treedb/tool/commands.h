#pragma once
// The operator tool's commands, each against one server through an OperatorClient.
//
// Every command returns the text to print on success and throws CommandError with a message
// for the operator when the server refuses or the input is bad (ConnectionError when the server
// cannot be reached).

#include "treedb/tool/operator_client.h"

#include <filesystem>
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

// Publishes a notification: stores TEXT under the next integer key of "Notifications" (after
// every earlier one, before "count"), then raises "Notifications"/"count" by one, keeping its
// type (number or decimal text). Prints the key.
std::string NotifyCommand(OperatorClient& client, const std::string& text);

// Sets "NewGame" to the promoted game's name and link.
std::string PromoteCommand(OperatorClient& client, const std::string& name, const std::string& link);

}  // namespace treedb
