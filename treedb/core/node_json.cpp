// Nodes written out without a Value of them in between: as JSON text (a read's answer, an entity
// tag) and as the rows storage keeps.

#include "treedb/core/tree_node.h"

#include "treedb/core/normalize.h"

#include <algorithm>
#include <charconv>

namespace treedb {
namespace {

// A text that JSON writes as it is between its quotes.
bool IsPlain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

}  // namespace

Value Materialize(Tree::NodeRef ref) {
  if (ref.Absent()) return nullptr;
  if (const Scalar* leaf = ref.Leaf()) return leaf->ToValue();
  Value object = Value::object();
  ForEachChild(*ref.node, [&](std::string_view key, Tree::NodeRef child) {
    AppendMember(object, std::string(key), Materialize(child));
  });
  return object;
}

NodeJsonWriter::NodeJsonWriter(nlohmann::detail::output_adapter_t<char> out)
    : out_(out), serializer_(std::move(out), ' ', nlohmann::json::error_handler_t::replace) {}

void NodeJsonWriter::Write(Tree::NodeRef ref) {
  if (ref.Absent()) {
    out_->write_characters("null", 4);
    return;
  }
  if (const Scalar* leaf = ref.Leaf()) {
    Write(*leaf);
    return;
  }
  out_->write_character('{');
  bool first = true;
  ForEachChild(*ref.node, [&](std::string_view key, Tree::NodeRef child) {
    if (!first) out_->write_character(',');
    first = false;
    WriteText(key);
    out_->write_character(':');
    Write(child);
  });
  out_->write_character('}');
}

void NodeJsonWriter::Write(const Scalar& scalar) {
  char digits[24];
  const auto writeNumber = [&](auto number) {
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out_->write_characters(digits, static_cast<std::size_t>(end - digits));
  };
  switch (scalar.kind()) {
    case Scalar::Kind::Null:
      out_->write_characters("null", 4);
      return;
    case Scalar::Kind::False:
      out_->write_characters("false", 5);
      return;
    case Scalar::Kind::True:
      out_->write_characters("true", 4);
      return;
    case Scalar::Kind::Signed:
      writeNumber(scalar.AsSigned());
      return;
    case Scalar::Kind::Unsigned:
      writeNumber(scalar.AsUnsigned());
      return;
    case Scalar::Kind::Fraction:
      serializer_.dump(Value(scalar.AsFraction()), false, false, 0);
      return;
    case Scalar::Kind::Text:
      WriteText(scalar.text());
      return;
  }
}

void NodeJsonWriter::WriteText(std::string_view text) {
  if (!IsPlain(text)) {
    serializer_.dump(Value(std::string(text)), false, false, 0);
    return;
  }
  out_->write_character('"');
  out_->write_characters(text.data(), text.size());
  out_->write_character('"');
}

void ForEachRow(Tree::NodeRef ref, std::string& text,
                const std::function<void(const std::string& path, std::string_view json)>& row) {
  std::string json;
  NodeJsonWriter writer(std::make_shared<nlohmann::detail::output_string_adapter<char>>(json));
  const auto visit = [&](const auto& self, Tree::NodeRef here) -> void {
    if (here.Absent()) return;
    if (const Scalar* leaf = here.Leaf()) {
      json.clear();
      writer.Write(*leaf);
      row(text, json);
      return;
    }
    std::vector<std::pair<std::string_view, Tree::NodeRef>> children;
    children.reserve(here.node->ChildCount());
    ForEachChild(*here.node, [&](std::string_view key, Tree::NodeRef child) { children.emplace_back(key, child); });
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return RowKeyBefore(a.first, b.first); });
    const std::size_t size = text.size();
    for (const auto& [key, child] : children) {
      text += '/';
      text += key;
      self(self, child);
      text.resize(size);
    }
  };
  visit(visit, ref);
}

}  // namespace treedb
