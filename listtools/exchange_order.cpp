#include "listtools/exchange_order.h"

#include <algorithm>
#include <limits>

namespace tovren {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// Minimum lengths over ranges of positions, with "the first position at or after `from`
// whose length is below `bound`".
class MinTree {
 public:
  explicit MinTree(const std::vector<size_t>& values) {
    size_ = 1;
    while (size_ < values.size()) size_ *= 2;
    min_.assign(2 * size_, kNone);
    std::copy(values.begin(), values.end(), min_.begin() + static_cast<std::ptrdiff_t>(size_));
    for (size_t node = size_ - 1; node >= 1; --node) {
      min_[node] = std::min(min_[2 * node], min_[2 * node + 1]);
    }
  }

  void Set(size_t position, size_t value) {
    size_t node = size_ + position;
    min_[node] = value;
    for (node /= 2; node >= 1; node /= 2) min_[node] = std::min(min_[2 * node], min_[2 * node + 1]);
  }

  size_t FirstBelow(size_t from, size_t bound) const {
    if (from >= size_) return kNone;
    return Descend(1, 0, size_, from, bound);
  }

 private:
  // The first position >= from below `bound` within the node covering [lo, hi).
  size_t Descend(size_t node, size_t lo, size_t hi, size_t from, size_t bound) const {
    if (hi <= from || min_[node] >= bound) return kNone;
    if (hi - lo == 1) return lo;
    const size_t mid = lo + (hi - lo) / 2;
    const size_t left = Descend(2 * node, lo, mid, from, bound);
    if (left != kNone) return left;
    return Descend(2 * node + 1, mid, hi, from, bound);
  }

  size_t size_ = 1;
  std::vector<size_t> min_;  // 1-based heap layout; leaves at size_ .. 2*size_-1
};

}  // namespace

std::vector<size_t> ExchangeSortOrder(const std::vector<size_t>& length) {
  const size_t n = length.size();
  std::vector<size_t> at(n);  // at[k]: original position of the entry now at k
  for (size_t k = 0; k < n; ++k) at[k] = k;
  std::vector<size_t> len = length;
  MinTree tree(len);
  std::vector<size_t> chain;
  for (size_t i = 0; i < n; ++i) {
    chain.assign(1, i);
    for (size_t p = i, j; (j = tree.FirstBelow(p + 1, len[p])) != kNone; p = j) chain.push_back(j);
    if (chain.size() > 1) {
      // Every exchange of the pass puts the current entry i at the record's place and takes
      // the record in: the chain's entries each move one record to the right, the last to i.
      const size_t last_entry = at[chain.back()];
      const size_t last_len = len[chain.back()];
      for (size_t t = chain.size() - 1; t >= 1; --t) {
        at[chain[t]] = at[chain[t - 1]];
        len[chain[t]] = len[chain[t - 1]];
        tree.Set(chain[t], len[chain[t]]);
      }
      at[i] = last_entry;
      len[i] = last_len;
    }
    // Position i is final; no later pass looks at it.
    tree.Set(i, kNone);
  }
  return at;
}

}  // namespace tovren
