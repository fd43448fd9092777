#pragma once
// A phone for the end-to-end tests: a tintaro-driver process with its own data folder, talking
// to a real treedb server, and a few steps of the game as a player would take them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/database/database_client.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread_queue.h"
#include "support/child_process.h"
#include "support/race_solver.h"
#include "support/temp_dir.h"

namespace e2e {

using nlohmann::json;

class Phone {
 public:
  Phone(const std::string& name, const std::string& databaseUrl, int seed);

  // Sends one command and returns its answer; throws std::runtime_error when the driver answers
  // an error or nothing.
  json Send(const json& command);
  // The two halves of Send, for driving many phones at once: every phone is sent its command
  // first, then every answer is read.
  void Post(const json& command);
  json Answer(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs frames of `dt` seconds, `frames` of them, without waiting in real time.
  void Step(int frames, float dt = 1.0f / 60);
  // Loads a scene and runs its first frame.
  void Load(const std::string& scene);
  void TapTag(const std::string& tag);
  void TapName(const std::string& name);
  void TapWorld(float x, float y);
  // The fields of the scene's controller of that class.
  json State(const std::string& controller);
  json Prefs();
  // The object of that name (shown or hidden); null when there is none.
  json Object(const std::string& name);
  std::string Scene();
  // Closes the house interstitial when it covers the screen.
  void CloseInterstitial();

  // The home scene with a signed-in player.
  void StartSignedIn();
  // The race board as it stands: colour names row after row, from the squares' sprites, and the
  // world point of every cell.
  struct Board {
    std::vector<std::string> colors;
    testing_support::BoardCell empty;
    std::vector<std::string> target;
    std::vector<std::pair<float, float>> cellPoints;
  };
  Board ReadBoard();
  // Taps the squares of those cells in order.
  void TapCells(const Board& board, const std::vector<testing_support::BoardCell>& cells);

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  testing_support::TempDir data_;
  std::unique_ptr<testing_support::ChildProcess> driver_;
  std::string posted_;  // the last command sent, for the message of a missing answer
};

// Reads the server's tree the way the game's own client does.
class DatabaseReader {
 public:
  explicit DatabaseReader(const std::string& url);
  // The value at the path ("/"-separated keys), or null; throws after 5 seconds without an answer.
  json Get(const std::string& path);

 private:
  platform::MainThreadQueue queue_;
  platform::Log log_;
  std::unique_ptr<platform::DatabaseClient> client_;
};

// Runs frames on every phone (a few at a time, with a short real pause for the network) until
// `done` holds; throws std::runtime_error naming `what` after `timeout`.
void PumpUntil(std::initializer_list<Phone*> phones, const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds timeout = std::chrono::seconds(20), float dt = 1.0f / 60);

// The match key a phone's database manager searched or opened.
std::string SearchKey(Phone& phone);
// True when the race's finish panel shows.
bool FinishShown(Phone& phone);
// A opens a match, B joins it, and both race scenes are set up; `db` watches A's record.
// Fails the running test when B did not join A's match.
void Pair(Phone& a, Phone& b, DatabaseReader& db);

}  // namespace e2e
