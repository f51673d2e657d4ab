// The links a link visit read from a page for the page's deep worker, held within a fixed
// budget of memory shared by every waiting job, so the one fetch serves both. Thread-safe:
// the budget is an atomic count; one PrefetchedLinks is filled by one thread and only read
// after it has been handed on.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "text/text.h"

namespace tovren {

// Bytes that the links of all queued deep jobs may hold together. Past it, a deep worker
// fetches its page again instead.
inline constexpr long long kPrefetchBudgetBytes = 64ll * 1024 * 1024;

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

  // Appends `link` when the budget allows; false when it does not (the caller gives up on
  // the whole page, which its worker then fetches itself).
  bool Add(Text link);
  const std::vector<Text>& links() const { return links_; }

 private:
  PrefetchBudget& budget_;
  long long charged_ = 0;
  std::vector<Text> links_;
};

}  // namespace tovren
