/*
 * Charges each stored link reference to a shared atomic budget before keeping it.
 */
#include "crawler/prefetched_links.h"

namespace tovren {

bool PrefetchBudget::Take(long long bytes) {
  long long used = used_.load();
  // When another thread wins the race, compare_exchange_weak reloads `used`, so the fit test runs
  // again on the current total.
  do {
    if (used + bytes > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool PrefetchedLinks::Add(std::int32_t ref) {
  if (budget_ == nullptr || !budget_->Take(sizeof ref)) return false;
  charged_ += static_cast<long long>(sizeof ref);
  refs_.push_back(ref);
  return true;
}

}  // namespace tovren
