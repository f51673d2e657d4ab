// Crawls of hostile and unsteady sites on a loopback server: crawler traps end by rule, the
// page, depth and memory limits stop or bound a run, a hiccup is tried again with the waits
// outside every CrawlLock, and requests keep their distance.
#include "crawler/crawler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crawler/robots_gate.h"
#include "crawler/site_gate.h"
#include "tests/support/crawl_rig.h"
#include "tests/support/recording_observer.h"
#include "tests/support/scripted_answers.h"
#include "tests/support/test_site.h"

namespace tovren {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CapturedRequest;
using testing::CrawlRig;
using testing::Page;
using testing::PageHtml;
using testing::QuickRetries;
using testing::RecordingObserver;
using testing::Response;

// A site's answers by script, with the arrival of every request.
class Script : public testing::ScriptedAnswers {
 public:
  Script(testing::TestSite& site, Answer answer) : ScriptedAnswers(site.server(), std::move(answer)) {}
};

// Every answer closes its connection: a request on a connection kept open that the server
// then resets is sent again by libcurl itself, which would blur the count of tries.
Response HtmlPage(const std::string& title, const std::vector<std::string>& links) {
  Response r;
  r.headers = {{"Connection", "close"}};
  r.body = PageHtml(Page(title, links));
  return r;
}

Response Status(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Response r = HtmlPage("Status " + std::to_string(status) + " page", {});
  r.status = status;
  r.headers.insert(r.headers.end(), headers.begin(), headers.end());
  return r;
}

CrawlOptions Observed(RecordingObserver& seen) {
  CrawlOptions options;
  options.observer = &seen;
  options.retry_waits = QuickRetries();
  return options;
}

// Whether every live CrawlLock can be taken now (from another thread, within a second):
// none is held by a task that waits.
bool EveryLiveLockIsFree(CrawlState& state) {
  for (int h = 1; h <= 64; ++h) {
    if (!state.locks().IsLive(h)) continue;
    auto taken = std::async(std::launch::async, [&state, h] {
      if (!state.locks().EnterLock(h)) return true;  // retired meanwhile: not held either
      state.locks().LeaveLock(h);
      return true;
    });
    if (taken.wait_for(1s) != std::future_status::ready) {
      // Held: let the test fail, then free the helper thread by retiring the lock.
      state.locks().DeleteLock(h);
      return false;
    }
  }
  return true;
}

// A page that links "deep/" relative to itself, as a broken calendar does: /deep/,
// /deep/deep/, ... each address five bytes longer than the last.
TEST(CrawlerTrap, DeepLinksEndAtTheAddressLimitWithoutAnyOption) {
  RecordingObserver seen;
  CrawlRig rig(Observed(seen));
  Script script(rig.site, [](const std::string&, int) {
    return HtmlPage("Calendar page", {"deep/", "/"});
  });
  ASSERT_TRUE(rig.Crawl(1, 120s));
  const std::vector<Script::Arrival> log = script.Log();
  size_t longest = 0;
  for (const Script::Arrival& a : log) {
    const size_t length = rig.Url(a.target).size();
    EXPECT_LE(length, kMaxAddressBytes) << a.target.substr(0, 40);
    longest = std::max(longest, length);
  }
  EXPECT_GT(longest, kMaxAddressBytes - 5) << "the trap was followed up to the limit";
  EXPECT_EQ(rig.window.Rows().size(), log.size());
  std::scoped_lock lock(seen.mutex);
  int too_long = 0;
  for (const auto& [address, verdict] : seen.judged) {
    if (verdict == PageVerdict::kAddressTooLong) {
      ++too_long;
      EXPECT_GT(address.size(), kMaxAddressBytes);
      EXPECT_LE(address.size(), kMaxAddressBytes + 5);
    }
  }
  EXPECT_EQ(too_long, 1);
}

// Every page links the next two numbers of a query that never ends.
Script::Answer EndlessQuery() {
  return [](const std::string& target, int) {
    const size_t at = target.find("n=");
    const long n = at == std::string::npos ? 0 : std::stol(target.substr(at + 2));
    return HtmlPage("List page " + std::to_string(n),
                    {"/list?n=" + std::to_string(n + 1), "/list?n=" + std::to_string(n + 2)});
  };
}

TEST(CrawlerTrap, EndlessQueryStopsAtThePageLimit) {
  CrawlOptions options;
  options.retry_waits = QuickRetries();
  options.limits.max_pages = 300;
  CrawlRig rig(options);
  Script script(rig.site, EndlessQuery());
  ASSERT_TRUE(rig.Crawl(1, 30s));
  EXPECT_EQ(script.Log().size(), 300u);
  EXPECT_EQ(rig.crawler.state().LimitReached(), RunLimit::kPages);
  EXPECT_TRUE(rig.crawler.state().StopRequested());
  // Every page read was whole and passes the title rules: each one is listed.
  EXPECT_EQ(rig.window.Rows().size(), 300u);
  EXPECT_EQ(rig.crawler.state().Rows().rows.size(), 300u);
}

TEST(CrawlerTrap, ASiteSmallerThanThePageLimitIsNoLimitStop) {
  CrawlOptions options;
  options.retry_waits = QuickRetries();
  options.limits.max_pages = 4;
  CrawlRig rig(options);
  rig.site.Add("/", Page("Home", {"/a.html", "/b.html"}));
  rig.site.Add("/a.html", Page("Page A", {"/c.html"}));
  rig.site.Add("/b.html", Page("Page B"));
  rig.site.Add("/c.html", Page("Page C"));
  ASSERT_TRUE(rig.Crawl(1));
  EXPECT_EQ(rig.window.Rows().size(), 4u);
  EXPECT_EQ(rig.crawler.state().LimitReached(), RunLimit::kNone);
  EXPECT_FALSE(rig.crawler.state().StopRequested());
}

TEST(CrawlLimits, DepthLimitRecordsButNeverReadsFurtherPages) {
  struct Case {
    int max_depth;
    std::vector<std::string> read;  // the pages asked for
    const char* too_deep;           // the page judged too deep, "" for none
  } cases[] = {
      {-1, {"/", "/d1.html", "/d2.html", "/d3.html", "/d4.html"}, ""},
      {0, {"/"}, "/d1.html"},
      {1, {"/", "/d1.html"}, "/d2.html"},
      {2, {"/", "/d1.html", "/d2.html"}, "/d3.html"},
      {4, {"/", "/d1.html", "/d2.html", "/d3.html", "/d4.html"}, ""},
  };
  for (const Case& c : cases) {
    RecordingObserver seen;
    CrawlOptions options = Observed(seen);
    options.limits.max_depth = c.max_depth;
    CrawlRig rig(options);
    rig.site.Add("/", Page("Home page", {"/d1.html"}));
    for (int d = 1; d <= 3; ++d) {
      rig.site.Add("/d" + std::to_string(d) + ".html",
                   Page("Depth " + std::to_string(d), {"/d" + std::to_string(d + 1) + ".html"}));
    }
    rig.site.Add("/d4.html", Page("Depth 4"));
    ASSERT_TRUE(rig.Crawl(1));
    EXPECT_EQ(rig.site.Targets(), c.read) << c.max_depth;
    EXPECT_EQ(rig.window.Rows().size(), c.read.size()) << c.max_depth;
    std::scoped_lock lock(seen.mutex);
    std::vector<Text> too_deep;
    for (const auto& [address, verdict] : seen.judged) {
      if (verdict == PageVerdict::kTooDeep) too_deep.push_back(address);
    }
    const std::vector<Text> want =
        *c.too_deep == '\0' ? std::vector<Text>{} : std::vector<Text>{rig.Url(c.too_deep)};
    EXPECT_EQ(too_deep, want) << c.max_depth;
    EXPECT_FALSE(rig.crawler.state().StopRequested()) << c.max_depth;
  }
}

TEST(CrawlLimits, MemoryBudgetStopsAnEndlessCrawl) {
  constexpr size_t kBudget = 512 * 1024;
  CrawlOptions options;
  options.retry_waits = QuickRetries();
  options.limits.max_memory = kBudget;
  CrawlRig rig(options);
  Script script(rig.site, EndlessQuery());
  ASSERT_TRUE(rig.Crawl(1, 60s));
  EXPECT_EQ(rig.crawler.state().LimitReached(), RunLimit::kMemory);
  EXPECT_TRUE(rig.crawler.state().StopRequested());
  // Stopped at the first step past the budget: the store's last growth may overshoot it.
  EXPECT_LE(rig.crawler.state().StoreBytes(), 2 * kBudget);
  EXPECT_GT(script.Log().size(), 100u) << "the budget held a good many pages";
  EXPECT_GE(rig.window.Rows().size(), script.Log().size() - 4);
}

// One page of the site answers as `answers` say, one answer per try (the last one repeated).
struct Hiccup {
  const char* name;
  std::vector<Response> answers;
  bool listed;
  int tries;
  int status;  // the status the page is judged by
};

Response Reset() {
  Response r;
  r.reset = true;
  return r;
}

Response CutShort() {
  Response r;
  r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 500\r\n\r\n<title>Cut";
  return r;
}

TEST(CrawlRetry, AHiccupIsTriedAgainAndOnlyTheLastAnswerCounts) {
  const Response ok = HtmlPage("Steady page", {});
  const Hiccup hiccups[] = {
      {"503 once", {Status(503), ok}, true, 2, 200},
      {"reset once", {Reset(), ok}, true, 2, 200},
      {"cut short once", {CutShort(), ok}, true, 2, 200},
      {"502 then 504", {Status(502), Status(504), ok}, true, 3, 200},
      {"429 once", {Status(429), ok}, true, 2, 200},
      {"503 three times", {Status(503)}, false, 3, 503},
      {"reset three times", {Reset()}, false, 3, 0},
      {"404 is an answer", {Status(404), ok}, false, 1, 404},
      {"500 is an answer", {Status(500), ok}, false, 1, 500},
  };
  // The page is the home page, a page it links to, or one found past those. A home page that
  // cannot be read ends the run, as in the window and the headless mode.
  for (const char* path : {"/", "/second.html", "/visit.html"}) {
    for (const Hiccup& h : hiccups) {
      RecordingObserver seen;
      CrawlOptions options = Observed(seen);
      options.unreadable_home_ends_run = true;
      CrawlRig rig(options);
      Script script(rig.site, [&](const std::string& target, int before) {
        if (target == path) return h.answers[std::min<size_t>(before, h.answers.size() - 1)];
        if (target == "/") return HtmlPage("Home page", {"/second.html"});
        if (target == "/second.html") return HtmlPage("Second page", {"/visit.html"});
        return ok;
      });
      const std::string where = std::string(path) + ", " + h.name;
      ASSERT_TRUE(rig.Crawl(1)) << where;
      // A page its visit could not read at all is fetched again by its deep worker, for its
      // links, with tries of its own.
      const bool read_again = std::string(path) == "/visit.html" && h.status == 0;
      EXPECT_EQ(script.Asked(path), read_again ? 2 * h.tries : h.tries) << where;
      std::vector<Text> links;
      for (const ResultRow& row : rig.window.Rows()) links.push_back(row.link);
      EXPECT_EQ(std::count(links.begin(), links.end(), rig.Url(path)), h.listed ? 1 : 0) << where;
      std::scoped_lock lock(seen.mutex);
      const FetchFacts& facts = seen.fetched[rig.Url(path)];
      EXPECT_EQ(facts.tries, h.tries) << where;
      EXPECT_EQ(facts.status, h.status) << where;
    }
  }
}

// The real waits: a second before the second try, the server's Retry-After when it gives
// one; a 429 slows every later request down.
TEST(CrawlRetry, TheFirstWaitIsASecondAndA429SlowsTheCrawl) {
  RequestPacer pacer;
  CrawlOptions options;
  options.pacer = &pacer;
  CrawlRig rig(options);
  Script script(rig.site, [](const std::string& target, int before) {
    if (target == "/") return HtmlPage("Home page", {"/a.html", "/b.html"});
    if (target == "/a.html" && before == 0) return Status(502);
    if (target == "/b.html" && before == 0) return Status(429, {{"Retry-After", "2"}});
    return HtmlPage("Page " + target, {});
  });
  ASSERT_TRUE(rig.Crawl(0));
  EXPECT_EQ(rig.window.Rows().size(), 3u);
  EXPECT_GE(script.FirstGap("/a.html"), 1000ms);
  EXPECT_LT(script.FirstGap("/a.html"), 4000ms);
  EXPECT_GE(script.FirstGap("/b.html"), 2000ms);
  EXPECT_LT(script.FirstGap("/b.html"), 4000ms);
  EXPECT_EQ(pacer.SlowDowns(), 1);
  EXPECT_EQ(pacer.Gap(), RequestPacer::kLeastSlowGap);
}

// A long Retry-After and a long delay: while the crawl waits, it holds no CrawlLock, and a
// Stop ends the wait at once.
TEST(CrawlRetry, WaitsHoldNoCrawlLockAndAStopEndsThemAtOnce) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    bool retry;
  } cases[] = {
      {"Retry-After wait", 0ms, true},
      {"delay between requests", 20000ms, false},
  };
  for (const Case& c : cases) {
    CrawlOptions options;
    options.limits.delay = c.delay;
    CrawlRig rig(options);
    Script script(rig.site, [&c](const std::string& target, int) {
      if (target == "/") return HtmlPage("Home page", {"/a.html", "/b.html"});
      if (c.retry) return Status(503, {{"Retry-After", "30"}});
      return HtmlPage("Page " + target, {});
    });
    rig.window.SetCrawlScope(1);
    rig.crawler.StartCommand();
    // Waiting: for the second try of a page, or for the turn after the home page's.
    const auto deadline = Clock::now() + 10s;
    while (script.Log().size() < (c.retry ? 2u : 1u) && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    ASSERT_FALSE(rig.crawler.IsIdle()) << c.name;
    EXPECT_GE(rig.crawler.LiveLockCount(), 4) << c.name;
    EXPECT_TRUE(EveryLiveLockIsFree(rig.crawler.state())) << c.name;
    const size_t asked = script.Log().size();
    const Clock::time_point stopped = Clock::now();
    rig.crawler.StopCommand();
    EXPECT_TRUE(rig.crawler.WaitUntilIdle(1s)) << c.name;
    EXPECT_LT(Clock::now() - stopped, 1s) << c.name;
    EXPECT_EQ(script.Log().size(), asked) << c.name << ": nothing is asked for after the stop";
  }
}

