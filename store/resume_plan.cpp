/*
 * Turns a stored run's recorded pages into a plan for continuing that run. PlanResume walks the
 * saved entries in recorded order and keeps only the entries that can still be placed, renumbering
 * them 1, 2, 3… and working out each kept page's depth. From the kept entries it rebuilds the
 * listed rows in their listing order and the jobs still left to do. LoadResumePlan then reads
 * stored links for some of those jobs from the store, up to a byte budget.
 */
#include "store/resume_plan.h"

#include <algorithm>
#include <unordered_map>

#include "fetch/page_validators.h"

namespace tovren {

namespace {

// A page the run recorded but did not read for its address or depth: it has no worker.
bool OutOfBounds(const std::optional<PageVerdict>& verdict) {
  return verdict == PageVerdict::kAddressTooLong || verdict == PageVerdict::kTooDeep;
}

}  // namespace

std::optional<ResumePlan> PlanResume(const StoredRun& run, const std::vector<SavedEntry>& saved) {
  // A plan needs the run's home link count and a first entry that is the home page; otherwise
  // there is nothing to continue from.
  if (!run.home_links || saved.empty() || saved.front().how != EntryHow::kHome) {
    return std::nullopt;
  }
  ResumePlan plan;
  ResumePoint& point = plan.point;
  std::unordered_map<Text, int> position_of;  // kept address -> its new position
  std::vector<int> depth;                     // by new position - 1
  struct Kept {
    const SavedEntry* saved;
    bool again;  // a page of the home page read again whole
  };
  std::vector<Kept> kept;

  for (const SavedEntry& e : saved) {
    // Taken over every entry, including skipped ones, so a continued run never reuses a row number
    // already given out.
    if (e.row_seq) plan.next_row_seq = std::max(plan.next_row_seq, *e.row_seq + 1);
    int found_on = 0;
    if (e.how == EntryHow::kHome) {
      // Only the first home entry is kept.
      if (!kept.empty()) continue;
    } else {
      auto finder = position_of.find(e.found_on);
      // An entry found on a page that was not kept is dropped, and with it every page found below
      // it. For example, if b was skipped, c found on b is skipped too.
      if (finder == position_of.end()) continue;
      found_on = finder->second;
      if (e.how == EntryHow::kVisit) {
        // A visited page is kept only once it is judged: either it got a verdict other than
        // listed, or it was listed and given a row.
        const bool judged = e.verdict && (*e.verdict != PageVerdict::kListed || e.row_seq);
        if (!judged) continue;
      }
    }
    // A home link that was not done is read again from scratch, so its fetch results, verdict and
    // title are not carried over.
    const bool again = e.how == EntryHow::kHomeLink && !e.done;
    const int position = static_cast<int>(kept.size()) + 1;
    position_of.emplace(e.address, position);
    // The home page has depth 0 and its links depth 1. A visited page is one deeper than the page
    // it was found on, so a page found on a depth 1 page gets depth 2.
    depth.push_back(e.how == EntryHow::kHome       ? 0
                    : e.how == EntryHow::kHomeLink ? 1
                                                   : depth[static_cast<size_t>(found_on - 1)] + 1);
    kept.push_back(Kept{&e, again});

    ResumePoint::Entry entry;
    entry.address = e.address;
    entry.found_on = found_on;
    if (!again) {
      entry.fetched = e.fetched;
      entry.facts = e.facts;
      entry.verdict = e.verdict;
      entry.title = e.title;
    }
    point.entries.push_back(std::move(entry));
  }
  if (kept.empty()) return std::nullopt;

  // The rows in the order they were listed, each with the number and place its listing gave
  // it (the numbers of the run that listed it).
  std::vector<const Kept*> listed;
  for (const Kept& k : kept) {
    if (k.saved->row_seq && !k.again) listed.push_back(&k);
  }
  std::sort(listed.begin(), listed.end(),
            [](const Kept* a, const Kept* b) { return *a->saved->row_seq < *b->saved->row_seq; });
  for (const Kept* k : listed) {
    const SavedEntry& e = *k->saved;
    ResumePoint::Row row;
    row.page.address = e.address;
    row.page.title = e.title;
    row.page.status = e.facts.status;
    row.page.last_modified = HttpDateOf(e.last_modified).value_or(0);
    row.page.fingerprint = e.fingerprint;
    row.page.changed = e.changed;
    // Each row takes its number and place from how the page was entered and its old position. A
    // home link at position 3 becomes number "3" at the top. A visited page at position 5 becomes
    // "4".
    switch (e.how) {
      case EntryHow::kHome:
        row.number = NumberToText(1);
        row.place = RowPlace::kTop;
        break;
      case EntryHow::kHomeLink:
        row.number = NumberToText(e.position);
        row.place = e.position % 2 == 1 ? RowPlace::kTop : RowPlace::kEnd;
        break;
      case EntryHow::kVisit:
        row.number = NumberToText(e.position - 1);
        row.place = RowPlace::kTop;
        break;
    }
    point.rows.push_back(std::move(row));
  }

  for (size_t i = 0; i < kept.size(); ++i) {
    const SavedEntry& e = *kept[i].saved;
    const int position = static_cast<int>(i) + 1;
    if (e.done) continue;
    if (e.how == EntryHow::kHomeLink) {
      point.jobs.push_back({PageRecord{PageKind::kSecondLevel, position, 1, 1}, std::nullopt});
    } else if (e.how == EntryHow::kVisit && (e.queued || (run.scope == Scope::kWholeSite &&
                                                          !OutOfBounds(e.verdict)))) {
      const int found_on = point.entries[i].found_on;
      point.jobs.push_back(
          {PageRecord{PageKind::kDeep, position, found_on, depth[i]}, std::nullopt});
      // Records the index of this job so LoadResumePlan can try to fill in its stored links.
      if (e.links_kept) plan.jobs_with_links.push_back(point.jobs.size() - 1);
    }
  }
  return plan;
}

std::optional<ResumePlan> LoadResumePlan(CrawlStore& store, const StoredRun& run,
                                         size_t links_budget) {
  std::optional<ResumePlan> plan = PlanResume(run, store.SavedEntries(run.id));
  if (!plan) return plan;
  size_t used = 0;
  for (size_t job : plan->jobs_with_links) {
    ResumePoint::Job& j = plan->point.jobs[job];
    // record.entry is the 1-based new position, which indexes entries.
    const Text& address = plan->point.entries[static_cast<size_t>(j.record.entry - 1)].address;
    std::optional<StoredPage> page = store.Lookup(address, /*with_links=*/true);
    if (!page || !page->links) continue;
    size_t bytes = 0;
    for (const Text& link : *page->links) bytes += link.size();
    // Stops at the first job whose links would overflow the budget; later jobs get no stored
    // links, even smaller ones.
    if (used + bytes > links_budget) break;
    used += bytes;
    j.links = std::move(page->links);
  }
  return plan;
}

}  // namespace tovren
