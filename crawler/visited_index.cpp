#include "crawler/visited_index.h"

#include "text/text.h"

namespace tovren {
namespace {

// CompareText(a, b, false) == 0, with the common case (the same bytes) first.
bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a == b || CompareText(a, b, false) == 0;
}

}  // namespace

std::uint32_t VisitedIndex::FoldedHash(std::string_view text) {
  // FNV-1a over the bytes, ASCII letters of one-byte characters folded to lower case; the
  // two bytes of a two-byte character go in unchanged, as CompareText compares them.
  std::uint32_t h = 2166136261u;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 && i + 1 < text.size()) {
      h = (h ^ c) * 16777619u;
      c = static_cast<unsigned char>(text[++i]);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c + 32);
    }
    h = (h ^ c) * 16777619u;
  }
  return h;
}

std::uint32_t VisitedIndex::ExactHash(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::uint32_t VisitedIndex::Hash(std::string_view text) const {
  return match_ == Match::kExact ? ExactHash(text) : FoldedHash(text);
}

bool VisitedIndex::Same(std::string_view a, std::string_view b) const {
  return match_ == Match::kExact ? a == b : SameFolded(a, b);
}

void VisitedIndex::Added() {
  if (store_.empty()) return;
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  Insert(static_cast<std::uint32_t>(store_.Count()), Hash(store_.Last()));
}

void VisitedIndex::Clear() {
  std::vector<Slot>().swap(slots_);
  used_ = 0;
}

void VisitedIndex::Rebuild() {
  Clear();
  size_t size = 16;
  while (size < static_cast<size_t>(store_.Count()) * 2 + 2) size *= 2;
  slots_.assign(size, Slot{});
  for (int i = 1; i <= store_.Count(); ++i) {
    Insert(static_cast<std::uint32_t>(i), Hash(store_.Get(i)));
  }
}

int VisitedIndex::Find(std::string_view text) const {
  if (slots_.empty()) return 0;
  const std::uint32_t hash = Hash(text);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return 0;
    if (slot.hash == hash && Same(store_.Get(static_cast<int>(slot.position)), text)) {
      return static_cast<int>(slot.position);
    }
  }
}

void VisitedIndex::FindMany(const std::vector<Text>& texts, std::vector<int>& positions) const {
  positions.assign(texts.size(), 0);
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  std::vector<std::uint32_t> hashes(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    hashes[i] = Hash(texts[i]);
    __builtin_prefetch(&slots_[hashes[i] & mask]);
  }
  // The first slot of each text names the entry most likely to be its match.
  for (size_t i = 0; i < texts.size(); ++i) {
    const Slot& slot = slots_[hashes[i] & mask];
    if (slot.position != 0 && slot.hash == hashes[i]) store_.Prefetch(static_cast<int>(slot.position));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const Slot& slot = slots_[hashes[i] & mask];
    if (slot.position != 0 && slot.hash == hashes[i]) {
      __builtin_prefetch(store_.Get(static_cast<int>(slot.position)).data());
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) positions[i] = Find(texts[i]);
}

void VisitedIndex::Insert(std::uint32_t position, std::uint32_t hash) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.position == 0) {
      slot = Slot{position, hash};
      ++used_;
      return;
    }
    // One slot per folded form is enough to answer Contains.
    if (slot.hash == hash && Same(store_.Get(static_cast<int>(slot.position)),
                                  store_.Get(static_cast<int>(position)))) {
      return;
    }
  }
}

void VisitedIndex::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.position != 0) Insert(slot.position, slot.hash);
  }
}

}  // namespace tovren
