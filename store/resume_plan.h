// Continuing an interrupted run from what the crawl store kept of it. The store holds the
// run's steps up to some moment (a batch is written whole or not at all), but steps of
// different threads may stand in either order around that moment. The plan keeps exactly
// what a continued run can stand on, and reads the rest again:
//  - the home page and its links, when they were all recorded (else the run starts afresh);
//  - a page a link visit recorded, once its verdict (and its row, when it was listed) was
//    kept; one without is dropped, and the page that recorded it, whose end cannot have been
//    kept either, reads it again;
//  - a page of the home page whose worker did not finish is read again whole, its verdict and
//    row dropped;
//  - every worker's page not finished is queued: a page of the home page always, a page a
//    visit recorded when it was queued, or when the run reads the whole site and the page
//    was not left unread for its address's length or its depth.
// Positions are renumbered without the dropped pages. Pure functions but LoadResumePoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crawler/resume_point.h"
#include "store/crawl_store.h"

namespace tovren {

struct ResumePlan {
  ResumePoint point;
  // Jobs (indexes into point.jobs) whose page was read whole before: their links are in the
  // store.
  std::vector<size_t> jobs_with_links;
  // The order number the next row of the continued run gets.
  std::int64_t next_row_seq = 1;
};

// The plan for `run` from its saved pages (in the order it recorded them); nullopt when there
// is nothing to continue from.
std::optional<ResumePlan> PlanResume(const StoredRun& run, const std::vector<SavedEntry>& saved);

// Plans run `run` of `store`, and loads the stored links of the jobs that have them, as long
// as they fit in `links_budget` bytes (a job past it reads its page again).
std::optional<ResumePlan> LoadResumePlan(CrawlStore& store, const StoredRun& run,
                                         size_t links_budget);

}  // namespace tovren
