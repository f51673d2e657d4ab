/*
 * Collects what became of each address during a crawl and turns it into the report rows, the
 * broken links and their CSV files and summary lines. Observer calls from crawl threads run under
 * `mutex_`. Each address gets one `entries_` slot, found through `index_`. Links and listings are
 * kept as pairs of slot indexes. `Finish` reads these under the same lock and builds
 * `CrawlReportData`: rows in recorded order, and broken links with the pages linking to them.
 * `CompareWithBefore` may then fill in the change column before the formatters and
 * `WriteReportFiles` run.
 */
#include "cli/crawl_report.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include "cli/terminal_text.h"
#include "fetch/page_decoding.h"

namespace tovren {
namespace {

// Every line of both CSV files, header included, ends with CR LF.
constexpr const char* kLineEnd = "\r\n";

// Maps each verdict to the reason of the same name. `kCutShort`, `kStopped`, `kPending` and
// `kNotLinked` have no verdict; `Finish` and `CompareWithBefore` set them. The return after the
// switch covers a value outside the listed enumerators.
ReportReason ReasonOf(PageVerdict verdict) {
  switch (verdict) {
    case PageVerdict::kListed: return ReportReason::kListed;
    case PageVerdict::kHttpStatus: return ReportReason::kHttpStatus;
    case PageVerdict::kTitle404: return ReportReason::kTitle404;
    case PageVerdict::kTitle400: return ReportReason::kTitle400;
    case PageVerdict::kTitleShort: return ReportReason::kTitleShort;
    case PageVerdict::kTitleNotFound: return ReportReason::kTitleNotFound;
    case PageVerdict::kRedirectOffSite: return ReportReason::kRedirectOffSite;
    case PageVerdict::kNoResponse: return ReportReason::kNoResponse;
    case PageVerdict::kRobots: return ReportReason::kRobots;
    case PageVerdict::kNoindex: return ReportReason::kNoindex;
    case PageVerdict::kNotHtml: return ReportReason::kNotHtml;
    case PageVerdict::kCanonical: return ReportReason::kCanonical;
    case PageVerdict::kAddressTooLong: return ReportReason::kAddressTooLong;
    case PageVerdict::kTooDeep: return ReportReason::kTooDeep;
  }
  return ReportReason::kStopped;
}

// A field as CSV writes it: quoted when it holds a separator, a quote or a line break.
std::string CsvField(std::string_view utf8) {
  // A field with none of these characters is written as it stands. Otherwise each quote is doubled
  // inside the surrounding quotes, so `Home, "sweet"` becomes `"Home, ""sweet"""`.
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(utf8);
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A GBK text of the crawl as a CSV field; a text from a page never reaches a spreadsheet as
// a formula.
std::string TextField(const Text& gbk, bool from_page = false) {
  std::string utf8 = SafeCell(LocalToUtf8(gbk));
  // Only page texts (the title) get the apostrophe; addresses do not. For example, "@SUM(1)"
  // becomes "'@SUM(1)". The apostrophe is added before `CsvField`, so any quoting covers it too.
  if (from_page && !utf8.empty() && std::string_view("=+-@").find(utf8[0]) != std::string::npos) {
    utf8.insert(0, 1, '\'');
  }
  return CsvField(utf8);
}

std::string StatusField(const ReportRow& row) {
  // The field is empty for a page that was not fetched and for status 0 (no response), never "0".
  return row.fetched && row.status > 0 ? std::to_string(row.status) : std::string();
}

}  // namespace

bool IsBroken(const ReportRow& row) {
  // No response and cut short count as broken whatever the status. An HTTP status counts only from
  // 400 to 599, so a 302 reported as `kHttpStatus` is not broken. Title verdicts such as "title
  // 404" never count.
  if (row.reason == ReportReason::kNoResponse || row.reason == ReportReason::kCutShort) return true;
  return row.reason == ReportReason::kHttpStatus && row.status >= 400 && row.status <= 599;
}

std::string ReasonText(ReportReason reason, int status) {
  switch (reason) {
    case ReportReason::kListed: return "";
    // Only `kHttpStatus` uses `status`; the other reasons ignore it.
    case ReportReason::kHttpStatus: return "http " + std::to_string(status);
    case ReportReason::kTitle404: return "title 404";
    case ReportReason::kTitle400: return "title 400";
    case ReportReason::kTitleShort: return "title short";
    case ReportReason::kTitleNotFound: return "title \xE6\x97\xA0\xE6\xB3\x95\xE6\x89\xBE\xE5\x88\xB0\xE8\xAF\xA5\xE9\xA1\xB5";
    case ReportReason::kRedirectOffSite: return "redirect off-site";
    case ReportReason::kNoResponse: return "no response";
    case ReportReason::kStopped: return "not fetched: stopped";
    case ReportReason::kRobots: return "robots";
    case ReportReason::kNoindex: return "noindex";
    case ReportReason::kCutShort: return "cut short";
    case ReportReason::kNotHtml: return "not html";
    case ReportReason::kCanonical: return "canonical";
    case ReportReason::kPending: return "pending";
    case ReportReason::kAddressTooLong: return "address too long";
    case ReportReason::kTooDeep: return "too deep";
    case ReportReason::kNotLinked: return "not linked";
  }
  return "";
}

std::string ChangeText(ReportChange change) {
  switch (change) {
    case ReportChange::kNone: return "";
    case ReportChange::kNew: return "new";
    case ReportChange::kChanged: return "changed";
    case ReportChange::kUnchanged: return "unchanged";
    case ReportChange::kGone: return "gone";
  }
  return "";
}

void CompareWithBefore(CrawlReportData& report, const ListedSite& listed,
                       const ListedBefore& before, bool finished) {
  report.with_changes = true;
  // `since` 0 makes `FormatChangeCounts` print "no earlier finished crawl".
  report.since = before.known ? before.started : 0;
  std::unordered_map<Text, std::uint64_t> now;
  // `emplace` keeps the first fingerprint when `listed` holds an address twice.
  for (const ListedPage& row : listed.rows) now.emplace(row.address, row.fingerprint);
  std::unordered_set<Text> reported;
  for (ReportRow& row : report.rows) {
    reported.insert(row.address);
    const auto then = before.fingerprints.find(row.address);
    if (row.reason == ReportReason::kListed) {
      if (then == before.fingerprints.end()) {
        row.change = ReportChange::kNew;
      } else {
        const auto it = now.find(row.address);
        // A row reported as listed whose address is missing from `listed` is compared as
        // fingerprint 0.
        const std::uint64_t fingerprint = it == now.end() ? 0 : it->second;
        row.change = fingerprint == then->second ? ReportChange::kUnchanged : ReportChange::kChanged;
      }
    } else if (finished && then != before.fingerprints.end()) {
      row.change = ReportChange::kGone;
    }
  }
  // A stopped crawl adds no "not linked" rows.
  if (!finished) return;
  // Pages no link leads to any more, in a steady order.
  std::vector<Text> unreached;
  for (const auto& [address, fingerprint] : before.fingerprints) {
    if (reported.count(address) == 0) unreached.push_back(address);
  }
  // The addresses are sorted, so the appended rows always come out in the same order.
  std::sort(unreached.begin(), unreached.end());
  for (Text& address : unreached) {
    ReportRow row;
    row.address = std::move(address);
    row.reason = ReportReason::kNotLinked;
    row.change = ReportChange::kGone;
    report.rows.push_back(std::move(row));
  }
}

CrawlReport::CrawlReport(std::function<bool(const Text&)> refused_by_robots)
    : refused_by_robots_(std::move(refused_by_robots)) {}

void CrawlReport::MarkStopping() { stopping_ = true; }

void CrawlReport::RunStarted(const Text& /*site_root*/) {
  std::scoped_lock lock(mutex_);
  // Clearing `stopping_` keeps the stop of the last run from marking this run's fetches as cut.
  stopping_ = false;
  entries_.clear();
  index_.clear();
  links_.clear();
  listed_.clear();
}

std::uint32_t CrawlReport::IndexLocked(const Text& address) {
  // The new index is the size before `emplace_back`, so `index_` and `entries_` stay in step. An
  // address seen only as a link keeps position 0.
  auto [it, added] = index_.try_emplace(address, static_cast<std::uint32_t>(entries_.size()));
  if (added) {
    entries_.emplace_back();
    entries_.back().address = address;
  }
  return it->second;
}

void CrawlReport::AddressRecorded(const Text& address, const Text& found_on, int position) {
  std::scoped_lock lock(mutex_);
  const std::uint32_t self = IndexLocked(address);
  // An empty `found_on` (the home page) points the entry at itself, and `Finish` turns that back
  // into an empty field. A second record of the same address overwrites its position and page.
  const std::uint32_t page = found_on.empty() ? self : IndexLocked(found_on);
  entries_[self].position = position;
  entries_[self].found_on = page;
}

void CrawlReport::LinkSeen(const Text& page, const Text& address) {
  std::scoped_lock lock(mutex_);
  // The page's index is taken in its own statement, before the target's. When both are new, the
  // page therefore gets the lower slot.
  const std::uint32_t from = IndexLocked(page);
  links_.emplace_back(from, IndexLocked(address));
}

void CrawlReport::PageFetched(const Text& address, const FetchFacts& facts) {
  // A fetch that the stop aborted tells nothing about the page.
  const bool cut = stopping_.load() && !facts.completed && facts.refused_redirect.empty();
  std::scoped_lock lock(mutex_);
  Entry& entry = entries_[IndexLocked(address)];
  entry.fetched = true;
  entry.cut_by_stop = cut;
  // A later fetch of the same address replaces these facts.
  entry.facts = facts;
}

void CrawlReport::PageJudged(const Text& address, PageVerdict verdict, const Text& title) {
  // After the stop, the robots.txt of a host may be unread because its fetch was aborted.
  const bool cut = verdict == PageVerdict::kRobots && stopping_.load();
  std::scoped_lock lock(mutex_);
  Entry& entry = entries_[IndexLocked(address)];
  entry.judged = true;
  entry.verdict = verdict;
  entry.title = title;
  // The flag only grows, so a fetch cut by the stop stays cut whatever verdict follows.
  entry.cut_by_stop = entry.cut_by_stop || cut;
}

void CrawlReport::PageListed(const Text& address, std::uint64_t id) {
  std::scoped_lock lock(mutex_);
  // Only the row id is kept. `Finish` checks it against the final rows, so a row removed later
  // (duplicate removal, deletion) makes the address not listed.
  listed_.emplace_back(id, IndexLocked(address));
}

CrawlReportData CrawlReport::Finish(const ListedSite& listed, bool crawl_over) const {
  std::unordered_set<std::uint64_t> row_ids;
  for (const ListedPage& row : listed.rows) row_ids.insert(row.id);
  std::scoped_lock lock(mutex_);
  // The entries whose row is still among the listed ones, found by the row's id.
  std::unordered_set<std::uint32_t> in_list;
  for (const auto& [id, entry] : listed_) {
    if (row_ids.count(id) != 0) in_list.insert(entry);
  }
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    // Only recorded addresses (position above 0) become rows; addresses seen only as links do not.
    if (entries_[i].position > 0) order.push_back(i);
  }
  // Observer calls from several threads can record out of order; sorting by position restores the
  // crawl's order.
  std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
    return entries_[a].position < entries_[b].position;
  });

  CrawlReportData data;
  // entry index -> index in data.broken
  std::unordered_map<std::uint32_t, size_t> broken_of;
  for (std::uint32_t i : order) {
    const Entry& e = entries_[i];
    ReportRow row;
    row.address = e.address;
    row.found_on = e.found_on == i ? Text() : entries_[e.found_on].address;
    // The facts of a fetch the stop cut are dropped, so the row shows as not fetched, with empty
    // bytes, ms and tries.
    if (e.fetched && !e.cut_by_stop) {
      row.fetched = true;
      row.status = e.facts.status;
      row.final_address = e.facts.final_address;
      row.bytes = e.facts.bytes;
      row.ms = e.facts.ms;
      row.tries = e.facts.tries;
    }
    if (e.judged && !e.cut_by_stop) row.title = e.title;
    // Example: a page judged `kListed` but not yet listed is "pending" while `crawl_over` is
    // false, and "not fetched: stopped" once it is true.
    if (in_list.count(i) > 0) {
      row.reason = ReportReason::kListed;
    } else if (!e.judged || e.cut_by_stop || e.verdict == PageVerdict::kListed) {
      // Judged fit but never listed: the stop came between the verdict and the listing (or,
      // while the crawl runs, the listing is still to come).
      row.reason = crawl_over || e.cut_by_stop ? ReportReason::kStopped : ReportReason::kPending;
    } else {
      row.reason = ReasonOf(e.verdict);
      // A no-response whose fetch began to arrive is reported as cut short. It is still broken.
      if (row.reason == ReportReason::kNoResponse && e.facts.cut_short) {
        row.reason = ReportReason::kCutShort;
      }
      if (row.reason == ReportReason::kRedirectOffSite) {
        row.final_address = e.facts.refused_redirect;
        // A redirect target that the callback says robots.txt refused becomes "robots", which does
        // not count as broken.
        if (refused_by_robots_ && refused_by_robots_(e.facts.refused_redirect)) {
          row.reason = ReportReason::kRobots;
        }
      }
    }
    if (IsBroken(row)) {
      broken_of[i] = data.broken.size();
      data.broken.push_back(BrokenLink{row.address, row.status, {}});
    }
    data.rows.push_back(std::move(row));
  }

  // The visit takes a link that differs from a recorded address only in letter case for that
  // address, so such a link leads to the same broken page.
  std::unordered_map<Text, size_t> broken_by_lower;
  // If two broken addresses differ only in case, `emplace` keeps the first one met.
  for (const auto& [entry, b] : broken_of) broken_by_lower.emplace(AsciiLower(entries_[entry].address), b);
  std::vector<std::vector<std::uint32_t>> pages(data.broken.size());
  for (const auto& [page, target] : links_) {
    auto it = broken_of.find(target);
    if (it != broken_of.end()) {
      pages[it->second].push_back(page);
    } else if (entries_[target].position == 0) {
      auto lower = broken_by_lower.find(AsciiLower(entries_[target].address));
      if (lower != broken_by_lower.end()) pages[lower->second].push_back(page);
    }
  }
  for (size_t b = 0; b < pages.size(); ++b) {
    std::vector<std::uint32_t>& from = pages[b];
    // Pages never recorded (none should be) go last.
    auto place = [this](std::uint32_t p) {
      const int position = entries_[p].position;
      return position > 0 ? position : INT_MAX;
    };
    // Sorting by (position, index) puts repeated pages next to each other. `unique` then drops
    // them: for example, b.html linking a.html twice gives one line.
    std::sort(from.begin(), from.end(), [&](std::uint32_t x, std::uint32_t y) {
      return std::make_pair(place(x), x) < std::make_pair(place(y), y);
    });
    from.erase(std::unique(from.begin(), from.end()), from.end());
    for (std::uint32_t p : from) data.broken[b].linked_from.push_back(entries_[p].address);
  }
  return data;
}

