#include <gtest/gtest.h>

#include "menu_scene_fixture.h"

namespace {

class BackButtonTest : public menus_test::MenuSceneTest {};

// The on-screen back button goes where the back key goes, in both scenes that have one.
TEST_F(BackButtonTest, DoesWhatTheBackKeyDoes) {
  struct Case {
    const char* scene;
    const char* page;  // the preference "page" before the scene opens; nullptr: never written
    const char* back;  // the scene the back key and the button lead to
  };
  const Case cases[] = {
      {"stageScene", "homeScene", "homeScene"},
      {"stageScene", "game1", "game1"},
      {"stageScene", nullptr, "game1"},
      {"scoreboard", nullptr, "homeScene"},
  };
  for (const Case& c : cases) {
    for (bool button : {false, true}) {
      Restart();
      if (c.page) Send({{"op", "setpref"}, {"key", "page"}, {"value", c.page}});
      Load(c.scene);
      if (button)
        TapTag("backButton");
      else
        Escape();
      EXPECT_EQ(Scene(), c.back) << c.scene << " page " << (c.page ? c.page : "(none)") << (button ? " button" : " key");
    }
  }
}

}  // namespace
