#include "crawler/crawl_state.h"

#include <algorithm>
#include <unordered_set>

namespace tovren {

ListSnapshot CrawlState::Snapshot() const {
  std::scoped_lock lock(mutex);
  return ListSnapshot{UrlList, TitleList, EntryIds, SiteRoot};
}

ListSnapshot CrawlState::TakeLists() {
  std::scoped_lock lock(mutex);
  ListSnapshot lists{std::move(UrlList), std::move(TitleList), std::move(EntryIds), SiteRoot};
  UrlList.clear();
  TitleList.clear();
  EntryIds.clear();
  ClearVisitedLocked();
  return lists;
}

std::uint64_t CrawlState::AppendListedLocked(const Text& title, const Text& url) {
  ListAppend(TitleList, title);
  ListAppend(UrlList, url);
  const std::uint64_t id = NextEntryId++;
  EntryIds.push_back(id);
  return id;
}

bool CrawlState::RemoveEntry(std::uint64_t id) {
  std::scoped_lock lock(mutex);
  auto it = std::find(EntryIds.begin(), EntryIds.end(), id);
  if (it == EntryIds.end()) return false;
  const int index = static_cast<int>(it - EntryIds.begin()) + 1;
  ListRemoveAt(TitleList, index);
  ListRemoveAt(UrlList, index);
  EntryIds.erase(it);
  return true;
}


void CrawlState::AppendVisitedLocked(std::string_view address) {
  VisitedList.Append(address);
  Visited.Added();
}

void CrawlState::ClearVisitedLocked() {
  VisitedList.Clear();
  Visited.Clear();
  PendingLinks.Clear();
  PendingIndex.Clear();
}

void CrawlState::RemoveDuplicateVisitedLocked() {
  const TextList entries = VisitedList.ToList();
  std::unordered_set<std::string_view> seen;
  VisitedList.Clear();
  for (const Text& entry : entries) {
    if (seen.insert(entry).second) VisitedList.Append(entry);
  }
  Visited.Rebuild();
}

bool CrawlState::IsVisitedLocked(std::string_view address) const {
  return Visited.Contains(address);
}

int CrawlState::PendLinkLocked(std::string_view address) {
  const int known = PendingIndex.Find(address);
  if (known != 0) return known;
  PendingLinks.Append(address);
  PendingIndex.Added();
  return PendingLinks.Count();
}

CrawlState::VisitRecord CrawlState::RecordVisitLocked(std::string_view link,
                                                      std::string_view stored,
                                                      bool stop_requested) {
  VisitRecord record;
  record.count = VisitedList.Count();
  // A linear scan would meet the stop test after comparing entry 1 and before reaching
  // entry S; with a single entry it never meets it.
  if (record.count == 0 || IsVisitedLocked(link)) return record;
  if (stop_requested && record.count >= 2) return record;
  AppendVisitedLocked(stored);
  record.recorded = true;
  record.position = VisitedList.Count();
  return record;
}

}  // namespace tovren
