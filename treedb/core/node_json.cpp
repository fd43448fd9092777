// Nodes written out without a Value of them in between: as JSON text (a read's answer, an entity
// tag) and as the rows storage keeps.

#include "treedb/core/tree_node.h"

#include "treedb/core/entity_tag.h"
#include "treedb/core/normalize.h"

#include <algorithm>
#include <charconv>

namespace treedb {
// Copies a subtree recursively into a Value: an absent node becomes null, and an inner node
// becomes an object whose members keep the order in which ForEachChild visits them.
Value Materialize(Tree::NodeRef ref) {
  if (ref.Absent()) return nullptr;
  if (const Scalar* leaf = ref.Leaf()) return leaf->ToValue();
  Value object = Value::object();
  object.get_ref<Value::object_t&>().reserve(ref.node->ChildCount());
  ForEachChild(*ref.node, [&](std::string_view key, Tree::NodeRef child) {
    AppendMember(object, std::string(key), Materialize(child));
  });
  return object;
}

void AppendJsonText(std::string_view text, std::string& out) {
  // Printable ASCII but quotes and backslashes is written as it is between its quotes.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Here the library does the escaping; malformed UTF-8 is replaced by U+FFFD instead of making
  // dump throw, and well-formed non-ASCII text stays as it is.
  out += Value(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendJson(const Scalar& scalar, std::string& out) {
  // Twenty characters hold any 64-bit integer, sign included, so to_chars cannot run out of room
  // and its error code is not looked at.
  char digits[24];
  switch (scalar.kind()) {
    case Scalar::Kind::Text:
      AppendJsonText(scalar.text(), out);
      return;
    case Scalar::Kind::Null:
      out += "null";
      return;
    case Scalar::Kind::True:
      out += "true";
      return;
    case Scalar::Kind::False:
      out += "false";
      return;
    case Scalar::Kind::Signed:
      out.append(digits, std::to_chars(digits, digits + sizeof digits, scalar.AsSigned()).ptr);
      return;
    case Scalar::Kind::Unsigned:
      out.append(digits, std::to_chars(digits, digits + sizeof digits, scalar.AsUnsigned()).ptr);
      return;
    case Scalar::Kind::Fraction:
      // Left to the library so that the text matches Value::dump: 1.0 stays "1.0", where to_chars
      // would write "1".
      out += scalar.ToValue().dump();
      return;
  }
}

void NodeJsonWriter::Write(Tree::NodeRef ref) {
  scratch_.clear();
  if (ref.Absent()) {
    Put("null");
    return;
  }
  if (const Scalar* leaf = ref.Leaf()) {
    AppendJson(*leaf, scratch_);
    Put(scratch_);
    return;
  }
  out_->write_character('{');
  bool first = true;
  ForEachChild(*ref.node, [&](std::string_view key, Tree::NodeRef child) {
    if (!first) out_->write_character(',');
    first = false;
    scratch_.clear();
    AppendJsonText(key, scratch_);
    scratch_ += ':';
    // The key must be handed on before the recursion, since the nested Write clears the shared
    // scratch_.
    Put(scratch_);
    Write(child);
  });
  out_->write_character('}');
}

std::string JsonOf(Tree::NodeRef ref) {
  std::string json;
  NodeJsonWriter(std::make_shared<nlohmann::detail::output_string_adapter<char>>(json)).Write(ref);
  return json;
}

// Runs the same writer as JsonOf into a hash, so the tag equals TagOfText of that JSON without the
// text being built.
std::string TagOf(Tree::NodeRef ref) {
  auto hasher = std::make_shared<TagHasher>();
  NodeJsonWriter(hasher).Write(ref);
  return hasher->Tag();
}

}  // namespace treedb
