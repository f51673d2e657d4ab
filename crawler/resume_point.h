// ResumePoint: a run that an earlier process began, to be continued (from the crawl store):
// the addresses it had recorded, what became of their pages, the rows it had listed, and the
// pages still to read. Plain data.
#pragma once

#include <optional>
#include <vector>

#include "crawler/crawl_observer.h"
#include "crawler/listed_page.h"
#include "crawler/page_queue.h"
#include "crawler/window_port.h"

namespace tovren {

struct ResumePoint {
  struct Entry {
    Text address;
    // The position in `entries` (1-based) of the page whose link recorded it; 0 for the home
    // page.
    int found_on = 0;
    // What became of its page, when that was decided: told to the observers again.
    bool fetched = false;
    FetchFacts facts;
    std::optional<PageVerdict> verdict;
    Text title;
  };
  struct Row {
    ListedPage page;  // its id is given anew
    Text number;      // the row's 序号
    RowPlace place = RowPlace::kTop;
  };
  struct Job {
    PageRecord record;  // entry and found_on are positions in `entries`
    // The page's accepted links, when the earlier process had read them whole: the worker
    // then reads no page. nullopt: it fetches the page.
    std::optional<std::vector<Text>> links;
  };
  std::vector<Entry> entries;  // VisitedList, in order: entry 1 is the home page
  std::vector<Row> rows;       // in the order they were listed
  std::vector<Job> jobs;       // in the order they are queued
};

}  // namespace tovren
