// The crawl report's collector and its files, on calls made the way a crawl makes them.
#include "cli/crawl_report.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren {
namespace {

FetchFacts Fetched(int status, long long bytes, bool completed = true) {
  FetchFacts facts;
  facts.status = status;
  facts.bytes = bytes;
  facts.ms = 12.6;
  facts.completed = completed;
  return facts;
}

const Text kHome = "http://a.localhost/";
const Text kA = "http://a.localhost/a.html";
const Text kB = "http://a.localhost/b.html";
const Text kC = "http://a.localhost/c.html";

// The final rows: each address with the id its listing got.
ListedSite Rows(const std::vector<std::pair<Text, std::uint64_t>>& rows) {
  ListedSite site;
  for (const auto& [address, id] : rows) site.rows.push_back(ListedPage{address, "t", id});
  return site;
}

TEST(CrawlReport, RowsInRecordedOrderWithReasons) {
  CrawlReport report;
  // Records may arrive out of order from two threads; the position orders them.
  report.AddressRecorded(kB, kHome, 3);
  report.AddressRecorded(kHome, "", 1);
  report.AddressRecorded(kA, kHome, 2);
  report.PageFetched(kHome, Fetched(200, 100));
  report.PageJudged(kHome, PageVerdict::kListed, "Home, \"sweet\"");
  report.PageFetched(kA, Fetched(404, 7));
  report.PageJudged(kA, PageVerdict::kHttpStatus, "Gone");
  report.PageFetched(kB, Fetched(200, 9));
  report.PageJudged(kB, PageVerdict::kListed, "@SUM(1)");
  report.LinkSeen(kHome, kA);
  report.LinkSeen(kB, kA);
  report.LinkSeen(kB, kA);
  report.PageListed(kHome, 1);
  report.PageListed(kB, 2);
  const CrawlReportData data = report.Finish(Rows({{kHome, 1}, {kB, 2}}));
  EXPECT_EQ(FormatReportCsv(data),
            "address,status,final_address,title,listed,reason,found_on,bytes,ms,tries\r\n"
            "http://a.localhost/,200,,\"Home, \"\"sweet\"\"\",yes,,,100,13,1\r\n"
            "http://a.localhost/a.html,404,,Gone,no,http 404,http://a.localhost/,7,13,1\r\n"
            "http://a.localhost/b.html,200,,'@SUM(1),yes,,http://a.localhost/,9,13,1\r\n");
  EXPECT_EQ(FormatBrokenLinksCsv(data),
            "address,status,linked_from\r\n"
            "http://a.localhost/a.html,404,http://a.localhost/\r\n"
            "http://a.localhost/a.html,404,http://a.localhost/b.html\r\n");
  EXPECT_EQ(FormatReportCounts(data), "2 listed, 1 not listed (http 404: 1), 1 broken link");
}

TEST(CrawlReport, WhatTheStopCutShortIsNotFetched) {
  CrawlReport report;
  report.AddressRecorded(kHome, "", 1);
  report.AddressRecorded(kA, kHome, 2);
  report.AddressRecorded(kB, kHome, 3);
  report.AddressRecorded(kC, kHome, 4);
  report.PageFetched(kHome, Fetched(200, 100));
  report.PageJudged(kHome, PageVerdict::kListed, "Home");
  report.PageListed(kHome, 1);
  // Before the stop, a page that timed out is a page that did not answer.
  report.PageFetched(kA, Fetched(0, 0, false));
  report.PageJudged(kA, PageVerdict::kNoResponse, "");
  report.MarkStopping();
  // The stop aborted this fetch halfway; kC was never fetched at all.
  report.PageFetched(kB, Fetched(200, 3, false));
  report.PageJudged(kB, PageVerdict::kTitleShort, "ab");
  const CrawlReportData data = report.Finish(Rows({{kHome, 1}}));
  ASSERT_EQ(data.rows.size(), 4u);
  EXPECT_EQ(data.rows[1].reason, ReportReason::kNoResponse);
  EXPECT_EQ(data.rows[2].reason, ReportReason::kStopped);
  EXPECT_FALSE(data.rows[2].fetched);
  EXPECT_EQ(data.rows[3].reason, ReportReason::kStopped);
  ASSERT_EQ(data.broken.size(), 1u);
  EXPECT_EQ(data.broken[0].address, kA);
  EXPECT_EQ(FormatReportCounts(data),
            "1 listed, 3 not listed (no response: 1, not fetched: stopped: 2), 1 broken link");
  const std::string csv = FormatReportCsv(data);
  EXPECT_NE(csv.find("http://a.localhost/c.html,,,,no,not fetched: stopped,http://a.localhost/,,,\r\n"),
            std::string::npos)
      << csv;
}

TEST(CrawlReport, RefusedRedirectIsOffSiteOrRobots) {
  CrawlReport report([](const Text& target) { return target.find("/private") != Text::npos; });
  FetchFacts off = Fetched(302, 0, false);
  off.refused_redirect = "http://other.localhost/x";
  FetchFacts kept_out = Fetched(301, 0, false);
  kept_out.refused_redirect = "http://a.localhost/private/x";
  report.AddressRecorded(kHome, "", 1);
  report.AddressRecorded(kA, kHome, 2);
  report.AddressRecorded(kB, kHome, 3);
  report.PageFetched(kA, off);
  report.PageJudged(kA, PageVerdict::kRedirectOffSite, "");
  report.PageFetched(kB, kept_out);
  report.PageJudged(kB, PageVerdict::kRedirectOffSite, "");
  const CrawlReportData data = report.Finish(Rows({{kHome, 1}}));
  EXPECT_EQ(data.rows[1].reason, ReportReason::kRedirectOffSite);
  EXPECT_EQ(data.rows[1].final_address, "http://other.localhost/x");
  EXPECT_EQ(data.rows[2].reason, ReportReason::kRobots);
  EXPECT_TRUE(data.broken.empty());
}

// While the crawl runs, what has no verdict yet (or is judged fit but not listed yet) is
// pending, not stopped; a new run starts a new report.
TEST(CrawlReport, ReportSoFarAndNewRun) {
  CrawlReport report;
  report.RunStarted(kHome);
  report.AddressRecorded(kHome, "", 1);
  report.AddressRecorded(kA, kHome, 2);
  report.AddressRecorded(kB, kHome, 3);
  report.PageFetched(kHome, Fetched(200, 100));
  report.PageJudged(kHome, PageVerdict::kListed, "Home");
  report.PageListed(kHome, 1);
  report.PageFetched(kA, Fetched(200, 5));
  report.PageJudged(kA, PageVerdict::kListed, "Page A");
  const ListedSite rows = Rows({{kHome, 1}});
  std::vector<std::string> reasons;
  for (const ReportRow& row : report.Finish(rows, /*crawl_over=*/false).rows) {
    reasons.push_back(ReasonText(row.reason, row.status));
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"", "pending", "pending"}));
  reasons.clear();
  for (const ReportRow& row : report.Finish(rows).rows) {
    reasons.push_back(ReasonText(row.reason, row.status));
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"", "not fetched: stopped", "not fetched: stopped"}));

  report.MarkStopping();
  report.RunStarted(kHome);
  EXPECT_TRUE(report.Finish(rows).rows.empty());
  // The stop of the last run does not count for the new one.
  report.AddressRecorded(kHome, "", 1);
  report.PageFetched(kHome, Fetched(503, 0, /*completed=*/false));
  report.PageJudged(kHome, PageVerdict::kHttpStatus, "");
  const CrawlReportData data = report.Finish(Rows({}));
  ASSERT_EQ(data.rows.size(), 1u);
  EXPECT_EQ(data.rows[0].reason, ReportReason::kHttpStatus);
  EXPECT_EQ(data.rows[0].status, 503);
}

