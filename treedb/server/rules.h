#pragma once
// Access rules: who may read, query and write where, what a written value must look like, and
// whose record is whose.
//
// Loaded from a JSON file (content/db/rules.json; its format is in treedb/README.md). The
// operator may do anything; the rules say what everyone else may do. Nothing in the file means
// nothing is allowed to anyone but the operator.
//
// Owners: a record may name seats (its creator; a player who joins it). A device proves itself
// with a secret of its own; the server keeps only a hash of it per seat, under a node that only
// the operator may read or write. Writes are judged against the tree as it stands when they are
// applied, one after another, so two writers can never both take one seat.

#include "treedb/core/path.h"
#include "treedb/core/query.h"
#include "treedb/core/tree.h"
#include "treedb/core/value.h"

#include <boost/container/small_vector.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace treedb {

// A rules file that cannot be used; the message names the file and the place in it.
class RulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write the rules refuse: 403 when it is not allowed, 400 when it would leave a record
// without a required field.
struct WriteRefusal {
  unsigned status = 403;
  std::string message;
};

// One member of a write: a full path and the stored form of its new value (a PUT has one
// member, a PATCH one per child it names).
struct WriteMember {
  Path path;
  const Value* value = nullptr;
};

// A seat of a record that a write takes: where its hash is kept, and the hash.
struct SeatClaim {
  Path seat;
  std::string hash;
  Footprint before;  // what the tree held at the seat before it was taken, filled in when it is
};

struct WriteVerdict {
  std::optional<WriteRefusal> refusal;
  std::vector<SeatClaim> claims;  // stored together with the write, in the same commit
};

class Rules {
 public:
  // No rules: only the operator may do anything; no indexes.
  Rules();
  ~Rules();
  Rules(Rules&&) noexcept;
  Rules& operator=(Rules&&) noexcept;

  // Reads and checks a rules file; throws RulesError naming the file and what is wrong.
  static Rules Load(const std::filesystem::path& file);

  // Checks rules given as JSON; `source` names them in error messages. Throws RulesError.
  static Rules FromJson(const Value& rules, const std::string& source);

  // The indexes the rules declare.
  const std::vector<IndexDeclaration>& Indexes() const;

  // True when anyone may read the value at `path` (and subscribe to it).
  bool MayRead(const Path& path) const;

  // True when anyone may run `query` on `path`: a readable path, or a query form the rules
  // list for that path.
  bool MayQuery(const Path& path, const Query& query) const;

  // Judges a write by anyone but the operator against `tree` as it stands now: each member must
  // be allowed where it goes and fit its shape (deleting is always refused); every record it
  // touches must still fit its shape after the write; an owned record may be changed only by a
  // device holding one of its seats, or one taking an empty seat by this write. `secret` is the
  // device's secret, or nothing when none was sent. The claims are the seats taken.
  WriteVerdict JudgeWrite(const Tree& tree, const std::vector<WriteMember>& members,
                          const std::optional<std::string>& secret) const;

  // The records that a write's members lie in, each once: those whose values and seats
  // JudgeWrite reads. Its verdict holds only while none of them, nor their seats, change
  // before the write is applied.
  std::vector<Path> RecordsOf(const std::vector<WriteMember>& members) const;

  // The node under which the hashes of seats are kept; empty when no record has owners.
  const Path& OwnerNode() const;

  struct PathRule;
  struct RuleNode;
  // The rule of each prefix of a path, by its length (0: the root's), nullptr where none matches.
  using PrefixRules = boost::container::small_vector<const PathRule*, 8>;

 private:
  PrefixRules MatchPrefixes(const Path& path) const;
  // MayRead, given the rules of the path's prefixes.
  bool MayRead(const Path& path, const PrefixRules& rules) const;
  // A record that a member lies in: the first `length` keys of the member's path.
  struct RecordAt {
    const Path* member;
    std::size_t length;
    const PathRule* rule;
  };
  using RecordsAt = boost::container::small_vector<RecordAt, 2>;
  // Appends the records the members lie in, each once. With a tree, each member is judged on
  // its own first (MemberProblem): the first refusal, or nothing.
  std::optional<WriteRefusal> FindRecords(const Tree* tree, const std::vector<WriteMember>& members,
                                          RecordsAt& records) const;
  // `rule` is the member's own.
  std::optional<WriteRefusal> MemberProblem(const Tree& tree, const WriteMember& member, const PathRule* rule) const;
  // `before` and `after` are the record as it stood and as the write leaves it when a seat of
  // the rule is taken by a move, else null.
  std::optional<WriteRefusal> TakeSeats(const Tree& tree, const Path& record, const PathRule& rule, bool exists,
                                        const Value& before, const Value& after,
                                        const std::optional<std::string>& secret, std::vector<SeatClaim>& claims) const;

  std::vector<IndexDeclaration> indexes_;
  std::vector<std::unique_ptr<PathRule>> rules_;
  std::unique_ptr<RuleNode> tree_;  // rules_ by their patterns' keys
  Path ownerNode_;
};

}  // namespace treedb