TEST(CrawlPace, RequestsStartTheDelayApartAcrossWorkers) {
  CrawlOptions options;
  options.retry_waits = QuickRetries();
  options.limits.delay = 100ms;
  CrawlRig rig(options);
  std::vector<std::string> links;
  for (int i = 1; i <= 8; ++i) links.push_back("/p" + std::to_string(i) + ".html");
  Script script(rig.site, [&links](const std::string& target, int) {
    if (target == "/") return HtmlPage("Home page", links);
    // Every page links back to all of them, so the deep workers have links to visit too.
    return HtmlPage("Page " + target, links);
  });
  ASSERT_TRUE(rig.Crawl(1));
  std::vector<Script::Arrival> log = script.Log();
  ASSERT_EQ(log.size(), 9u);
  // The server sees when a request arrives, not when it started: on a busy machine the
  // scheduler may hold one arrival back by some milliseconds. A tenth of the gap is allowed
  // for that (without the delay the requests come within a millisecond of one another).
  EXPECT_GE(script.ShortestGap(), 90ms);
}

// robots.txt's Crawl-delay becomes the least gap, up to 30 seconds, and the robots.txt
// request itself takes its turn.
TEST(CrawlPace, CrawlDelayOfRobotsTxtCountsUpToThirtySeconds) {
  struct Case {
    const char* crawl_delay;
    std::chrono::milliseconds want;
  } cases[] = {
      {"0.3", 300ms},
      {"100", kMostCrawlDelay},
  };
  for (const Case& c : cases) {
    testing::TestSite site;
    Script script(site, [&c](const std::string& target, int) {
      if (target == "/robots.txt") {
        Response r;
        r.headers = {{"Content-Type", "text/plain"}};
        r.body = std::string("User-agent: *\nCrawl-delay: ") + c.crawl_delay + "\n";
        return r;
      }
      return HtmlPage("Page " + target, {});
    });
    RequestPacer pacer(50ms);
    const std::atomic<bool> cancel{false};
    RobotsGate gate(*SiteOfRoot(site.Base()), "Tovren", &cancel, &pacer);
    const Clock::time_point before = Clock::now();
    EXPECT_TRUE(gate.Allows(site.Base() + "/a.html"));
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_EQ(pacer.Gap(), c.want) << c.crawl_delay;
  }
  // In a crawl: robots.txt, the home page and its two links, each the delay apart.
  RequestPacer pacer;
  const std::atomic<bool> cancel{false};
  std::unique_ptr<RobotsGate> gate;  // made once the site has its address
  CrawlOptions options;
  options.retry_waits = QuickRetries();
  options.pacer = &pacer;
  options.may_fetch = [&gate](const Text& address) { return gate->Allows(address); };
  CrawlRig rig(options);
  Script script(rig.site, [](const std::string& target, int) {
    if (target == "/robots.txt") {
      Response r;
      r.headers = {{"Content-Type", "text/plain"}};
      r.body = "User-agent: *\nCrawl-delay: 0.3\n";
      return r;
    }
    if (target == "/") return HtmlPage("Home page", {"/a.html", "/b.html"});
    return HtmlPage("Page " + target, {});
  });
  gate = std::make_unique<RobotsGate>(*SiteOfRoot(rig.site.Base()), "Tovren", &cancel, &pacer);
  ASSERT_TRUE(rig.Crawl(0));
  const std::vector<Script::Arrival> log = script.Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/robots.txt");
  EXPECT_GE(script.ShortestGap(), 270ms);  // a tenth allowed, as above
}

}  // namespace
}  // namespace tovren
