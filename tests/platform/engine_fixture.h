/*
 * Gives each test an engine, backend and data directory of its own, so no test sees what another
 * has loaded or stored.
 */
#pragma once
// An engine on the headless backend over the fixture content, with the Probe controller.

#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/engine.h"
#include "platform/engine/headless/headless_backend.h"
#include "probe.h"
#include "support/temp_dir.h"

namespace testing_support {

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    registry.Add<Probe>("Probe");
    MakeEngine();
  }
  // The old engine goes before the new one is built, so two never share the backend and the data
  // directory.
  void MakeEngine() {
    engine.reset();
    platform::EngineOptions options;
    options.contentDir = FIXTURE_CONTENT_DIR;
    options.dataDir = data.path();
    options.seed = 7;
    engine = std::make_unique<platform::Engine>(options, backend, registry);
  }
  void Load(const std::string& scene) {
    std::string error;
    ASSERT_TRUE(engine->LoadSceneNow(scene, error)) << error;
  }
  // Needs a loaded scene with a Probe in it, as the result is dereferenced unchecked.
  Probe& probe() { return *engine->FindObjectOfType<Probe>(); }

  TempDir data;
  platform::HeadlessBackend backend;
  platform::ControllerRegistry registry;
  std::unique_ptr<platform::Engine> engine;
};

}  // namespace testing_support
