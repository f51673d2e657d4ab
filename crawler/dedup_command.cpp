#include "crawler/dedup_command.h"

#include <mutex>
#include <utility>
#include <vector>

#include "listtools/dedup_sort.h"

namespace tovren {

int RemoveDuplicatesAndSort(CrawlState& state, WindowPort& window) {
  // Two clicks in quick succession run one after the other, never interleaved.
  static std::mutex run_mutex;
  std::scoped_lock run_lock(run_mutex);

  std::vector<ResultRow> rows;
  state.EditRows([&rows](std::vector<ListedPage>& listed) {
    DedupAndSortRows(listed);
    rows.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      rows.push_back(ResultRow{NumberToText(static_cast<long long>(i + 1)), listed[i].address,
                               listed[i].title, listed[i].id});
    }
  });
  // The window is called only after the state's lock is released.
  const int n = static_cast<int>(rows.size());
  window.ReplaceAllRows(std::move(rows));
  // "去重复后有" + n + "条有效链接"
  window.SetStatus("\xC8\xA5\xD6\xD8\xB8\xB4\xBA\xF3\xD3\xD0" + NumberToText(n) +
                   "\xCC\xF5\xD3\xD0\xD0\xA7\xC1\xB4\xBD\xD3");
  return n;
}

}  // namespace tovren
