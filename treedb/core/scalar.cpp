/*
 * Builds, copies and frees the 16-byte scalars. The kind and size bytes alone decide whether there
 * is a heap text to free, so each change of content has to leave them right. A heap text has one
 * owner: copying allocates a second text, while moving takes the pointer and leaves a null behind.
 */
#include "treedb/core/scalar.h"

#include <cstdlib>
#include <new>

namespace treedb {

Scalar::Scalar(const Value& value) {
  SetKind(Kind::Null);
  switch (value.type()) {
    case Value::value_t::boolean:
      SetKind(value.get<bool>() ? Kind::True : Kind::False);
      break;
    case Value::value_t::number_integer:
      Store(0, value.get<std::int64_t>());
      SetKind(Kind::Signed);
      break;
    case Value::value_t::number_unsigned:
      Store(0, value.get<std::uint64_t>());
      SetKind(Kind::Unsigned);
      break;
    case Value::value_t::number_float:
      Store(0, value.get<double>());
      SetKind(Kind::Fraction);
      break;
    case Value::value_t::string:
      SetText(value.get_ref<const std::string&>());
      break;
    default:
      break;
  }
}

Scalar Scalar::OfText(std::string_view text) {
  Scalar scalar;
  scalar.SetText(text);
  return scalar;
}

void Scalar::SetText(std::string_view text) {
  SetKind(Kind::Text);
  if (text.size() <= kInline) {
    // An inline text has bytes 0 to 13: "waiting" fills 0 to 6 and puts 7 in byte 14, while a text
    // of 15 bytes goes to the heap.
    std::memcpy(raw_, text.data(), text.size());
    raw_[kSizeByte] = static_cast<unsigned char>(text.size());
    return;
  }
  char* data = static_cast<char*>(std::malloc(text.size()));
  if (data == nullptr) throw std::bad_alloc();
  std::memcpy(data, text.data(), text.size());
  Store(0, data);
  Store(8, static_cast<std::uint32_t>(text.size()));
  raw_[kSizeByte] = kOnHeap;
}

Scalar::Scalar(const Scalar& other) {
  // The kind must be null first, or the assignment's Release would read bytes never set.
  SetKind(Kind::Null);
  *this = other;
}

Scalar::Scalar(Scalar&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  other.SetKind(Kind::Null);
}

Scalar& Scalar::operator=(const Scalar& other) {
  // Without this test, a number assigned to itself would be made null by Release before the copy.
  if (this == &other) return *this;
  if (other.OnHeap()) {
    // Copied before the old text is freed, so a failed allocation leaves this scalar as it was.
    Scalar copy = OfText(other.text());
    return *this = std::move(copy);
  }
  Release();
  std::memcpy(raw_, other.raw_, sizeof raw_);
  return *this;
}

Scalar& Scalar::operator=(Scalar&& other) noexcept {
  if (this == &other) return *this;
  Release();
  std::memcpy(raw_, other.raw_, sizeof raw_);
  other.SetKind(Kind::Null);
  return *this;
}

void Scalar::Release() noexcept {
  if (OnHeap()) std::free(Load<char*>(0));
  SetKind(Kind::Null);
}

Value Scalar::ToValue() const {
  switch (kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::False:
      return false;
    case Kind::True:
      return true;
    case Kind::Signed:
      return AsSigned();
    case Kind::Unsigned:
      return AsUnsigned();
    case Kind::Fraction:
      return AsFraction();
    case Kind::Text:
      return std::string(text());
  }
  return nullptr;
}

bool Scalar::operator==(const Value& value) const {
  if (kind() == Kind::Text) return value.is_string() && value.get_ref<const std::string&>() == text();
  return !value.is_string() && ToValue() == value;
}

}  // namespace treedb
