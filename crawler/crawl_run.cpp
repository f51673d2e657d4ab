// CrawlRun and the home-page link pass: the start of a run, on the CrawlRun thread.
#include <optional>
#include <string_view>

#include "crawler/crawler_impl.h"
#include "crawler/gbk_texts.h"
#include "crawler/page_reading.h"
#include "crawler/page_verdict.h"
#include "crawler/site_gate.h"
#include "crawler/site_address.h"
#include "crawler/title_rules.h"

namespace tovren {

void Crawler::Impl::CrawlRun(std::uint64_t run) {
  // A later Start or close may have come first.
  if (!state.BeginRun(run)) return;
  if (!WindowCall(run, [this] { window.DeleteAllRows(); })) return;
  if (!WindowCall(run, [this] { window.EnableStop(true); })) return;
  // StartCommand set StopFlag to 1 before it queued this run, so this reset comes after.
  if (!state.ClearStop(run)) return;
  const CrawlLimits limits = options.limits_of_run ? options.limits_of_run() : options.limits;
  max_pages = limits.max_pages;
  max_depth = limits.max_depth;
  max_memory = limits.max_memory;
  pacer.Reset(limits.delay);
  connections = limits.connections;
  transfers.SetConnections(limits.connections);

  const Text typed = TypedAddress(window.ReadAddress());
  const Text site_key = SiteKeyOf(typed);
  if (!WindowCall(run, [&] { window.SetStatus(Text(gbk::kReading) + typed); })) return;
  Text site_root;
  std::optional<Site> typed_site;
  if (typed.empty()) {
    if (!WindowCall(run, [this] { window.SetStatus(Text(gbk::kEnterValidAddress)); })) return;
  } else {
    site_root = CanonicalSiteRoot(SiteRootOf(typed));
    typed_site = SiteOfRoot(site_root);
    if (!typed_site) {
      // No site can be made of it (a port outside 1-65535, an address the URL parser
      // refuses): nothing is fetched.
      WindowCall(run, [this] {
        window.SetStatus(Text(gbk::kEnterValidAddress));
        window.EnableStop(false);
      });
      return;
    }
  }
  // An empty address keeps the SiteRoot that the previous run left.
  const ReadingMode mode = options.complete_mode && options.complete_mode()
                               ? ReadingMode::kComplete
                               : ReadingMode::kDefault;
  const std::optional<CrawlState::RunSite> taken =
      state.TakeSite(run, site_key, typed.empty() ? nullptr : &site_root, typed_site, mode);
  if (!taken) return;
  site_root = taken->root;
  const Site site = taken->site;

  observer.RunStarted(site_root);
  // The home page is fetched without its trailing "/" and listed with it.
  const Text home = site_root + "/";
  if (options.resume) {
    if (std::optional<ResumePoint> point = options.resume(site_root)) {
      ResumeRun(run, std::move(*point));
      return;
    }
  }
  PageAnswer answer;
  if (home.size() > kMaxAddressBytes) {
    answer.fetch.error = "address too long";
  } else if (!MayFetch(site_root)) {
    answer.fetch.error = "disallowed by robots.txt";
  } else if (CountPage(run)) {
    answer = Read(run, site_root, site, /*held_lock=*/0, /*need_links=*/true, home);
  }
  const FetchResult& page = answer.fetch;
  const FetchFacts facts = FactsOf(page);
  const PageReading reading(mode, page, TitleCut::kHome);
  const Text& title = TitleOf(answer, reading);
  // Its links are resolved against the address it was read from, after its redirects.
  const Text read_from = ReadFromAddress(page, home);
  // A body cut short, or of white space alone, is no body (a 304 stands for a good one).
  const bool body_empty = !answer.kept && (page.cut_short || IsBlankBody(page.body));
  // With unreadable_home_ends_run, a home page that cannot be read is recorded (the run has
  // its home page) but neither listed nor read for links.
  const bool ends = options.unreadable_home_ends_run &&
                    HomePageFaultOf(facts, body_empty) != HomePageFault::kNone;
  PageVerdict verdict = PageVerdict::kListed;
  std::optional<Text> canonical;
  if (ends) {
    verdict = JudgePage(page, title, TitleRules::kSecondLevel);
  } else if (mode == ReadingMode::kComplete) {
    // Listed, as any page of the complete mode, for a 2xx answer of HTML that names no other
    // address of the site as its canonical one.
    verdict = JudgePage(page, title, TitleRules::kBrowser);
    canonical = CanonicalOf(answer, reading, read_from, home, site);
    if (verdict == PageVerdict::kListed && canonical) verdict = PageVerdict::kCanonical;
  }
  // A page that asks not to be indexed (the leave_out option) is not listed; its links are
  // still read.
  if (verdict == PageVerdict::kListed && options.leave_out && page.status >= 200 &&
      page.status <= 299 && !page.cut_short) {
    answer.noindex = answer.kept ? answer.before->noindex.value_or(false) : options.leave_out(page);
    if (*answer.noindex) verdict = PageVerdict::kNoindex;
  }
  const bool listed = verdict == PageVerdict::kListed;
  const PageHistory history = History(answer);
  ListedPage row = RowOf(home, title, answer, history);
  if (!state.RecordHome(run, home, listed ? &row : nullptr)) return;
  ++visit_count;
  if (listed) window.InsertRow(RowPlace::kTop, ResultRow{"1", home, title, row.id});
  state.EndWindowCall();
  // Told only while the run is still current: a run that a later Start replaced reports
  // nothing about its home page. Otherwise the home page's row is made whatever came back.
  observer.HomePageRead(home, facts, body_empty);
  observer.AddressRecorded(home, {}, 1);
  observer.PageFetched(home, facts);
  observer.PageJudged(home, verdict, title);
  if (listed) observer.PageListed(home, row.id);
  if (ends) {
    Remember(home, answer, title, canonical, history, nullptr);
    return;
  }
  std::vector<Text> links;
  HomePageLinkPass(run, answer, reading, read_from, canonical, site, history,
                   memory != nullptr ? &links : nullptr);
}

void Crawler::Impl::HomePageLinkPass(std::uint64_t run, const PageAnswer& answer,
                                     const PageReading& page, const Text& read_from,
                                     const std::optional<Text>& canonical, const Site& site,
                                     const PageHistory& history, std::vector<Text>* links) {
  const Text home = state.SiteRoot() + "/";
  // The accepted links in page order, each kept once, at its first occurrence (the home
  // page's own address counts as already there): the duplicate removal done as the links
  // arrive, so a page that repeats one link a million times costs one entry. The address the
  // page names as its canonical one comes first: it is the home page's row.
  TextStore accepted;
  VisitedIndex seen(accepted, VisitedIndex::Match::kExact);
  auto keep = [&](const Text& address) {
    if (seen.Contains(address)) return;
    accepted.Append(address);
    seen.Added();
  };
  keep(home);
  if (canonical) keep(*canonical);
  ForEachLinkOf(answer, page, read_from, site, [&](Text&& address) {
    if (links != nullptr) links->push_back(address);
    keep(address);
    return true;
  });
  // The page is remembered before its links are taken in: a run continued later finds them.
  Remember(home, answer, TitleOf(answer, page), canonical, history, links);
  const std::optional<CrawlState::HomeLinks> recorded = state.RecordHomeLinks(run, accepted);
  if (!recorded) return;
  const int count = recorded->count;
  const RunLocks handles = recorded->locks;
  visit_count += count - 1;
  CheckMemory(run, state.StoreBytes());
  for (int i = 2; i <= accepted.Count(); ++i) {
    const Text address(accepted.Get(i));
    observer.LinkSeen(home, address);
    observer.AddressRecorded(address, home, i);
  }
  observer.HomeLinksRecorded(count);

  // Entry 1 is the home page, read already. Odd entries go to A, even ones to B.
  for (int i = 2; i <= count && i <= accepted.Count(); ++i) {
    if (state.Stopping(run)) break;
    const bool a = i % 2 == 1;
    PageJob job{PageRecord{PageKind::kSecondLevel, i, 1, 1}, run,
                a ? handles.SecondLevelLockA : handles.SecondLevelLockB, std::nullopt};
    QueueJob(a ? Routine::kSecondLevelA : Routine::kSecondLevelB, std::move(job),
             Text(accepted.Get(i)));
  }
}

void Crawler::Impl::ResumeRun(std::uint64_t run, ResumePoint point) {
  if (point.entries.empty()) return;
  std::vector<Text> addresses;
  addresses.reserve(point.entries.size());
  for (const ResumePoint::Entry& e : point.entries) addresses.push_back(e.address);
  std::vector<ListedPage> rows;
  rows.reserve(point.rows.size());
  for (const ResumePoint::Row& r : point.rows) rows.push_back(r.page);
  const std::optional<RunLocks> locks = state.RestoreRun(run, addresses, rows);
  if (!locks) return;
  CheckMemory(run, state.StoreBytes());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ResumePoint::Row& r = point.rows[i];
    window.InsertRow(r.place, ResultRow{r.number, rows[i].address, rows[i].title, rows[i].id});
  }
  state.EndWindowCall();
  visit_count += static_cast<long long>(addresses.size());

