#include "crawler/crawler.h"

#include <ctime>
#include <system_error>

#include "crawler/crawler_impl.h"
#include "crawler/gbk_texts.h"
#include "fetch/page_fetcher.h"
#include "fetch/page_validators.h"

namespace tovren {

namespace {

std::unique_ptr<ObserverPair> PairWithMemory(const CrawlOptions& options) {
  if (options.memory == nullptr) return nullptr;
  return std::make_unique<ObserverPair>(
      options.observer != nullptr ? *options.observer : NoCrawlObserver(), *options.memory);
}

}  // namespace

Crawler::Impl::Impl(WindowPort& window_port, std::filesystem::path folder, CrawlOptions opts)
    : window(window_port),
      sitemap_folder(std::move(folder)),
      options(std::move(opts)),
      memory(options.memory),
      observers(PairWithMemory(options)),
      observer(observers                      ? *observers
               : options.observer != nullptr ? *options.observer
                                             : NoCrawlObserver()),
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
                             ListedPage page) {
  if (!state.List(run, page)) return false;
  // The row carries the id of its own entry, so the window's delete command removes the
  // entries of the row it deletes whatever the row order.
  window.InsertRow(where, ResultRow{number, page.address, page.title, page.id});
  state.EndWindowCall();
  observer.PageListed(page.address, page.id);
  return true;
}

const Text& TitleOf(const PageAnswer& answer, const PageReading& page) {
  return answer.kept ? answer.before->title : page.title();
}

std::optional<Text> CanonicalOf(const PageAnswer& answer, const PageReading& page,
                                const Text& read_from, const Text& own, const Site& site) {
  if (answer.kept) return answer.before->canonical;
  return page.CanonicalElsewhere(read_from, own, site);
}

bool ForEachLinkOf(const PageAnswer& answer, const PageReading& page, const Text& read_from,
                   const Site& site, const std::function<bool(Text&&)>& link) {
  if (!answer.kept) return page.ForEachLink(read_from, site, link);
  for (Text address : answer.before->links) {
    if (!link(std::move(address))) return false;
  }
  return true;
}

ListedPage RowOf(const Text& address, const Text& title, const PageAnswer& answer,
                 const PageHistory& history) {
  ListedPage row{address, title};
  row.status = answer.fetch.status;
  Text last_modified = ValidatorsOf(answer.fetch.headers).last_modified;
  // A 304 need not repeat Last-Modified; the remembered one is the page's.
  if (answer.kept && last_modified.empty()) last_modified = answer.before->validators.last_modified;
  if (!last_modified.empty()) row.last_modified = HttpDateOf(last_modified).value_or(0);
  row.fingerprint = history.fingerprint;
  row.changed = history.changed;
  return row;
}

bool Crawler::Impl::MayFetch(const Text& url) const {
  return !options.may_fetch || options.may_fetch(url);
}

PageVerdict Crawler::Impl::Judge(const Text& address, PageAnswer& answer, const Text& title,
                                 TitleRules rules, bool canonical_elsewhere) {
  observer.PageFetched(address, FactsOf(answer.fetch));
  PageVerdict verdict = JudgePage(answer.fetch, title, rules);
  if (verdict == PageVerdict::kListed && canonical_elsewhere) verdict = PageVerdict::kCanonical;
  if (verdict == PageVerdict::kListed && options.leave_out) {
    // A 304 stands for the answer whose noindex was remembered (Recall saw to that).
    answer.noindex = answer.kept ? answer.before->noindex.value_or(false)
                                 : options.leave_out(answer.fetch);
    if (*answer.noindex) verdict = PageVerdict::kNoindex;
  }
  observer.PageJudged(address, verdict, title);
  return verdict;
}

PageAnswer Crawler::Impl::Read(std::uint64_t run, const Text& url, const Site& site,
                               int held_lock, bool need_links, const Text& address) {
  return FinishRead(*StartRead(run, url, site, held_lock, need_links, address));
}

