#pragma once
// The game's runtime on the headless backend over the real content, with helpers to run frames,
// tap objects and deliver the house ads' loads at once.

#include <gtest/gtest.h>

#include <memory>

#include "app/game_runtime.h"
#include "platform/engine/headless/headless_backend.h"
#include "support/temp_dir.h"

namespace testing_support {

class RuntimeTest : public ::testing::Test {
 protected:
  explicit RuntimeTest(platform::RuntimePlatform platform = platform::RuntimePlatform::LinuxPlayer,
                       std::string dbUrl = "memory:") {
    Start(platform, std::move(dbUrl));
  }
  void Start(platform::RuntimePlatform platform, std::string dbUrl = "memory:") {
    runtime.reset();
    app::GameOptions options;
    options.dataDir = data.path();
    options.platform = platform;
    options.dbUrl = std::move(dbUrl);
    options.seed = 3;
    runtime = std::make_unique<app::GameRuntime>(options, backend);
    engine().settings().Set("ads.loadDelay", "0");
  }
  platform::Engine& engine() { return runtime->engine(); }
  void Frames(int count, float dt = 1.0f / 60) {
    for (int i = 0; i < count; ++i) engine().RunFrame(dt);
  }
  // Lets every ad load started so far complete, and runs the frame that delivers them.
  void DeliverLoads() {
    runtime->houseAds().WaitUntilLoadsPosted();
    Frames(1);
  }
  // A first touch begins on the named active object in one frame and ends in the next.
  void Tap(const std::string& name) {
    auto target = engine().Find(name);
    ASSERT_TRUE(target) << name << " is not active";
    platform::Vector2 screen = engine().mainCamera().WorldToScreenPoint(target->transform.position());
    backend.QueueFrame({{{0, screen, platform::TouchPhase::Began}}, false});
    backend.QueueFrame({{{0, screen, platform::TouchPhase::Ended}}, false});
    Frames(2);
  }
  bool Active(const std::string& name) {
    auto object = engine().Find(name);
    return object && object->activeInHierarchy();
  }
  // The texts of the log lines written since the last call that contain `part`.
  std::vector<std::string> NewLines(const std::string& part = "") {
    std::vector<std::string> lines;
    for (const auto& line : engine().log().TakeNew())
      if (line.text.find(part) != std::string::npos) lines.push_back(line.text);
    return lines;
  }

  TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
};

}  // namespace testing_support
