/*
 * Drives the settings panel of the home scene by taps and checks its labels, the sounds it makes
 * and the stored preferences. Asking for the sounds also empties their list, so a test asks once
 * before the taps it wants to count and again after them.
 */
#include <gtest/gtest.h>

#include "menu_scene_fixture.h"

namespace {

using menus_test::json;

class SettingsPanelTest : public menus_test::MenuSceneTest {
 protected:
  std::string Label(const std::string& name) { return Object(name)["text"]; }
  json Sounds() { return Send({{"op", "sounds"}}); }
};

TEST_F(SettingsPanelTest, ChangesHoldAtOnceAndAfterARestart) {
  Load("homeScene");
  TapTag("settingsButton");
  // An open panel stands at x 0; a closed one is parked aside at x 10.
  EXPECT_EQ(Object("Settings")["position"], (json{0, 0, -3}));
  EXPECT_EQ(Label("SoundLabel"), "Sound: on");
  EXPECT_EQ(Label("VolumeLabel"), "Volume: 8");
  EXPECT_EQ(Label("MotionLabel"), "Motion: full");

  Sounds();
  TapTag("volumeDown");
  TapTag("volumeDown");
  json played = Sounds();
  EXPECT_EQ(played["sounds"], (json{"click", "click"}));
  // Two steps down from 8 give 6, which is 0.6 of full volume.
  EXPECT_FLOAT_EQ(played["volume"].get<float>(), 0.6f);
  EXPECT_EQ(Label("VolumeLabel"), "Volume: 6");

  TapTag("soundToggle");
  TapTag("motionToggle");
  EXPECT_EQ(Label("SoundLabel"), "Sound: off");
  EXPECT_EQ(Label("MotionLabel"), "Motion: reduced");
  // The tap that turns the sound off is already silent, as is the motion toggle after it.
  EXPECT_EQ(Sounds()["sounds"], json::array()) << "no sound plays while the sound is off";
  Send({{"op", "key"}, {"key", "escape"}});
  EXPECT_EQ(Object("Settings")["position"], (json{10, 0, -3}));

  Restart();
  Load("homeScene");
  EXPECT_EQ(Label("SoundLabel"), "Sound: off");
  EXPECT_EQ(Label("VolumeLabel"), "Volume: 6");
  EXPECT_EQ(Label("MotionLabel"), "Motion: reduced");
  json prefs = Prefs();
  EXPECT_EQ(prefs["soundOn"], 0);
  EXPECT_EQ(prefs["soundVolume"], 6);
  EXPECT_EQ(prefs["reducedMotion"], 1);
}

TEST_F(SettingsPanelTest, VolumeStaysWithinItsRangeAndAnEditedStoreIsBroughtInside) {
  Send({{"op", "setpref"}, {"key", "soundVolume"}, {"value", 42}});
  Load("homeScene");
  EXPECT_EQ(Label("VolumeLabel"), "Volume: 10");
  TapTag("settingsButton");
  TapTag("volumeUp");
  EXPECT_EQ(Label("VolumeLabel"), "Volume: 10");
  Sounds();
  // From 10, nine taps reach 1 and click; the tenth lands on 0 and is silent, like the two after
  // it.
  for (int i = 0; i < 12; ++i) TapTag("volumeDown");
  EXPECT_EQ(Label("VolumeLabel"), "Volume: 0");
  EXPECT_EQ(Sounds()["sounds"].size(), 9u) << "the taps down to 1 are heard, the ones at 0 are not";
}

}  // namespace
