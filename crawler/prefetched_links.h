// The links a link visit read from a page for the page's deep worker, so that the one fetch
// serves both. Each link is kept as four bytes: its position in VisitedList when it was there
// already, else its position in the run's PendingLinks, where each such address is kept once
// (crawler/crawl_state.h). Both are bounded: the references of all waiting jobs by a budget,
// the pending addresses by a cap; past either, the deep worker fetches its page again.
// Thread-safe: the budget is an atomic count; one PrefetchedLinks is filled by one thread
// and only read after it has been handed on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "text/text.h"

namespace tovren {

// Bytes that the link references of all queued deep jobs may hold together.
inline constexpr long long kPrefetchBudgetBytes = 32ll * 1024 * 1024;
// Bytes of addresses that PendingLinks may hold in one run.
inline constexpr size_t kPendingLinksCap = 48u * 1024 * 1024;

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
  explicit PrefetchedLinks(PrefetchBudget& budget) : budget_(&budget) {}
  // Gives back what the links took.
  ~PrefetchedLinks() {
    if (budget_ != nullptr) budget_->Give(charged_);
  }
  PrefetchedLinks(PrefetchedLinks&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)),
        charged_(std::exchange(other.charged_, 0)),
        refs_(std::move(other.refs_)),
        read_from_(std::move(other.read_from_)) {}
  PrefetchedLinks& operator=(PrefetchedLinks&& other) noexcept {
    if (this != &other) {
      if (budget_ != nullptr) budget_->Give(charged_);
      budget_ = std::exchange(other.budget_, nullptr);
      charged_ = std::exchange(other.charged_, 0);
      refs_ = std::move(other.refs_);
      read_from_ = std::move(other.read_from_);
    }
    return *this;
  }
  PrefetchedLinks(const PrefetchedLinks&) = delete;
  PrefetchedLinks& operator=(const PrefetchedLinks&) = delete;

  // Appends a link: a VisitedList position, or a PendingLinks position. Each returns false
  // when the budget does not allow it (the caller gives up on the whole page, which its
  // worker then fetches itself).
  bool AddKnown(int position) { return Add(position); }
  bool AddPending(int pending_position) { return Add(-pending_position); }

  // One link, in page order: a VisitedList position, or (pending true) a PendingLinks one.
  struct Link {
    int position;
    bool pending;
  };
  size_t size() const { return refs_.size(); }
  // The address the links were read from (the page's final address), the page they are on.
  void SetReadFrom(Text address) { read_from_ = std::move(address); }
  const Text& read_from() const { return read_from_; }
  Link at(size_t i) const {
    const std::int32_t v = refs_[i];
    return v > 0 ? Link{v, false} : Link{-v, true};
  }

 private:
  bool Add(std::int32_t ref);

  PrefetchBudget* budget_;  // null once moved from
  long long charged_ = 0;
  std::vector<std::int32_t> refs_;  // > 0: VisitedList position; < 0: -(PendingLinks position)
  Text read_from_;
};

}  // namespace tovren
