/*
 * Judges a value, or a place of the tree as a write would leave it, against a declared shape, and
 * builds those shapes from their JSON declarations. Shape::Problem wraps what it is given in one
 * of two readers with the same functions, and ProblemOf runs over either; for children it goes
 * back through Problem, so the reader is picked anew at each level. AfterWrite takes a write's
 * members down the tree one key at a time, until a member's keys run out and its value stands
 * whole. A bad declaration throws a RulesError, while a value that does not fit comes back as a
 * text.
 */
#include "treedb/server/shape.h"

#include "treedb/server/rules.h"

#include <algorithm>
#include <cstring>

namespace treedb {

namespace {

// Since this does not return, the code after a failed check in Read can rely on what was checked,
// and CompilePattern needs no return after its catch.
[[noreturn]] void Fail(const std::string& source, const std::string& where, const std::string& what) {
  throw RulesError(source + ": " + where + ": " + what);
}

// `value` with `child` put at the keys from `first` to `last` below it, making objects on the way.
void PutBelow(Value& value, Path::const_iterator first, Path::const_iterator last, const Value& child) {
  // With no keys the loop is skipped and `value` itself is replaced. With keys a, b and child 1, a
  // value of 5 becomes {"a":{"b":1}}: the 5 is lost.
  Value* here = &value;
  for (; first != last; ++first) {
    if (!here->is_object()) *here = Value::object();
    here = &(*here)[*first];
  }
  *here = child;
}

// True when the keys of `a` begin the keys of `b` (or are the same).
bool Begins(const RecordPut& a, const RecordPut& b) {
  // The lengths go first because std::equal reads as many keys of `b` as `a` has. An empty `a`
  // begins everything.
  return a.last - a.first <= b.last - b.first && std::equal(a.first, a.last, b.first);
}

std::string Describe(const Value& value) {
  std::string text = value.dump();
  // Keeps the result within 60 bytes: a dump of 61 becomes its first 57 and three dots.
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// A value read as the check reads it, so that one check serves values and places after a write.
class ValueReader {
 public:
  explicit ValueReader(const Value& value) : value_(value) {}
  bool IsObject() const { return value_.is_object(); }
  bool IsBoolean() const { return value_.is_boolean(); }
  bool IsInteger() const { return value_.is_number_integer(); }
  bool IsNumber() const { return value_.is_number(); }
  bool IsText() const { return value_.is_string(); }
  double Number() const { return value_.get<double>(); }
  std::string_view Text() const { return value_.get_ref<const std::string&>(); }
  template <typename Visit>
  void ForEachChild(Visit&& visit) const {
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      if (!visit(std::string_view(it.key()), it.value())) return;
    }
  }
  const Value& ToValue() const { return value_; }

 private:
  const Value& value_;
};

// Sees only what is stored and the puts below it, not a whole value, so Problem must deal with
// WholeValue before making one. Number and Text read leaf_ without a null check: call them only
// after IsNumber, IsInteger or IsText said true.
class AfterWriteReader {
 public:
  explicit AfterWriteReader(const AfterWrite& place) : place_(place), leaf_(place.Leaf()) {}
  bool IsObject() const { return place_.IsObject(); }
  bool IsBoolean() const { return Is(Scalar::Kind::False) || Is(Scalar::Kind::True); }
  bool IsInteger() const { return Is(Scalar::Kind::Signed) || Is(Scalar::Kind::Unsigned); }
  bool IsNumber() const { return leaf_ != nullptr && leaf_->IsNumber(); }
  bool IsText() const { return Is(Scalar::Kind::Text); }
  // As a Value of the scalar converts it.
  double Number() const {
    switch (leaf_->kind()) {
      case Scalar::Kind::Signed:
        return static_cast<double>(leaf_->AsSigned());
      case Scalar::Kind::Unsigned:
        return static_cast<double>(leaf_->AsUnsigned());
      default:
        return leaf_->AsFraction();
    }
  }
  std::string_view Text() const { return leaf_->text(); }
  template <typename Visit>
  void ForEachChild(Visit&& visit) const {
    // The children arrive as AfterWrite, not Value, so the visitor's call to Problem resolves to
    // the overload that reads in place.
    place_.ForEachChild(visit);
  }
  // Builds a value, which ProblemOf asks for only to word a refusal.
  Value ToValue() const { return place_.ToValue(); }

 private:
  bool Is(Scalar::Kind kind) const { return leaf_ != nullptr && leaf_->kind() == kind; }

