#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"

namespace {

using testing_support::EngineTest;

TEST_F(EngineTest, SceneFileBindsEditorFieldsAndBuildsTheHierarchy) {
  Load("probe");
  auto& p = probe();
  EXPECT_EQ(p.target->name, "Near");
  EXPECT_EQ(p.sprite.name, "blue");
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(p.words, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.awakes, 1);
  auto a = engine->Find("A");
  EXPECT_EQ(a->transform.position(), (platform::Vector3{2, 1, -1}));
  EXPECT_EQ(engine->FindGameObjectsWithTag("item").size(), 1u) << "B is hidden";
  EXPECT_EQ(engine->mainCamera().background, (platform::Color32{10, 10, 10, 255}));
}

TEST_F(EngineTest, BadSceneFilesAreRefusedWithSceneObjectAndFieldNamed) {
  Load("other");
  struct Case {
    const char* scene;
    const char* message;
  };
  for (const Case& c :
       {Case{"missing_field", "scene \"missing_field\""},
        Case{"missing_field", "object \"Controller\", controller \"Probe\": field \"target\" is not assigned"},
        Case{"unknown_sprite", "field \"sprite\": unknown sprite \"bleu\""},
        Case{"no_such_scene", "no such scene file"}, Case{"../etc/passwd", "not a scene name"}}) {
    std::string error;
    EXPECT_FALSE(engine->LoadSceneNow(c.scene, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(engine->ActiveSceneName(), "other") << "a refused scene changes nothing";
    EXPECT_TRUE(engine->FindWithTag("other"));
  }
}

TEST_F(EngineTest, MalformedObjectsAreRefused) {
  auto scenes = data.path() / "content" / "scenes";
  std::filesystem::create_directories(scenes);
  std::filesystem::copy(FIXTURE_CONTENT_DIR "/sprites", data.path() / "content" / "sprites");
  struct Case {
    const char* json;
    const char* message;
  };
  for (const Case& c : {
           Case{"{\"objects\":[{\"name\":\"A\",\"position\":[1,2]}]}", "object \"A\": \"position\" must be [x, y, z]"},
           Case{"{\"objects\":[{\"name\":\"A\",\"parent\":\"B\"}]}", "parent \"B\" is not declared before it"},
           Case{"{\"objects\":[{\"tag\":\"x\"}]}", "object #0: has no \"name\""},
           Case{"{\"objects\":[{\"name\":\"A\",\"sprite\":{\"name\":\"nope\"}}]}", "unknown sprite \"nope\""},
           Case{"{\"objects\":[{\"name\":\"A\",\"sprite\":{\"tint\":[1,2,3,300]}}]}", "from 0 to 255"},
           Case{"{\"objects\":[{\"name\":\"A\"}],\"controllers\":[{\"class\":\"Nope\",\"object\":\"A\"}]}",
                "controller \"Nope\": unknown controller class"},
           Case{"{\"objects\":[", "not valid JSON"},
           Case{"{\"objects\":[{\"name\":\"A\",\"text\":{\"align\":\"right\"}}]}", "text \"align\" must be"},
       }) {
    std::ofstream(scenes / "bad.json") << c.json;
    platform::EngineOptions options;
    options.contentDir = data.path() / "content";
    options.dataDir = data.path() / "data";
    platform::Engine local(options, backend, registry);
    std::string error;
    EXPECT_FALSE(local.LoadSceneNow("bad", error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