std::unique_ptr<Crawler::Impl::PendingRead> Crawler::Impl::StartRead(
    std::uint64_t run, const Text& url, const Site& site, int held_lock, bool need_links,
    const Text& address) {
  auto read = std::make_unique<PendingRead>();
  read->run = run;
  read->url = url;
  read->site = site;
  read->held_lock = held_lock;
  if (memory != nullptr) {
    read->answer.before = memory->Recall(address, state.Mode(), need_links,
                                         static_cast<bool>(options.leave_out));
  }
  // The validators join the request only when the memory holds an answer they stand for.
  if (read->answer.before && read->answer.before->usable) {
    read->extra_headers = ConditionalHeaderLines(read->answer.before->validators);
  }
  read->first.emplace(
      RequestOf(run, read->url, read->site, held_lock, read->extra_headers, &read->sent));
  return read;
}

PageAnswer Crawler::Impl::FinishRead(PendingRead& read) {
  PageAnswer answer = std::move(read.answer);
  FetchResult first = read.first->Finish();
  answer.fetch = Retried(read, std::move(first));
  const bool conditional = answer.before && answer.before->usable;
  if (conditional && answer.fetch.status == 304 && answer.fetch.refused_redirect.empty()) {
    answer.kept = true;
    answer.fetch.status = answer.before->status;
  }
  return answer;
}

PageHistory Crawler::Impl::History(const PageAnswer& answer) {
  if (memory == nullptr) return {};
  if (answer.kept) return PageHistory{answer.before->fingerprint, answer.before->changed};
  if (!answer.Whole()) return {};
  return memory->HistoryOf(answer.fetch, answer.before);
}

void Crawler::Impl::Remember(const Text& address, const PageAnswer& answer, const Text& title,
                             const std::optional<Text>& canonical, const PageHistory& history,
                             const std::vector<Text>* links) {
  if (memory == nullptr) return;
  if (answer.kept) {
    memory->PageKept(address, *answer.before, links != nullptr);
  } else if (answer.Whole()) {
    memory->PageRead(address, answer.fetch,
                     PageTaken{state.Mode(), title, canonical, links, answer.noindex}, history);
  }
}

bool Crawler::Impl::CountPage(std::uint64_t run) {
  if (state.CountPage(run, max_pages)) return true;
  if (state.IsCurrent(run)) NoteStopping();
  return false;
}

void Crawler::Impl::NoteStopping() {
  if (memory != nullptr) memory->RunStopping();
}

std::optional<PageVerdict> Crawler::Impl::OutOfBounds(const Text& address, int depth) const {
  const int deepest = max_depth.load();
  if (deepest >= 0 && depth > deepest) return PageVerdict::kTooDeep;
  if (address.size() > kMaxAddressBytes) return PageVerdict::kAddressTooLong;
  return std::nullopt;
}

FetchRequest Crawler::Impl::RequestOf(std::uint64_t run, const Text& url, const Site& site,
                                      int held_lock, const Text& extra_headers,
                                      RequestPacer::Clock::time_point* sent) {
  ++fetch_count;
  FetchRequest request;
  request.url = url;
  request.extra_headers = extra_headers;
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
  return request;
}

FetchResult Crawler::Impl::Retried(const PendingRead& read, FetchResult page) {
  // The time the last try took its turn.
  RequestPacer::Clock::time_point sent = read.sent;
  for (int tries = 1;; ++tries) {
    page.tries = tries;
    if (page.status == 429) pacer.SlowDown(sent);
    if (tries >= kMostTries || !WorthRetrying(page)) return page;
    const auto wait = RetryWait(page, tries, options.retry_waits, std::time(nullptr));
    // Only the last answer counts. A wait that a Stop cuts short ends the tries with the
    // answer so far.
    if (!WaitAway(read.run, read.held_lock, RequestPacer::Clock::now() + wait)) return page;
    page = FetchUrl(
        RequestOf(read.run, read.url, read.site, read.held_lock, read.extra_headers, &sent));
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
  if (store_bytes + queued > max_memory.load()) {
    state.StopForMemory(run);
    if (state.IsCurrent(run)) NoteStopping();
  }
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
  if (count > 3) {
    d.NoteStopping();
    d.state.RequestStop();
  }
}

void Crawler::SetSitemapFolder(std::filesystem::path folder) {
  impl_->sitemap_folder = std::move(folder);
}

void Crawler::StopCommand() {
  Impl& d = *impl_;
  d.NoteStopping();
  d.state.RetireRun();
  d.window.EnableStart(true);
  d.window.EnableStop(false);
  d.state.RequestStop();
}

bool Crawler::CloseCommand(std::chrono::milliseconds limit) {
  Impl& d = *impl_;
  d.NoteStopping();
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
