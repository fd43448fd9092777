// The rules on a fixture of their own, judged in process: which rule a path meets, the query
// forms, the delete ban, word lists, records kept whole and the seats of owned records.

#include "treedb/server/rules.h"
#include "treedb/core/query.h"
#include "treedb/core/tree.h"
#include "treedb/server/owner_hash.h"

#include <gtest/gtest.h>

namespace treedb {
namespace {

const std::string kHost(40, 'h'), kGuest(40, 'g'), kOther(40, 'o');

class RulesFixture : public ::testing::Test {
 protected:
  // The write's refusal status, 0 when allowed; an allowed write is applied with its seats.
  unsigned Write(const std::string& path, const Value& value, const std::optional<std::string>& secret = kHost) {
    const Path at = ParsePath(path);
    const Value stored = value;
    WriteVerdict verdict = rules.JudgeWrite(tree, {{at, &stored}}, secret);
    if (verdict.refusal) return verdict.refusal->status;
    tree.Set(at, stored);
    for (const auto& seat : verdict.claims) tree.Set(seat.seat, Value(seat.hash));
    return 0;
  }
  bool MayQuery(const std::string& path, std::vector<std::pair<std::string, std::string>> parameters) {
    return rules.MayQuery(ParsePath(path), ParseQuery(parameters));
  }

