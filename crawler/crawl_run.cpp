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
  FetchResult page;
  if (home.size() > kMaxAddressBytes) {
    page.error = "address too long";
  } else if (!MayFetch(site_root)) {
    page.error = "disallowed by robots.txt";
  } else if (state.CountPage(run, max_pages)) {
    page = Fetch(run, site_root, site, /*held_lock=*/0);
  }
  const FetchFacts facts = FactsOf(page);
  const PageReading reading(mode, page, TitleCut::kHome);
  const Text& title = reading.title();
  // Its links are resolved against the address it was read from, after its redirects.
  const Text read_from = ReadFromAddress(page, home);
  // A body cut short, or of white space alone, is no body.
  const bool body_empty = page.cut_short || IsBlankBody(page.body);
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
    canonical = reading.CanonicalElsewhere(read_from, home, site);
    if (verdict == PageVerdict::kListed && canonical) verdict = PageVerdict::kCanonical;
  }
  // A page that asks not to be indexed (the leave_out option) is not listed; its links are
  // still read.
  if (verdict == PageVerdict::kListed && options.leave_out && page.status >= 200 &&
      page.status <= 299 && !page.cut_short && options.leave_out(page)) {
    verdict = PageVerdict::kNoindex;
  }
  const bool listed = verdict == PageVerdict::kListed;
  ListedPage row{home, title};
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
  if (ends) return;
  HomePageLinkPass(run, reading, read_from, canonical, site);
}

void Crawler::Impl::HomePageLinkPass(std::uint64_t run, const PageReading& page,
                                     const Text& read_from, const std::optional<Text>& canonical,
                                     const Site& site) {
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
  page.ForEachLink(read_from, site, [&](Text&& address) {
    keep(address);
    return true;
  });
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

}  // namespace tovren
