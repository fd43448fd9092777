#pragma once
// The game's real scenes on the headless engine, driven through the driver's commands. Scenes
// that other folders have not shipped yet are stood in for by empty ones, so that a scene change
// can be seen to happen.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/driver/driver.h"
#include "app/game_runtime.h"
#include "platform/database/memory_database.h"
#include "platform/engine/headless/headless_backend.h"
#include "race/static_class_for_online_game.h"
#include "support/temp_dir.h"
#include "treedb/core/path.h"

namespace menus_test {

using nlohmann::json;

class MenuSceneTest : public ::testing::Test {
 protected:
  MenuSceneTest() {
    namespace fs = std::filesystem;
    fs::path real = TINTARO_CONTENT_DIR;
    fs::create_directories(content());
    for (const char* folder : {"sprites", "sounds", "ads", "db"})
      if (fs::exists(real / folder)) fs::create_directory_symlink(real / folder, content() / folder);
    fs::create_directories(content() / "scenes");
    for (const auto& entry : fs::directory_iterator(real / "scenes"))
      fs::create_symlink(entry.path(), content() / "scenes" / entry.path().filename());
    for (const char* scene : {"homeScene", "game1", "stageScene", "scoreboard", "onlineGameScene"})
      if (!fs::exists(content() / "scenes" / (std::string(scene) + ".json")))
        WriteScene(scene, json{{"objects", json::array()}});
    Restart();
  }

  // A new engine over the same data folder: what a new launch of the app sees (the process-wide
  // hand-over holder starts empty, as in a new process).
  void Restart() {
    using Holder = race::StaticClassForOnlineGame;
    Holder::newGameLink.clear();
    Holder::gameId.clear();
    Holder::match = {};
    driver.reset();
    runtime.reset();
    app::GameOptions options;
    options.dataDir = data.path();
    options.contentDir = content();
    options.seed = 5;
    options.dbUrl = "memory:";  // the database in the process, seeded from content/db
    runtime = std::make_unique<app::GameRuntime>(options, backend);
    driver = std::make_unique<app::Driver>(runtime->engine(), backend);
  }

  std::filesystem::path content() const { return root.path() / "content"; }
  std::filesystem::path dataDir() const { return data.path(); }
  void WriteScene(const std::string& name, const json& scene) {
    std::filesystem::remove(content() / "scenes" / (name + ".json"));
    std::ofstream(content() / "scenes" / (name + ".json")) << scene.dump(1);
  }
  json ReadRealScene(const std::string& name) const {
    std::ifstream in(std::filesystem::path(TINTARO_CONTENT_DIR) / "scenes" / (name + ".json"));
    return json::parse(in);
  }

  // Sends one driver command; a refused command fails the test.
  json Send(const json& command) {
    json answer = json::parse(driver->HandleLine(command.dump()));
    EXPECT_EQ(answer["ok"], true) << command << " -> " << answer;
    return answer;
  }
  void Load(const std::string& scene) { Send({{"op", "load"}, {"scene", scene}}); }
  std::string Scene() { return Send({{"op", "scene"}})["scene"]; }
  void TapName(const std::string& name) { Send({{"op", "tap"}, {"name", name}}); }
  void TapTag(const std::string& tag) { Send({{"op", "tap"}, {"tag", tag}}); }
  void Step(int frames = 1) { Send({{"op", "step"}, {"frames", frames}}); }
  void Escape() { Send({{"op", "key"}, {"key", "escape"}}); }
  // The one object of that name, active or not.
  json Object(const std::string& name) {
    json found = Send({{"op", "objects"}, {"name", name}})["objects"];
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? json::object() : found[0];
  }
  json State(const std::string& className) { return Send({{"op", "state"}, {"of", className}})["state"]; }
  json Prefs() { return Send({{"op", "prefs"}})["prefs"]; }
  platform::Engine& engine() { return runtime->engine(); }
  platform::MemoryDatabase& database() {
    return *dynamic_cast<platform::MemoryDatabase*>(engine().services().Get<platform::DatabaseClient>());
  }
  // The database's value at a path such as "Games/12/state" (null when absent).
  json Db(const std::string& path) { return json::parse(database().Stored(treedb::ParsePath(path)).dump()); }
  void Seed(const std::string& path, const json& value) {
    database().Seed(treedb::ParsePath(path), platform::DatabaseJson::parse(value.dump()));
  }

  testing_support::TempDir root;
  testing_support::TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
  std::unique_ptr<app::Driver> driver;
};

}  // namespace menus_test
