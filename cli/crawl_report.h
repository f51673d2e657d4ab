// The crawl report of the headless mode (--report): what became of every address the crawl
// took in, and the broken links with the pages that link to them. CrawlReport collects it as
// a CrawlObserver (its observer calls are thread-safe, guarded by one mutex); MarkStopping and
// Finish belong to the main thread. The formatting functions are pure.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crawler/crawl_observer.h"
#include "crawler/listed_page.h"
#include "store/listed_before.h"
#include "text/text_list.h"
#include "writers/file_set.h"

namespace tovren {

// Why an address is not listed (kListed when it is).
enum class ReportReason {
  kListed,
  kHttpStatus,      // "http 404" (the status itself)
  kTitle404,        // "title 404"
  kTitle400,        // "title 400"
  kTitleShort,      // "title short"
  kTitleNotFound,   // "title 无法找到该页"
  kRedirectOffSite, // "redirect off-site"
  kNoResponse,      // "no response"
  kStopped,         // "not fetched: stopped"
  kRobots,          // "robots"
  kNoindex,         // "noindex"
  kCutShort,        // "cut short": a response began but did not arrive whole
  kNotHtml,         // "not html": complete mode, a 2xx answer that is no HTML page
  kCanonical,       // "canonical": complete mode, the page names another address of the
                    // site as its canonical one, which stands in its place
  kAddressTooLong,  // "address too long": longer than kMaxAddressBytes, not fetched
  kTooDeep,         // "too deep": further from the home page than --max-depth, not fetched
  kPending,         // "pending": not judged yet, while the crawl still runs (the last reason
                    // of the crawl's own addresses: FormatReportCounts counts up to it)
  kNotLinked,       // "not linked": listed by the last finished crawl, not reached by this one
};

// With the crawl store: what became of a row's page since the last finished crawl.
enum class ReportChange {
  kNone,       // no comparison (no store, or the page is neither listed now nor was then)
  kNew,        // listed now, not then
  kChanged,    // listed both times, its text changed
  kUnchanged,  // listed both times, its text the same
  kGone,       // listed then, not now
};

// One line of the report. Texts are GBK, as the crawl keeps them.
struct ReportRow {
  Text address;
  bool fetched = false;  // false: status, final address, bytes and ms are not known
  int status = 0;        // 0: no response
  Text final_address;    // after redirects; for a redirect that was not followed, its target
  Text title;
  ReportReason reason = ReportReason::kStopped;
  Text found_on;         // "" for the home page
  long long bytes = 0;
  double ms = 0;
  int tries = 1;         // how often the page was asked for; status and the rest are the last try's
  ReportChange change = ReportChange::kNone;
};

// A broken link: an address that answered 4xx or 5xx, or did not answer.
struct BrokenLink {
  Text address;
  int status = 0;                // 0: no response
  std::vector<Text> linked_from;  // the pages linking to it, in the order they were recorded
};

struct CrawlReportData {
  std::vector<ReportRow> rows;  // in the order the crawl recorded the addresses
  std::vector<BrokenLink> broken;
  // With the crawl store (CompareWithBefore): the rows carry their change, and the crawl they
  // were compared with began at `since` (Unix time; 0: there was none).
  bool with_changes = false;
  std::int64_t since = 0;
};

class CrawlReport : public CrawlObserver {
 public:
  // `refused_by_robots(target)`, when set, tells whether a redirect target was refused by the
  // robots.txt rules rather than for leaving the site.
  explicit CrawlReport(std::function<bool(const Text&)> refused_by_robots = {});

  // From now on a fetch that ends cut short, and an address the robots.txt rules refused,
  // count as "not fetched: stopped": the stop aborts running fetches. Call before stopping
  // the crawl.
  void MarkStopping();

  // The report, once the crawl is over: `listed` holds the final rows (after any duplicate
  // removal or deleted row); an address whose row (by its entry id) is among them is listed,
  // any other one gets the reason of its verdict, or "not fetched: stopped" when it has none.
  // With `crawl_over` false it is the report so far of a crawl that still runs (any thread):
  // an address not judged yet, or judged fit and not listed yet, is "pending" instead.
  CrawlReportData Finish(const ListedSite& listed, bool crawl_over = true) const;

