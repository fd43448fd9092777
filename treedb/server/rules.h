#pragma once
// Access rules: who may read, query and write where, and what a written value must look like.
//
// Loaded from a JSON file (content/db/rules.json; its format is in treedb/README.md). The
// operator may do anything; the rules say what everyone else may do. Nothing in the file means
// nothing is allowed to anyone but the operator.

#include "treedb/core/path.h"
#include "treedb/core/query.h"
#include "treedb/core/tree.h"
#include "treedb/core/value.h"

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

  // Why a write of the stored-form `value` at `path` by anyone but the operator is refused, or
  // nothing when it is allowed. Deleting (a null value) is always refused.
  std::optional<std::string> WriteProblem(const Path& path, const Value& value) const;

  struct Shape;
  struct PathRule;

 private:
  const PathRule* Match(const Path& path) const;

  std::vector<IndexDeclaration> indexes_;
  std::vector<std::unique_ptr<PathRule>> rules_;
};

}  // namespace treedb
