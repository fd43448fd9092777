#include "treedb/core/tree_builder.h"

#include "treedb/core/json_events.h"
#include "treedb/core/key.h"
#include "treedb/core/normalize.h"
#include "treedb/core/path.h"
#include "treedb/core/plain_json_events.h"
#include "treedb/core/tree_node.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace treedb {
namespace {

using Node = Tree::Node;

std::unique_ptr<Node> LeafNode(Scalar scalar) {
  auto node = std::make_unique<Node>();
  node->leaf = std::move(scalar);
  return node;
}

// Builds the stored form from the parser's events. A problem of the stored form (a bad key, a
// value too deep) stops the building but not the parse: bad JSON anywhere in the text is the
// answer that takes precedence, as when the whole text is parsed before it is normalised.
class StoredFormBuilder : public JsonEventChecks {
 public:
  explicit StoredFormBuilder(std::size_t depth) : depth_(depth) {
    if (depth > kMaxDepth) Problem(kPathTooDeep);
  }

  bool null() { return Member(Scalar()); }
  bool boolean(bool value) { return Member(Scalar(Value(value))); }
  bool number_integer(Value::number_integer_t value) { return Member(Scalar(Value(value))); }
  bool number_unsigned(Value::number_unsigned_t value) { return Member(Scalar(Value(value))); }
  bool number_float(Value::number_float_t value, const std::string& text) {
    return CheckFloat(text) && Member(Scalar(Value(value)));
  }
  bool string(Value::string_t& value) { return Member(Scalar::OfText(value)); }
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Value::string_t& key) {
    if (!problem_.empty() || !CountMember(stack_[open_ - 1])) return true;
    if (auto problem = KeyProblem(key)) return Problem(BadKeyInValue(*problem));
    key_ = std::move(key);
    return true;
  }

  // The nodes built, null when the stored form is absent; throws InvalidInput for a problem.
  std::unique_ptr<Node> Take() {
    if (!problem_.empty()) throw InvalidInput(problem_);
    return std::move(root_);
  }

 private:
  // A container whose members are still coming. Entries of the stack are kept when their
  // container closes, so that the next container at that depth reuses their memory.
  struct OpenNode {
    using Children = decltype(Node::children);

    std::string key;        // its key in its parent
    std::size_t depth = 0;  // keys from the root to it
    bool array = false;
    std::size_t members = 0;           // members so far, nulls included (an array's next index)
    std::vector<PackedChild> scalars;  // while it holds only scalars, at most kMostPacked of them
    std::unique_ptr<Node> node;        // once it holds more, or an object
    // The member placed last, while it is there: the next goes right after it when the members
    // come in key order, found without a search of a large object.
    std::optional<Children::iterator> last;

    void Reset(std::string keyInParent, std::size_t at, bool isArray) {
      key = std::move(keyInParent);
      depth = at;
      array = isArray;
      members = 0;
      scalars.clear();
      node.reset();
      last.reset();
    }
  };

  bool Problem(std::string message) {
    if (problem_.empty()) problem_ = std::move(message);
    return true;
  }

  // Counts a member of `open`: false, noting the problem, when the container is too deep to
  // hold one.
  bool CountMember(OpenNode& open) {
    if (open.members++ == 0 && open.depth + 1 > kMaxDepth) {
      Problem(kValueTooDeep);
      return false;
    }
    return true;
  }

  // The key of the member that starts now in `open`, or nothing after a problem.
  std::optional<std::string> NextKey(OpenNode& open) {
    if (!open.array) return std::move(key_);
    if (!CountMember(open)) return std::nullopt;
    return std::to_string(open.members - 1);
  }

  bool Member(Scalar scalar) {
    if (!problem_.empty()) return true;
    if (open_ == 0) {
      if (!scalar.IsNull()) root_ = LeafNode(std::move(scalar));
      return true;
    }
    OpenNode& open = stack_[open_ - 1];
    std::optional<std::string> key = NextKey(open);
    if (key) Place(open, std::move(*key), std::move(scalar), nullptr);
    return true;
  }

  bool Open(bool array) {
    if (!CheckNesting(nesting_)) return false;
    ++nesting_;
    if (!problem_.empty()) return true;
    std::string key;
    std::size_t depth = depth_;
    if (open_ > 0) {
      std::optional<std::string> next = NextKey(stack_[open_ - 1]);
      if (!next) return true;
      key = std::move(*next);
      depth = stack_[open_ - 1].depth + 1;
    }
    if (open_ == stack_.size()) stack_.emplace_back();
    stack_[open_++].Reset(std::move(key), depth, array);
    return true;
  }

  bool Close() {
    --nesting_;
    if (!problem_.empty()) return true;
    OpenNode& open = stack_[--open_];
    std::unique_ptr<Node> node = Finish(open);
    if (open_ == 0) {
      root_ = std::move(node);
    } else {
      Place(stack_[open_ - 1], std::move(open.key), Scalar(), std::move(node));
    }
    return true;
  }

