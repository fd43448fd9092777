/*
 * Each game process is driven by JSON lines: a command goes out as one line, its answer comes back
 * as one line, and taps, scene loads and state reads are all built on that exchange. Game time
 * moves only when a command runs frames, while network replies need real time, so PumpUntil
 * alternates single frames with short sleeps until a condition holds. DatabaseReader looks at the
 * server through a client of its own, whose queue it runs itself while waiting. Pair combines
 * both: it steps the phones and watches the stored record to decide when the second phone may
 * search.
 */
#include "e2e/phone.h"

#include "platform/database/create_database_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

namespace e2e {

// data_ is declared before driver_, so the folder exists when the process starts and is removed
// only after driver_ is destroyed.
Phone::Phone(const std::string& name, const std::string& databaseUrl, int seed) : name_(name) {
  driver_ = std::make_unique<testing_support::ChildProcess>(
      DRIVER_PATH, std::vector<std::string>{"--data-dir", data_.path().string(), "--db", databaseUrl, "--seed",
                                            std::to_string(seed)});
}

json Phone::Send(const json& command) {
  Post(command);
  return Answer();
}

// Answers are matched to commands only by order, so each Post needs its own Answer before the next
// Send.
void Phone::Post(const json& command) {
  driver_->WriteLine(command.dump());
  posted_ = command.dump();
}

json Phone::Answer(std::chrono::milliseconds timeout) {
  auto line = driver_->ReadLine(timeout);
  if (!line) throw std::runtime_error(name_ + ": no answer to " + posted_);
  json answer = json::parse(*line);
  // An answer without an "ok" field counts as a failure too.
  if (!answer.value("ok", false)) throw std::runtime_error(name_ + ": " + posted_ + " -> " + *line);
  return answer;
}

void Phone::Step(int frames, float dt) { Send({{"op", "step"}, {"frames", frames}, {"dt", dt}}); }
void Phone::Load(const std::string& scene) { Send({{"op", "load"}, {"scene", scene}}); }
void Phone::TapTag(const std::string& tag) { Send({{"op", "tap"}, {"tag", tag}}); }
void Phone::TapName(const std::string& name) { Send({{"op", "tap"}, {"name", name}}); }
void Phone::TapWorld(float x, float y) { Send({{"op", "tap"}, {"world", {x, y}}}); }
json Phone::State(const std::string& controller) { return Send({{"op", "state"}, {"of", controller}})["state"]; }
json Phone::Prefs() { return Send({{"op", "prefs"}})["prefs"]; }
std::string Phone::Scene() { return Send({{"op", "scene"}})["scene"]; }

json Phone::Object(const std::string& name) {
  json objects = Send({{"op", "objects"}, {"name", name}})["objects"];
  // When several objects share the name, the first one listed is taken.
  return objects.empty() ? json(nullptr) : objects[0];
}

void Phone::CloseInterstitial() {
  json close = Object("HouseAdInterstitialClose");
  if (!close.is_null() && close["active"].get<bool>()) TapName("HouseAdInterstitialClose");
}

void Phone::StartSignedIn() {
  Load("homeScene");
  PumpUntil(
      {this}, [this] { return !Prefs().value("id", "").empty(); }, name_ + " signs in");
}

Phone::Board Phone::ReadBoard() {
  json game = State("OnlineGame");
  json holder = Object("Board");
  Board board;
  board.empty = {game["nullIndexX"].get<int>(), game["nullIndexY"].get<int>()};
  board.target = game["targetColors"].get<std::vector<std::string>>();
  // The squares are the holder's children; each cell is found by where its square stands.
  json squares = Send({{"op", "objects"}, {"children_of", "Board"}})["objects"];
  float hx = holder["position"][0], hy = holder["position"][1], sx = holder["local_scale"][0],
        sy = holder["local_scale"][1];
  board.colors.assign(25, "");
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      // A cell's world point is the holder's position plus the scaled local offset: holder x 1,
      // scale 0.5 and local x 2 give 2. Points are pushed row by row, so they share the index r *
      // 5 + c with the colours.
      float lx = game["position5"][r][c][0], ly = game["position5"][r][c][1];
      board.cellPoints.push_back({hx + lx * sx, hy + ly * sy});
      for (const auto& square : squares) {
        // Positions are floats that went through JSON, so they are compared with a tolerance. A
        // cell without a matching square keeps its empty string.
        if (std::abs(square["local_position"][0].get<float>() - lx) < 1e-3f &&
            std::abs(square["local_position"][1].get<float>() - ly) < 1e-3f)
          board.colors[r * 5 + c] = square["sprite"].is_string() ? square["sprite"].get<std::string>() : "";
      }
    }
  return board;
}

void Phone::TapCells(const Board& board, const std::vector<testing_support::BoardCell>& cells) {
  for (auto cell : cells) {
    auto [x, y] = board.cellPoints[cell.row * 5 + cell.column];
    TapWorld(x, y);
  }
}

DatabaseReader::DatabaseReader(const std::string& url) : client_(platform::CreateDatabaseClient(url, queue_, log_)) {}

json DatabaseReader::Get(const std::string& path) {
  platform::DatabaseReference ref = client_->Root();
  std::size_t start = 0;
  // "Games/7/state" descends through Games, 7 and state. An empty path skips the loop and reads
  // the root.
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    ref = ref.Child(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Unset means no answer yet; a JSON null means the answer came without a value, which also ends
  // the wait.
  std::optional<json> value;
  ref.Read([&](const platform::DatabaseResult& r) {
    value = r.HasValue() ? json::parse(r.Snapshot().Json().dump()) : json(nullptr);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!value) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no answer for " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    queue_.RunPending();
  }
  return *value;
}

void PumpUntil(std::initializer_list<Phone*> phones, const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds timeout, float dt) {
  // The timeout counts real time, not frame time: at the default dt, 60 rounds play one game
  // second but sleep at least 180 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::string state;
      for (Phone* phone : phones)
        state += "\n" + phone->name() + " in " + phone->Scene() + ": " + phone->State("DBManager").dump() + "\n  log " +
                 phone->Send({{"op", "log"}})["lines"].dump();
      throw std::runtime_error("timed out: " + what + state);
    }
    for (Phone* phone : phones) phone->Step(1, dt);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

std::string SearchKey(Phone& phone) { return phone.State("DBManager").value("searchKey", ""); }

bool FinishShown(Phone& phone) {
  json panel = phone.Object("FinishPanel");
  return !panel.is_null() && panel["active"].get<bool>();
}

void Pair(Phone& a, Phone& b, DatabaseReader& db) {
  a.TapTag("onlineGame");
  PumpUntil(
      {&a}, [&] { return !SearchKey(a).empty(); }, "A opens a match");
  // B must find the record: its write may still be on its way when A knows the key.
  std::string key = SearchKey(a);
  PumpUntil(
      {&a}, [&] { return db.Get("Games/" + key + "/state") == "waiting"; }, "A's match is waiting");
  b.TapTag("onlineGame");
  PumpUntil(
      {&a, &b}, [&] { return a.Scene() == "onlineGameScene" && b.Scene() == "onlineGameScene"; }, "both race scenes");
  // A failed ASSERT_EQ returns from Pair only, so the calling test continues unless it checks for
  // the failure.
  ASSERT_EQ(SearchKey(b), key) << "B joined A's match";
  a.Step(1);
  b.Step(1);
}

}  // namespace e2e