  const AfterWrite& place_;
  const Scalar* leaf_;
};

// The check itself, over a value or a place after a write; each child is checked by the
// shape's own Problem for its kind.
template <typename Reader>
std::optional<std::string> ProblemOf(const Shape& shape, const Reader& value, const Where& at) {
  using Type = Shape::Type;
  // A shape with anyOf is judged by its options alone: its own type, bounds and other fields are
  // not looked at. The first option that fits ends the search, and the options' own problems give
  // way to one general text.
  if (!shape.anyOf.empty()) {
    for (const auto& option : shape.anyOf) {
      if (!ProblemOf(option, value, at)) return std::nullopt;
    }
    return at.Text() + " " + Describe(value.ToValue()) + " is none of the allowed forms";
  }
  switch (shape.type) {
    case Type::Any:
      return std::nullopt;
    case Type::Boolean:
      if (!value.IsBoolean()) return at.Text() + " must be true or false";
      return std::nullopt;
    case Type::Integer:
    case Type::Number:
      // Integer goes by how the number is held, not by its size: one held as a fraction is refused
      // even when it is whole.
      if (shape.type == Type::Integer ? !value.IsInteger() : !value.IsNumber()) {
        return at.Text() + " must be " + (shape.type == Type::Integer ? "an integer" : "a number");
      }
      // Both bounds are inclusive: with min 1 and max 10, 1 and 10 pass while 0 and 11 do not. A
      // bound that is not set is not tested.
      if ((shape.min && value.Number() < *shape.min) || (shape.max && value.Number() > *shape.max)) {
        return at.Text() + " " + Describe(value.ToValue()) + " is out of range";
      }
      return std::nullopt;
    case Type::String: {
      if (!value.IsText()) return at.Text() + " must be a text";
      const std::string_view text = value.Text();
      // A text of exactly maxLength bytes passes. Bytes are not characters: one beyond ASCII takes
      // several in UTF-8.
      if (text.size() > shape.maxLength)
        return at.Text() + " is longer than " + std::to_string(shape.maxLength) + " bytes";
      if (shape.allowed && std::find(shape.allowed->begin(), shape.allowed->end(), text) == shape.allowed->end()) {
        return at.Text() + " " + Describe(value.ToValue()) + " is not one of the allowed texts";
      }
      // The pattern must match the whole text: a+ takes "aa" but not "aab".
      if (shape.pattern && !std::regex_match(text.begin(), text.end(), *shape.pattern))
        return at.Text() + " " + Describe(value.ToValue()) + " has the wrong form";
      // With separator "-", "a-b" gives "a" (end 1, start 2), then "b" (no further separator), so
      // count is 2. An empty text, or one ending in the separator, yields an empty word, which
      // must itself be among the allowed ones. The separator may not be empty, or start would
      // never move on; Read refuses that.
      if (shape.wordSeparator) {
        std::size_t count = 0, start = 0;
        while (true) {
          const std::size_t end = text.find(*shape.wordSeparator, start);
          const std::string_view word = text.substr(start, end == std::string_view::npos ? end : end - start);
          if (!shape.words.contains(word))
            return at.Text() + " holds an unknown word \"" + std::string(word.substr(0, 40)) + "\"";
          ++count;
          if (end == std::string_view::npos) break;
          start = end + shape.wordSeparator->size();
        }
        if (count != shape.wordCount)
          return at.Text() + " must hold " + std::to_string(shape.wordCount) + " words, not " + std::to_string(count);
      }
      return std::nullopt;
    }
    case Type::Object: {
      if (!value.IsObject()) return at.Text() + " must be an object";
      // One pass over the children finds the required ones and the first child that does not
      // fit; a missing child is named before it.
      boost::container::small_vector<bool, 8> present(shape.required.size(), false);
      std::optional<std::string> problem;
      value.ForEachChild([&](std::string_view key, const auto& child) {
        // Comes before the test of `problem`, and the visit goes on after a misfit, because a
        // required child may still follow. If "age" is wrong and a required "id" comes later, the
        // answer is about "age"; if "id" never comes, it is that "id" is lacking.
        for (std::size_t i = 0; i < present.size(); ++i) present[i] = present[i] || shape.required[i] == key;
        if (problem) return true;
        // A child the shape does not name passes unchecked when `others` is true. The Where made
        // here points at `at` and lives only for this call, so nothing may keep it.
        if (const Shape* named = shape.Child(key))
          problem = named->Problem(child, Where(at, key));
        else if (!shape.others)
          problem = at.Text() + " may not hold " + std::string(key);
        return true;
      });
      for (std::size_t i = 0; i < present.size(); ++i) {
        if (!present[i]) return at.Text() + " lacks " + shape.required[i];
      }
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace

AfterWrite::AfterWrite(StoredView stored, std::span<const RecordPut> puts) : stored_(stored) {
  // Each pair is tried both ways, as either may be the shorter: a and a/b overlap, a/b and a/c do
  // not. Below relies on there being no overlap among the puts_ it divides.
  bool overlap = false;
  for (std::size_t i = 0; i < puts.size() && !overlap; ++i) {
    for (std::size_t j = i + 1; j < puts.size() && !overlap; ++j)
      overlap = Begins(puts[i], puts[j]) || Begins(puts[j], puts[i]);
  }
  if (overlap) {
    // Rare (the tree refuses such a write later): made as a value, each put over the last.
    merged_ = std::make_unique<Value>(stored.ToValue());
    // The order of the members decides: a=1 and then a/b=2 leaves {"a":{"b":2}}, while the reverse
    // leaves {"a":1}.
    for (const RecordPut& put : puts) PutBelow(*merged_, put.first, put.last, *put.value);
    value_ = merged_.get();
    return;
  }
  // A put without keys begins every other, so past the overlap test it can only stand alone. Once
  // it is dealt with here, each put kept in puts_ has at least one key, which Below and
  // ForEachChild need when they read *first.
  if (puts.size() == 1 && puts.front().first == puts.front().last) {
    value_ = puts.front().value;
    return;
  }
  puts_.assign(puts.begin(), puts.end());
}

AfterWrite AfterWrite::Below(std::string_view key, StoredView stored, Placed& placed) const {
  AfterWrite child;
  child.stored_ = stored;
  for (std::size_t i = 0; i < puts_.size(); ++i) {
    const RecordPut& put = puts_[i];
    // A put goes into one child only. The marks also tell ForEachChild which puts are left to
    // appear as new children once the stored ones are done.
    if (placed[i] || *put.first != key) continue;
    placed[i] = true;
    // On its last key the put's value becomes the whole child, hiding what is stored there. As
    // puts do not overlap, no other one reaches this child, so value_ and puts_ are not both
    // filled. From a/b=1, a/c=2 and d=3, the child a gets puts b and c, and d gets the whole value
    // 3.
    if (put.first + 1 == put.last)
      child.value_ = put.value;
    else
      child.puts_.push_back(RecordPut{put.first + 1, put.last, put.value});
  }
  return child;
}

Value AfterWrite::ToValue() const {
  if (value_ != nullptr) return *value_;
  if (puts_.empty()) return stored_.ToValue();
  // A stored scalar does not outlast a put below it: 5 with b=1 becomes {"b":1}. Stored children
  // stay beside the new ones.
  Value value = stored_.HasChildren() ? stored_.ToValue() : Value::object();
  for (const RecordPut& put : puts_) PutBelow(value, put.first, put.last, *put.value);
  return value;
}

const Shape* Shape::Child(std::string_view key) const {
  // A few children a shape: a look at each, the lengths first, costs less than a map's.
  for (const auto& [name, shape] : children) {
    // Equal sizes are what keep memcmp within both texts. The pointer returned leads into
    // `children` and holds only while that list is unchanged.
    if (name.size() == key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0) return &shape;
  }
  return nullptr;
}

std::optional<std::string> Shape::Problem(const Value& value, const Where& at) const {
  return ProblemOf(*this, ValueReader(value), at);
}

std::optional<std::string> Shape::Problem(const AfterWrite& value, const Where& at) const {
  // AfterWriteReader would see the stored data in place of this value, so a whole value goes to
  // the other overload.
  if (const Value* whole = value.WholeValue()) return Problem(*whole, at);
  return ProblemOf(*this, AfterWriteReader(value), at);
}

std::regex CompilePattern(const std::string& source, const std::string& where, const std::string& text) {
  try {
    return std::regex(text, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    Fail(source, where, "bad pattern " + text + ": " + e.what());
  }
}

Shape Shape::Read(const Value& declared, const Value* named, const std::string& source, const std::string& where) {
  // Shapes that name each other in a loop nest without end; no rules file needs this deep.
  struct Reader {
    const Value* named;
    const std::string& source;

    Shape Read(const Value& declared, const std::string& where, int depth) const {
      // The outermost declaration has depth 0, and 17 is refused. Following a name costs a level
      // just as nesting does, so a child given by name uses two: one for the name and one for the
      // object behind it.
      if (depth > 16) Fail(source, where, "shapes nest too deeply (or name each other in a loop)");
      if (declared.is_string()) {
        const auto& name = declared.get_ref<const std::string&>();
        // The lookup below is on a const value and needs the key to exist, hence contains first.
        if (named == nullptr || !named->contains(name)) Fail(source, where, "unknown shape " + name);
        // The named shape is read again at each use, so every user holds its own copy and `where`
        // shows both the place and the name.
        return Read((*named)[name], where + " (shape " + name + ")", depth + 1);
      }
      if (!declared.is_object()) Fail(source, where, "a shape is an object or the name of one");
      // Fields not declared keep their defaults, so {} gives type Any, which accepts everything.
      Shape shape;
      for (auto it = declared.begin(); it != declared.end(); ++it) {
        const std::string& field = it.key();
        const Value& v = it.value();
        const std::string here = where + "." + field;
        if (field == "type") {
          static const std::map<std::string, Shape::Type> types = {{"object", Shape::Type::Object},
                                                                   {"integer", Shape::Type::Integer},
                                                                   {"number", Shape::Type::Number},
                                                                   {"string", Shape::Type::String},
                                                                   {"boolean", Shape::Type::Boolean}};
          // Checked before at(), which would otherwise throw std::out_of_range instead of a
          // RulesError.
          if (!v.is_string() || types.count(v.get<std::string>()) == 0) Fail(source, here, "unknown type");
          shape.type = types.at(v.get<std::string>());
        } else if (field == "anyOf") {
          if (!v.is_array() || v.empty()) Fail(source, here, "anyOf takes a list of shapes");
          for (std::size_t i = 0; i < v.size(); ++i)
            shape.anyOf.push_back(Read(v[i], here + "[" + std::to_string(i) + "]", depth + 1));
        } else if (field == "children") {
          if (!v.is_object()) Fail(source, here, "children takes an object of shapes");
          for (auto c = v.begin(); c != v.end(); ++c) {
            // A name met again is passed over without being read, so the first declaration stands.
            if (shape.Child(c.key()) == nullptr)
              shape.children.emplace_back(c.key(), Read(c.value(), here + "." + c.key(), depth + 1));
          }
        } else if (field == "required") {
          if (!v.is_array()) Fail(source, here, "required takes a list of child names");
          for (const auto& name : v) {
            if (!name.is_string()) Fail(source, here, "required takes a list of child names");
            shape.required.push_back(name.get<std::string>());
          }
        } else if (field == "others") {
          if (!v.is_boolean()) Fail(source, here, "others takes true or false");
          shape.others = v.get<bool>();
        } else if (field == "min" || field == "max") {
          if (!v.is_number()) Fail(source, here, "takes a number");
          (field == "min" ? shape.min : shape.max) = v.get<double>();
        } else if (field == "enum") {
          if (!v.is_array()) Fail(source, here, "enum takes a list of texts");
          // Set even for an empty list, which then allows no text at all; left unset, it would
          // mean that any text is allowed.
          shape.allowed.emplace();
          for (const auto& text : v) {
            if (!text.is_string()) Fail(source, here, "enum takes a list of texts");
            shape.allowed->push_back(text.get<std::string>());
          }
        } else if (field == "pattern") {
          if (!v.is_string()) Fail(source, here, "pattern takes a text");
          shape.pattern = CompilePattern(source, here, v.get<std::string>());
        } else if (field == "maxLength") {
          if (!v.is_number_unsigned()) Fail(source, here, "maxLength takes a non-negative integer");
          shape.maxLength = v.get<std::size_t>();
        } else if (field == "words") {
          // Each contains must precede the [] on the same key, since reading a missing key of a
          // const value is undefined.
          if (!v.is_object() || !v.contains("separator") || !v["separator"].is_string() ||
              v["separator"].get<std::string>().empty() || !v.contains("count") || !v["count"].is_number_unsigned() ||
              !v.contains("allowed") || !v["allowed"].is_array()) {
            Fail(source, here, "words takes {\"separator\": text, \"count\": number, \"allowed\": [texts]}");
          }
          // Having a separator is what turns the word check on in ProblemOf, so it is set together
          // with the count and the words.
          shape.wordSeparator = v["separator"].get<std::string>();
          shape.wordCount = v["count"].get<std::size_t>();
          for (const auto& word : v["allowed"]) {
            if (!word.is_string()) Fail(source, here, "allowed takes a list of texts");
            shape.words.insert(word.get<std::string>());
          }
        } else {
          // A misspelt field such as "maxlength" stops the reading here instead of quietly leaving
          // the default in force.
          Fail(source, here, "unknown shape field");
        }
      }
      return shape;
    }
  };
  return Reader{named, source}.Read(declared, where, 0);
}

}  // namespace treedb
