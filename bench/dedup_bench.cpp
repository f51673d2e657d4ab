// Times the duplicate removal and length sort (去重复排序) on lists of realistic addresses:
// the figures for "100,000 links in well under a second". Built by bench/run.sh.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "crawler/crawl_state.h"
#include "tests/support/memory_window.h"
#include "crawler/dedup_command.h"

int main() {
  using Clock = std::chrono::steady_clock;
  for (int n : {20000, 100000, 200000}) {
    tovren::CrawlState state;
    std::mt19937 rng(static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
      // Addresses of a nested site, with one in ten repeated: many equal lengths.
      const int page = i % 10 == 9 ? static_cast<int>(rng() % static_cast<unsigned>(i)) : i;
      const std::string url = "http://www.example.com/sec" + std::to_string(page % 7) +
                              "/part" + std::to_string(page % 3) + "/pg" +
                              std::to_string(page) + ".html";
      state.AppendRow(url, "Title " + std::to_string(page));
    }
    tovren::MemoryWindow window;
    const auto start = Clock::now();
    const int kept = tovren::RemoveDuplicatesAndSort(state, window);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%7d links: %6d kept, duplicate removal and sort in %.3f s\n", n, kept, seconds);
  }
  return 0;
}
