// CrawlRig: a generated site on a loopback server, an in-memory window showing its address,
// a folder of the test's own and a Crawler over them, for the crawler tests. The crawler is
// destroyed first. Unless a test gives options of its own, failed fetches are tried again
// after 1 ms instead of seconds (QuickRetries): most tests are not about the waits.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "crawler/crawler.h"
#include "tests/support/memory_window.h"
#include "tests/support/test_site.h"

namespace tovren::testing {

// Retry waits of a millisecond, for tests that are not about them.
inline RetryWaits QuickRetries() {
  RetryWaits waits;
  waits.before_second = waits.before_third = std::chrono::milliseconds(1);
  return waits;
}

// A folder name of its own under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tovren_crawler_test_" + std::to_string(::getpid()) + "_" +
             std::to_string(counter++));
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct CrawlRig {
  TestSite site;
  MemoryWindow window;
  TempFolder folder;
  Crawler crawler;

  // `complete`: the runs read their pages in the complete mode.
  explicit CrawlRig(bool tls = false, bool complete = false)
      : CrawlRig(WithQuickRetries(complete), tls) {}
  // `options` as given, with the site's certificate trusted (tls).
  explicit CrawlRig(CrawlOptions options, bool tls = false)
      : site(tls), crawler(window, folder.path() / "sitemap", Prepared(std::move(options), site, tls)) {
    window.SetAddress(site.Base());
  }

  std::string Url(const std::string& path) const { return site.Base() + path; }
  // Starts a crawl of `scope` and waits (at most `limit`) until it is idle; false when it
  // was not.
  bool Crawl(int scope, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    window.SetCrawlScope(scope);
    crawler.StartCommand();
    return crawler.WaitUntilIdle(limit);
  }
  std::vector<Text> Column(int column) const {
    std::vector<Text> out;
    for (const ResultRow& r : window.Rows()) {
      out.push_back(column == 0 ? r.number : column == 1 ? r.link : r.title);
    }
    return out;
  }
  TextList Visited() const { return crawler.state().VisitedEntries(); }

 private:
  static CrawlOptions WithQuickRetries(bool complete) {
    CrawlOptions options;
    options.retry_waits = QuickRetries();
    if (complete) options.complete_mode = [] { return true; };
    return options;
  }
  static CrawlOptions Prepared(CrawlOptions options, TestSite& site, bool tls) {
    if (tls) options.ca_file = site.server().CaFile();
    return options;
  }
};

}  // namespace tovren::testing
