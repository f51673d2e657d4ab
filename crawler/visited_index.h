// VisitedIndex: which texts a store holds, with ASCII letters compared regardless of case
// (as CompareText does without case sensitivity) or, if asked, byte for byte, in constant
// time. It keeps positions into the store it indexes, not copies of the texts: sixteen bytes
// a slot. Not synchronised: the owner of the store guards both (see crawler/crawl_state.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "text/text.h"

#include "text/text_store.h"

namespace tovren {

class VisitedIndex {
 public:
  enum class Match { kIgnoringCase, kExact };

  // `store` must outlive the index; every change to it must be told to the index.
  explicit VisitedIndex(const TextStore& store, Match match = Match::kIgnoringCase)
      : store_(store), match_(match) {}

  // The last text of the store was just appended.
  void Added();
  // The store was emptied.
  void Clear();
  // The store changed in other ways: index it anew.
  void Rebuild();
  // Whether a stored text equals `text` (by the index's match).
  bool Contains(std::string_view text) const { return Find(text) != 0; }
  // The 1-based position of such an entry (the first one indexed), 0 when there is none.
  int Find(std::string_view text) const;
  // Find for each of `texts`, into `positions` (resized to match). Asks for the memory of
  // all the lookups before making any, so that the cache misses of a page's links overlap
  // instead of following one another: the index and its texts outgrow the caches on a
  // large crawl.
  void FindMany(const std::vector<Text>& texts, std::vector<int>& positions) const;
  // The memory of the index itself (its slots), without the texts of the store.
  size_t MemoryBytes() const { return slots_.capacity() * sizeof(Slot); }

  // The hashes of the two kinds of match: with every ASCII capital folded, and of the bytes
  // as they are.
  static std::uint32_t FoldedHash(std::string_view text);
  static std::uint32_t ExactHash(std::string_view text);

 private:
  // The record beside the position spares a lookup the detour through the store's list of
  // records: on a large crawl each detour is a cache miss.
  struct Slot {
    TextStore::Record record = nullptr;
    std::uint32_t position = 0;  // 1-based position in the store; 0 marks an empty slot
    std::uint32_t hash = 0;
  };
  std::uint32_t Hash(std::string_view text) const;
  bool Same(std::string_view a, std::string_view b) const;
  void Insert(TextStore::Record record, std::uint32_t position, std::uint32_t hash);
  void Grow();

  const TextStore& store_;
  const Match match_;
  std::vector<Slot> slots_;  // open addressing, linear probing, at most half full
  size_t used_ = 0;
};

}  // namespace tovren