  Rules rules = Rules::Load(std::string(TINTARO_SOURCE_DIR) + "/tests/treedb/fixture/rules.json");
  Tree tree;
};

TEST_F(RulesFixture, AFixedKeyWinsOverAWildcardAndNobodyButTheOperatorDeletes) {
  EXPECT_EQ(Write("notes/fixed", "text"), 0u);
  EXPECT_EQ(Write("notes/fixed", 1), 403u);  // the wildcard's integer does not apply here
  EXPECT_EQ(Write("notes/other", 1), 0u);
  EXPECT_EQ(Write("notes/other", "text"), 403u);
  EXPECT_EQ(Write("notes/Other", 1), 403u);  // the wildcard's pattern
  EXPECT_EQ(Write("notes/other", nullptr), 403u);
  EXPECT_EQ(Write("notes/fixed", nullptr), 403u);
  EXPECT_EQ(tree.Get(ParsePath("notes")), Value::parse(R"({"fixed":"text","other":1})"));
}

TEST_F(RulesFixture, QueryFormsOrderedByAChildWithABoundedLimit) {
  EXPECT_TRUE(MayQuery("scores", {{"orderBy", "\"points\""}, {"limitToFirst", "3"}}));
  EXPECT_TRUE(MayQuery("scores", {{"orderBy", "\"points\""}, {"limitToFirst", "2"}, {"startAt", "5"}}));
  EXPECT_FALSE(MayQuery("scores", {{"orderBy", "\"points\""}, {"limitToFirst", "4"}}));
  EXPECT_FALSE(MayQuery("scores", {{"orderBy", "\"points\""}}));
  EXPECT_FALSE(MayQuery("scores", {{"orderBy", "\"other\""}, {"limitToFirst", "1"}}));
  EXPECT_FALSE(MayQuery("scores", {{"orderBy", "\"$key\""}, {"limitToFirst", "1"}}));
  EXPECT_FALSE(rules.MayRead(ParsePath("scores")));
}

TEST_F(RulesFixture, AWordListMustBeCompleteAndKnown) {
  EXPECT_EQ(Write("hands/x", "ace king queen"), 0u);
  EXPECT_EQ(Write("hands/x", "ace king"), 403u);
  EXPECT_EQ(Write("hands/x", "ace king queen ace"), 403u);
  EXPECT_EQ(Write("hands/x", "ace king jack"), 403u);
  EXPECT_EQ(Write("hands/x", "ace  king"), 403u);  // an empty word
}

TEST_F(RulesFixture, SeatsGoToTheCreatorAndToTheOneWhoFillsTheTable) {
  EXPECT_EQ(Write("tables/t/phase", "open"), 400u);  // no host: the record would be incomplete
  EXPECT_EQ(Write("tables/t", Value::parse(R"({"phase":"open","host":"h"})"), std::nullopt), 403u);
  ASSERT_EQ(Write("tables/t", Value::parse(R"({"phase":"open","host":"h"})")), 0u);
  EXPECT_EQ(Write("tables/t/guest", "g", kGuest), 403u);  // not a move from open to full
  EXPECT_EQ(Write("tables/t", Value::parse(R"({"phase":"full","host":"g"})"), kGuest), 403u);  // changes host
  EXPECT_EQ(Write("tables/t", Value::parse(R"({"phase":"full","host":"h","guest":"g"})"), kGuest), 0u);
  EXPECT_EQ(Write("tables/t/guest", "G", kGuest), 0u);
  EXPECT_EQ(Write("tables/t/phase", "done"), 0u);
  EXPECT_EQ(Write("tables/t/phase", "open", kOther), 403u);
  EXPECT_EQ(Write("tables/t/phase", "open"), 0u);
  EXPECT_EQ(Write("tables/t/phase", "full", kOther), 403u);  // the guest's seat is taken
  // The seats hold hashes, one per record, never the secret.
  const Value seats = tree.Get(ParsePath("Seats/tables/t"));
  EXPECT_EQ(seats["host"], OwnerHash(ParsePath("tables/t"), kHost));
  EXPECT_EQ(seats["guest"], OwnerHash(ParsePath("tables/t"), kGuest));
  EXPECT_NE(OwnerHash(ParsePath("tables/u"), kHost), seats["host"]);
  // Stored seats must keep matching: SHA-256 of the record's path, a newline and the secret.
  EXPECT_EQ(OwnerHash(ParsePath("tables/t"), kHost),
            "855ce6a4d42b9b082b9ff7de179cc082de8ddd2d9cfe4553e4644a548fc00151");
  EXPECT_FALSE(rules.MayRead(ParsePath("Seats/tables/t")));
  EXPECT_FALSE(rules.MayRead({}));
  EXPECT_EQ(Write("Seats/tables/t/host", OwnerHash(ParsePath("tables/t"), kOther), kOther), 403u);
}

TEST_F(RulesFixture, ARefusalNamesThePlaceThatFailed) {
  const struct {
    const char* path;
    const char* json;
    std::optional<std::string> secret;
    const char* message;
  } cases[] = {
      {"notes/other", R"("text")", kHost, "/notes/other must be an integer"},
      {"tables/t", R"({"phase":"open","host":1})", kHost, "/tables/t/host must be a text"},
      {"tables/t", R"({"phase":"open","host":"h","x":1})", kHost, "/tables/t may not hold x"},
      {"tables/t/phase", R"("open")", kHost, "the write would leave the record /tables/t unfit: /tables/t lacks host"},
      {"tables/t", R"({"phase":"open","host":"h"})", std::nullopt,
       "writing /tables/t needs the device's secret (X-Device-Secret)"},
  };
  for (const auto& c : cases) {
    const Value value = Value::parse(c.json);
    const WriteVerdict verdict = rules.JudgeWrite(tree, {{ParsePath(c.path), &value}}, c.secret);
    ASSERT_TRUE(verdict.refusal) << c.path << " " << c.json;
    EXPECT_EQ(verdict.refusal->message, c.message);
  }
}

TEST(RulesFile, OfTheRulesAPathMeetsTheMostLiteralWinsThenTheFirstInTheFile) {
  // Each rule takes values of one type only, so a write shows which rule judged it.
  const Rules rules = Rules::FromJson(Value::parse(R"({
    "wildcards": {"$num": "^[0-9]+$", "$word": "^[a-z]+$"},
    "paths": {
      "q/$any/d": {"write": "anyone", "value": {"type": "boolean"}},
      "q/$word/c": {"write": "anyone", "value": {"type": "string"}},
      "q/$any/c": {"write": "anyone", "value": {"type": "integer"}},
      "q/b/$y": {"write": "anyone", "value": {"type": "object"}},
      "q/$num/$x": {"write": "anyone", "value": {"type": "boolean"}},
      "q/$num": {"read": "anyone"}
    }})"),
                                      "fixture");
  const struct {
    const char* path;
    const char* allowed;  // the one value of the three below that the path's rule takes, or none
  } cases[] = {
      {"q/b/c", "{\"k\":1}"},  // a fixed key before any wildcard at the first place they differ
      {"q/zz/c", "\"t\""},     // two as literal: the first in the file, whichever wildcard comes first
      {"q/ZZ/c", "1"},         // $word's pattern refuses the key; $any, declared nowhere, takes any
      {"q/7/c", "1"},          // q/$any/c over q/$num/$x: literal at the last key
      {"q/7/e", "true"},      {"q/ZZ/e", nullptr},  // no rule: the operator's
  };
  const Tree tree;
  for (const auto& c : cases) {
    for (const char* json : {"{\"k\":1}", "\"t\"", "1", "true"}) {
      const Value value = Value::parse(json);
      const bool allowed = !rules.JudgeWrite(tree, {{ParsePath(c.path), &value}}, std::nullopt).refusal;
      EXPECT_EQ(allowed, c.allowed != nullptr && std::string(json) == c.allowed) << c.path << " " << json;
    }
  }
  EXPECT_TRUE(rules.MayRead(ParsePath("q/7/c")));  // a prefix's rule lets anyone read
  EXPECT_FALSE(rules.MayRead(ParsePath("q/zz/c")));
}

TEST(RulesFile, HolesInTheOwnersAreRefusedWithTheirPlace) {
  const struct {
    const char* json;
    const char* place;
  } cases[] = {
      {R"({"ownerNode":"S","paths":{"r/$x":{"write":"owners","record":{"owners":[{"seat":"a"}]},"value":{}},
           "r/$x/c":{"write":"anyone","value":{}}}})",
       "paths.r/$x/c"},
      {R"({"paths":{"r/$x":{"write":"owners","record":{"owners":[{"seat":"a"}]},"value":{}}}})", "ownerNode"},
      {R"({"ownerNode":"S","paths":{"S/x":{"read":"anyone"}}})", "paths.S/x"},
      {R"({"paths":{"r":{"write":"owners","value":{}}}})", "paths.r"},
      {R"({"paths":{"r":{"read":"owners"}}})", "paths.r.read"},
      {R"({"paths":{"r":{"queries":[{"orderBy":"x","maxLimit":-1}]}}})", "paths.r.queries"},
  };
  for (const auto& c : cases) {
    try {
      Rules::FromJson(Value::parse(c.json), "fixture");
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const RulesError& e) {
      EXPECT_NE(std::string(e.what()).find(c.place), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace treedb
