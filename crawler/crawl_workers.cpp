// The worker routines (second-level and deep) and the link visit, run as jobs on the
// routines' own threads.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "crawler/crawler_impl.h"
#include "crawler/gbk_texts.h"
#include "crawler/page_reading.h"
#include "crawler/page_verdict.h"
#include "crawler/title_rules.h"

namespace tovren {
namespace {

// Leaves a CrawlLock on every way out of a worker.
class LockHold {
 public:
  LockHold(CrawlLocks& locks, int handle) : locks_(locks), handle_(handle) {}
  ~LockHold() { locks_.LeaveLock(handle_); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  CrawlLocks& locks_;
  int handle_;
};

Text StartText(int count, int rows) {
  Text text;
  text.reserve(40);
  text += gbk::kFetched;
  text += NumberToText(count);
  text += gbk::kItemsRead;
  text += NumberToText(rows);
  text += gbk::kValidLinks;
  return text;
}

Text EndText(int rows) {
  Text text;
  text.reserve(32);
  text += gbk::kReadSuccessfully;
  text += NumberToText(rows);
  text += gbk::kValidLinks;
  return text;
}

}  // namespace

// The link visits of one job, begun up to `width` fetches ahead of the one being finished:
// each is begun (recorded, checked, its fetch started) as its link comes, and finished (its
// verdict, row, deep job) strictly in the order they were begun, so the job's rows come in
// the order its links do. With a width of one, each visit is finished before the next is
// begun.
class Crawler::Impl::VisitsAhead {
 public:
  VisitsAhead(Impl& crawl, const PageJob& from, const Site& site, size_t width)
      : crawl_(crawl), from_(from), site_(site), width_(std::max<size_t>(width, 1)) {}
  // Visits begun but not finished when a Stop or close retired the run are dropped: their
  // fetches are removed at once, and their pages stay unread.
  ~VisitsAhead() = default;
  VisitsAhead(const VisitsAhead&) = delete;
  VisitsAhead& operator=(const VisitsAhead&) = delete;

  // Begins the visit of `link`, found on `found_on`; then finishes the oldest ones while
  // `width` fetches are under way, and any at the front that fetch nothing.
  void Visit(const Text& link, const Text& found_on) {
    std::optional<BegunVisit> visit =
        crawl_.BeginVisit(from_, link, found_on, site_);
    if (visit) {
      if (visit->read) ++fetching_;
      begun_.push_back(std::move(*visit));
    }
    while (!begun_.empty() && (fetching_ >= width_ || !begun_.front().read)) FinishOldest();
  }

  // Finishes the visits begun, in order, while the run is current: a page limit lets the
  // pages it counted be read; a Stop or close drops them.
  void Finish() {
    while (!begun_.empty() && crawl_.state.IsCurrent(from_.run)) FinishOldest();
  }

 private:
  void FinishOldest() {
    BegunVisit visit = std::move(begun_.front());
    begun_.pop_front();
    if (visit.read) --fetching_;
    std::optional<Text> next = crawl_.FinishVisit(from_, visit, site_);
    crawl_.FollowCanonical(from_, std::move(next), std::move(visit.link), site_);
  }