std::string FormatReportCsv(const CrawlReportData& report) {
  std::string out =
      std::string("address,status,final_address,title,listed,reason,found_on,bytes,ms,tries") +
      (report.with_changes ? ",change" : "") + kLineEnd;
  for (const ReportRow& row : report.rows) {
    const bool listed = row.reason == ReportReason::kListed;
    out += TextField(row.address) + ',' + StatusField(row) + ',' + TextField(row.final_address) +
           ',' + TextField(row.title, /*from_page=*/true) + ',' + (listed ? "yes" : "no") + ',' +
           CsvField(ReasonText(row.reason, row.status)) + ',' + TextField(row.found_on) + ',';
    if (row.fetched) {
      // `llround` rounds the time to whole milliseconds: 12.6 becomes 13.
      out += std::to_string(row.bytes) + ',' + std::to_string(std::llround(row.ms)) + ',' +
             std::to_string(row.tries);
    } else {
      // With the comma already written after `found_on`, these two commas give empty bytes, ms and
      // tries.
      out += ",,";
    }
    if (report.with_changes) out += ',' + ChangeText(row.change);
    out += kLineEnd;
  }
  return out;
}

std::string FormatBrokenLinksCsv(const CrawlReportData& report) {
  std::string out = std::string("address,status,linked_from") + kLineEnd;
  for (const BrokenLink& link : report.broken) {
    const std::string head = TextField(link.address) + ',' +
                             (link.status > 0 ? std::to_string(link.status) : std::string()) + ',';
    // Each linking page gets its own line, repeating the address and status.
    for (const Text& page : link.linked_from) out += head + TextField(page) + kLineEnd;
    // A broken link that no page is known to link to still gets one line, with `linked_from`
    // empty.
    if (link.linked_from.empty()) out += head + kLineEnd;
  }
  return out;
}

