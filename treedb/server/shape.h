#pragma once
// Value shapes of the rules file: what a written value, or a whole record as a write would leave
// it, must look like, and the check of one against its shape.
//
// A record is checked as it stands in the tree with the write's members put in place, read
// straight from the nodes (AfterWrite): a small write to a large record neither copies the
// record nor builds it anew as a value.

#include "treedb/core/path.h"
#include "treedb/core/stored_view.h"
#include "treedb/core/value.h"

#include <boost/container/small_vector.hpp>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace treedb {

// Where a value stands, as a refusal names it: a path, or a key below another place. A write
// that passes is judged without its text being put together.
struct Where {
  explicit Where(const Path& at) : path(&at) {}
  Where(const Where& above, std::string_view child) : parent(&above), key(child) {}

  const Path* path = nullptr;
  const Where* parent = nullptr;
  std::string_view key;

  std::string Text() const {
    if (path != nullptr) return FormatPath(*path);
    return parent->Text().append("/").append(key);
  }
};

// One member of a write put into a record: its keys below the record, and its value.
struct RecordPut {
  Path::const_iterator first, last;
  const Value* value = nullptr;
};

// A place of the tree as a write would leave it: what is stored there with each member's value
// put at its keys below (objects made on the way, in place of what stood there), read in place
// from the tree's nodes and the members' values. Its children come in the order the value made
// that way would list them: the stored ones in key order, then the new ones as the members
// name them. Good while the tree and the members are unchanged.
class AfterWrite {
 public:
  // The record at `stored` after `puts`, in the order of the write's members.
  AfterWrite(StoredView stored, std::span<const RecordPut> puts);

  // A value that stands here whole (a member's, or members that overlap put one after
  // another), in place of what the readers below see; nullptr when there is none.
  const Value* WholeValue() const { return value_; }

  // Without a whole value:
  bool IsObject() const { return !puts_.empty() || stored_.HasChildren(); }
  // The stored scalar left here, or nullptr.
  const Scalar* Leaf() const { return puts_.empty() ? stored_.Leaf() : nullptr; }
  // Calls visit(key, child) for each child while it returns true; false when it stopped early.
  template <typename Visit>
  bool ForEachChild(Visit&& visit) const;

  // The value this stands for.
  Value ToValue() const;

 private:
  AfterWrite() = default;
  // Which of puts_ have gone into a child already.
  using Placed = boost::container::small_vector<bool, 2>;
  // The child `key`, stored at `stored`, with the members put at or below it that are not
  // placed yet, and places them.
  AfterWrite Below(std::string_view key, StoredView stored, Placed& placed) const;

  StoredView stored_;
  const Value* value_ = nullptr;
  boost::container::small_vector<RecordPut, 2> puts_;  // members put below here, none overlapping
  std::unique_ptr<Value> merged_;
};

template <typename Visit>
bool AfterWrite::ForEachChild(Visit&& visit) const {
  Placed placed(puts_.size(), false);
  // What a put lands in is an object made of what was stored, if it was one, and the puts.
  if (!stored_.ForEachChild(
          [&](std::string_view key, StoredView child) { return visit(key, Below(key, child, placed)); })) {
    return false;
  }
  for (std::size_t i = 0; i < puts_.size(); ++i) {
    if (placed[i]) continue;
    const std::string& key = *puts_[i].first;
    if (!visit(std::string_view(key), Below(key, StoredView(), placed))) return false;
  }
  return true;
}

// What a value must look like. Texts with a pattern are limited in length first, so a long
// text never reaches the regular expression.
struct Shape {
  enum class Type { Any, Object, Integer, Number, String, Boolean };
  Type type = Type::Any;
  std::vector<Shape> anyOf;
  // Object
  std::vector<std::pair<std::string, Shape>> children;  // each name once, in the file's order
  std::vector<std::string> required;
  bool others = true;
  // Integer and Number
  std::optional<double> min, max;
  // String
  std::optional<std::vector<std::string>> allowed;
  std::optional<std::regex> pattern;
  std::size_t maxLength = 4096;
  std::optional<std::string> wordSeparator;
  std::size_t wordCount = 0;
  std::set<std::string, std::less<>> words;

  // Reads a shape as the rules file declares it; `named` is the file's "shapes" object (or
  // nullptr), which a shape may name. Throws RulesError naming `source` and `where`.
  static Shape Read(const Value& declared, const Value* named, const std::string& source, const std::string& where);

  // The shape of the child `key`, or nullptr when the children do not name it.
  const Shape* Child(std::string_view key) const;

  // The first thing that does not fit, as a refusal says it; nothing when the value fits. Both
  // give the same verdict and text for the same value.
  std::optional<std::string> Problem(const Value& value, const Where& at) const;
  std::optional<std::string> Problem(const AfterWrite& value, const Where& at) const;
};

// A pattern of the rules file; throws RulesError naming `source` and `where` when it is bad.
std::regex CompilePattern(const std::string& source, const std::string& where, const std::string& text);

}  // namespace treedb