  Impl& crawl_;
  const PageJob& from_;
  const Site& site_;
  const size_t width_;
  std::deque<BegunVisit> begun_;
  size_t fetching_ = 0;  // begun visits with a read under way
};

size_t Crawler::Impl::VisitWidth(Routine routine) const {
  if (state.Mode() == ReadingMode::kComplete) return 1;
  const int pages = connections.load();
  const int routines = static_cast<int>(queues.size());
  const int index = static_cast<int>(routine);
  // The pages in flight split over the routines, the rest one each to the first ones.
  const int share = pages / routines + (index < pages % routines ? 1 : 0);
  return static_cast<size_t>(std::max(share, 1));
}

void Crawler::Impl::QueueJob(Routine routine, PageJob job, const Text& address) {
  observer.PageQueued(job.record, address);
  ++queued_jobs;
  queues[static_cast<size_t>(routine)].Push(std::move(job));
  RoutineThread* threads[] = {&second_level_a, &second_level_b, &deep_a, &deep_b};
  threads[static_cast<size_t>(routine)]->Push([this, routine] { RunNext(routine); });
}

void Crawler::Impl::RunNext(Routine routine) {
  const std::optional<PageJob> job = queues[static_cast<size_t>(routine)].Pop();
  if (!job) return;
  --queued_jobs;
  if (job->record.kind == PageKind::kSecondLevel) {
    SecondLevelWorker(routine, *job);
  } else {
    DeepWorker(routine, *job);
  }
  observer.PageDone(job->record);
}

std::optional<std::vector<Text>> Crawler::Impl::VisitLinks(const PageAnswer& answer,
                                                          const PageReading& page,
                                                          const Text& read_from,
                                                          const Site& site) {
  // A fetch that did not complete (a time-out, a cut connection) is read again by the deep
  // worker, as if never read.
  if (!answer.Whole()) return std::nullopt;
  std::vector<Text> accepted;
  ForEachLinkOf(answer, page, read_from, site, [&](Text&& link) {
    accepted.push_back(std::move(link));
    return true;
  });
  return accepted;
}

std::optional<PrefetchedLinks> Crawler::Impl::Prefetch(std::uint64_t run,
                                                     const std::vector<Text>& accepted,
                                                     const Text& read_from) {
  std::optional<PrefetchedLinks> links(std::in_place, prefetch_budget);
  links->SetReadFrom(read_from);
  if (!state.KeepLinks(run, accepted, *links)) return std::nullopt;
  return links;
}

void Crawler::Impl::SecondLevelWorker(Routine routine, const PageJob& job) {
  const std::uint64_t run = job.run;
  const int lock = job.lock;
  const int entry = job.record.entry;
  // A job whose lock was retired (Stop, close) or whose run is over ends here, before it
  // reads its entry, fetches or lists anything.
  if (!state.IsCurrent(run) || !state.locks().EnterLock(lock)) return;
  LockHold hold(state.locks(), lock);
  Text page_address;
  Site site;
  if (!state.ReadEntry(run, lock, entry, &page_address, &site)) return;

  if (const std::optional<PageVerdict> refusal = OutOfBounds(page_address, job.record.depth)) {
    observer.PageJudged(page_address, *refusal, {});
    return;
  }
  if (!MayFetch(page_address)) {
    observer.PageJudged(page_address, PageVerdict::kRobots, {});
    return;
  }
  // Past the run's page limit the run stops here: nothing is read, nothing told.
  if (!CountPage(run)) return;
  PageAnswer answer = Read(run, page_address, site, lock, /*need_links=*/true);
  const PageReading page(state.Mode(), answer.fetch, TitleCut::kLater);
  const Text& title = TitleOf(answer, page);
  const Text read_from = ReadFromAddress(answer.fetch, page_address);
  const std::optional<Text> canonical =
      CanonicalOf(answer, page, read_from, page_address, site);
  const PageVerdict verdict = Judge(page_address, answer, title,
                                    page.Rules(TitleRules::kSecondLevel), canonical.has_value());
  const PageHistory history = History(answer);
  // A page left out by the leave_out option is not listed, but its links are still read. In
  // the complete mode every page's links are read, as a browser can follow them.
  const bool reads_links = page.mode() == ReadingMode::kComplete ||
                           verdict == PageVerdict::kListed || verdict == PageVerdict::kNoindex;
  if (!reads_links) {
    Remember(page_address, answer, title, canonical, history, nullptr);
    return;
  }
  const bool is_a = routine == Routine::kSecondLevelA;
  if (verdict == PageVerdict::kListed &&
      !ListPage(run, is_a ? RowPlace::kTop : RowPlace::kEnd, NumberToText(entry),
                RowOf(page_address, title, answer, history))) {
    return;
  }
  // The address the page names as its canonical one takes its place: visited first.
  if (canonical) VisitCanonical(job, *canonical, read_from, site);
  // SecondLevelWorkerB also tests the stop before each candidate; A only after each.
  std::optional<std::vector<Text>> links;
  ReadLinks(job, answer, page, read_from, site, /*test_before_each=*/!is_a,
            VisitWidth(routine), memory != nullptr ? &links : nullptr);
  Remember(page_address, answer, title, canonical, history, links ? &*links : nullptr);
}

void Crawler::Impl::DeepWorker(Routine routine, const PageJob& job) {
  const std::uint64_t run = job.run;
  const int lock = job.lock;
  const int entry = job.record.entry;
  const PrefetchedLinks* links = job.links ? &*job.links : nullptr;
  if (!state.IsCurrent(run) || !state.locks().EnterLock(lock)) return;
  LockHold hold(state.locks(), lock);
  Text page_address;
  Site site;
  if (!state.ReadEntry(run, lock, entry, &page_address, &site)) return;

  // No title test: the visit that recorded this page has listed it or not already. Its
  // links come from the visit's own fetch when that completed; otherwise from a new one.
  if (links != nullptr) {
    VisitsAhead visits(*this, job, site, VisitWidth(routine));
    for (size_t i = 0; i < links->size(); ++i) {
      if (state.Stopping(run)) break;
      const PrefetchedLinks::Link link = links->at(i);
      if (link.pending) {
        // A link the visit kept in PendingLinks, new when it was read.
        if (const std::optional<Text> address = state.PendingAt(run, link.position)) {
          visits.Visit(*address, links->read_from());
        }
      } else {
        VisitKnown(run, link.position, links->read_from());
      }
      if (state.Stopping(run)) break;
    }
    visits.Finish();
    return;
  }
  // A stopped run reads no links, so it need not fetch them (the page was read by its visit).
  if (!MayFetch(page_address) || state.Stopping(run)) return;
  const PageAnswer answer = Read(run, page_address, site, lock, /*need_links=*/true);
  const PageReading page(state.Mode(), answer.fetch, TitleCut::kLater);
  const Text read_from = ReadFromAddress(answer.fetch, page_address);
  std::optional<std::vector<Text>> read;
  ReadLinks(job, answer, page, read_from, site, /*test_before_each=*/true, VisitWidth(routine),
            memory != nullptr ? &read : nullptr);
  if (memory != nullptr) {
    Remember(page_address, answer, TitleOf(answer, page),
             CanonicalOf(answer, page, read_from, page_address, site), History(answer),
             read ? &*read : nullptr);
  }
}

void Crawler::Impl::ReadLinks(const PageJob& from, const PageAnswer& answer,
                              const PageReading& page, const Text& read_from, const Site& site,
                              bool test_before_each, size_t width,
                              std::optional<std::vector<Text>>* links) {
  const std::uint64_t run = from.run;
  if (links != nullptr) links->emplace();
  VisitsAhead visits(*this, from, site, width);
  const bool whole = ForEachLinkOf(answer, page, read_from, site, [&](Text&& link) {
    if (test_before_each && state.Stopping(run)) return false;
    visits.Visit(link, read_from);
    if (links != nullptr) (*links)->push_back(std::move(link));
    return !state.Stopping(run);
  });
  visits.Finish();
  // Links a stop cut short are not the page's links.
  if (!whole && links != nullptr) links->reset();
}

bool Crawler::Impl::ShowVisitStart(std::uint64_t run) {
  const std::optional<int> start_count = state.BeginVisit(run);
  if (!start_count) return false;
  window.SetStatus(StartText(*start_count, window.RowCount()));
  state.EndWindowCall();
  return true;
}

void Crawler::Impl::VisitKnown(std::uint64_t run, int position, const Text& found_on) {
  // The visit of a link that is known: the presence test finds it, so the visit records,
  // fetches and lists nothing; only the two label texts change.
  if (!ShowVisitStart(run)) return;
  if (observer.WantsLinkSeen()) {
    const std::optional<Text> link = state.VisitedAt(run, position);
    if (!link) return;
    observer.LinkSeen(found_on, *link);
  }
  WindowCall(run, [&] { window.SetStatus(EndText(window.RowCount())); });
}

void Crawler::Impl::VisitCanonical(const PageJob& from, const Text& link, const Text& found_on,
                                   const Site& site) {
  FollowCanonical(from, VisitOnce(from, link, found_on, site), link, site);
}

void Crawler::Impl::FollowCanonical(const PageJob& from, std::optional<Text> next, Text link,
                                    const Site& site) {
  // A page that names another address as its canonical one leads to that address, which may
  // name a third: followed one after another, not by recursion, however long the chain.
  Text on = std::move(link);
  while (next) {
    Text target = std::move(*next);
    next = VisitOnce(from, target, on, site);
    on = std::move(target);
  }
}

std::optional<Text> Crawler::Impl::VisitOnce(const PageJob& from, const Text& link,
                                             const Text& found_on, const Site& site) {
  std::optional<BegunVisit> visit = BeginVisit(from, link, found_on, site);
  if (!visit) return std::nullopt;
  return FinishVisit(from, *visit, site);
}

std::optional<Crawler::Impl::BegunVisit> Crawler::Impl::BeginVisit(const PageJob& from,
                                                                   const Text& link,
                                                                   const Text& found_on,
                                                                   const Site& site) {
  const std::uint64_t run = from.run;
  if (!ShowVisitStart(run)) return std::nullopt;

  // The canonical form is what is tested, recorded, fetched and listed: dot segments are
  // gone from it (all of them, not only the first "/../"), and so is every other way of
  // writing the same address.
  // S is taken inside the same step as the test and the append, so the row's number is
  // always one less than the position of the entry it recorded.
  std::optional<CrawlState::VisitRecord> recorded = state.RecordVisit(run, link);
  if (!recorded) return std::nullopt;
  std::optional<BegunVisit> visit(std::in_place);
  visit->link = link;
  visit->found_on = found_on;
  visit->record = *recorded;
  observer.LinkSeen(found_on, link);
  if (!visit->record.recorded) return visit;
  ++visit_count;
  observer.AddressRecorded(link, found_on, visit->record.position);
  CheckMemory(run, visit->record.store_bytes);
  visit->depth = from.record.depth + 1;
  visit->refusal = OutOfBounds(link, visit->depth);
  // A page out of bounds is recorded (so it is known and reported) and goes no further.
  visit->deep = !visit->refusal && window.CrawlScope() == Scope::kWholeSite;
  if (visit->refusal) return visit;
  if (!MayFetch(link)) {
    visit->refusal = PageVerdict::kRobots;
  } else if (CountPage(run)) {
    visit->read = StartRead(run, link, site, from.lock, /*need_links=*/visit->deep, link);
  }
  return visit;
}

std::optional<Text> Crawler::Impl::FinishVisit(const PageJob& from, BegunVisit& visit,
                                               const Site& site) {
  const std::uint64_t run = from.run;
  const Text& link = visit.link;
  const CrawlState::VisitRecord& record = visit.record;
  std::optional<Text> canonical;
  if (record.recorded) {
    std::optional<PrefetchedLinks> links;
    if (visit.refusal) {
      observer.PageJudged(link, *visit.refusal, {});
    } else if (visit.read) {
      PageAnswer answer = FinishRead(*visit.read);
      visit.read.reset();
      const PageReading page(state.Mode(), answer.fetch, TitleCut::kLater);
      const Text& title = TitleOf(answer, page);
      const Text read_from = ReadFromAddress(answer.fetch, link);
      canonical = CanonicalOf(answer, page, read_from, link, site);
      const PageHistory history = History(answer);
      if (Judge(link, answer, title, page.Rules(TitleRules::kVisit), canonical.has_value()) ==
          PageVerdict::kListed) {
        ListPage(run, RowPlace::kTop, NumberToText(record.count),
                 RowOf(link, title, answer, history));
      }
      // The deep worker reads its links from this response instead of fetching the page a
      // second time.
      std::optional<std::vector<Text>> accepted;
      if (visit.deep) accepted = VisitLinks(answer, page, read_from, site);
      Remember(link, answer, title, canonical, history, accepted ? &*accepted : nullptr);
      if (accepted) links = Prefetch(run, *accepted, read_from);
    }
    // Queued once the page is read, so that the worker finds its links ready.
    if (visit.deep) {
      const bool a = record.count % 2 == 1;
      PageJob job{PageRecord{PageKind::kDeep, record.position, from.record.entry, visit.depth},
                  run, a ? record.deep_lock_a : record.deep_lock_b, std::move(links)};
      QueueJob(a ? Routine::kDeepA : Routine::kDeepB, std::move(job), link);
    }
  }
  WindowCall(run, [&] { window.SetStatus(EndText(window.RowCount())); });
  if (state.Stopping(run)) return std::nullopt;
  return canonical;
}

}  // namespace tovren
