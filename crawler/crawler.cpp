#include "crawler/crawler.h"

#include <system_error>

#include "crawler/crawler_impl.h"
#include "crawler/gbk_texts.h"
#include "fetch/page_fetcher.h"
#include "fetch/page_validators.h"

namespace tovren {

Crawler::Impl::Impl(WindowPort& window_port, std::filesystem::path folder, CrawlOptions opts)
    : window(window_port),
      sitemap_folder(std::move(folder)),
      options(std::move(opts)),
      observer(options.observer != nullptr ? *options.observer : NoCrawlObserver()),
      activity([this] { observer.CrawlIdle(); }),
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

ListedPage RowOf(const Text& address, const Text& title, const FetchResult& page) {
  ListedPage row{address, title};
  row.status = page.status;
  row.last_modified = ValidatorsOf(page.headers).last_modified;
  return row;
}

bool Crawler::Impl::MayFetch(const Text& url) const {
  return !options.may_fetch || options.may_fetch(url);
}

PageVerdict Crawler::Impl::Judge(const Text& address, const FetchResult& page,
                                 const Text& title, TitleRules rules) {
  observer.PageFetched(address, FactsOf(page));
  PageVerdict verdict = JudgePage(page, title, rules);
  if (verdict == PageVerdict::kListed && options.leave_out && options.leave_out(page)) {
    verdict = PageVerdict::kNoindex;
  }
  observer.PageJudged(address, verdict, title);
  return verdict;
}

FetchResult Crawler::Impl::Fetch(std::uint64_t run, const Text& url, const Site& site) {
  ++fetch_count;
  FetchRequest request;
  request.url = url;
  request.cancel = &cancel;
  // 停止, or a 开始 that replaces the run, ends its fetches at once.
  request.abandoned = [this, run] { return !state.IsCurrent(run); };
  request.ca_file = options.ca_file;
  // The boundary: every request of the fetch, the first and each redirect hop, goes only to
  // a host and port of the site, read as the connection reads them.
  request.gate = [&site](const ClientAddress& address) { return GatePasses(site, address); };
  // A redirect is followed only where the may_fetch rule (robots.txt) allows it too.
  request.may_follow = [this](const Text& target) { return MayFetch(target); };
  return FetchUrl(request);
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
