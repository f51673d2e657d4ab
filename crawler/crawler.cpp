#include "crawler/crawler.h"

#include <ctime>
#include <system_error>

#include "crawler/crawler_impl.h"
#include "crawler/gbk_texts.h"
#include "fetch/page_fetcher.h"

namespace tovren {

Crawler::Impl::Impl(WindowPort& window_port, std::filesystem::path folder, CrawlOptions opts)
    : window(window_port),
      sitemap_folder(std::move(folder)),
      options(std::move(opts)),
      observer(options.observer != nullptr ? *options.observer : NoCrawlObserver()),
      pacer(options.pacer != nullptr ? *options.pacer : own_pacer),
      activity([this] { observer.CrawlIdle(); }),
      own_transfers(options.transfers != nullptr
                        ? nullptr
                        : std::make_unique<TransferLoop>(options.limits.connections)),
      transfers(options.transfers != nullptr ? *options.transfers : *own_transfers),
      crawl_run_thread(activity),
      second_level_a(activity),
      second_level_b(activity),
      deep_a(activity),
      deep_b(activity) {}

bool Crawler::Impl::WindowCall(std::uint64_t run, const std::function<void()>& call) {
  if (!state.BeginWindowCall(run)) return false;
  call();
  state.EndWindowCall();
  return true;
}

bool Crawler::Impl::ListPage(std::uint64_t run, RowPlace where, const Text& number,
                             const Text& address, const Text& title) {
  ListedPage page{address, title};
  if (!state.List(run, page)) return false;
  // The row carries the id of its own entry, so the window's delete command removes the
  // entries of the row it deletes whatever the row order.
  window.InsertRow(where, ResultRow{number, address, title, page.id});
  state.EndWindowCall();
  observer.PageListed(address, page.id);
  return true;
}

bool Crawler::Impl::MayFetch(const Text& url) const {
  return !options.may_fetch || options.may_fetch(url);
}

PageVerdict Crawler::Impl::Judge(const Text& address, const FetchResult& page,
                                 const Text& title, TitleRules rules,
                                 bool canonical_elsewhere) {
  observer.PageFetched(address, FactsOf(page));
  PageVerdict verdict = JudgePage(page, title, rules);
  if (verdict == PageVerdict::kListed && canonical_elsewhere) verdict = PageVerdict::kCanonical;
  if (verdict == PageVerdict::kListed && options.leave_out && options.leave_out(page)) {
    verdict = PageVerdict::kNoindex;
  }
  observer.PageJudged(address, verdict, title);
  return verdict;
}

std::optional<PageVerdict> Crawler::Impl::OutOfBounds(const Text& address, int depth) const {
  const int deepest = max_depth.load();
  if (deepest >= 0 && depth > deepest) return PageVerdict::kTooDeep;
  if (address.size() > kMaxAddressBytes) return PageVerdict::kAddressTooLong;
  return std::nullopt;
}

FetchResult Crawler::Impl::FetchOnce(std::uint64_t run, const Text& url, const Site& site,
                                     int held_lock, RequestPacer::Clock::time_point* sent) {
  ++fetch_count;
  FetchRequest request;
  request.url = url;
  request.cancel = &cancel;
  // 停止, or a 开始 that replaces the run, ends its fetches at once.
  request.abandoned = [this, run] { return !state.IsCurrent(run); };
  request.ca_file = options.ca_file;
  request.loop = &transfers;
  // The boundary: every request of the fetch, the first and each redirect hop, goes only to
  // a host and port of the site, read as the connection reads them.
  request.gate = [&site](const ClientAddress& address) { return GatePasses(site, address); };
  // A redirect is followed only where the may_fetch rule (robots.txt) allows it too.
  request.may_follow = [this](const Text& target) { return MayFetch(target); };
  // Each request, a redirect hop too, waits for its turn away from its CrawlLock, and takes
  // it on the network thread as it is sent.
  request.before_request = [this, run, held_lock] {
    return pacer.WaitForTurn(
        [&](RequestPacer::Clock::time_point until) { return WaitAway(run, held_lock, until); });
  };
  request.take_turn = [this, sent](RequestPacer::Clock::time_point* at) {
    if (!pacer.TryStart(at)) return false;
    *sent = *at;
    return true;
  };
  return FetchUrl(request);
}

FetchResult Crawler::Impl::Fetch(std::uint64_t run, const Text& url, const Site& site,
                                 int held_lock) {
  for (int tries = 1;; ++tries) {
    RequestPacer::Clock::time_point sent{};
    FetchResult page = FetchOnce(run, url, site, held_lock, &sent);
    page.tries = tries;
    if (page.status == 429) pacer.SlowDown(sent);
    if (tries >= kMostTries || !WorthRetrying(page)) return page;
    const auto wait = RetryWait(page, tries, options.retry_waits, std::time(nullptr));
    // Only the last answer counts. A wait that a Stop cuts short ends the tries with the
    // answer so far.
    if (!WaitAway(run, held_lock, RequestPacer::Clock::now() + wait)) return page;
  }
}

bool Crawler::Impl::WaitAway(std::uint64_t run, int held_lock,
                             RequestPacer::Clock::time_point until) {
  if (RequestPacer::Clock::now() >= until) return state.IsCurrent(run);
  // The lock is left for the wait: a task holds its routine's lock while it works on its
  // page, not while it pauses.
  if (held_lock != 0) state.locks().LeaveLock(held_lock);
  const bool current = state.WaitWhileCurrent(run, until);
  if (held_lock != 0 && !state.locks().EnterLock(held_lock)) return false;
  return current;
}

void Crawler::Impl::CheckMemory(std::uint64_t run, size_t store_bytes) {
  // A queued job costs its record and the routine thread's task that runs it.
  constexpr size_t kQueuedJobBytes = sizeof(PageJob) + 64;
  const size_t queued = static_cast<size_t>(queued_jobs.load()) * kQueuedJobBytes +
                        static_cast<size_t>(prefetch_budget.used());
  if (store_bytes + queued > max_memory.load()) state.StopForMemory(run);
}

Crawler::Crawler(WindowPort& window, std::filesystem::path sitemap_folder, CrawlOptions options)
    : impl_(std::make_unique<Impl>(window, std::move(sitemap_folder), std::move(options))) {}

Crawler::~Crawler() {
  impl_->state.Close();
  impl_->cancel = true;
  // Every thread is stopped before any is destroyed: a task may still push work to another
  // routine's queue until its own thread has been joined, and a stopped queue ignores it.
  for (RoutineThread* t : {&impl_->crawl_run_thread, &impl_->second_level_a,
                           &impl_->second_level_b, &impl_->deep_a, &impl_->deep_b}) {
    t->Stop();
  }
}

void Crawler::StartCommand() {
  Impl& d = *impl_;
  if (d.state.Closed()) return;
  const int count = d.state.VisitedCount();
  if (count <= 3) {
    // Set before the run is queued, so the run's own reset to 0 always comes after it.
    d.state.RequestStop();
    const std::uint64_t run = d.state.NewRun();
    if (run != 0) d.crawl_run_thread.Push([&d, run] { d.CrawlRun(run); });
  } else {
    d.window.ShowInformation(Text(gbk::kBusyReading));
  }
  std::error_code ignored;
  std::filesystem::create_directories(d.sitemap_folder, ignored);
  // Asks the occupying run to stop once the message is dismissed.
  if (count > 3) d.state.RequestStop();
}

void Crawler::SetSitemapFolder(std::filesystem::path folder) {
  impl_->sitemap_folder = std::move(folder);
}

void Crawler::StopCommand() {
  Impl& d = *impl_;
  d.state.RetireRun();
  d.window.EnableStart(true);
  d.window.EnableStop(false);
  d.state.RequestStop();
}

bool Crawler::CloseCommand(std::chrono::milliseconds limit) {
  Impl& d = *impl_;
  d.state.Close();
  d.cancel = true;
  return d.activity.WaitZero(limit);
}

bool Crawler::IsIdle() const { return impl_->activity.IsZero(); }

bool Crawler::WaitUntilIdle(std::chrono::milliseconds limit) {
  return impl_->activity.WaitZero(limit);
}

CrawlState& Crawler::state() { return impl_->state; }
const CrawlState& Crawler::state() const { return impl_->state; }

long long Crawler::VisitCount() const { return impl_->visit_count.load(); }
long long Crawler::FetchCount() const { return impl_->fetch_count.load(); }
int Crawler::LiveLockCount() const { return impl_->state.LiveLockCount(); }

}  // namespace tovren
