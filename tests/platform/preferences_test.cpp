/*
 * Runs the preference store against real files in a temporary folder. A test builds a Preferences
 * on a path, reads or writes through it, then checks the values, the folder's contents and the
 * warnings that the sink collected. Where persistence matters, a second Preferences on the same
 * path reads back what the first one wrote.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/prefs/preferences.h"
#include "support/temp_dir.h"

namespace {

using platform::Preferences;

struct Warnings {
  std::vector<std::string> lines;
  // The returned callback holds a pointer to this object, so a Warnings must outlive the
  // Preferences that uses its sink. The tests declare it first for that reason.
  Preferences::Warn sink() {
    return [this](const std::string& w) { lines.push_back(w); };
  }
};

TEST(Preferences, ValuesSurviveARestartAndReadsUseDefaults) {
  testing_support::TempDir dir;
  Warnings warnings;
  {
    Preferences prefs(dir.path() / "preferences.json", warnings.sink());
    EXPECT_EQ(prefs.GetInt("choiceLevel", -1), -1);
    EXPECT_EQ(prefs.GetString("page", "game1"), "game1");
    EXPECT_EQ(prefs.GetString("id"), "");
    prefs.SetInt("choiceLevel", 4);
    prefs.SetString("id", "abc");
    prefs.SetInt("gameCount", INT32_MIN);
  }
  // The first store has gone out of scope, so these values can only come from the file.
  Preferences prefs(dir.path() / "preferences.json", warnings.sink());
  EXPECT_EQ(prefs.GetInt("choiceLevel", -1), 4);
  EXPECT_EQ(prefs.GetString("id"), "abc");
  EXPECT_EQ(prefs.GetInt("gameCount"), INT32_MIN);
  EXPECT_EQ(prefs.GetInt("id", 9), 9) << "a text read as an integer gives the default";
  EXPECT_EQ(prefs.GetString("choiceLevel", "x"), "x");
  EXPECT_TRUE(warnings.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "preferences.json.new"));
}

TEST(Preferences, DamagedStoreIsSetAsideAndTheAppStartsEmpty) {
  // Covers JSON cut short, a top level that is no object, a fraction, two integers beyond 32 bits
  // and bytes that are no JSON.
  for (const char* damage : {"{\"level\": 3", "[1,2]", "{\"level\": 1.5}", "{\"level\": 9999999999}",
                             "{\"level\": 18446744073709551615}", "\x01\x02"}) {
    testing_support::TempDir dir;
    auto file = dir.path() / "preferences.json";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the store opens the file.
    std::ofstream(file) << damage;
    Warnings warnings;
    Preferences prefs(file, warnings.sink());
    EXPECT_EQ(prefs.GetInt("level", -7), -7) << damage;
    ASSERT_EQ(warnings.lines.size(), 1u) << damage;
    EXPECT_NE(warnings.lines[0].find("could not be read"), std::string::npos);
    int asideCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("preferences.json.damaged-")) {
        ++asideCount;
        std::ifstream in(entry.path());
        std::string kept((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(kept, damage) << "the damaged store is kept as it was";
      }
    }
    EXPECT_EQ(asideCount, 1);
    prefs.SetInt("level", 2);
    Preferences reread(file, warnings.sink());
    EXPECT_EQ(reread.GetInt("level"), 2);
  }
}

TEST(Preferences, UnwritableFolderWarnsAndKeepsTheValueInMemory) {
  testing_support::TempDir dir;
  // A plain file in the folder's place makes the save fail without relying on permissions.
  std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
  Warnings warnings;
  Preferences prefs(dir.path() / "blocker" / "preferences.json", warnings.sink());
  prefs.SetString("page", "homeScene");
  EXPECT_EQ(prefs.GetString("page"), "homeScene");
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_NE(warnings.lines[0].find("not saved"), std::string::npos);
}

}  // namespace
