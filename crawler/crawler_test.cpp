// Crawls of generated sites on a loopback server, observed through MemoryWindow.
#include "crawler/crawler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/crawl_rig.h"
#include "tests/support/memory_window.h"
#include "tests/support/recording_observer.h"
#include "crawler/prefetched_links.h"
#include "tests/support/test_site.h"
#include "fetch/page_decoding.h"
#include "fetch/page_fetcher.h"
#include "fetch/page_validators.h"

namespace tovren {
namespace {

using namespace std::chrono_literals;
using testing::Page;
using testing::SitePage;
using testing::RawPage;
using testing::Utf8Page;
using testing::TestSite;

// GBK form of a UTF-8 literal, converted by iconv (independent of the crawler's own bytes).
Text Gbk(const std::string& utf8) { return ConvertCharset(utf8, "UTF-8", "GBK"); }
// The program's own form (GB18030) of a UTF-8 literal, converted by iconv.
Text Local(const std::string& utf8) { return ConvertCharset(utf8, "UTF-8", "GB18030"); }

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

using testing::QuickRetries;
using testing::TempFolder;

// A crawl rig whose Crawl asserts that the crawl became idle.
struct Rig : testing::CrawlRig {
  using CrawlRig::CrawlRig;
  void Crawl(int scope) { ASSERT_TRUE(CrawlRig::Crawl(scope)); }
};

// A page listing `n` links /s2.html ... for the home page.
std::vector<std::string> SecondLevelLinks(int first, int last) {
  std::vector<std::string> links;
  for (int i = first; i <= last; ++i) links.push_back("/s" + std::to_string(i) + ".html");
  return links;
}

TEST(Crawl, HomePageIsRowOne) {
  Rig rig;
  rig.site.Add("/", Page(" Home  Page "));
  rig.window.SetAddress(" " + rig.site.Base() + "/ ");
  rig.Crawl(0);

  const Text home = rig.site.Base() + "/";
  ASSERT_EQ(rig.window.Rows().size(), 1u);
  const ResultRow row = rig.window.Rows()[0];
  EXPECT_EQ(row.number, "1");
  EXPECT_EQ(row.link, home);
  EXPECT_EQ(row.title, " Home  Page ");  // the home page's title is not trimmed
  const ListedSite lists = rig.crawler.state().Rows();
  EXPECT_EQ(lists.Urls(), TextList{home});
  EXPECT_EQ(lists.Titles(), TextList{" Home  Page "});
  ASSERT_EQ(lists.rows.size(), 1u);
  EXPECT_EQ(lists.rows[0].id, row.entry_id);
  EXPECT_EQ(lists.site_root, rig.site.Base());
  EXPECT_EQ(rig.Visited(), TextList{home});
  EXPECT_EQ(rig.crawler.state().SiteKey(), "0.0");
  EXPECT_EQ(rig.site.Targets(), std::vector<std::string>{"/"});
  EXPECT_EQ(rig.window.StatusHistory(), std::vector<Text>{Gbk("读取：") + rig.site.Base() + "/"});
  EXPECT_TRUE(rig.window.StopEnabled());
  EXPECT_FALSE(rig.crawler.state().StopRequested());
  EXPECT_TRUE(std::filesystem::is_directory(rig.folder.path() / "sitemap"));
  EXPECT_EQ(rig.crawler.LiveLockCount(), 4);
}

TEST(Crawl, SecureSiteKeepsItsScheme) {
  Rig rig(/*tls=*/true);
  const std::string base = rig.site.Base();  // https://localhost:PORT
  const std::string typed = "HTTPS" + base.substr(5) + "/";
  rig.site.Add("/", Page("Secure Home", {"/s2.html"}));
  // Without a "." in the address SiteKey is empty; "./" removal leaves only the scheme's
  // slashes, so "/" is put back and the link is the home page again.
  rig.site.Add("/s2.html", Page("Second", {base + "./", "/p.html"}));
  rig.site.Add("/p.html", Page("Secure Page"));
  rig.window.SetAddress(typed);
  rig.Crawl(0);

  EXPECT_EQ(rig.crawler.state().Rows().site_root, base);
  EXPECT_EQ(rig.Column(1), (std::vector<Text>{base + "/p.html", base + "/", base + "/s2.html"}));
  EXPECT_EQ(rig.site.RequestsFor("/"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/p.html"), 1);
}

TEST(Crawl, EmptyAddressAtTheFirstRun) {
  Rig rig;
  rig.window.SetAddress(" \xA1\xA1 ");
  rig.Crawl(0);
  EXPECT_EQ(rig.window.StatusHistory(),
            (std::vector<Text>{Gbk("读取："), Gbk("...请输入正确网址")}));
  EXPECT_EQ(rig.Column(0), std::vector<Text>{"1"});
  EXPECT_EQ(rig.Column(1), std::vector<Text>{"/"});
  EXPECT_EQ(rig.Column(2), std::vector<Text>{""});
  EXPECT_EQ(rig.Visited(), TextList{"/"});
  EXPECT_EQ(rig.crawler.state().Rows().Urls(), TextList{"/"});
  EXPECT_EQ(rig.site.RequestCount(), 0);
}

// An address that names no site (a port outside 1-65535, user information) is refused like
// an empty one, and nothing is fetched, nor listed.
TEST(Crawl, AddressThatNamesNoSiteFetchesNothing) {
  for (const std::string address : {"www.x.localhost:0", "www.x.localhost:65536",
                                    "http://u@www.x.localhost/"}) {
    Rig rig;
    rig.window.SetAddress(address);
    rig.Crawl(1);
    EXPECT_EQ(rig.window.StatusHistory(),
              (std::vector<Text>{Gbk("读取：") + address, Gbk("...请输入正确网址")}))
        << address;
    EXPECT_TRUE(rig.window.Rows().empty()) << address;
    EXPECT_TRUE(rig.Visited().empty()) << address;
    EXPECT_EQ(rig.site.RequestCount(), 0) << address;
  }
}

TEST(Crawl, SecondLevelRowsGoTopForAAndEndForB) {
  Rig rig;
  rig.site.Add("/", Page("Home", SecondLevelLinks(2, 7)));
  for (int i = 2; i <= 7; ++i) {
    rig.site.Add("/s" + std::to_string(i) + ".html", Page("Page " + std::to_string(i)));
  }
  rig.Crawl(0);

  // Entries 3, 5, 7 are read by A, each row on top; 2, 4, 6 by B, each row at the end.
  EXPECT_EQ(rig.Column(0), (std::vector<Text>{"7", "5", "3", "1", "2", "4", "6"}));
  const std::vector<Text> links = rig.Column(1);
  for (size_t i = 0; i < links.size(); ++i) {
    const Text number = rig.Column(0)[i];
    const Text want = number == "1" ? rig.Url("/") : rig.Url("/s" + number + ".html");
    EXPECT_EQ(links[i], want) << "row " << i;
  }
  EXPECT_EQ(rig.Column(2)[0], "Page7");  // spaces removed from later titles
  // Every row names its own UrlList entry.
  const ListedSite lists = rig.crawler.state().Rows();
  ASSERT_EQ(lists.Urls().size(), 7u);
  for (const ResultRow& row : rig.window.Rows()) {
    auto it = std::find_if(lists.rows.begin(), lists.rows.end(),
                           [&row](const ListedPage& p) { return p.id == row.entry_id; });
    ASSERT_NE(it, lists.rows.end()) << row.link;
    EXPECT_EQ(it->address, row.link);
    EXPECT_EQ(it->title, row.title);
  }
  // The status label shows nothing but the start: no link was visited.
  EXPECT_EQ(rig.window.StatusHistory().size(), 1u);
}

TEST(Crawl, HomePageDuplicatesAreRemovedCaseSensitively) {
  Rig rig;
  const std::string base = rig.site.Base();
  rig.site.Add("/", Page("Home", {"/a.html", "/a.html", "/a.html", "/A.html", base + "/",
                                      "/b.html", base + "/a.html"}));
  rig.site.Add("/a.html", Page("Lower"));
  rig.site.Add("/A.html", Page("Upper"));
  rig.site.Add("/b.html", Page("Bee"));
  rig.Crawl(0);

  EXPECT_EQ(rig.Visited(),
            (TextList{base + "/", base + "/a.html", base + "/A.html", base + "/b.html"}));
  EXPECT_EQ(rig.site.RequestsFor("/"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/a.html"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/A.html"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/b.html"), 1);
  EXPECT_EQ(rig.Column(0), (std::vector<Text>{"3", "1", "2", "4"}));
  EXPECT_EQ(rig.crawler.VisitCount(), 4);
}

TEST(Crawl, TitlesDecideWhatIsListed) {
  Rig rig;
  const Text not_found_gbk = Gbk("无法找到该页");
  rig.site.Add("/", Page("Home",
                             {"/t404.html", "/tshort.html", "/tzh.html", "/tzha.html",
                              "/tcaps.html", "/tnf.html", "/tnoend.html", "/visits.html"}));
  rig.site.Add("/t404.html", Page("Error 404", {"/hidden1.html"}));
  rig.site.Add("/tshort.html", Page(" A b ", {"/hidden2.html"}));
  rig.site.Add("/tzh.html", Page(Gbk("中"), {"/hidden3.html"}));
  rig.site.Add("/tzha.html", Page(Gbk("中") + "a"));
  rig.site.Add("/tcaps.html", RawPage("<HTML><TITLE> My Page </TITLE></HTML>"));
  rig.site.Add("/tnf.html", Page(not_found_gbk));
  rig.site.Add("/tnoend.html", RawPage("<title>NoEnd <a href=\"/hidden4.html\">"));
  rig.site.Add("/visits.html",
               Page("Visits", {"/v404.html", "/vnf.html", "/vzh.html", "/vok.html"}));
  rig.site.Add("/v404.html", Page("Not 404 here"));
  rig.site.Add("/vnf.html", Utf8Page("无法找到该页"));  // a UTF-8 page
  rig.site.Add("/vzh.html", Utf8Page("中"));
  rig.site.Add("/vok.html", Utf8Page("好的页面"));
  rig.Crawl(0);

  std::set<Text> listed;
  for (const ResultRow& row : rig.window.Rows()) {
    listed.insert(row.link.substr(rig.site.Base().size()) + " " + row.title);
  }
  const std::set<Text> want = {"/ Home",
                               "/tzha.html " + Gbk("中") + "a",
                               "/tcaps.html MyPage",
                               "/tnf.html " + not_found_gbk,  // only visits test this text
                               "/visits.html Visits",
                               "/vok.html " + Gbk("好的页面")};
  EXPECT_EQ(listed, want);
  // Links of unlisted second-level pages are never read.
  for (const char* hidden : {"/hidden1.html", "/hidden2.html", "/hidden3.html", "/hidden4.html"}) {
    EXPECT_EQ(rig.site.RequestsFor(hidden), 0) << hidden;
  }
  // Visited pages are recorded and fetched whether listed or not.
  for (const char* page : {"/v404.html", "/vnf.html", "/vzh.html", "/vok.html"}) {
    EXPECT_EQ(rig.site.RequestsFor(page), 1) << page;
    const TextList visited = rig.Visited();
    EXPECT_NE(std::find(visited.begin(), visited.end(), rig.Url(page)), visited.end()) << page;
  }
}

TEST(Crawl, ScopeDecidesTheDepth) {
  struct Case {
    int scope;
    std::vector<Text> numbers;  // the rows' numbers, sorted (the deep rows race each other)
    int d2_fetches;
    int d4_fetches;
  } cases[] = {
      // Mode 0: d1 is listed by the visit from s1, but its links are not read.
      {0, {"1", "2", "2"}, 0, 0},
      // Mode 1: every page of the chain, each fetched once: its deep worker reads the links
      // from its visit's fetch.
      {1, {"1", "2", "2", "3", "4", "5"}, 1, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.site.Add("/", Page("Home", {"/s1.html"}));
    rig.site.Add("/s1.html", Page("Second", {"/d1.html", "/s1.html"}));
    for (int i = 1; i <= 4; ++i) {
      std::vector<std::string> links = {"/", "/d1.html"};
      if (i < 4) links.push_back("/d" + std::to_string(i + 1) + ".html");
      rig.site.Add("/d" + std::to_string(i) + ".html", Page("Deep " + std::to_string(i), links));
    }
    rig.Crawl(c.scope);
    std::vector<Text> numbers = rig.Column(0);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, c.numbers) << "scope " << c.scope;
    EXPECT_EQ(rig.site.RequestsFor("/d2.html"), c.d2_fetches) << "scope " << c.scope;
    EXPECT_EQ(rig.site.RequestsFor("/d4.html"), c.d4_fetches) << "scope " << c.scope;
    EXPECT_EQ(rig.Column(1).back(), rig.Url("/s1.html")) << "scope " << c.scope;
  }
}

TEST(Crawl, ScopeIsReadAtEveryVisit) {
  Rig rig;
  rig.site.Add("/", Page("Home", {"/s2.html"}));
  rig.site.Add("/s2.html", Page("Second", {"/p1.html", "/p2.html"}));
  rig.site.Add("/p1.html", Page("Pone", {"/q1.html"}));
  rig.site.Add("/p2.html", Page("Ptwo", {"/q2.html"}));
  rig.site.Add("/q1.html", Page("Qone"));
  rig.site.Add("/q2.html", Page("Qtwo"));
  rig.site.Hold("/p1.html");
  rig.window.SetCrawlScope(0);
  rig.crawler.StartCommand();
  ASSERT_TRUE(rig.site.WaitHeld("/p1.html", 30s));  // p1 is recorded without a deep worker
  rig.window.SetCrawlScope(1);
  rig.site.Release("/p1.html");
  ASSERT_TRUE(rig.crawler.WaitUntilIdle(30s));

  EXPECT_EQ(rig.site.RequestsFor("/p1.html"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/q1.html"), 0);
  EXPECT_EQ(rig.site.RequestsFor("/p2.html"), 1);  // its deep worker reads the visit's fetch
  EXPECT_EQ(rig.site.RequestsFor("/q2.html"), 1);
}

TEST(Crawl, VisitFindsKnownLinksRegardlessOfCase) {
  Rig rig;
  rig.site.Add("/", Page("Home", {"/s1.html"}));
  rig.site.Add("/s1.html", Page("Second", {"/p.html", "/P.html", "/p.HTML", "/S1.html"}));
  rig.site.Add("/p.html", Page("Pea"));
  rig.site.Add("/P.html", Page("Big Pea"));
  rig.Crawl(0);

  EXPECT_EQ(rig.site.RequestsFor("/p.html"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/P.html"), 0);
  EXPECT_EQ(rig.site.RequestsFor("/p.HTML"), 0);
  EXPECT_EQ(rig.site.RequestsFor("/S1.html"), 0);
  EXPECT_EQ(rig.Column(0), (std::vector<Text>{"2", "1", "2"}));
  // Two label texts per visit; the start text counts VisitedList, both count the rows.
  const std::vector<Text> want = {
      Gbk("读取：") + rig.site.Base(),
      Gbk("已获取2条 已读取2条有效链接"), Gbk("已成功读取3条有效链接"),
      Gbk("已获取3条 已读取3条有效链接"), Gbk("已成功读取3条有效链接"),
      Gbk("已获取3条 已读取3条有效链接"), Gbk("已成功读取3条有效链接"),
      Gbk("已获取3条 已读取3条有效链接"), Gbk("已成功读取3条有效链接"),
  };
  EXPECT_EQ(rig.window.StatusHistory(), want);
}

TEST(Crawl, EveryFormOfAnAddressIsOnePage) {
  Rig rig;
  const std::string s = rig.site.Base();
  const std::string raw_utf8 = "/\xE5\x85\xB3/x.html";  // 关
  const std::string encoded = "/%E5%85%B3/x.html";
  rig.site.Add("/", Page("Home", {"/d/e/p.html"}));
  // The same two pages, linked in every form a page may use.
  rig.site.Add("/d/e/p.html",
               Utf8Page("Page", {"../../f.html", "../f/../../f.html", "./../../f.html", "/f.html",
                                 s + "/f.html", "HTTP" + s.substr(4) + "/./f.html",
                                 "//" + s.substr(7) + "/d/../f.html", "../../../../f.html",
                                 raw_utf8, encoded, s + "/d/.." + encoded}));
  rig.site.Add("/f.html", Page("Eff"));
  rig.site.Add(encoded, Page("Chinese"));
  rig.Crawl(0);

  EXPECT_EQ(rig.site.RequestsFor("/f.html"), 1);
  EXPECT_EQ(rig.site.RequestsFor(encoded), 1);
  EXPECT_EQ(rig.Visited(), (TextList{s + "/", s + "/d/e/p.html", s + "/f.html", s + encoded}));
  EXPECT_EQ(rig.Column(1), (std::vector<Text>{s + encoded, s + "/f.html", s + "/",
                                               s + "/d/e/p.html"}));
  // Every request went to a real page of the site.
  for (const std::string& target : rig.site.Targets()) {
    EXPECT_TRUE(target == "/" || target == "/d/e/p.html" || target == "/f.html" ||
                target == encoded)
        << target;
  }
}

TEST(Crawl, RawChineseLinksReachTheirPagesFromGbkAndUtf8Pages) {
  Rig rig;
  const std::string s = rig.site.Base();
  const std::string about = "/%E5%85%B3%E4%BA%8E/%E8%81%94%E7%B3%BB.html";  // /关于/联系.html
  const std::string news = "/%E6%96%B0%E9%97%BB.html";                          // /新闻.html
  // The GBK home page links with raw GBK bytes, a UTF-8 page with raw UTF-8 bytes.
  rig.site.Add("/", Page("Home", {Gbk("/关于/联系.html"), "/u.html"}));
  rig.site.Add("/u.html", Utf8Page("Utf8 page", {"\xE6\x96\xB0\xE9\x97\xBB.html"}));
  rig.site.Add(about, Page("About"));
  rig.site.Add(news, Page("News"));
  rig.Crawl(0);

  EXPECT_EQ(rig.site.RequestsFor(about), 1);
  EXPECT_EQ(rig.site.RequestsFor(news), 1);
  const std::vector<Text> links = rig.Column(1);
  EXPECT_NE(std::find(links.begin(), links.end(), s + about), links.end());
  EXPECT_NE(std::find(links.begin(), links.end(), s + news), links.end());
  // Every address held is plain ASCII, valid in a GBK file and on the wire.
  for (const Text& link : links) {
    for (char c : link) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << link;
  }
}

TEST(Crawl, OtherSchemesAreNeverRequested) {
  Rig rig;
  rig.site.Add("/", Page("Home", {"/a.html"}));
  rig.site.Add("/a.html",
               Page("Page A", {"file:///usr/share/doc/index.html", "ftp://x/y.html", "tel:12345678",
                               "data:text/html,abcd", "http.client.html", "https-intro.html"}));
  rig.site.Add("/http.client.html", Page("Http client"));
  rig.site.Add("/https-intro.html", Page("Https intro"));
  rig.Crawl(1);
  std::vector<std::string> targets = rig.site.Targets();
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/", "/a.html", "/http.client.html",
                                               "/https-intro.html"}));
  EXPECT_EQ(rig.window.Rows().size(), 4u);
}

// A second server that must never see a request: a host outside the site.
struct Foreign {
  testing::TestHttpServer server;
  Foreign() {
    server.SetFallback([](const testing::CapturedRequest&) {
      testing::Response r;
      r.body = "<html><head><title>Foreign page</title></head><body>"
               "<a href=\"/more.html\">x</a></body></html>";
      return r;
    });
  }
  std::string Url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server.port()) + path;
  }
};

TEST(Crawl, NoRequestLeavesTheSite) {
  Foreign foreign;
  Rig rig;
  const int port = rig.site.server().port();
  const std::string site = "http://www.tvsite.localhost:" + std::to_string(port);
  const std::string evil = "evil.localhost:" + std::to_string(foreign.server.port());
  rig.window.SetAddress("www.tvsite.localhost:" + std::to_string(port));
  testing::Response off_site;
  off_site.status = 302;
  off_site.headers = {{"Location", foreign.Url("evil.localhost", "/landing.html")}};
  rig.site.server().Route("/moved.html", off_site);
  testing::Response on_site;
  on_site.status = 301;
  on_site.headers = {{"Location", "http://tvsite.localhost:" + std::to_string(port) + "/a.html"}};
  rig.site.server().Route("/old.html", on_site);
  rig.site.Add("/", Page("Home", {"/p.html"}));
  rig.site.Add("/p.html",
               Page("Page", {"http://" + evil + "?x=tvsite/page.html",
                             "http://" + evil + "\\tvsite/page.html",
                             "http://" + evil + ";tvsite/page.html",
                             "https://" + evil + "?x=tvsite/page.html",
                             "http://" + evil + "#tvsite/page.html",
                             "//" + evil + "/tvsite/page.html", "/moved.html", "/old.html"}));
  rig.site.Add("/a.html", Page("Page A"));
  rig.Crawl(1);

  EXPECT_TRUE(foreign.server.Requests().empty());
  const std::vector<Text> links = rig.Column(1);
  EXPECT_EQ(links.size(), 3u);  // the home page, p.html and the page /old.html moved to
  for (const Text& link : links) EXPECT_EQ(link.find("evil"), std::string::npos) << link;
  EXPECT_NE(std::find(links.begin(), links.end(), site + "/old.html"), links.end());
  EXPECT_EQ(rig.site.RequestsFor("/a.html"), 1);  // through the redirect
}

TEST(Crawl, WithoutASiteKeyTheCrawlStaysOnTheTypedHost) {
  Foreign foreign;
  Rig rig;
  const std::string port = std::to_string(rig.site.server().port());
  // One "." only: the site key is empty, so the typed host and its subdomains are the site.
  rig.window.SetAddress("tvsite.localhost:" + port);
  rig.site.Add("/", Page("Home", {foreign.Url("127.0.0.1", "/x.html"),
                                  foreign.Url("evil.localhost", "/y.html"),
                                  "http://sub.tvsite.localhost:" + port + "/s.html",
                                  "/a.html"}));
  rig.site.Add("/a.html", Page("Page A", {foreign.Url("notvsite.localhost", "/z.html")}));
  rig.site.Add("/s.html", Page("Sub page"));
  rig.Crawl(1);
  EXPECT_TRUE(foreign.server.Requests().empty());
  EXPECT_EQ(rig.window.Rows().size(), 3u);
}

// With unreadable_home_ends_run (the window's choice), a home page that answers 503 with a
// page of links is recorded but neither listed nor read: nothing else is fetched.
TEST(Crawl, UnreadableHomePageEndsTheRunWhenAsked) {
  for (const bool ends : {false, true}) {
    TestSite site;
    MemoryWindow window;
    TempFolder folder;
    CrawlOptions options;
    options.retry_waits = QuickRetries();
    options.unreadable_home_ends_run = ends;
    Crawler crawler(window, folder.path() / "sitemap", options);
    testing::Response unavailable;
    unavailable.status = 503;
    unavailable.body = "<html><head><title>Maintenance</title></head><body>"
                       "<a href=\"/a.html\">a</a></body></html>";
    site.server().Route("/", unavailable);
    site.Add("/a.html", Page("Page A"));
    window.SetAddress(site.Base());
    window.SetCrawlScope(1);
    crawler.StartCommand();
    ASSERT_TRUE(crawler.WaitUntilIdle(30s));
    EXPECT_EQ(crawler.state().VisitedEntries().size(), ends ? 1u : 2u) << ends;
    EXPECT_EQ(crawler.state().Rows().rows.size(), ends ? 0u : 2u) << ends;
    EXPECT_EQ(site.RequestsFor("/a.html"), ends ? 0 : 1) << ends;
  }
}

TEST(Crawl, ErrorStatusesAreNotListed) {
  Rig rig;
  rig.site.Add("/", Page("Home", {"/forbidden.html", "/broken.html", "/ok.html"}));
  struct ErrorPage {
    const char* path;
    int status;
    const char* link;
  } pages[] = {
      {"/forbidden.html", 403, "/from-second.html"},
      {"/broken.html", 500, "/from-second.html"},
      {"/unavailable.html", 503, "/from-deep.html"},
      {"/deep403.html", 403, "/from-deep.html"},
  };
  for (const ErrorPage& page : pages) {
    testing::Response r;
    r.status = page.status;
    // Titles that pass the title rules: only the status keeps these pages out.
    r.body = "<html><head><title>" + std::to_string(page.status) +
             "Forbidden</title></head><body><a href=\"" + page.link + "\">x</a></body></html>";
    rig.site.server().Route(page.path, r);
  }
  rig.site.Add("/ok.html", Page("Fine page", {"/unavailable.html", "/deep403.html"}));
  rig.site.Add("/from-deep.html", Page("Found deep"));
  rig.Crawl(1);
  EXPECT_EQ(rig.Column(1), (std::vector<Text>{rig.Url("/from-deep.html"), rig.Url("/"),
                                               rig.Url("/ok.html")}));
  // A second-level error page's links are not read; those of a deeper one are.
  EXPECT_EQ(rig.site.RequestsFor("/from-second.html"), 0);
}

// Every row carries its page's final status and the Last-Modified line its server sent, the
// ground of the page's <lastmod>; the home page, a second-level page and a visited page alike.
TEST(Crawl, RowsCarryTheStatusAndLastModifiedOfTheirPage) {
  Rig rig;
  auto dated = [](SitePage page, const char* date) {
    page.last_modified = date;
    return page;
  };
  rig.site.Add("/", dated(Page("Home", {"/a.html", "/b.html"}), "Tue, 05 Mar 2024 12:00:00 GMT"));
  rig.site.Add("/a.html", dated(Page("Page A", {"/c.html"}), "Wed, 06 Mar 2024 08:30:00 GMT"));
  rig.site.Add("/b.html", Page("Page B"));
  rig.site.Add("/c.html", dated(Page("Page C"), "Thu, 07 Mar 2024 00:00:00 GMT"));
  rig.Crawl(1);
  std::map<Text, ListedPage> rows;
  for (const ListedPage& row : rig.crawler.state().Rows().rows) rows[row.address] = row;
  ASSERT_EQ(rows.size(), 4u);
  const struct {
    const char* path;
    const char* last_modified;
  } want[] = {{"/", "Tue, 05 Mar 2024 12:00:00 GMT"},
              {"/a.html", "Wed, 06 Mar 2024 08:30:00 GMT"},
              {"/b.html", ""},
              {"/c.html", "Thu, 07 Mar 2024 00:00:00 GMT"}};
  for (const auto& w : want) {
    const ListedPage& row = rows[rig.Url(w.path)];
    EXPECT_EQ(row.status, 200) << w.path;
    EXPECT_EQ(row.last_modified, HttpDateOf(w.last_modified).value_or(0)) << w.path;
    // Without the crawl store nothing is known of the page's history.
    EXPECT_EQ(row.fingerprint, 0u) << w.path;
    EXPECT_EQ(row.changed, 0) << w.path;
  }
}

TEST(Crawl, OneRequestPerPageUnlessTheVisitsFetchFailed) {
  Rig rig;
  auto serve = [&rig](const std::string& path, const SitePage& page) {
    testing::Response response;
    response.body = testing::PageHtml(page);
    rig.site.server().Route(path, response);
  };
  serve("/", Page("Home", {"/s.html"}));
  serve("/s.html", Page("Second", {"/whole.html", "/cut.html"}));
  serve("/whole.html", Page("Whole page", {"/w1.html"}));
  serve("/w1.html", Page("Below whole"));
  serve("/c1.html", Page("Below cut"));
  // The first answers for /cut.html, one for each of the visit's tries, break off after
  // the head; the next one is whole.
  auto answers = std::make_shared<std::atomic<int>>(0);
  const std::string cut_page = testing::PageHtml(Page("Cut page", {"/c1.html"}));
  rig.site.server().SetFallback([answers, cut_page](const testing::CapturedRequest&) {
    testing::Response response;
    response.body = cut_page;
    if (answers->fetch_add(1) < kMostTries) {
      response.stall_after = 40;
      response.stall_for = 10ms;
    }
    return response;
  });
  rig.Crawl(1);
  EXPECT_EQ(rig.site.RequestsFor("/whole.html"), 1);
  // The visit's tries, then the deep worker's own fetch.
  EXPECT_EQ(rig.site.RequestsFor("/cut.html"), kMostTries + 1);
  EXPECT_EQ(rig.site.RequestsFor("/w1.html"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/c1.html"), 1);  // read from the second fetch
}

TEST(PrefetchBudgetTest, HoldsWhatFitsAndGivesItBack) {
  PrefetchBudget budget(12);
  {
    PrefetchedLinks first(budget);
    EXPECT_TRUE(first.AddKnown(7));
    EXPECT_TRUE(first.AddPending(3));
    EXPECT_EQ(budget.used(), 8);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first.at(0).position, 7);
    EXPECT_FALSE(first.at(0).pending);
    EXPECT_EQ(first.at(1).position, 3);
    EXPECT_TRUE(first.at(1).pending);
    PrefetchedLinks second(budget);
    EXPECT_TRUE(second.AddKnown(1));
    EXPECT_FALSE(second.AddKnown(2));  // would pass the limit
    EXPECT_EQ(second.size(), 1u);
  }
  EXPECT_EQ(budget.used(), 0);
}

using testing::RecordingObserver;

TEST(CrawlObserverTest, HearsRecordsFetchesVerdictsAndIdle) {
  RecordingObserver seen;
  TestSite site;
  MemoryWindow window;
  TempFolder folder;
  CrawlOptions options;
  options.observer = &seen;
  options.may_fetch = [](const Text& url) { return url.find("private") == std::string::npos; };
  options.leave_out = [](const FetchResult& page) {
    return page.body.find("noindex") != std::string::npos;
  };
  Crawler crawler(window, folder.path(), options);
  const std::string s = site.Base();
  window.SetAddress(s);
  window.SetCrawlScope(1);
  site.Add("/", Page("Home", {"/a.html", "/missing.html"}));
  site.Add("/a.html", Page("Page A", {"/b.html", "/private/p.html", "/quiet.html", "/a.html"}));
  site.Add("/b.html", Page("Page B"));
  site.Add("/quiet.html", RawPage("<title>Quiet page</title><meta name=robots content=noindex>"));
  crawler.StartCommand();
  ASSERT_TRUE(crawler.WaitUntilIdle(30s));
  for (int i = 0; i < 100 && seen.idle.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(seen.idle.load(), 1);

  std::scoped_lock lock(seen.mutex);
  EXPECT_EQ(seen.home.address, s + "/");
  EXPECT_EQ(seen.home.facts.status, 200);
  EXPECT_FALSE(seen.home.body_empty);
  std::vector<RecordingObserver::Record> recorded = seen.recorded;
  std::sort(recorded.begin(), recorded.end(),
            [](const auto& a, const auto& b) { return a.position < b.position; });
  EXPECT_EQ(recorded, (std::vector<RecordingObserver::Record>{
                          {s + "/", "", 1},
                          {s + "/a.html", s + "/", 2},
                          {s + "/missing.html", s + "/", 3},
                          {s + "/b.html", s + "/a.html", 4},
                          {s + "/private/p.html", s + "/a.html", 5},
                          {s + "/quiet.html", s + "/a.html", 6},
                      }));
  EXPECT_EQ(seen.judged[s + "/"], PageVerdict::kListed);
  EXPECT_EQ(seen.judged[s + "/a.html"], PageVerdict::kListed);
  EXPECT_EQ(seen.judged[s + "/missing.html"], PageVerdict::kHttpStatus);
  EXPECT_EQ(seen.fetched[s + "/missing.html"].status, 404);
  EXPECT_EQ(seen.judged[s + "/private/p.html"], PageVerdict::kRobots);
  EXPECT_EQ(seen.judged[s + "/quiet.html"], PageVerdict::kNoindex);
  EXPECT_EQ(site.RequestsFor("/private/p.html"), 0);
  EXPECT_EQ(window.Rows().size(), 3u);  // home, a and b
}

// The pages still to read are plain records: each queued page is its VisitedList entry, the
// entry of the page whose link recorded it, and its depth; every one is done once the crawl
// is idle.
TEST(CrawlObserverTest, HearsEveryPageQueuedAndDone) {
  RecordingObserver seen;
  TestSite site;
  MemoryWindow window;
  TempFolder folder;
  CrawlOptions options;
  options.observer = &seen;
  Crawler crawler(window, folder.path(), options);
  const std::string s = site.Base();
  window.SetAddress(s);
  window.SetCrawlScope(1);
  site.Add("/", Page("Home", {"/a.html", "/b.html"}));
  site.Add("/a.html", Page("Page A", {"/c.html"}));
  site.Add("/b.html", Page("Page B"));
  site.Add("/c.html", Page("Page C", {"/d.html"}));
  site.Add("/d.html", Page("Page D"));
  crawler.StartCommand();
  ASSERT_TRUE(crawler.WaitUntilIdle(30s));

  std::scoped_lock lock(seen.mutex);
  const TextList visited = crawler.state().VisitedEntries();
  std::map<Text, PageRecord> by_address;
  for (const auto& q : seen.queued) {
    ASSERT_GE(q.record.entry, 1);
    ASSERT_LE(q.record.entry, static_cast<int>(visited.size()));
    EXPECT_EQ(visited[static_cast<size_t>(q.record.entry - 1)], q.address);
    by_address[q.address] = q.record;
  }
  ASSERT_EQ(by_address.count(s + "/a.html"), 1u);
  EXPECT_EQ(by_address[s + "/a.html"].kind, PageKind::kSecondLevel);
  EXPECT_EQ(by_address[s + "/a.html"].depth, 1);
  EXPECT_EQ(by_address[s + "/a.html"].found_on, 1);
  ASSERT_EQ(by_address.count(s + "/d.html"), 1u);
  const PageRecord d = by_address[s + "/d.html"];
  EXPECT_EQ(d.kind, PageKind::kDeep);
  EXPECT_EQ(d.depth, 3);
  EXPECT_EQ(visited[static_cast<size_t>(d.found_on - 1)], s + "/c.html");
  std::vector<int> queued_entries;
  for (const auto& q : seen.queued) queued_entries.push_back(q.record.entry);
  std::vector<int> done = seen.done;
  std::sort(queued_entries.begin(), queued_entries.end());
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, queued_entries);
}

TEST(CrawlObserverTest, UnreachableHomePageIsReported) {
  RecordingObserver seen;
  MemoryWindow window;
  TempFolder folder;
  CrawlOptions options;
  options.observer = &seen;
  options.retry_waits = QuickRetries();
  Crawler crawler(window, folder.path(), options);
  int port = 0;
  {
    testing::TestHttpServer closed;  // a port that was just free
    port = closed.port();
  }
  window.SetAddress("127.0.0.1:" + std::to_string(port));
  crawler.StartCommand();
  ASSERT_TRUE(crawler.WaitUntilIdle(30s));
  std::scoped_lock lock(seen.mutex);
  EXPECT_TRUE(seen.home.body_empty);
  EXPECT_EQ(seen.home.facts.status, 0);
  EXPECT_NE(seen.home.facts.error, "");
}

// A site shaped as a binary tree: home links n1 and n2, page k links its children 2k+1 and
// 2k+2, its parent and the home page.
void AddTree(TestSite& site, int pages) {
  site.Add("/", Page("Home", {"/n1.html", "/n2.html"}));
  for (int k = 1; k <= pages; ++k) {
    std::vector<std::string> links = {"/", "/n" + std::to_string(std::max(1, (k - 1) / 2)) + ".html"};
    for (int child : {2 * k + 1, 2 * k + 2}) {
      if (child <= pages) links.push_back("/n" + std::to_string(child) + ".html");
    }
    site.Add("/n" + std::to_string(k) + ".html", Page("Node " + std::to_string(k), links));
  }
}

TEST(Crawl, ThreadsDoNotGrowWithTheSite) {
  constexpr int kPages = 300;
  TestSite site;
  AddTree(site, kPages);
  MemoryWindow window;
  window.SetAddress(site.Base());
  window.SetCrawlScope(1);
  TempFolder folder;
  const int before = ThreadCount();
  std::atomic<int> peak{0};
  window.OnStatus([&peak](const Text&) {
    const int now = ThreadCount();
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  });
  {
    Crawler crawler(window, folder.path());
    const int with_crawler = ThreadCount();
    // CrawlRun, one per worker routine, and the network thread of the crawl's transfers.
    EXPECT_EQ(with_crawler, before + 6);
    crawler.StartCommand();
    ASSERT_TRUE(crawler.WaitUntilIdle(60s));
    EXPECT_EQ(window.RowCount(), kPages + 1);  // every page reached
    // The crawler's own threads stay six; the server adds one per open connection.
    EXPECT_LE(peak.load(), before + 6 + 12);
  }
  window.OnStatus(nullptr);
  // The crawler's threads are joined; the server may still be reaping connection threads,
  // which a loaded machine lets linger a while.
  for (int i = 0; i < 200 && ThreadCount() > before + 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(ThreadCount(), before + 4);
}

// The connections the server saw requests on.
std::set<int> ConnectionsSeen(TestSite& site) {
  std::set<int> seen;
  for (const testing::CapturedRequest& r : site.server().Requests()) seen.insert(r.connection);
  return seen;
}

TEST(Crawl, EveryRoutineSharesTheBoundedConnections) {
  constexpr int kPages = 100;
  for (int connections : {1, 2, 4}) {
    TestSite site;
    AddTree(site, kPages);
    MemoryWindow window;
    window.SetAddress(site.Base());
    window.SetCrawlScope(1);
    TempFolder folder;
    CrawlOptions options;
    options.limits.connections = connections;
    Crawler crawler(window, folder.path(), options);
    crawler.StartCommand();
    ASSERT_TRUE(crawler.WaitUntilIdle(60s));
    EXPECT_EQ(window.RowCount(), kPages + 1) << connections;
    // Four routines, one connection each at most, kept open from page to page: with one
    // connection allowed, every request of every routine went over the same one.
    const std::set<int> seen = ConnectionsSeen(site);
    EXPECT_LE(seen.size(), static_cast<size_t>(connections)) << connections;
    EXPECT_GE(seen.size(), 1u);
  }
}

TEST(Crawl, StopEndsTheTransferUnderWayAndTheQueuedOnesAtOnce) {
  TestSite site;
  AddTree(site, 50);
  // The only connection allowed is held by a page that never comes: the other routines'
  // transfers wait in the queue behind it.
  site.Hold("/n1.html");
  MemoryWindow window;
  window.SetAddress(site.Base());
  window.SetCrawlScope(1);
  TempFolder folder;
  CrawlOptions options;
  options.limits.connections = 1;
  Crawler crawler(window, folder.path(), options);
  crawler.StartCommand();
  ASSERT_TRUE(site.WaitHeld("/n1.html", 30s));
  std::this_thread::sleep_for(100ms);  // the other routine queues its next page meanwhile
  const int sent = site.RequestCount();
  const auto asked = std::chrono::steady_clock::now();
  crawler.StopCommand();
  // About a tenth of a second expected (the fetches ask their stop every 50 ms).
  EXPECT_TRUE(crawler.WaitUntilIdle(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  // What waited in the queue was never sent.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(site.RequestCount(), sent);
  EXPECT_EQ(crawler.LiveLockCount(), 0);
}

// A wide tree of `count` pages, "/" and "/w1.html" on: page i links back to the home page and
// to its `width` children i*width+1 ... (those below `count`), each found on it alone.
std::string WidePath(int i) { return i == 0 ? std::string("/") : "/w" + std::to_string(i) + ".html"; }

std::vector<int> WideChildren(int i, int width, int count) {
  std::vector<int> children;
  for (int c = i * width + 1; c <= i * width + width && c < count; ++c) children.push_back(c);
  return children;
}

// The rows of `paths`, the new links of one page in its order, which the page's job visits
// and lists one after another at the top, stand in the window in the reverse order.
void ExpectListedInLinkOrder(const MemoryWindow& window, const std::string& base,
                             const std::vector<std::string>& paths) {
  std::map<Text, size_t> row_of;
  const std::vector<ResultRow> rows = window.Rows();
  for (size_t r = 0; r < rows.size(); ++r) row_of[rows[r].link] = r;
  std::optional<size_t> last;
  for (const std::string& path : paths) {
    const auto it = row_of.find(base + path);
    ASSERT_NE(it, row_of.end()) << path;
    if (last) {
      EXPECT_LT(it->second, *last) << path << " listed out of its order";
    }
    last = it->second;
  }
}

// The same for every page of the wide tree but the home page, whose links the second-level
// workers share.
void ExpectChildRowsInLinkOrder(const MemoryWindow& window, const std::string& base, int width,
                                int count) {
  for (int i = 1; i < count; ++i) {
    std::vector<std::string> paths;
    for (int child : WideChildren(i, width, count)) paths.push_back(WidePath(child));
    ExpectListedInLinkOrder(window, base, paths);
  }
}

// The wide tree on a loopback server whose answers take a while, uneven from page to page
// (so that later links often answer first); it counts the requests open at once.
class SlowWideSite {
 public:
  SlowWideSite(int width, int count) {
    server_.SetFallback([this, width, count](const testing::CapturedRequest& request) {
      testing::Response response;
      int page = -1;
      for (int i = 0; i < count; ++i) {
        if (request.target == WidePath(i)) page = i;
      }
      if (page < 0) {
        response.status = 404;
        return response;
      }
      {
        std::scoped_lock lock(mutex_);
        ++pages_asked_;
        peak_ = std::max(peak_, ++open_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds((page * 37 % 5) * 8));
      std::vector<std::string> links = {"/"};
      for (int child : WideChildren(page, width, count)) links.push_back(WidePath(child));
      response.body = testing::PageHtml(Page("Page " + std::to_string(page), links));
      std::scoped_lock lock(mutex_);
      --open_;
      return response;
    });
  }
  std::string Base() const { return server_.BaseUrl(); }
  int Peak() const {
    std::scoped_lock lock(mutex_);
    return peak_;
  }
  int PagesAsked() const {
    std::scoped_lock lock(mutex_);
    return pages_asked_;
  }

 private:
  mutable std::mutex mutex_;
  int open_ = 0;         // guarded by mutex_
  int peak_ = 0;         // guarded by mutex_
  int pages_asked_ = 0;  // guarded by mutex_
  testing::TestHttpServer server_;  // last: stopped first
};

// A whole-site crawl of `base` with `connections` pages in flight (and a page limit), in a
// window and folder of its own, started at once.
struct ConnectedCrawl {
  MemoryWindow window;
  TempFolder folder;
  std::unique_ptr<Crawler> crawler;  // last: destroyed first

  ConnectedCrawl(const std::string& base, int connections, int max_pages = 0) {
    window.SetAddress(base);
    window.SetCrawlScope(1);
    CrawlOptions options;
    options.limits.connections = connections;
    options.limits.max_pages = max_pages;
    crawler = std::make_unique<Crawler>(window, folder.path(), options);
    crawler->StartCommand();
  }
};

// The pages in flight follow --connections: never more than it allows, and with 16 more than
// the four routines would keep with one page each; every page is still listed, and each
// job's rows come in the order of its links however the answers overtake one another.
TEST(Crawl, PagesInFlightFollowTheConnectionsAndRowsKeepTheirOrder) {
  constexpr int kWidth = 8;
  constexpr int kPages = 200;
  for (int connections : {4, 16}) {
    SlowWideSite site(kWidth, kPages);
    ConnectedCrawl crawl(site.Base(), connections);
    ASSERT_TRUE(crawl.crawler->WaitUntilIdle(60s));
    EXPECT_EQ(crawl.window.RowCount(), kPages) << connections;
    EXPECT_EQ(site.PagesAsked(), kPages) << connections;  // each page once
    ExpectChildRowsInLinkOrder(crawl.window, site.Base(), kWidth, kPages);
    EXPECT_LE(site.Peak(), connections);
    if (connections > 4) {
      EXPECT_GT(site.Peak(), 4);
    }
  }
}

// With pages fetched ahead, the page limit still counts the pages started: exactly that many
// are asked for, and each of them is read to its end and listed.
TEST(Crawl, ThePageLimitCountsThePagesFetchedAhead) {
  constexpr int kLimit = 30;
  SlowWideSite site(8, 200);
  ConnectedCrawl crawl(site.Base(), 16, kLimit);
  ASSERT_TRUE(crawl.crawler->WaitUntilIdle(60s));
  EXPECT_EQ(crawl.crawler->state().LimitReached(), RunLimit::kPages);
  EXPECT_EQ(site.PagesAsked(), kLimit);
  EXPECT_EQ(crawl.window.RowCount(), kLimit);
}

// One routine keeps its share of the pages in flight (a quarter of --connections, at least
// one): the first links of its page are fetched at once, the next only as these end; the
// rows come in link order. A Stop with pages in flight ends them all at once, and nothing
// more is fetched or listed.
TEST(Crawl, ARoutineKeepsItsShareOfThePagesInFlight) {
  struct Case {
    int connections;
    int share;
    bool stop;
  };
  for (const Case c : {Case{1, 1, false}, Case{4, 1, false}, Case{6, 2, false},
                       Case{16, 4, false}, Case{16, 4, true}}) {
    SCOPED_TRACE(::testing::Message() << c.connections << (c.stop ? " stopped" : ""));
    constexpr int kLinks = 10;
    TestSite site;
    // One second-level page, so that one routine reads links; all its links are held.
    site.Add("/", Page("Home", {"/w1.html"}));
    std::vector<std::string> children;
    for (int k = 0; k < kLinks; ++k) children.push_back(WidePath(k + 2));
    site.Add("/w1.html", Page("Page 1", children));
    for (int k = 0; k < kLinks; ++k) {
      site.Add(children[k], Page("Page " + std::to_string(k + 2)));
      site.Hold(children[k]);
    }
    ConnectedCrawl crawl(site.Base(), c.connections);
    MemoryWindow& window = crawl.window;
    Crawler& crawler = *crawl.crawler;
    for (int k = 0; k < c.share; ++k) ASSERT_TRUE(site.WaitHeld(children[k], 30s)) << k;
    // Time for a fetch beyond the share to arrive, had one been started.
    std::this_thread::sleep_for(200ms);
    int asked = 0;
    for (const std::string& child : children) asked += site.RequestsFor(child);
    EXPECT_EQ(asked, c.share);
    if (c.stop) {
      const int sent = site.RequestCount();
      crawler.StopCommand();
      // About a tenth of a second expected.
      EXPECT_TRUE(crawler.WaitUntilIdle(2s));
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(site.RequestCount(), sent);
      EXPECT_EQ(window.RowCount(), 2);  // the home page and its page; none of the held ones
      EXPECT_EQ(crawler.LiveLockCount(), 0);
      continue;
    }
    for (const std::string& child : children) site.Release(child);
    ASSERT_TRUE(crawler.WaitUntilIdle(30s));
    EXPECT_EQ(window.RowCount(), kLinks + 2);
    ExpectListedInLinkOrder(window, site.Base(), children);
    for (const std::string& child : children) EXPECT_EQ(site.RequestsFor(child), 1) << child;
  }
}

TEST(Crawl, StopDropsWaitingWorkWithoutFetching) {
  Rig rig;
  AddTree(rig.site, 300);
  rig.site.Hold("/n100.html");
  rig.window.SetCrawlScope(1);
  rig.crawler.StartCommand();
  ASSERT_TRUE(rig.site.WaitHeld("/n100.html", 30s));
  // Let the other three routines run dry: the jobs queued behind the held page are then the
  // work that waits when Stop comes (how far the crawl got before the hold varies with load).
  for (int last = -1, i = 0; i < 100 && rig.site.RequestCount() != last; ++i) {
    last = rig.site.RequestCount();
    std::this_thread::sleep_for(200ms);
  }
  const int requests_at_stop = rig.site.RequestCount();
  rig.crawler.StopCommand();
  rig.site.Release("/n100.html");
  ASSERT_TRUE(rig.crawler.WaitUntilIdle(30s));

  // Each of the four routines may finish the one page it was on; nothing that waited runs.
  EXPECT_LE(rig.site.RequestCount() - requests_at_stop, 4);
  // Every recorded link is fetched by its visit; far fewer deep workers fetched their page
  // (each would fetch it a second time): their jobs were still waiting and were dropped.
  EXPECT_LT(rig.site.RequestCount() + 20, 2 * rig.crawler.VisitCount());
  EXPECT_TRUE(rig.Visited().empty());
  EXPECT_TRUE(rig.crawler.state().StopRequested());
  EXPECT_EQ(rig.crawler.LiveLockCount(), 0);
  EXPECT_TRUE(rig.window.StartEnabled());
  EXPECT_FALSE(rig.window.StopEnabled());
  // What was collected stays for the list tool and the writers.
  EXPECT_FALSE(rig.crawler.state().Rows().Urls().empty());
  EXPECT_EQ(rig.crawler.state().Rows().Urls().size(), rig.window.Rows().size());
}

TEST(Crawl, StopAbortsTheRunsFetchesAndNothingOfItReachesTheWindow) {
  Rig rig;
  rig.site.Add("/", Page("Home", {"/s2.html", "/s3.html"}));
  rig.site.Add("/s2.html", Page("Two", {"/x2.html"}));
  rig.site.Add("/s3.html", Page("Three", {"/x3.html"}));
  rig.site.Hold("/s2.html");
  rig.site.Hold("/s3.html");
  rig.crawler.StartCommand();
  ASSERT_TRUE(rig.site.WaitHeld("/s2.html", 30s));
  ASSERT_TRUE(rig.site.WaitHeld("/s3.html", 30s));
  const auto stopped_at = std::chrono::steady_clock::now();
  rig.crawler.StopCommand();
  const size_t history_at_stop = rig.window.StatusHistory().size();
  // Both fetches in flight end at once, without waiting for their pages.
  ASSERT_TRUE(rig.crawler.WaitUntilIdle(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s) << "the held fetches were aborted";
  rig.site.Release("/s2.html");
  rig.site.Release("/s3.html");

  EXPECT_EQ(rig.Column(2), (std::vector<Text>{"Home"}));
  EXPECT_EQ(rig.window.StatusHistory().size(), history_at_stop);
  for (const char* page : {"/x2.html", "/x3.html"}) {
    EXPECT_EQ(rig.site.RequestsFor(page), 0) << page;
  }
}

TEST(Crawl, StartWhileOccupiedOnlyAsksForAStop) {
  struct Case {
    int links;       // links on the home page
    bool new_run;    // VisitedList holds links + 1 entries
  } cases[] = {{2, true}, {3, false}};
  for (const Case& c : cases) {
    Rig rig;
    rig.site.Add("/", Page("Home", SecondLevelLinks(2, c.links + 1)));
    for (int i = 2; i <= c.links + 1; ++i) {
      rig.site.Add("/s" + std::to_string(i) + ".html", Page("Page"));
    }
    rig.Crawl(0);
    const size_t rows = rig.window.Rows().size();
    int flag_while_message = -1;
    rig.window.OnInformation(
        [&](const Text&) { flag_while_message = rig.crawler.state().StopRequested(); });
    const int requests = rig.site.RequestCount();
    rig.crawler.StartCommand();
    ASSERT_TRUE(rig.crawler.WaitUntilIdle(30s));
    if (c.new_run) {
      EXPECT_TRUE(rig.window.Messages().empty()) << c.links;
      EXPECT_EQ(rig.site.RequestCount(), 2 * requests) << c.links;
      EXPECT_FALSE(rig.crawler.state().StopRequested()) << c.links;
      EXPECT_EQ(rig.window.Rows().size(), rows) << c.links;
    } else {
      EXPECT_EQ(rig.window.Messages(), std::vector<Text>{Gbk("正在读取中...")}) << c.links;
      EXPECT_EQ(flag_while_message, 0) << "the stop is asked for once the message is dismissed";
      EXPECT_TRUE(rig.crawler.state().StopRequested()) << c.links;
      EXPECT_EQ(rig.site.RequestCount(), requests) << c.links;
      EXPECT_EQ(rig.window.Rows().size(), rows) << c.links;
    }
  }
}

TEST(Crawl, StopThenStartBeginsAFreshRun) {
  Rig rig;
  rig.site.Add("/", Page("Home", SecondLevelLinks(2, 5)));
  for (int i = 2; i <= 5; ++i) rig.site.Add("/s" + std::to_string(i) + ".html", Page("Page"));
  rig.Crawl(0);
  ASSERT_EQ(rig.window.Rows().size(), 5u);
  rig.crawler.StopCommand();
  rig.site.Add("/", Page("Home Again"));
  rig.Crawl(0);
  EXPECT_TRUE(rig.window.Messages().empty());
  EXPECT_EQ(rig.Column(2), std::vector<Text>{"Home Again"});
  EXPECT_EQ(rig.crawler.state().Rows().Urls(), TextList{rig.Url("/")});
  EXPECT_EQ(rig.crawler.LiveLockCount(), 4);
}

TEST(Crawl, AnEarlierRunNeverReachesALaterOne) {
  TestSite first;
  first.Add("/", Page("First", {"/a2.html", "/a3.html"}));
  first.Add("/a2.html", Page("A two"));
  first.Add("/a3.html", Page("A three", {"/a4.html"}));
  first.Add("/a4.html", Page("A four"));
  first.Hold("/a3.html");
  Rig rig;  // its own site is the second one
  rig.site.Add("/", Page("Second", {"/b2.html"}));
  rig.site.Add("/b2.html", Page("B two"));
  rig.site.Hold("/b2.html");

  rig.window.SetAddress(first.Base());
  rig.crawler.StartCommand();
  ASSERT_TRUE(first.WaitHeld("/a3.html", 30s));  // A is past its entry, fetching
  rig.crawler.StopCommand();
  rig.window.SetAddress(rig.site.Base());
  const size_t history_at_second_start = rig.window.StatusHistory().size();
  rig.crawler.StartCommand();
  ASSERT_TRUE(rig.site.WaitHeld("/b2.html", 30s));  // the second run listed its home page
  first.Release("/a3.html");
  rig.site.Release("/b2.html");
  ASSERT_TRUE(rig.crawler.WaitUntilIdle(30s));

  EXPECT_EQ(rig.Column(1), (std::vector<Text>{rig.Url("/"), rig.Url("/b2.html")}));
  EXPECT_EQ(rig.crawler.state().Rows().Urls(),
            (TextList{rig.Url("/"), rig.Url("/b2.html")}));
  EXPECT_EQ(rig.Visited(), (TextList{rig.Url("/"), rig.Url("/b2.html")}));
  EXPECT_EQ(first.RequestsFor("/a4.html"), 0);
  // Nor does any visit of the first run show its counts in the second run's label.
  const std::vector<Text> history = rig.window.StatusHistory();
  EXPECT_EQ(std::vector<Text>(history.begin() + static_cast<long>(history_at_second_start),
                              history.end()),
            std::vector<Text>{Gbk("读取：") + rig.site.Base()});
}

TEST(Crawl, CloseDuringACrawlReturnsPromptly) {
  Rig rig;
  AddTree(rig.site, 60);
  rig.site.Hold("/n1.html");
  rig.site.Hold("/n2.html");
  rig.window.SetCrawlScope(1);
  rig.crawler.StartCommand();
  ASSERT_TRUE(rig.site.WaitHeld("/n1.html", 30s));
  ASSERT_TRUE(rig.site.WaitHeld("/n2.html", 30s));
  const int requests = rig.site.RequestCount();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(rig.crawler.CloseCommand(5s));
  // The two fetches were aborted, not waited out (they would last 10 s).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(rig.crawler.IsIdle());
  EXPECT_TRUE(rig.Visited().empty());
  EXPECT_EQ(rig.crawler.LiveLockCount(), 0);
  rig.crawler.StartCommand();  // nothing starts after close
  EXPECT_TRUE(rig.crawler.IsIdle());
  EXPECT_EQ(rig.site.RequestCount(), requests);
}

TEST(Crawl, DestructorStopsARunningCrawl) {
  TestSite site;
  AddTree(site, 60);
  site.Hold("/n2.html");
  MemoryWindow window;
  window.SetAddress(site.Base());
  window.SetCrawlScope(1);
  TempFolder folder;
  const auto started = std::chrono::steady_clock::now();
  {
    Crawler crawler(window, folder.path());
    crawler.StartCommand();
    ASSERT_TRUE(site.WaitHeld("/n2.html", 30s));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Every page's title keeps its characters at every depth: the link visit decodes as the
// home page and the second level do (a no-break space no longer swallows the letter after
// it, and a title of characters GBK lacks is neither garbled nor emptied).
TEST(Crawl, TitlesKeepEveryCharacterAtEveryDepth) {
  const std::string title = "\xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xC3\xA9 "
                            "\xF0\x9F\x98\x80 \xE6\x9C\xAB";  // 中文 한국어 é 😀 末
  const std::string nbsp = "F.22.\xC2\xA0lo";
  for (int scope : {0, 1}) {
    Rig rig;
    rig.site.Add("/", Utf8Page(title, {"/a.html"}));
    rig.site.Add("/a.html", Utf8Page(title, {"/b.html", "/n.html"}));
    rig.site.Add("/b.html", Utf8Page(title, {"/c.html"}));
    rig.site.Add("/n.html", Utf8Page(nbsp));
    rig.site.Add("/c.html", Utf8Page(title));
    rig.Crawl(scope);
    std::map<Text, Text> titles;
    for (const ResultRow& row : rig.window.Rows()) titles[row.link] = row.title;
    // Later pages lose their spaces (the crawl's title rule), nothing else.
    const Text stripped = Local("\xE4\xB8\xAD\xE6\x96\x87\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\xC3\xA9"
                                "\xF0\x9F\x98\x80\xE6\x9C\xAB");
    std::map<Text, Text> want = {{rig.Url("/"), Local(title)},
                                 {rig.Url("/a.html"), stripped},
                                 {rig.Url("/b.html"), stripped},
                                 {rig.Url("/n.html"), Local(nbsp)}};
    if (scope == 1) want[rig.Url("/c.html")] = stripped;
    EXPECT_EQ(titles, want) << "scope " << scope;
    EXPECT_EQ(LocalToUtf8(titles[rig.Url("/b.html")]),
              "\xE4\xB8\xAD\xE6\x96\x87\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\xC3\xA9\xF0\x9F\x98\x80\xE6\x9C\xAB");
  }
}

// The pages behind each loss of the default rules, and a canonical link, read in both modes.
void AddBrowserSite(TestSite& site) {
  const std::string u8 = "<html><head><meta charset=utf-8>";
  site.Add("/", RawPage(u8 + "<title>Home</title></head><body>"
                        "<a href='single.html'>single</a> <A HREF=\"caps.html\">caps</A>"
                        "<p>&lt;a href=\"escaped.html\"&gt;</p><a href=\"src/lib.rs.html#L10\">10</a>"
                        "<a href=\"do.html\">do</a><a href=\"canon.html\">canon</a>"
                        "<a href=\"notes.txt\">notes</a></body></html>"));
  site.Add("/single.html", RawPage(u8 + "<title>Single \n quoted</title></head><a href=deep/>d</a>"));
  site.Add("/caps.html", RawPage(u8 + "<title>Caps &amp; more</title></head>"));
  site.Add("/escaped.html", RawPage(u8 + "<title>Escaped</title></head>"));
  site.Add("/src/lib.rs.html", RawPage(u8 + "<title>lib.rs</title></head>"));
  site.Add("/do.html", RawPage(u8 + "<title>DO</title></head>"));
  site.Add("/canon.html", RawPage(u8 + "<title>Canon</title><link rel=canonical "
                                       "href=\"/canonical-target.html\"></head>"));
  site.Add("/canonical-target.html", RawPage(u8 + "<title>Canonical target</title></head>"));
  // Found by a visit: its <base> makes "third.html#x" a page of the site root.
  site.Add("/deep/", RawPage(u8 + "<title>Error 404 explained</title><base href=\"/\"></head>"
                                  "<a href=\"third.html#x\">3</a>"));
  site.Add("/third.html", RawPage(u8 + "<title>Third</title></head>"));
  testing::Response text;
  text.headers = {{"Content-Type", "text/plain"}};
  text.body = "<title>Not a page</title>";
  site.server().Route("/notes.txt", text);
}

TEST(CompleteMode, FindsAndListsWhatABrowserFinds) {
  Rig rig(/*tls=*/false, /*complete=*/true);
  AddBrowserSite(rig.site);
  rig.Crawl(1);
  std::map<Text, Text> titles;
  for (const ResultRow& row : rig.window.Rows()) titles[row.link] = row.title;
  const std::map<Text, Text> want = {
      {rig.Url("/"), "Home"},
      {rig.Url("/single.html"), "Single quoted"},
      {rig.Url("/caps.html"), "Caps & more"},
      {rig.Url("/src/lib.rs.html"), "lib.rs"},
      {rig.Url("/do.html"), "DO"},
      {rig.Url("/canonical-target.html"), "Canonical target"},
      {rig.Url("/deep/"), "Error 404 explained"},
      {rig.Url("/third.html"), "Third"},
  };
  EXPECT_EQ(titles, want);
  // Escaped markup is text: never requested. The page that names another as canonical was
  // read, and not listed; the text file was read and not listed.
  EXPECT_EQ(rig.site.RequestsFor("/escaped.html"), 0);
  EXPECT_EQ(rig.site.RequestsFor("/canon.html"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/notes.txt"), 1);
  EXPECT_EQ(rig.site.RequestsFor("/canonical-target.html"), 1);
  // The rows and the lists agree.
  EXPECT_EQ(rig.crawler.state().Rows().rows.size(), want.size());
}

TEST(CompleteMode, DefaultModeKeepsItsRules) {
  Rig rig;
  AddBrowserSite(rig.site);
  rig.Crawl(1);
  std::set<Text> links;
  for (const ResultRow& row : rig.window.Rows()) links.insert(row.link);
  // Quoted or written otherwise, the links are not seen; the escaped one is; "#" rejects;
  // "DO" is too short; the canonical link is one more href="; the text file is judged by
  // the title it holds.
  EXPECT_EQ(links, (std::set<Text>{rig.Url("/"), rig.Url("/escaped.html"), rig.Url("/canon.html"),
                                   rig.Url("/canonical-target.html"), rig.Url("/notes.txt")}));
  EXPECT_EQ(rig.site.RequestsFor("/single.html"), 0);
  EXPECT_EQ(rig.site.RequestsFor("/caps.html"), 0);
  EXPECT_EQ(rig.site.RequestsFor("/src/lib.rs.html"), 0);
}

TEST(CompleteMode, CanonicalOfTheHomePageAndChainsOfCanonicals) {
  Rig rig(/*tls=*/false, /*complete=*/true);
  const std::string head = "<html><head><meta charset=utf-8>";
  // The home page names /index.html; a second-level page names a page that names a third,
  // which names itself; two pages that name each other are both left out.
  rig.site.Add("/", RawPage(head + "<title>Home</title><link rel=canonical href=/index.html>"
                            "</head><a href=a.html>a</a><a href=loop1.html>l</a>"));
  rig.site.Add("/index.html", RawPage(head + "<title>Index</title></head><a href=/>home</a>"));
  rig.site.Add("/a.html", RawPage(head + "<title>A</title><link rel=canonical href=b.html></head>"));
  rig.site.Add("/b.html", RawPage(head + "<title>B</title><link rel=canonical href=c.html></head>"));
  rig.site.Add("/c.html", RawPage(head + "<title>C</title><link rel=canonical href=c.html></head>"));
  rig.site.Add("/loop1.html", RawPage(head + "<title>L1</title><link rel=canonical href=loop2.html></head>"));
  rig.site.Add("/loop2.html", RawPage(head + "<title>L2</title><link rel=canonical href=loop1.html></head>"));
  rig.Crawl(0);
  std::set<Text> links;
  for (const ResultRow& row : rig.window.Rows()) links.insert(row.link);
  EXPECT_EQ(links, (std::set<Text>{rig.Url("/index.html"), rig.Url("/c.html")}));
  for (const char* page : {"/", "/index.html", "/a.html", "/b.html", "/c.html"}) {
    EXPECT_EQ(rig.site.RequestsFor(page), 1) << page;
  }
}

}  // namespace
}  // namespace tovren
