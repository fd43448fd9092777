// The owner hashes: every (record, secret) pair keeps its own hash, also when the hashes made
// last are taken from memory.

#include "treedb/server/owner_hash.h"

#include <gtest/gtest.h>

#include <set>

namespace treedb {
namespace {

TEST(OwnerHashes, EachRecordAndSecretKeepsItsOwnHashWhenAskedAgainInAnyOrder) {
  // More pairs than the hashes kept, secrets alike but for their end, records alike but for one key.
  std::vector<std::pair<Path, std::string>> pairs;
  for (int r = 0; r < 10; ++r)
    for (int s = 0; s < 30; ++s)
      pairs.push_back({Path{"players", "p" + std::to_string(r)}, std::string(40, 'k') + std::to_string(s)});
  std::vector<std::string> first;
  for (const auto& [record, secret] : pairs) first.push_back(OwnerHash(record, secret));
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), pairs.size());
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t i = pairs.size(); i-- > 0;) {
      const std::size_t k = (i * 7 + round) % pairs.size();
      EXPECT_EQ(OwnerHash(pairs[k].first, pairs[k].second), first[k]) << k;
      EXPECT_EQ(OwnerHash(pairs[k].first, pairs[k].second), first[k]) << k;
    }
  }
}

TEST(OwnerHashes, SameSecretTellsEveryDifferenceWhateverItsPlace) {
  const std::string hash(64, 'a');
  EXPECT_TRUE(SameSecret(hash, std::string(64, 'a')));
  EXPECT_TRUE(SameSecret("", ""));
  EXPECT_FALSE(SameSecret(hash, std::string(63, 'a')));
  EXPECT_FALSE(SameSecret(hash, hash + "a"));
  // Every place, in the whole words and in a tail shorter than a word.
  for (const std::size_t size : {64u, 37u, 5u}) {
    const std::string secret(size, 'q');
    for (std::size_t i = 0; i < size; ++i) {
      std::string other = secret;
      other[i] = 'r';
      EXPECT_FALSE(SameSecret(secret, other)) << size << " " << i;
    }
  }
}

}  // namespace
}  // namespace treedb
