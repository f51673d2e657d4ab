#include "listtools/dedup_sort.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "listtools/exchange_order.h"

namespace tovren {
namespace {

// Keeps the first row of every address in the original order. Same result as comparing each
// row with every later one and removing the later equal ones, without the quadratic cost.
void RemoveLaterDuplicates(std::vector<ListedPage>& rows) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(rows.size());
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The set holds views of the survivors in their final slots (0 .. kept-1), which are
    // never written again, so the views stay valid while later rows are moved down.
    if (seen.count(rows[i].address) != 0) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    seen.insert(rows[kept].address);
    ++kept;
  }
  rows.resize(kept);
}

// The tool's exchange sort by address length (see ExchangeSortOrder), applied to the rows.
void SortByLinkLength(std::vector<ListedPage>& rows) {
  const size_t n = rows.size();
  std::vector<size_t> length(n);
  for (size_t i = 0; i < n; ++i) length[i] = rows[i].address.size();
  const std::vector<size_t> order = ExchangeSortOrder(length);
  std::vector<ListedPage> sorted(n);
  for (size_t k = 0; k < n; ++k) sorted[k] = std::move(rows[order[k]]);
  rows.swap(sorted);
}

}  // namespace

void DedupAndSortRows(std::vector<ListedPage>& rows) {
  RemoveLaterDuplicates(rows);
  SortByLinkLength(rows);
}

}  // namespace tovren
