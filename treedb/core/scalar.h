#pragma once
// Scalar: how the tree keeps one stored scalar (or a key) in 16 bytes.
//
// A million matches are several million scalars, most of them short texts ("waiting", "3") and
// small numbers, so a text of up to 14 bytes is kept inside the scalar and only a longer one on
// the heap. The kind of number (signed, unsigned, fraction) is kept as parsed, so a value read
// back is the value written, byte for byte once printed.

#include "treedb/core/value.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace treedb {

class Scalar {
 public:
  enum class Kind : std::uint8_t { Null, False, True, Signed, Unsigned, Fraction, Text };

  Scalar() noexcept { raw_[kKindByte] = static_cast<unsigned char>(Kind::Null); }
  // `value` must not be an object or an array.
  explicit Scalar(const Value& value);
  static Scalar OfText(std::string_view text);

  Scalar(const Scalar& other);
  Scalar(Scalar&& other) noexcept;
  Scalar& operator=(const Scalar& other);
  Scalar& operator=(Scalar&& other) noexcept;
  ~Scalar() { Release(); }

  Kind kind() const { return static_cast<Kind>(raw_[kKindByte]); }
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsNumber() const { return kind() == Kind::Signed || kind() == Kind::Unsigned || kind() == Kind::Fraction; }

  // The text of a Text scalar; empty for any other kind.
  std::string_view text() const {
    if (kind() != Kind::Text) return {};
    if (OnHeap()) return {Load<char*>(0), Load<std::uint32_t>(8)};
    return {reinterpret_cast<const char*>(raw_), raw_[kSizeByte]};
  }
  std::int64_t AsSigned() const { return Load<std::int64_t>(0); }
  std::uint64_t AsUnsigned() const { return Load<std::uint64_t>(0); }
  double AsFraction() const { return Load<double>(0); }

  Value ToValue() const;

  // Equal as JSON values are equal (so 2 and 2.0 are).
  bool operator==(const Value& value) const;

 private:
  // Byte 15 holds the kind, byte 14 an inline text's size (kOnHeap when the text is on the
  // heap); a number, or a heap text's pointer and size, sit in the first 12 bytes.
  static constexpr std::size_t kKindByte = 15;
  static constexpr std::size_t kSizeByte = 14;
  static constexpr std::size_t kInline = 14;
  static constexpr unsigned char kOnHeap = 0xFF;

  template <typename T>
  T Load(std::size_t at) const {
    T out;
    std::memcpy(&out, raw_ + at, sizeof out);
    return out;
  }
  template <typename T>
  void Store(std::size_t at, T in) {
    std::memcpy(raw_ + at, &in, sizeof in);
  }
  void SetKind(Kind kind) { raw_[kKindByte] = static_cast<unsigned char>(kind); }
  bool OnHeap() const { return kind() == Kind::Text && raw_[kSizeByte] == kOnHeap; }
  void SetText(std::string_view text);
  void Release() noexcept;

  alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Scalar) == 16);

}  // namespace treedb
