// treedb: the operator's command line for a treedb server.

#include "treedb/tool/commands.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace treedb;

// Run prints this on stdout for --help and on stderr when no command is given. A command named
// here works only if Run has a branch for it, so change the two together.
const char* kUsage =
    "usage: treedb [--url URL] [--token-file FILE] COMMAND ...\n"
    "  get PATH [NAME=JSON ...]   print the value at PATH (with query parameters, such as\n"
    "                             orderBy='\"$key\"' limitToLast=3)\n"
    "  put PATH JSON              replace the value at PATH\n"
    "  patch PATH JSON            write the children of a JSON object below PATH\n"

    "  delete PATH                remove PATH\n"
    "  seed FILE                  write the values of a JSON file where nothing is stored yet\n"
    "  notify TEXT                publish a notification and raise Notifications/count\n"
    "  promote NAME LINK          set the promoted game (NewGame); LINK is http(s):// or market://\n"
    "  backup FILE                save a consistent copy of the database while it serves\n"
    "  export                     print the whole tree as JSON\n"
    "  import FILE [--replace]    load a JSON tree into an empty database (or replace all)\n"
    "  restore FILE DIR           put a backup in place as a new data folder (no server needed)\n"
    "The URL is --url, else $TREEDB_URL, else http://127.0.0.1:8765. The operator token is read\n"
    "from --token-file, else $TREEDB_OPERATOR_TOKEN, else the local server's token file\n"
    "($XDG_DATA_HOME/tintaro/treedb/operator-token or ~/.local/share/tintaro/treedb/operator-token).\n";

// An empty XDG_DATA_HOME counts as unset and falls through to HOME. With neither variable set the
// result is an empty path, which Token takes as having no local file.
std::filesystem::path LocalTokenFile() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::filesystem::path(data) / "tintaro" / "treedb" / "operator-token";
  }
  if (const char* home = std::getenv("HOME"))
    return std::filesystem::path(home) / ".local/share/tintaro/treedb/operator-token";
  return {};
}

// Trailing whitespace goes because token files often end in a newline, which must not end up
// inside the Authorization header. A file of "abc\n" gives "abc"; leading whitespace stays.
std::string ReadToken(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw CommandError("cannot read the token file " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  std::string token = text.str();
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  return token;
}

// The first source that applies wins, and an explicit file is final: if it cannot be read,
// ReadToken throws instead of trying the environment.
std::string Token(const std::optional<std::filesystem::path>& tokenFile) {
  if (tokenFile) return ReadToken(*tokenFile);
  if (const char* token = std::getenv("TREEDB_OPERATOR_TOKEN"); token != nullptr && *token != '\0') return token;
  const auto local = LocalTokenFile();
  // The error_code overload keeps an unreadable folder from throwing filesystem_error, so the
  // operator gets the message below instead.
  std::error_code error;
  if (!local.empty() && std::filesystem::exists(local, error)) return ReadToken(local);
  throw CommandError("no operator token: give --token-file or set TREEDB_OPERATOR_TOKEN");
}

// Returns the process exit code: 0 after a command or --help, 2 when no command is given. Failures
// leave as exceptions, which main turns into 1.
int Run(std::vector<std::string> arguments) {
  std::string url = std::getenv("TREEDB_URL") != nullptr ? std::getenv("TREEDB_URL") : "http://127.0.0.1:8765";
  std::optional<std::filesystem::path> tokenFile;
  // Options are taken only in front of the command, since the loop stops at the first word without
  // "--". That leaves the --replace of "import FILE --replace" for the import branch.
  while (!arguments.empty() && arguments.front().rfind("--", 0) == 0) {
    const std::string option = arguments.front();
    if (option == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // Checked before arguments[1] is read; --help is handled above because it has no value.
    if (arguments.size() < 2) throw CommandError(option + " needs a value");
    if (option == "--url")
      url = arguments[1];
    else if (option == "--token-file")
      tokenFile = arguments[1];
    else
      throw CommandError("unknown option " + option);
    // Drops the option with its value, so the next one is at the front again; a repeated option
    // overrides the earlier one.
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = arguments.front();
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  // The count must match exactly, so a text with spaces has to be quoted: notify hello world
  // arrives as two arguments and is refused.
  auto need = [&](std::size_t count) {
    if (rest.size() != count)
      throw CommandError(command + " takes " + std::to_string(count) + " arguments; see --help");
  };
  // Handled before the token is looked up, because restoring needs no server and must work on a
  // machine that has no token.
  if (command == "restore") {
    need(2);
    std::cout << RestoreCommand(rest[0], rest[1]) << std::endl;
    return 0;
  }
  OperatorClient client(url, Token(tokenFile));
  std::string output;
  if (command == "get") {
    if (rest.empty()) throw CommandError("get takes a PATH; see --help");
    // Everything after PATH goes on as separate NAME=JSON texts, possibly none.
    output = GetCommand(client, rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
  } else if (command == "put") {
    need(2);
    output = PutCommand(client, rest[0], rest[1]);
  } else if (command == "patch") {
    need(2);
    output = PatchCommand(client, rest[0], rest[1]);
  } else if (command == "delete") {
    need(1);
    output = DeleteCommand(client, rest[0]);
  } else if (command == "seed") {
    need(1);
    output = SeedCommand(client, rest[0]);
  } else if (command == "notify") {
    need(1);
    output = NotifyCommand(client, rest[0]);
  } else if (command == "promote") {
    need(2);
    output = PromoteCommand(client, rest[0], rest[1]);
  } else if (command == "backup") {
    need(1);
    output = BackupCommand(client, rest[0]);
  } else if (command == "export") {
    need(0);
    output = ExportCommand(client);
  } else if (command == "import") {
    if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && rest[1] != "--replace"))
      throw CommandError("import takes FILE and, to replace what is stored, --replace; see --help");
    // The check above lets a second argument through only if it is --replace, so the count alone
    // decides here.
    output = ImportCommand(client, rest[0], rest.size() == 2);
  } else {
    throw CommandError("unknown command " + command + "; see --help");
  }
  std::cout << output << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // CommandError and ConnectionError both derive from std::exception, so their messages reach the
  // operator as one line on stderr.
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "treedb: " << e.what() << std::endl;
    return 1;
  }
}