// With the crawl store, each row says what became of its page since the last finished crawl;
// a page that crawl listed and this one does not is gone, with its reason, or a row of its
// own when no link leads to it any more.
TEST(CrawlReport, ChangeSinceTheLastFinishedCrawl) {
  const Text kD = "http://a.localhost/d.html";
  const Text kE = "http://a.localhost/e.html";
  const Text kOld = "http://a.localhost/old.html";
  CrawlReport report;
  report.AddressRecorded(kHome, "", 1);
  report.AddressRecorded(kA, kHome, 2);
  report.AddressRecorded(kB, kHome, 3);
  report.AddressRecorded(kC, kHome, 4);
  report.AddressRecorded(kD, kHome, 5);
  for (const Text& page : {kHome, kA, kB}) {
    report.PageFetched(page, Fetched(200, 10));
    report.PageJudged(page, PageVerdict::kListed, "t");
  }
  report.PageFetched(kC, Fetched(404, 10));
  report.PageJudged(kC, PageVerdict::kHttpStatus, "Missing");
  report.PageListed(kHome, 1);
  report.PageListed(kA, 2);
  report.PageListed(kB, 3);
  ListedSite rows = Rows({{kHome, 1}, {kA, 2}, {kB, 3}});
  rows.rows[0].fingerprint = 100;  // the same text as then
  rows.rows[1].fingerprint = 201;  // new text
  rows.rows[2].fingerprint = 300;  // not listed then
  ListedBefore before;
  before.known = true;
  before.started = 1733054400;  // 2024-12-01 12:00 UTC
  before.fingerprints = {{kHome, 100}, {kA, 200}, {kC, 400}, {kD, 500}, {kOld, 600}, {kE, 700}};

  CrawlReportData data = report.Finish(rows);
  CompareWithBefore(data, rows, before, /*finished=*/true);
  std::vector<std::pair<std::string, std::string>> got;
  for (const ReportRow& row : data.rows) {
    got.emplace_back(row.address.substr(18), ChangeText(row.change));
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"/", "unchanged"},
                                                                    {"/a.html", "changed"},
                                                                    {"/b.html", "new"},
                                                                    {"/c.html", "gone"},
                                                                    {"/d.html", "gone"},
                                                                    {"/e.html", "gone"},
                                                                    {"/old.html", "gone"}}));
  EXPECT_EQ(ReasonText(data.rows[3].reason, data.rows[3].status), "http 404");
  EXPECT_EQ(data.rows[5].reason, ReportReason::kNotLinked);
  const std::string csv = FormatReportCsv(data);
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "address,status,final_address,title,listed,reason,found_on,bytes,ms,tries,change");
  EXPECT_NE(csv.find("\r\nhttp://a.localhost/old.html,,,,no,not linked,,,,,gone\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\nhttp://a.localhost/a.html,200,,t,yes,,http://a.localhost/,10,13,1,changed\r\n"),
            std::string::npos)
      << csv;
  // The addresses of this crawl are counted as before; the change counts tell the rest.
  EXPECT_EQ(FormatReportCounts(data),
            "3 listed, 2 not listed (http 404: 1, not fetched: stopped: 1), 1 broken link");
  const std::string counts = FormatChangeCounts(data);
  EXPECT_TRUE(counts == "since 2024-12-01: 1 new, 1 changed, 4 gone" ||
              counts == "since 2024-12-02: 1 new, 1 changed, 4 gone" ||
              counts == "since 2024-11-30: 1 new, 1 changed, 4 gone")
      << counts;

  // A stopped crawl did not look everywhere: nothing is gone.
  CrawlReportData stopped = report.Finish(rows);
  CompareWithBefore(stopped, rows, before, /*finished=*/false);
  ASSERT_EQ(stopped.rows.size(), 5u);
  EXPECT_EQ(stopped.rows[3].change, ReportChange::kNone);
  EXPECT_EQ(stopped.rows[1].change, ReportChange::kChanged);

  // The first crawl a store holds compares with nothing: every listed page is new.
  CrawlReportData first = report.Finish(rows);
  CompareWithBefore(first, rows, ListedBefore{}, true);
  EXPECT_EQ(FormatChangeCounts(first), "no earlier finished crawl: 3 new");
  EXPECT_EQ(FormatChangeCounts(report.Finish(rows)), "");
}

TEST(CrawlReport, BrokenLinksFileName) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"report.csv", "report.broken.csv"},
      {"/var/r/crawl.csv", "/var/r/crawl.broken.csv"},
      {"report", "report.broken.csv"},
      {"report.CSV", "report.CSV.broken.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(BrokenLinksPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tovren
