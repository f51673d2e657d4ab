// StoreBatch: what one transaction of the crawl store writes — the pages that were read since
// the last one, and what the run did with each page it touched — merged by address, so that a
// page costs one write of each kind however many steps of it a batch holds. Plain data; the
// recorder fills it under its lock and hands it whole to the thread that commits it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "crawler/crawl_observer.h"
#include "crawler/listed_page.h"
#include "text/text.h"

namespace tovren {

// How a run took an address in.
enum class EntryHow { kHome = 0, kHomeLink = 1, kVisit = 2 };

// A page's answer, for the pages table.
struct PageAnswerRecord {
  std::int64_t at = 0;        // when it came
  bool kept = false;          // a 304: only `at` is new, the rest stands
  int status = 0;
  int reading = 0;            // ReadingMode
  Text title;                 // the title it was judged by
  std::optional<Text> canonical;
  std::uint64_t fingerprint = 0;
  Text etag;                  // validators: only for a 2xx answer
  Text last_modified;
  std::optional<bool> noindex;
  // The accepted links as stored (JoinLinks); nullopt: not read.
  std::optional<std::string> links;
};

// The steps of one run on one page, each present when it happened.
struct RunEntryRecord {
  struct Recorded {
    int position = 0;
    Text found_on;  // "" for the home page
    EntryHow how = EntryHow::kVisit;
    int depth = 0;
  };
  struct Judged {
    PageVerdict verdict = PageVerdict::kListed;
    Text title;
  };
  struct Listed {
    std::int64_t seq = 0;  // the order of its row among the run's rows
  };
  std::optional<Recorded> recorded;
  std::optional<FetchFacts> fetched;
  std::optional<Judged> judged;      // a verdict other than kListed clears a listing
  std::optional<Listed> listed;
  std::optional<std::uint64_t> fingerprint;
  std::optional<int> depth;          // from its queued record
  bool queued = false;
  bool links_kept = false;
};

struct StoreBatch {
  // In the order they were first touched, so that a page is recorded after the page it was
  // found on.
  std::vector<Text> order;
  std::unordered_map<Text, RunEntryRecord> entries;
  std::unordered_map<Text, PageAnswerRecord> answers;
  std::optional<int> home_links;  // the home page's links are all recorded, up to this position
  std::vector<int> done;          // the places of the pages whose workers finished, in order
  int pages = 0;                  // pages read or judged: what decides a commit

  RunEntryRecord& Entry(const Text& address) {
    auto [it, added] = entries.try_emplace(address);
    if (added) order.push_back(address);
    return it->second;
  }
  bool empty() const {
    return entries.empty() && answers.empty() && !home_links && done.empty();
  }
};

}  // namespace tovren
