/*
 * Packs each appended text after a four-byte length into the current block, opening a new block
 * when the record does not fit. The unused tail of the old block is never revisited. Clear drops
 * records and blocks together, invalidating every view.
 */
#include "text/text_store.h"

namespace tovren {

std::string_view TextStore::Append(std::string_view text) {
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  const size_t need = sizeof length + text.size();
  // Example: with 10 bytes left, a 20-byte text (need 24) starts a fresh 64 KiB block. A
  // 100000-byte text gets a 100004-byte block of its own.
  if (need > room_) {
    // A text larger than a block gets a block of its own size.
    const size_t size = need > kBlockBytes ? need : kBlockBytes;
    blocks_.push_back(std::make_unique<char[]>(size));
    block_bytes_ += size;
    next_ = blocks_.back().get();
    room_ = size;
  }
  std::memcpy(next_, &length, sizeof length);
  if (!text.empty()) std::memcpy(next_ + sizeof length, text.data(), text.size());
  records_.push_back(next_);
  next_ += need;
  room_ -= need;
  text_bytes_ += text.size();
  return ViewOf(records_.back());
}

void TextStore::Clear() {
  // Swapping with empty vectors frees their capacity too, so MemoryBytes returns to zero.
  std::vector<Record>().swap(records_);
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  next_ = nullptr;
  room_ = 0;
  text_bytes_ = 0;
  block_bytes_ = 0;
}

TextList TextStore::ToList() const {
  TextList list;
  list.reserve(records_.size());
  for (Record record : records_) list.emplace_back(ViewOf(record));
  return list;
}

}  // namespace tovren