  // The observers hear the earlier process's steps again, so that what they collect (the
  // crawl report) covers the whole run.
  const ResumePoint::Entry& home = point.entries.front();
  observer.HomePageRead(home.address, home.facts, /*body_empty=*/false);
  for (size_t i = 0; i < point.entries.size(); ++i) {
    const ResumePoint::Entry& e = point.entries[i];
    const Text found_on = e.found_on > 0 ? addresses[static_cast<size_t>(e.found_on - 1)] : Text();
    observer.AddressRecorded(e.address, found_on, static_cast<int>(i) + 1);
    if (e.fetched) observer.PageFetched(e.address, e.facts);
    if (e.verdict) observer.PageJudged(e.address, *e.verdict, e.title);
  }
  for (const ListedPage& row : rows) observer.PageListed(row.address, row.id);

  for (ResumePoint::Job& job : point.jobs) {
    if (state.Stopping(run)) break;
    const int entry = job.record.entry;
    if (entry < 1 || entry > static_cast<int>(addresses.size())) continue;
    const Text& address = addresses[static_cast<size_t>(entry - 1)];
    std::optional<PrefetchedLinks> links;
    if (job.links) {
      // The page was read whole before: its links are visited from where it was read.
      const FetchFacts& facts = point.entries[static_cast<size_t>(entry - 1)].facts;
      Text read_from = facts.final_address.empty()
                           ? address
                           : CanonicalAddress(facts.final_address, LinkCharset::kUtf8);
      links = Prefetch(run, *job.links, std::move(read_from));
    }
    if (job.record.kind == PageKind::kSecondLevel) {
      const bool a = entry % 2 == 1;
      QueueJob(a ? Routine::kSecondLevelA : Routine::kSecondLevelB,
               PageJob{job.record, run, a ? locks->SecondLevelLockA : locks->SecondLevelLockB,
                       std::nullopt},
               address);
    } else {
      // As the link visit that recorded it would: by the count before its entry.
      const bool a = (entry - 1) % 2 == 1;
      QueueJob(a ? Routine::kDeepA : Routine::kDeepB,
               PageJob{job.record, run, a ? locks->DeepLockA : locks->DeepLockB, std::move(links)},
               address);
    }
  }
}

}  // namespace tovren
