// VisitedIndex: which texts a list holds, with ASCII letters compared regardless of case
// (as CompareText does without case sensitivity), in constant time. It keeps positions into
// the list it indexes, not copies of the texts: eight bytes a slot. Not synchronised: the
// owner of the list guards both (see crawler/crawl_state.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "text/text_list.h"

namespace tovren {

class VisitedIndex {
 public:
  // `list` must outlive the index; every change to it must be told to the index.
  explicit VisitedIndex(const TextList& list) : list_(list) {}

  // The last entry of the list was just appended.
  void Added();
  // The list was emptied.
  void Clear();
  // The list changed in other ways: index it anew.
  void Rebuild();
  // Whether an entry equals `text` with ASCII letters compared regardless of case.
  bool Contains(std::string_view text) const { return Find(text) != 0; }
  // The 1-based position of such an entry (the first one indexed), 0 when there is none.
  int Find(std::string_view text) const;

  // The hash both sides of a comparison share: case-folded one-byte characters, two-byte
  // characters as they are.
  static std::uint32_t FoldedHash(std::string_view text);

 private:
  struct Slot {
    std::uint32_t position = 0;  // 1-based position in the list; 0 marks an empty slot
    std::uint32_t hash = 0;
  };
  void Insert(std::uint32_t position, std::uint32_t hash);
  void Grow();

  const TextList& list_;
  std::vector<Slot> slots_;  // open addressing, linear probing, at most half full
  size_t used_ = 0;
};

}  // namespace tovren
