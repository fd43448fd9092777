/*
 * Checks how scene files become live objects and how bad ones are turned down. The fixture tests
 * load whole scenes through an engine and compare the result or the error text, while the last
 * test drives the field binder directly with small JSON values. Failures are reported through an
 * error string, and the tests match a part of it that names the place or the rule.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"
#include "platform/engine/fields.h"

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
  // The tag search passes over hidden objects, so one match is expected although B is in the scene
  // too.
  EXPECT_EQ(engine->FindGameObjectsWithTag("item").size(), 1u) << "B is hidden";
  EXPECT_EQ(engine->mainCamera().background, (platform::Color32{10, 10, 10, 255}));
}

TEST_F(EngineTest, BadSceneFilesAreRefusedWithSceneObjectAndFieldNamed) {
  // A good scene is loaded first, so that after a refusal there is something to compare: the
  // active name and its tagged object must still be there.
  Load("other");
  struct Case {
    const char* scene;
    const char* message;
  };
  // "missing_field" appears twice because one error must carry both the scene's name and the path
  // down to the field. The last name contains path parts and must be refused as a name, not
  // reported as a file that does not exist.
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
  // Real sprites are needed so that "nope" fails as an unknown sprite. Without a recursive option
  // this copies the files directly in the folder and does not go into its subfolders.
  std::filesystem::copy(FIXTURE_CONTENT_DIR "/sprites", data.path() / "content" / "sprites");
  struct Case {
    const char* json;
    const char* message;
  };
  // An object without a usable name is reported by its index, as "object #0". The number 1e999 is
  // too large for a double, so the parser itself rejects that text and the position check is not
  // reached.
  for (const Case& c : {
           Case{"{\"objects\":[{\"name\":\"A\",\"position\":[1,2]}]}", "object \"A\": \"position\" must be [x, y, z]"},
           Case{"{\"objects\":[{\"name\":\"A\",\"parent\":\"B\"}]}", "parent \"B\" is not declared before it"},
           Case{"{\"objects\":[{\"tag\":\"x\"}]}", "object #0: has no \"name\""},
           Case{"{\"objects\":[{\"name\":\"A\",\"sprite\":{\"name\":\"nope\"}}]}", "unknown sprite \"nope\""},
           Case{"{\"objects\":[{\"name\":\"A\",\"sprite\":{\"tint\":[1,2,3,300]}}]}", "from 0 to 255"},
           Case{"{\"objects\":[{\"name\":\"A\"}],\"controllers\":[{\"class\":\"Nope\",\"object\":\"A\"}]}",
                "controller \"Nope\": unknown controller class"},
           Case{"{\"objects\":[", "not valid JSON"},
           Case{"{\"objects\":[{\"name\":\"A\",\"position\":[0,0,1e999]}]}", "not valid JSON"},
           Case{"{\"objects\":[{\"name\":\"A\",\"text\":{\"align\":\"right\"}}]}", "text \"align\" must be"},
           // Members of the wrong type where a text is read.
           Case{"{\"objects\":[{\"name\":[\"A\"],\"position\":1}]}", "object #0: \"name\" must be a text"},
           Case{"{\"objects\":[{\"name\":\"A\",\"text\":{\"kind\":1}}]}", "\"kind\" is \"label\" or \"mesh\""},
           Case{"{\"objects\":[{\"name\":\"A\"}],\"controllers\":[{\"class\":1,\"object\":\"A\"}]}",
                "a controller's \"class\" must be a text"},
           Case{"{\"objects\":[{\"name\":\"A\"}],\"controllers\":[{\"class\":\"Probe\",\"object\":{}}]}",
                "a controller's \"object\" must be a text"},
       }) {
    // Reopening the same file truncates it, so a case leaves nothing for the next, and the
    // temporary stream closes before the load.
    std::ofstream(scenes / "bad.json") << c.json;
    platform::EngineOptions options;
    options.contentDir = data.path() / "content";
    options.dataDir = data.path() / "data";
    // A new engine per case keeps earlier loads from influencing the result. It shares the
    // fixture's backend and class registry.
    platform::Engine local(options, backend, registry);
    std::string error;
    EXPECT_FALSE(local.LoadSceneNow("bad", error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A scene's field values of the wrong shape or out of range are refused, not thrown or wrapped.
TEST(SceneFields, ValuesOfTheWrongShapeOrRangeAreRefused) {
  // Answers that nothing exists. The cases bind a number, a vector and a colour, none of which
  // names an object, sprite or clip.
  struct NoLookup : platform::SceneLookup {
    platform::SceneObject* ObjectNamed(const std::string&) const override { return nullptr; }
    bool HasSprite(const std::string&) const override { return false; }
    bool HasClip(const std::string&) const override { return false; }
  } lookup;
  struct Case {
    const char* fields;
    const char* message;  // empty: bound
  };
  // Two values are picked to catch narrowing before the range check: 4294967296 is 2^32 and would
  // wrap to 0 in 32 bits, and 4294967301 would wrap to 5, a valid colour part. A failing case has
  // one bad field, so the error must name that one.
  for (const Case& c : {
           Case{R"({"count":-5,"v":[1,2.5,3],"c":[1,2,3,255]})", ""},
           Case{R"({"count":1e300,"v":[0,0,0],"c":[0,0,0,0]})", "field \"count\": expected a number from"},
           Case{R"({"count":4294967296,"v":[0,0,0],"c":[0,0,0,0]})", "field \"count\": expected a number from"},
           Case{R"({"count":0,"v":[1,"2",3],"c":[0,0,0,0]})", "field \"v\": expected [x, y, z]"},
           Case{R"({"count":0,"v":[0,0,0],"c":["a",0,0,0]})", "field \"c\": expected [r, g, b, a] from 0 to 255"},
           Case{R"({"count":0,"v":[0,0,0],"c":[256,0,0,0]})", "field \"c\": expected [r, g, b, a] from 0 to 255"},
           Case{R"({"count":0,"v":[0,0,0],"c":[4294967301,0,0,0]})", "field \"c\": expected [r, g, b, a]"},
       }) {
    // Starts at a value no case uses, so the -5 expected below proves that the binder wrote it.
    int count = 7;
    platform::Vector3 v;
    platform::Color32 color;
    // Kept in a named variable so that the parsed JSON lives as long as the binder made from it.
    const auto fields = nlohmann::json::parse(c.fields);
    auto binder = platform::FieldVisitor::Bind(fields, lookup);
    binder.Editor("count", count);
    binder.Editor("v", v);
    binder.Editor("c", color);
    if (*c.message) {
      EXPECT_NE(binder.error().find(c.message), std::string::npos) << c.fields << ": " << binder.error();
    } else {
      EXPECT_EQ(binder.error(), "");
      EXPECT_EQ(count, -5);
      EXPECT_EQ(v, (platform::Vector3{1, 2.5f, 3}));
      EXPECT_EQ(color, (platform::Color32{1, 2, 3, 255}));
    }
  }
}

}  // namespace