  // Puts a member in its container: a scalar, or the node of an object (null for either when the
  // member is absent). A repeated key replaces the member before it; an absent one removes it.
  static void Place(OpenNode& open, std::string key, Scalar scalar, std::unique_ptr<Node> node) {
    const bool absent = node == nullptr && scalar.IsNull();
    if (!open.node) {
      auto found = open.array ? open.scalars.end()
                              : std::find_if(open.scalars.begin(), open.scalars.end(),
                                             [&](const PackedChild& child) { return child.key.text() == key; });
      if (absent) {
        if (found != open.scalars.end()) open.scalars.erase(found);
        return;
      }
      if (node == nullptr && found != open.scalars.end()) {
        found->value = std::move(scalar);
        return;
      }
      if (node == nullptr && open.scalars.size() < PackedChildren::kMostPacked) {
        open.scalars.push_back(PackedChild{Scalar::OfText(key), std::move(scalar)});
        return;
      }
      Unpack(open);
    }
    auto& children = open.node->children;
    if (absent) {
      if (!open.array) {
        children.erase(key);
        open.last.reset();
      }
      return;
    }
    if (node == nullptr) node = LeafNode(std::move(scalar));
    // Members mostly come in key order (an array's always do): then the place after the last is
    // the right one, and the map takes it without a search. A repeated key finds its member.
    const auto hint = open.last ? std::next(*open.last) : children.end();
    open.last = children.emplace_hint(hint, std::move(key), nullptr);
    (*open.last)->second = std::move(node);
  }

  static void Unpack(OpenNode& open) {
    open.node = std::make_unique<Node>();
    for (auto& child : open.scalars)
      open.last = open.node->children.emplace_hint(open.node->children.end(), std::string(child.key.text()),
                                                   LeafNode(std::move(child.value)));
    open.scalars.clear();
  }

  // The node of a closed container, packed where it holds only a few scalars; null when absent.
  static std::unique_ptr<Node> Finish(OpenNode& open) {
    if (!open.node) {
      if (open.scalars.empty()) return nullptr;
      auto node = std::make_unique<Node>();
      node->packed.AssignFrom(open.scalars);
      return node;
    }
    std::vector<PackedChild> packed;
    {
      const auto& children = open.node->children;
      if (children.empty()) return nullptr;
      // Left with few scalars only when repeated keys took members away.
      const bool scalarsOnly =
          std::none_of(children.begin(), children.end(), [](const auto& child) { return child.second->HasChildren(); });
      if (children.size() > PackedChildren::kMostPacked || !scalarsOnly) return std::move(open.node);
      for (const auto& [key, child] : children) packed.push_back(PackedChild{Scalar::OfText(key), child->leaf});
    }
    auto node = std::make_unique<Node>();
    node->packed.Assign(std::move(packed));
    return node;
  }

  std::size_t depth_;
  std::size_t nesting_ = 0;      // containers open, those skipped after a problem included
  std::vector<OpenNode> stack_;  // the first open_ are open
  std::size_t open_ = 0;
  std::string key_;
  std::unique_ptr<Node> root_;
  std::string problem_;
};

// Reads a text and tells every so many bytes how far it has read.
class ReportingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  static constexpr std::size_t kStep = 1 << 20;

  ReportingIterator(const char* begin, const char* at, const std::function<void(std::size_t)>* parsed)
      : begin_(begin), at_(at), parsed_(parsed) {}
  reference operator*() const { return *at_; }
  ReportingIterator& operator++() {
    ++at_;
    const auto read = static_cast<std::size_t>(at_ - begin_);
    if (read % kStep == 0) (*parsed_)(read);
    return *this;
  }
  ReportingIterator operator++(int) {
    ReportingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ReportingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const ReportingIterator& other) const { return at_ != other.at_; }

 private:
  const char* begin_;
  const char* at_;
  const std::function<void(std::size_t)>* parsed_;
};

}  // namespace

BuiltValue::BuiltValue() = default;
BuiltValue::~BuiltValue() = default;
BuiltValue::BuiltValue(BuiltValue&& other) noexcept = default;
BuiltValue& BuiltValue::operator=(BuiltValue&& other) noexcept = default;

bool BuiltValue::IsObject() const { return root_ != nullptr && root_->HasChildren(); }

Value BuiltValue::ToValue() const { return Materialize(Tree::NodeRef{root_.get()}); }

std::string BuiltValue::Json() const { return JsonOf(Tree::NodeRef{root_.get()}); }

const std::string& BuiltValue::Tag() const {
  if (tag_.empty()) tag_ = TagOf(Tree::NodeRef{root_.get()});
  return tag_;
}

void BuiltValue::ForEachRow(std::string base, const std::function<void(const StoredScalar&)>& row) const {
  treedb::ForEachRow(Tree::NodeRef{root_.get()}, std::move(base), row);
}

BuiltValue BuildStoredForm(std::string_view text, std::size_t depth, const std::function<void(std::size_t)>& parsed) {
  BuiltValue built;
  // The quick reader may have to give up and leave the text to the full parser, which reads it
  // again from the start: not when the caller gives back what has been read.
  if (!parsed) {
    StoredFormBuilder quick(depth);
    if (ReadPlainJsonEvents(text, quick)) {
      built.root_ = quick.Take();
      return built;
    }
  }
  StoredFormBuilder builder(depth);
  if (parsed) {
    const char* begin = text.data();
    ParseJsonEvents(text, ReportingIterator(begin, begin, &parsed),
                    ReportingIterator(begin, begin + text.size(), &parsed), builder);
  } else {
    ParseJsonEvents(text, builder);
  }
  built.root_ = builder.Take();
  return built;
}

}  // namespace treedb
