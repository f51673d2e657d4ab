#include "crawler/prefetched_links.h"

namespace tovren {

bool PrefetchBudget::Take(long long bytes) {
  long long used = used_.load();
  do {
    if (used + bytes > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool PrefetchedLinks::Add(Text link) {
  // What a held link costs: its characters and the string object that holds them.
  const long long cost = static_cast<long long>(link.size() + sizeof(Text));
  if (!budget_.Take(cost)) return false;
  charged_ += cost;
  links_.push_back(std::move(link));
  return true;
}

}  // namespace tovren
