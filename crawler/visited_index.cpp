#include "crawler/visited_index.h"

#include <cstring>

#include "text/text.h"

namespace tovren {
namespace {

// CompareText(a, b, true) == 0, with the common case (the same bytes) first.
bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a == b || CompareText(a, b, true) == 0;
}

}  // namespace

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// The eight bytes of `w` with every byte in 'A'..'Z' turned to lower case, all at once.
std::uint64_t LowerAsciiWord(std::uint64_t w) {
  const std::uint64_t heptets = w & (0x7F * kOnes);
  const std::uint64_t at_least_a = heptets + (0x80 - 'A') * kOnes;  // high bit: byte >= 'A'
  const std::uint64_t past_z = heptets + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
  const std::uint64_t upper = at_least_a & ~past_z & ~w & (0x80 * kOnes);
  return w | (upper >> 2);
}

std::uint64_t SameWord(std::uint64_t w) { return w; }

// A hash of the text's bytes taken eight at a time, each word passed through `fold` first.
std::uint32_t WordHash(std::string_view text, std::uint64_t (*fold)(std::uint64_t)) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ fold(w)) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  if (i < text.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + i, text.size() - i);
    h = (h ^ fold(w)) * 0xff51afd7ed558ccdull;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

}  // namespace

std::uint32_t VisitedIndex::FoldedHash(std::string_view text) {
  // Every byte in 'A'..'Z' is folded, trail bytes of two-byte characters too: texts that
  // CompareText finds equal regardless of case still hash alike, which is all a hash needs.
  return WordHash(text, LowerAsciiWord);
}

std::uint32_t VisitedIndex::ExactHash(std::string_view text) { return WordHash(text, SameWord); }

std::uint32_t VisitedIndex::Hash(std::string_view text) const {
  return match_ == Match::kExact ? ExactHash(text) : FoldedHash(text);
}

bool VisitedIndex::Same(std::string_view a, std::string_view b) const {
  return match_ == Match::kExact ? a == b : SameFolded(a, b);
}

void VisitedIndex::Added() {
  if (store_.empty()) return;
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  Insert(store_.RecordOf(store_.Count()), static_cast<std::uint32_t>(store_.Count()),
         Hash(store_.Last()));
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
    Insert(store_.RecordOf(i), static_cast<std::uint32_t>(i), Hash(store_.Get(i)));
  }
}

int VisitedIndex::Find(std::string_view text) const {
  if (slots_.empty()) return 0;
  const std::uint32_t hash = Hash(text);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return 0;
    if (slot.hash == hash && Same(TextStore::ViewOf(slot.record), text)) {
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
  // The first slot of each text names the text most likely to be its match.
  for (size_t i = 0; i < texts.size(); ++i) {
    const Slot& slot = slots_[hashes[i] & mask];
    if (slot.position != 0 && slot.hash == hashes[i]) __builtin_prefetch(slot.record);
  }
  for (size_t i = 0; i < texts.size(); ++i) positions[i] = Find(texts[i]);
}

void VisitedIndex::Insert(TextStore::Record record, std::uint32_t position,
                          std::uint32_t hash) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.position == 0) {
      slot = Slot{record, position, hash};
      ++used_;
      return;
    }
    // One slot per form is enough to answer Contains.
    if (slot.hash == hash && Same(TextStore::ViewOf(slot.record), TextStore::ViewOf(record))) {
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
    if (slot.position != 0) Insert(slot.record, slot.position, slot.hash);
  }
}

}  // namespace tovren
