#pragma once
// Stored rows handed from one thread to another in batches.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace treedb {

// Rows on their way between SQLite and another thread, kept small: the rows of a seed wait here
// by the million while SQLite catches up. The rows come in path order, so each path is kept as the bytes it does not
// share with the path before it: per row, the number of shared bytes, the rest of the path and
// the JSON text, each length a variable-length number. The first row shares nothing.
class RowBatch {
 public:
  static constexpr std::size_t kRows = 4096;

  explicit RowBatch(std::size_t bytes = 0) { text_.reserve(bytes); }

  std::size_t Rows() const { return rows_; }
  std::size_t Bytes() const { return text_.size(); }
  void Add(std::string_view path, std::string_view json) {
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(path.begin(), path.end(), last_.begin(), last_.end()).first - path.begin());
    AddLength(shared);
    AddLength(path.size() - shared);
    text_.append(path.substr(shared));
    AddLength(json.size());
    text_.append(json);
    last_.assign(path);
    ++rows_;
  }
  // Once all rows are in: the batch gives up what it kept for adding more.
  void Close() { std::string().swap(last_); }
  // An empty batch to follow this one, with room for a little more than this one took: batches
  // of one source are of much the same size, so its text is not grown by doubling (and left
  // half empty).
  RowBatch Following() const { return RowBatch(text_.size() + text_.size() / 8); }

  struct Row {
    std::string_view path;  // until the reader's next row
    std::string_view json;  // as long as the batch
  };

  // Reads the rows back in order.
  class Reader {
   public:
    explicit Reader(const RowBatch& batch) : at_(batch.text_.data()) {}
    // The next row, its path made from the path before it.
    Row Next() {
      const std::size_t shared = Length();
      const std::size_t rest = Length();
      path_.resize(shared);
      path_.append(at_, rest);
      at_ += rest;
      const std::size_t json = Length();
      at_ += json;
      return {path_, std::string_view(at_ - json, json)};
    }

   private:
    std::size_t Length() {
      std::size_t length = 0;
      for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at_++);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return length;
      }
    }
    const char* at_;
    std::string path_;
  };

 private:
  void AddLength(std::size_t length) {
    while (length >= 0x80) {
      text_ += static_cast<char>(0x80 | (length & 0x7F));
      length >>= 7;
    }
    text_ += static_cast<char>(length);
  }

  std::string text_;
  std::string last_;  // the path of the row added last
  std::size_t rows_ = 0;
};

}  // namespace treedb
