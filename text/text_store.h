// TextStore: a growing list of texts numbered from 1, kept one after another in large blocks
// of memory rather than one allocation per text: a text costs its bytes, a four-byte length
// before them and a pointer, and the texts of a list lie close together. A stored text never
// moves, so the views Get and Append give stay valid until Clear (or the store's end). Not
// synchronised: the owner of a store guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "text/text_list.h"

namespace tovren {

class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // Where a stored text lies: its length (four bytes), then its bytes. A record stays where
  // it is until Clear.
  using Record = const char*;
  static std::string_view ViewOf(Record record) {
    std::uint32_t length;
    std::memcpy(&length, record, sizeof length);
    return std::string_view(record + sizeof length, length);
  }

  int Count() const { return static_cast<int>(records_.size()); }
  bool empty() const { return records_.empty(); }
  // Text i (1-based); "" when i is out of range.
  std::string_view Get(int i) const {
    return i < 1 || i > Count() ? std::string_view() : ViewOf(records_[static_cast<size_t>(i - 1)]);
  }
  // The record of text i, which must be in range.
  Record RecordOf(int i) const { return records_[static_cast<size_t>(i - 1)]; }
  // Asks the processor to load the place of text i (a hint; nothing happens out of range).
  void Prefetch(int i) const {
    if (i >= 1 && i <= Count()) __builtin_prefetch(&records_[static_cast<size_t>(i - 1)]);
  }
  // The last text; "" when there is none.
  std::string_view Last() const { return empty() ? std::string_view() : ViewOf(records_.back()); }
  // Appends a copy of `text` (shorter than 4 GiB) and returns the view of the stored copy.
  std::string_view Append(std::string_view text);
  // Forgets every text and gives their memory back.
  void Clear();
  // The texts as a plain list (a copy).
  TextList ToList() const;
  // The bytes of all texts together.
  size_t TextBytes() const { return text_bytes_; }
  // The memory the store holds: its blocks and its list of records.
  size_t MemoryBytes() const { return block_bytes_ + records_.capacity() * sizeof(Record); }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t room_ = 0;        // bytes still free in the last block
  char* next_ = nullptr;   // where the next record goes in the last block
  std::vector<Record> records_;
  size_t text_bytes_ = 0;
  size_t block_bytes_ = 0;  // the sizes of blocks_ together
};

}  // namespace tovren
