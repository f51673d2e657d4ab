// The links a link visit read from a page for the page's deep worker, held within a fixed
// budget of memory shared by every waiting job, so the one fetch serves both. A link that
// VisitedList already held when the page was read is kept as its position there (four
// bytes); only the others are kept as text. Thread-safe: the budget is an atomic count; one
// PrefetchedLinks is filled by one thread and only read after it has been handed on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/text.h"

namespace tovren {

// Bytes that the links of all queued deep jobs may hold together. Past it, a deep worker
// fetches its page again instead.
inline constexpr long long kPrefetchBudgetBytes = 16ll * 1024 * 1024;

class PrefetchBudget {
 public:
  explicit PrefetchBudget(long long limit) : limit_(limit) {}
  // Takes `bytes` from the budget; false (and nothing taken) when they do not fit.
  bool Take(long long bytes);
  void Give(long long bytes) { used_.fetch_sub(bytes); }
  long long used() const { return used_.load(); }

 private:
  const long long limit_;
  std::atomic<long long> used_{0};
};

class PrefetchedLinks {
 public:
  explicit PrefetchedLinks(PrefetchBudget& budget) : budget_(budget) {}
  // Gives back what the links took.
  ~PrefetchedLinks() { budget_.Give(charged_); }
  PrefetchedLinks(const PrefetchedLinks&) = delete;
  PrefetchedLinks& operator=(const PrefetchedLinks&) = delete;

  // Appends a link that VisitedList holds at 1-based `position`, or a link given as text.
  // Each returns false when the budget does not allow it (the caller gives up on the whole
  // page, which its worker then fetches itself).
  bool AddKnown(int position);
  bool AddNew(Text link);

  // One link, in page order: a VisitedList position (> 0) or, with position 0, a text.
  struct Link {
    int position;
    const Text* text;
  };
  size_t size() const { return order_.size(); }
  Link at(size_t i) const;

 private:
  bool Charge(long long bytes);

  PrefetchBudget& budget_;
  long long charged_ = 0;
  // > 0: a VisitedList position; <= 0: -(index into texts_).
  std::vector<std::int32_t> order_;
  std::vector<Text> texts_;
};

}  // namespace tovren