std::string FormatReportCounts(const CrawlReportData& report) {
  // The array covers the reasons up to `kPending`. `kNotLinked` lies beyond it, so it is skipped
  // before any indexing below.
  constexpr size_t kReasons = static_cast<size_t>(ReportReason::kPending) + 1;
  std::array<int, kReasons> by_reason{};
  std::vector<int> statuses;  // the non-2xx statuses, each counted apart
  std::vector<int> status_counts;
  int listed = 0, not_listed = 0;
  for (const ReportRow& row : report.rows) {
    if (row.reason == ReportReason::kListed) {
      ++listed;
      continue;
    }
    // Not an address of this crawl: the change counts tell of it.
    if (row.reason == ReportReason::kNotLinked) continue;
    ++not_listed;
    if (row.reason == ReportReason::kHttpStatus) {
      // Statuses are counted one by one in the order first seen, so "http 404" and "http 500" each
      // get their own part.
      auto it = std::find(statuses.begin(), statuses.end(), row.status);
      if (it == statuses.end()) {
        statuses.push_back(row.status);
        status_counts.push_back(1);
      } else {
        ++status_counts[static_cast<size_t>(it - statuses.begin())];
      }
    } else {
      ++by_reason[static_cast<size_t>(row.reason)];
    }
  }
  std::string out = std::to_string(listed) + " listed, " + std::to_string(not_listed) + " not listed";
  std::string parts;
  auto add = [&parts](const std::string& reason, int count) {
    parts += (parts.empty() ? "" : ", ") + reason + ": " + std::to_string(count);
  };
  // Starting at 1 skips `kListed`. Parts follow the enum order, for example "(no response: 1, not
  // fetched: stopped: 2)". Reasons with no count are left out.
  for (size_t r = 1; r < kReasons; ++r) {
    const auto reason = static_cast<ReportReason>(r);
    if (reason == ReportReason::kHttpStatus) {
      for (size_t s = 0; s < statuses.size(); ++s) add(ReasonText(reason, statuses[s]), status_counts[s]);
    } else if (by_reason[r] > 0) {
      add(ReasonText(reason, 0), by_reason[r]);
    }
  }
  if (!parts.empty()) out += " (" + parts + ")";
  const size_t broken = report.broken.size();
  // Exactly one gives "1 broken link"; any other count, 0 included, takes the plural.
  return out + ", " + std::to_string(broken) + (broken == 1 ? " broken link" : " broken links");
}

