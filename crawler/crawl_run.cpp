// CrawlRun and the home-page link pass: the start of a run, on the CrawlRun thread.
#include <mutex>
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
  {
    std::unique_lock lock(state.mutex);
    if (current_run.load() != run) return;  // a later Start or close came first
    state.ClearVisitedLocked();
    state.TitleList.clear();
    state.UrlList.clear();
    state.EntryIds.clear();
    // Window calls of an earlier run's tasks that got past their run check are still going
    // on; the table is cleared only after the last of them, so none of their rows survives.
    window_calls_done.wait(lock, [this] { return window_calls == 0; });
  }
  if (!WindowCall(run, [this] { window.DeleteAllRows(); })) return;
  if (!WindowCall(run, [this] { window.EnableStop(true); })) return;
  {
    std::scoped_lock lock(state.mutex);
    if (current_run.load() != run) return;
    // StartCommand set StopFlag to 1 before it queued this run, so this reset comes after.
    state.StopFlag = 0;
  }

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
  Site site;
  {
    std::scoped_lock lock(state.mutex);
    if (current_run.load() != run) return;
    state.SiteKey = site_key;
    // An empty address keeps the SiteRoot that the previous run left.
    if (typed.empty()) {
      site_root = state.SiteRoot;
      typed_site = SiteOfRoot(site_root);
    } else {
      state.SiteRoot = site_root;
    }
    // With no site at all (an empty address and no earlier one) nothing is on it.
    state.Site = typed_site.value_or(Site{});
    site = state.Site;
  }

  observer.RunStarted(site_root);
  // The home page is fetched without its trailing "/" and listed with it.
  const Text home = site_root + "/";
  FetchResult page;
  if (MayFetch(site_root)) {
    page = Fetch(site_root, site);
  } else {
    page.error = "disallowed by robots.txt";
  }
  const FetchFacts facts = FactsOf(page);
  const Text title = HomePageTitle(DecodePageText(page.body));
  // A page that asks not to be indexed (the leave_out option) is not listed; its links are
  // still read.
  const bool left_out = options.leave_out && page.status >= 200 && page.status <= 299 &&
                        !page.cut_short && options.leave_out(page);
  std::uint64_t id = 0;
  {
    std::scoped_lock lock(state.mutex);
    if (current_run.load() != run) return;
    state.AppendVisitedLocked(home);
    if (!left_out) id = state.AppendListedLocked(title, home);
    ++window_calls;
  }
  ++visit_count;
  if (!left_out) window.InsertRow(RowPlace::kTop, ResultRow{"1", home, title, id});
  EndWindowCall();
  // Told only while the run is still current: a run that a later Start replaced reports
  // nothing about its home page. A body cut short, or of white space alone, is no body.
  observer.HomePageRead(home, facts, page.cut_short || IsBlankBody(page.body));
  // The home page's row is made whatever came back, unless the page asks not to be indexed.
  observer.AddressRecorded(home, {}, 1);
  observer.PageFetched(home, facts);
  observer.PageJudged(home, left_out ? PageVerdict::kNoindex : PageVerdict::kListed, title);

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
  Text home;
  {
    std::scoped_lock lock(state.mutex);
    if (current_run.load() != run) return;
    home = state.SiteRoot + "/";
  }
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
  int count = 0;
  RunLocks handles;
  {
    std::scoped_lock lock(state.mutex);
    if (current_run.load() != run) return;
    // VisitedList holds the home page alone here, as `accepted` does before its links.
    for (int i = 2; i <= accepted.Count(); ++i) state.AppendVisitedLocked(accepted.Get(i));
    count = state.VisitedList.Count();
    // Locks of an earlier run that no Stop retired are retired here; its workers are gone
    // or end at their next run check, and a worker that holds one still leaves it.
    const RunLocks& old = run_locks;
    RetireLocked({old.SecondLevelLockA, old.SecondLevelLockB, old.DeepLockA, old.DeepLockB});
    run_locks.SecondLevelLockA = locks.CreateLock();
    run_locks.SecondLevelLockB = locks.CreateLock();
    run_locks.DeepLockA = locks.CreateLock();
    run_locks.DeepLockB = locks.CreateLock();
    handles = run_locks;
  }
  visit_count += count - 1;
  for (int i = 2; i <= accepted.Count(); ++i) {
    const Text address(accepted.Get(i));
    observer.LinkSeen(home, address);
    observer.AddressRecorded(address, home, i);
  }
  accepted.Clear();

  // Entry 1 is the home page, read already. Odd entries go to A, even ones to B.
  for (int i = 2; i <= count; ++i) {
    if (Stopping(run)) break;
    if (i % 2 == 1) {
      QueueJob(Routine::kSecondLevelA, run, handles.SecondLevelLockA, i);
    } else {
      QueueJob(Routine::kSecondLevelB, run, handles.SecondLevelLockB, i);
    }
  }
}

}  // namespace tovren
