// CrawlRun and the home-page link pass: the start of a run, on the CrawlRun thread.
#include <optional>
#include <string_view>

#include "crawler/crawler_impl.h"
#include "crawler/gbk_texts.h"
#include "crawler/link_rules.h"
#include "crawler/page_verdict.h"
#include "crawler/site_gate.h"
#include "crawler/site_address.h"
#include "crawler/title_rules.h"
#include "fetch/page_decoding.h"

namespace tovren {

void Crawler::Impl::CrawlRun(std::uint64_t run) {
  // A later Start or close may have come first.
  if (!state.BeginRun(run)) return;
  if (!WindowCall(run, [this] { window.DeleteAllRows(); })) return;
  if (!WindowCall(run, [this] { window.EnableStop(true); })) return;
  // StartCommand set StopFlag to 1 before it queued this run, so this reset comes after.
  if (!state.ClearStop(run)) return;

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
  const std::optional<CrawlState::RunSite> taken =
      state.TakeSite(run, site_key, typed.empty() ? nullptr : &site_root, typed_site);
  if (!taken) return;
  site_root = taken->root;
  const Site site = taken->site;

  observer.RunStarted(site_root);
  // The home page is fetched without its trailing "/" and listed with it.
  const Text home = site_root + "/";
  FetchResult page;
  if (MayFetch(site_root)) {
    page = Fetch(run, site_root, site);
  } else {
    page.error = "disallowed by robots.txt";
  }
  const FetchFacts facts = FactsOf(page);
  const Text title = HomePageTitle(DecodePageText(page.body));
  // A body cut short, or of white space alone, is no body.
  const bool body_empty = page.cut_short || IsBlankBody(page.body);
  // With unreadable_home_ends_run, a home page that cannot be read is recorded (the run has
  // its home page) but neither listed nor read for links.
  const bool ends = options.unreadable_home_ends_run &&
                    HomePageFaultOf(facts, body_empty) != HomePageFault::kNone;
  // A page that asks not to be indexed (the leave_out option) is not listed; its links are
  // still read.
  const bool left_out = !ends && options.leave_out && page.status >= 200 &&
                        page.status <= 299 && !page.cut_short && options.leave_out(page);
  const bool listed = !ends && !left_out;
  ListedPage row = RowOf(home, title, page);
  if (!state.RecordHome(run, home, listed ? &row : nullptr)) return;
  ++visit_count;
  if (listed) window.InsertRow(RowPlace::kTop, ResultRow{"1", home, title, row.id});
  state.EndWindowCall();
  // Told only while the run is still current: a run that a later Start replaced reports
  // nothing about its home page. Otherwise the home page's row is made whatever came back.
  observer.HomePageRead(home, facts, body_empty);
  observer.AddressRecorded(home, {}, 1);
  observer.PageFetched(home, facts);
  const PageVerdict verdict = ends       ? JudgePage(page, title, TitleRules::kSecondLevel)
                              : left_out ? PageVerdict::kNoindex
                                         : PageVerdict::kListed;
  observer.PageJudged(home, verdict, title);
  if (listed) observer.PageListed(home, row.id);
  if (ends) return;

  // Its links are resolved against the address it was read from, after its redirects.
  const Text& read_from = page.final_url.empty() ? site_root : page.final_url;
  if (BodyHoldsLinks(page) && !page.cut_short) {
    HomePageLinkPass(run, page.body, CanonicalAddress(read_from, LinkCharset::kUtf8), site);
  } else {
    HomePageLinkPass(run, Bytes(), site_root, site);
  }
}

void Crawler::Impl::HomePageLinkPass(std::uint64_t run, const Bytes& body,
                                     const Text& read_from, const Site& site) {
  const Text home = state.SiteRoot() + "/";
  const LinkResolver resolver(read_from, LinkCharsetOf(body));
  // The accepted links in page order, each kept once, at its first occurrence (the home
  // page's own address counts as already there): the duplicate removal done as the links
  // arrive, so a page that repeats one link a million times costs one entry.
  TextStore accepted;
  VisitedIndex seen(accepted, VisitedIndex::Match::kExact);
  accepted.Append(home);
  seen.Added();
  ForEachLinkCandidate(body, [&](std::string_view candidate) {
    if (auto address = AcceptHomeLink(candidate, resolver, site)) {
      if (!seen.Contains(*address)) {
        accepted.Append(*address);
        seen.Added();
      }
    }
    return true;
  });
  const std::optional<CrawlState::HomeLinks> recorded = state.RecordHomeLinks(run, accepted);
  if (!recorded) return;
  const int count = recorded->count;
  const RunLocks handles = recorded->locks;
  visit_count += count - 1;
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
