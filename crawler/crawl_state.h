// The crawl state shared by the crawler's workers, the list tool, the writers and the window.
// One instance per crawler; every field below `mutex` is guarded by it, except StopFlag, which
// is atomic and read afresh at every test. Never hold `mutex` while calling a WindowPort.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "crawler/link_form.h"
#include "crawler/site_gate.h"
#include "crawler/visited_index.h"
#include "text/text_list.h"
#include "text/text_store.h"

namespace tovren {

// A consistent copy of the listed pages, taken under the state's lock.
struct ListSnapshot {
  TextList UrlList;
  TextList TitleList;
  std::vector<std::uint64_t> EntryIds;  // parallel to UrlList
  Text SiteRoot;
};

struct CrawlState {
  mutable std::mutex mutex;

  TextList UrlList;                      // guarded by mutex
  TextList TitleList;                    // guarded by mutex; parallel to UrlList
  std::vector<std::uint64_t> EntryIds;   // guarded by mutex; parallel to UrlList, unique ids
  std::uint64_t NextEntryId = 1;         // guarded by mutex
  // guarded by mutex. Change it only through the *VisitedLocked members below, which keep
  // Visited in step. Its texts lie in large blocks (it holds every address of a crawl).
  TextStore VisitedList;
  // guarded by mutex: the entries of VisitedList by their case-folded form.
  VisitedIndex Visited{VisitedList};
  // guarded by mutex: addresses that link visits read from pages for the deep workers that
  // were not in VisitedList then, each once, for the run (see crawler/prefetched_links.h).
  TextStore PendingLinks;
  VisitedIndex PendingIndex{PendingLinks, VisitedIndex::Match::kExact};
  Text SiteRoot;                         // guarded by mutex
  Text SiteKey;                          // guarded by mutex
  tovren::Site Site;                     // guarded by mutex; the run's site (site_gate.h)
  std::atomic<int> StopFlag{0};

  // Copy of UrlList, TitleList, EntryIds and SiteRoot as one consistent value.
  ListSnapshot Snapshot() const;
  // For a crawl that is over: moves UrlList, TitleList and EntryIds out (leaving them empty),
  // copies SiteRoot, and frees VisitedList and PendingLinks. Takes `mutex`.
  ListSnapshot TakeLists();

  // Appends a title and its address to TitleList and UrlList as one step; returns the new
  // entry's id. Caller must hold `mutex`.
  std::uint64_t AppendListedLocked(const Text& title, const Text& url);

  // VisitedList changes; each keeps VisitedIndex in step. Caller must hold `mutex`.
  void AppendVisitedLocked(std::string_view address);
  void ClearVisitedLocked();
  // Removes every entry equal (byte for byte) to an earlier one; first occurrences keep
  // their places and order.
  void RemoveDuplicateVisitedLocked();
  // Whether an entry equals `address` with ASCII letters compared regardless of case.
  // Caller must hold `mutex`.
  bool IsVisitedLocked(std::string_view address) const;
  // The 1-based position in PendingLinks of `address` (byte for byte), stored there first if
  // it is not; PendingLinks is emptied with VisitedList. Caller must hold `mutex`.
  int PendLinkLocked(std::string_view address);

  // The link visit's presence test and record as one step (caller holds `mutex`). `count`
  // is the number of entries S at the test. With S == 0, a known link (IsVisitedLocked), or
  // a stop requested while S >= 2, nothing is recorded; otherwise `stored` is appended and
  // `position` is its 1-based place (S + 1).
  struct VisitRecord {
    bool recorded = false;
    int count = 0;
    int position = 0;
  };
  VisitRecord RecordVisitLocked(std::string_view link, std::string_view stored,
                                bool stop_requested);

  // Removes the UrlList/TitleList entry with id `id` (both lists, one step). Returns whether
  // it was there. Takes `mutex`.
  bool RemoveEntry(std::uint64_t id);
};

}  // namespace tovren
