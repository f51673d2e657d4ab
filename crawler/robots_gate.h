// RobotsGate: the robots.txt rules of every host a crawl reaches, each file read once, when
// the first address of its host is asked about. Thread-safe: Allows may be called from every
// crawl thread at once; callers asking about a host whose file is being read wait for it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "crawler/request_pacer.h"
#include "crawler/site_gate.h"
#include "crawler/robots_rules.h"
#include "fetch/page_fetcher.h"

namespace tovren {

// The longest Crawl-delay a robots.txt file gets obeyed for.
inline constexpr std::chrono::milliseconds kMostCrawlDelay{30000};

// What reading one robots.txt file gave.
struct RobotsFile {
  RobotsRules rules;
  // Why the rules are not the file's own, or "" when they are: e.g. "HTTP 503: the whole host
  // is off limits until robots.txt can be read".
  std::string note;
};

// How a fetch of "<origin>/robots.txt" is turned into rules (RFC 9309, 2.3.1):
//  - a 2xx answer: the file's rules for `agent` (a body cut before kRobotsParseLimit bytes by
//    a transfer error counts as unreachable);
//  - a 4xx answer ("unavailable"), or a redirect that is not followed: no rules;
//  - a 5xx answer, any other status, or no answer ("unreachable"): everything disallowed.
RobotsFile RobotsFileOf(const FetchResult& fetched, std::string_view agent);

class RobotsGate {
 public:
  // Every request for a robots.txt passes the site gate of `site`, as the crawl's own do;
  // its redirects are followed at most 5 times. `cancel` (may be null, must outlive the gate) aborts
  // the fetches; an aborted read disallows its host. `pacer` (may be null, must outlive the
  // gate) is the crawl's: every robots.txt request waits for its turn from it (a wait that
  // `cancel` ends as an aborted read), and a file's Crawl-delay, up to kMostCrawlDelay,
  // becomes its least gap. `transfers` (may be null: the process's loop; must outlive the
  // gate) is the network thread the reads run on, the crawl's own.
  RobotsGate(Site site, std::string agent, const std::atomic<bool>* cancel,
             RequestPacer* pacer = nullptr, TransferLoop* transfers = nullptr);
  RobotsGate(const RobotsGate&) = delete;
  RobotsGate& operator=(const RobotsGate&) = delete;

  // Whether the absolute address may be fetched. The first call for a host reads its
  // robots.txt (blocking); later calls only match.
  bool Allows(const std::string& address);
  // Why `address` is not allowed, for a message: "disallowed by robots.txt", followed by the
  // note of its host's file when there is one.
  std::string WhyDenied(const std::string& address);
  // Number of robots.txt files read so far.
  int FilesRead() const;

 private:
  struct Host {
    std::once_flag read;
    RobotsFile file;  // written once, inside `read`
  };
  const RobotsFile& FileOf(const std::string& origin);

  const Site site_;
  const std::string agent_;
  const std::atomic<bool>* const cancel_;
  RequestPacer* const pacer_;
  TransferLoop* const transfers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Host>> hosts_;  // guarded by mutex_
  std::atomic<int> files_read_{0};
};

}  // namespace tovren
