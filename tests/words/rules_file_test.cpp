// The database rules file and the code spell the shared words alike: the match states, the
// colour words and the race's colour counts are written in both, and a peer that writes what
// the code writes must be let through by the rules.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "race/race_colors.h"
#include "words/color_words.h"
#include "words/match_states.h"

namespace {

using nlohmann::json;

json Rules() {
  std::ifstream in(std::string(TINTARO_CONTENT_DIR) + "/db/rules.json");
  return json::parse(in);
}

// A value rule as written at a path: a named shape is looked up among "shapes".
json Resolve(const json& rules, const json& rule) {
  return rule.is_string() ? rules.at("shapes").at(rule.get<std::string>()) : rule;
}

std::set<std::string> Texts(const json& list) { return list.get<std::set<std::string>>(); }

TEST(RulesFileTest, MatchStatesAreTheCodes) {
  const json rules = Rules();
  const json state = Resolve(rules, rules.at("paths").at("Games/$matchKey/state").at("value"));
  const std::set<std::string> code(words::kMatchStates.begin(), words::kMatchStates.end());
  EXPECT_EQ(Texts(state.at("enum")), code);
  const json inRecord = Resolve(rules, rules.at("paths").at("Games/$matchKey").at("value").at("children").at("state"));
  EXPECT_EQ(Texts(inRecord.at("enum")), code);
}

TEST(RulesFileTest, BoardAndTargetColorsAreTheCodesWordsAndCounts) {
  const json rules = Rules();
  const json children = rules.at("paths").at("Games/$matchKey").at("value").at("children");
  std::set<std::string> colors(words::kColorWords.begin(), words::kColorWords.end());

  const json board = Resolve(rules, children.at("gameColors")).at("words");
  EXPECT_EQ(board.at("count"), race::kRaceBoardColorCount);
  std::set<std::string> boardWords = colors;
  boardWords.insert(words::kGray);
  EXPECT_EQ(Texts(board.at("allowed")), boardWords);

  const json target = Resolve(rules, children.at("targetColors")).at("words");
  EXPECT_EQ(target.at("count"), race::kRaceTargetColorCount);
  EXPECT_EQ(Texts(target.at("allowed")), colors) << "a target never holds the empty cell";
}

}  // namespace
