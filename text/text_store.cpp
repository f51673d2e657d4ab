#include "text/text_store.h"

#include <cstring>

namespace tovren {

std::string_view TextStore::Get(int i) const {
  if (i < 1 || i > Count()) return {};
  return entries_[static_cast<size_t>(i - 1)];
}

std::string_view TextStore::Append(std::string_view text) {
  if (text.size() > room_) {
    // A text larger than a block gets a block of its own size.
    const size_t size = text.size() > kBlockBytes ? text.size() : kBlockBytes;
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    room_ = size;
  }
  if (!text.empty()) std::memcpy(next_, text.data(), text.size());
  const std::string_view stored(next_, text.size());
  next_ += text.size();
  room_ -= text.size();
  entries_.push_back(stored);
  text_bytes_ += text.size();
  return stored;
}

void TextStore::Clear() {
  std::vector<std::string_view>().swap(entries_);
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  next_ = nullptr;
  room_ = 0;
  text_bytes_ = 0;
}

TextList TextStore::ToList() const { return TextList(entries_.begin(), entries_.end()); }

}  // namespace tovren