  // CrawlObserver. A new run starts a new report: what the last one collected is dropped.
  void RunStarted(const Text& site_root) override;
  void AddressRecorded(const Text& address, const Text& found_on, int position) override;
  void LinkSeen(const Text& page, const Text& address) override;
  void PageFetched(const Text& address, const FetchFacts& facts) override;
  void PageJudged(const Text& address, PageVerdict verdict, const Text& title) override;
  void PageListed(const Text& address, std::uint64_t id) override;

 private:
  struct Entry {
    Text address;
    int position = 0;         // 0: never recorded (only seen as a link)
    std::uint32_t found_on = 0;  // index of the page whose link recorded it; its own for the home page
    bool fetched = false;
    bool cut_by_stop = false;
    FetchFacts facts;
    bool judged = false;
    PageVerdict verdict = PageVerdict::kListed;
    Text title;
  };
  // The index of `address` in entries_, added when new. Caller holds mutex_.
  std::uint32_t IndexLocked(const Text& address);

  const std::function<bool(const Text&)> refused_by_robots_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;                         // guarded by mutex_
  std::unordered_map<Text, std::uint32_t> index_;      // guarded by mutex_
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;  // guarded by mutex_: page, target
  std::vector<std::pair<std::uint64_t, std::uint32_t>> listed_;  // guarded by mutex_: row id, entry
};

// Fills the change column of `report` from `before`, what the last finished crawl listed:
// every row listed now is new, changed or unchanged (its text by the fingerprint of `listed`'s
// row of the same address against the one listed then); with `finished` (the crawl ran to
// its end, unstopped), a row listed then and not now is gone, and an address listed then that
// this crawl never reached gets a row of its own ("not linked"), after the others. A crawl
// that was stopped calls nothing gone: it did not look everywhere.
void CompareWithBefore(CrawlReportData& report, const ListedSite& listed,
                       const ListedBefore& before, bool finished);

// Whether `row` is a broken link: it answered 4xx or 5xx, or did not answer (whole).
bool IsBroken(const ReportRow& row);

// "http 404", "title short", ...; "" for kListed. `status` is used by kHttpStatus.
std::string ReasonText(ReportReason reason, int status);
// "new", "changed", "unchanged", "gone"; "" for kNone.
std::string ChangeText(ReportChange change);

// The report file: the header line
// "address,status,final_address,title,listed,reason,found_on,bytes,ms,tries" (with ",change"
// after it when the report has the change column) and one line per row (bytes, ms and tries
// empty for a page that was not fetched),
// UTF-8, CR LF line ends. Fields holding a comma, a double quote or a line break are quoted
// (RFC 4180); control bytes in a title are replaced as on the terminal, and a title that a
// spreadsheet would take for a formula (first character "=", "+", "-" or "@") gets a leading
// "'".
std::string FormatReportCsv(const CrawlReportData& report);

// The broken-links file: the header line "address,status,linked_from" and one line for each
// broken link and each page linking to it, in the same form.
std::string FormatBrokenLinksCsv(const CrawlReportData& report);

// The counts for the summary line: "5 listed, 3 not listed (http 404: 2, title short: 1),
// 2 broken links".
std::string FormatReportCounts(const CrawlReportData& report);

// The change counts for the summary line: "since 2026-12-01: 12 new, 30 changed, 3 gone" (the
// local day the compared crawl began), or "no earlier finished crawl: 12 new"; "" without
// the change column.
std::string FormatChangeCounts(const CrawlReportData& report);

// The broken-links file that goes with the report file `report_path`: ".csv" at its end
// replaced by ".broken.csv" (appended when it has no ".csv").
std::string BrokenLinksPath(const std::string& report_path);

// Writes the report file `report_path` and its broken-links file as one set (WriteFileSet):
// both are replaced, or neither is.
FileSetOutcome WriteReportFiles(const std::filesystem::path& report_path,
                                const CrawlReportData& report);

}  // namespace tovren