std::string FormatChangeCounts(const CrawlReportData& report) {
  if (!report.with_changes) return {};
  int added = 0, changed = 0, gone = 0;
  for (const ReportRow& row : report.rows) {
    added += row.change == ReportChange::kNew ? 1 : 0;
    changed += row.change == ReportChange::kChanged ? 1 : 0;
    gone += row.change == ReportChange::kGone ? 1 : 0;
  }
  if (report.since == 0) return "no earlier finished crawl: " + std::to_string(added) + " new";
  const std::time_t since = report.since;
  std::tm local{};
  // The day is the local one, so the same `since` can print as a different day in different time
  // zones.
  localtime_r(&since, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return std::string("since ") + day + ": " + std::to_string(added) + " new, " +
         std::to_string(changed) + " changed, " + std::to_string(gone) + " gone";
}

std::string BrokenLinksPath(const std::string& report_path) {
  constexpr std::string_view kCsv = ".csv";
  // The match is case-sensitive: "report.CSV" becomes "report.CSV.broken.csv".
  if (report_path.size() >= kCsv.size() &&
      report_path.compare(report_path.size() - kCsv.size(), kCsv.size(), kCsv) == 0) {
    return report_path.substr(0, report_path.size() - kCsv.size()) + ".broken.csv";
  }
  return report_path + ".broken.csv";
}

FileSetOutcome WriteReportFiles(const std::filesystem::path& report_path,
                                const CrawlReportData& report) {
  const std::vector<std::string> names{
      report_path.filename().string(),
      std::filesystem::path(BrokenLinksPath(report_path.string())).filename().string()};
  // Both names sit in the report's directory; index 0 is built as the report file and index 1 as
  // the broken-links file.
  return WriteFileSet(report_path.parent_path(), names, [&](size_t i) {
    return BuiltFile{i == 0 ? FormatReportCsv(report) : FormatBrokenLinksCsv(report), ""};
  });
}

}  // namespace tovren
