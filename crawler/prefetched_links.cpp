#include "crawler/prefetched_links.h"

namespace tovren {

bool PrefetchBudget::Take(long long bytes) {
  long long used = used_.load();
  do {
    if (used + bytes > limit_) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool PrefetchedLinks::Charge(long long bytes) {
  if (!budget_.Take(bytes)) return false;
  charged_ += bytes;
  return true;
}

bool PrefetchedLinks::AddKnown(int position) {
  if (!Charge(sizeof(std::int32_t))) return false;
  order_.push_back(position);
  return true;
}

bool PrefetchedLinks::AddNew(Text link) {
  // What a held text costs: its characters, the string object and its place in the order.
  const long long cost =
      static_cast<long long>(link.size() + sizeof(Text) + sizeof(std::int32_t));
  if (!Charge(cost)) return false;
  order_.push_back(-static_cast<std::int32_t>(texts_.size()));
  texts_.push_back(std::move(link));
  return true;
}

PrefetchedLinks::Link PrefetchedLinks::at(size_t i) const {
  const std::int32_t v = order_[i];
  if (v > 0) return Link{v, nullptr};
  return Link{0, &texts_[static_cast<size_t>(-v)]};
}

}  // namespace tovren
