// The headless mode: the window's Start, 去重复排序 and writer buttons, driven from the command
// line with an in-memory window.
#include "cli/headless.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/crawl_report.h"
#include "cli/crawl_watch.h"
#include "cli/headless_store.h"
#include "cli/headless_window.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/standard_streams.h"
#include "cli/stop_signals.h"
#include "cli/table_output.h"
#include "cli/terminal_text.h"
#include "crawler/crawler.h"
#include "crawler/noindex.h"
#include "crawler/request_pacer.h"
#include "crawler/robots_gate.h"
#include "crawler/site_address.h"
#include "fetch/page_decoding.h"
#include "crawler/dedup_command.h"
#include "writers/file_set.h"
#include "writers/output_rules.h"
#include "writers/sitemap_texts.h"
#include "writers/sitemap_writers.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "tovren-sitemap";
// How long a stop waits for the crawl threads once their fetches are aborted.
constexpr std::chrono::milliseconds kStopLimit{1000};
constexpr int kStoreUnusable = 2;
constexpr int kHomePageUnreadable = 3;

void WriteToStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// "tovren-sitemap: MESSAGE" on a line of its own; the message may name addresses and texts
// from the site, so it loses its control bytes.
void ErrorLine(const std::string& message) {
  WriteToStderr(std::string(kProgram) + ": " + SafeForTerminal(message) + "\n");
}

ProgressReporter::Mode ProgressMode(bool quiet) {
  if (quiet) return ProgressReporter::Mode::kQuiet;
  return isatty(STDERR_FILENO) ? ProgressReporter::Mode::kTerminal
                               : ProgressReporter::Mode::kLines;
}

int TerminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

// Creates `folder` (and its parents) unless it exists; returns "" or the reason it failed.
std::string EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (fs::is_directory(folder)) return "";
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  return ec.message();
}

// The options of a run as the store keeps them with the run.
std::string StoreOptionsText(const HeadlessOptions& o) {
  std::string text;
  auto add = [&text](const char* option) { text += text.empty() ? option : std::string(" ") + option; };
  if (o.all_links) add("--all");
  if (o.robots) add("--robots");
  if (o.noindex) add("--noindex");
  if (o.dedup) add("--dedup");
  if (o.complete) add("--complete");
  return text;
}

// Runs the requested writers on one snapshot of the lists. Returns false when any set could
// not be written; its failing file is reported on stderr. `left_out` counts the links too
// long for the XML files.
bool WriteSitemaps(const HeadlessOptions& o, const ListedSite& lists, const fs::path& folder,
                   std::vector<std::string>& written, int& left_out) {
  bool ok = true;
  auto collect = [&](const WriteReport& report) {
    left_out += report.left_out;
    for (const auto& file : report.written) written.push_back(file.filename().string());
    for (const WriteFailure& failure : report.failed) {
      ErrorLine("cannot write " + failure.file.string() + ": " + failure.reason);
      ok = false;
    }
  };
  if (o.write_xml) collect(WriteXmlSitemap(lists, o.per_file, folder));
  if (o.write_html) collect(WriteHtmlSitemap(lists, o.per_file, folder));
  if (o.write_txt) collect(WriteUrlList(lists, o.per_file, folder));
  return ok;
}

// The test hook TOVREN_TEST_RETRY_WAIT_MS: when it holds a number, a failed fetch waits that
// many milliseconds before each further try (a Retry-After still counts), so that the tests
// of failing sites need not wait seconds. Nothing else reads it.
void ShortenRetryWaitsForTests(RetryWaits& waits) {
  const char* value = std::getenv("TOVREN_TEST_RETRY_WAIT_MS");
  if (value == nullptr || *value == '\0') return;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  if (*end != '\0' || ms < 0) return;
  waits.before_second = waits.before_third = std::chrono::milliseconds(ms);
}

// What ended a crawl that a limit stopped, for the summary line ("" for none).
std::string LimitText(RunLimit limit, const HeadlessOptions& o) {
  switch (limit) {
    case RunLimit::kNone: return "";
    case RunLimit::kPages: return "page limit " + std::to_string(o.max_pages) + " reached";
    case RunLimit::kMemory: return "memory limit reached";
  }
  return "";
}

// Writes the report file and its broken-links file as one set. Returns false (after saying
// why on stderr) when they could not be written.
bool WriteCrawlReport(const std::string& path, const CrawlReportData& data) {
  const FileSetOutcome outcome = WriteReportFiles(path, data);
  if (!outcome.failure) return true;
  ErrorLine("cannot write " + outcome.failure->file.string() + ": " + outcome.failure->reason);
  return false;
}

// Prints the result table on stdout a piece at a time; returns "" or why it failed.
std::string WriteTable(const HeadlessWindow& window, const ListedSite& lists) {
  constexpr size_t kPiece = 64 * 1024;
  std::string piece;
  std::string error;
  window.ForEachRow(lists, [&](const Text& number, const Text& link, const Text& title) {
    AppendTableLine(piece, number, link, title);
    if (piece.size() < kPiece) return true;
    error = WriteToStdout(piece);
    piece.clear();
    return error.empty();
  });
  if (error.empty() && !piece.empty()) error = WriteToStdout(piece);
  return error;
}

int RunCrawl(const HeadlessOptions& o) {
  const fs::path folder = o.out_dir.empty() ? HeadlessSitemapFolder() : fs::path(o.out_dir);
  if (o.write_xml || o.write_html || o.write_txt) {
    // Found out before the crawl rather than after minutes of it.
    std::string reason = EnsureFolder(folder);
    if (!reason.empty()) {
      ErrorLine("cannot create folder " + folder.string() + ": " + reason);
      return 1;
    }
  }

  ProgressReporter progress(ProgressMode(o.quiet), WriteToStderr, TerminalColumns());
  // The crawl store: refused (exit 2, the file untouched) before anything is fetched.
  std::unique_ptr<HeadlessStore> store;
  Scope scope = o.all_links ? Scope::kWholeSite : Scope::kHomeAndSecondLevel;
  if (!o.state.empty()) {
    const Text site_root = CanonicalSiteRoot(SiteRootOf(TypedAddress(Utf8ToLocal(o.address))));
    HeadlessStore::Opened opened =
        HeadlessStore::Open(o.state, site_root, scope, StoreOptionsText(o), o.resume);
    if (!opened.store) {
      ErrorLine(opened.error);
      return kStoreUnusable;
    }
    store = std::move(opened.store);
    if (!opened.notice.empty()) progress.Notice(opened.notice);
    if (store->continued()) {
      if (store->scope() != scope || store->complete() != o.complete) {
        progress.Notice("resuming the unfinished crawl with its own options (" +
                        store->options() + ")");
      }
      scope = store->scope();
    }
  }
  HeadlessWindow window(Utf8ToLocal(o.address), scope == Scope::kWholeSite ? 1 : 0, o.per_file);
  window.OnStatus([&progress](const Text& status) { progress.SetStatus(status); });

  // Made before the crawler, whose threads then start with the stop signals blocked.
  StopSignals signals;
  // The options were checked: the address names a site. The crawl takes it the same way.
  const Site site = SiteOfTyped(Utf8ToLocal(o.address)).value_or(Site{});
  // Every request to the site takes its turn from it, the robots.txt reads too.
  RequestPacer pacer;
  // The network thread of every fetch, robots.txt reads too; made after the stop signals
  // were blocked, like the crawler's threads.
  TransferLoop transfers(o.connections);
  std::unique_ptr<RobotsGate> robots;
  if (o.robots) {
    robots = std::make_unique<RobotsGate>(site, std::string(kRobotsAgent),
                                          &StopSignals::StopFlag(), &pacer, &transfers);
  }
  // The report's data is collected only when a report is asked for.
  std::unique_ptr<CrawlReport> report;
  if (!o.report.empty()) {
    std::function<bool(const Text&)> refused_by_robots;
    if (robots) {
      refused_by_robots = [gate = robots.get(), site](const Text& target) {
        // A target off the site was refused for that; its robots.txt is never read.
        return AddressOnSite(site, target) && !gate->Allows(target);
      };
    }
    report = std::make_unique<CrawlReport>(std::move(refused_by_robots));
  }
  CrawlWatch watch(report.get());
  CrawlOptions options;
  options.observer = &watch;
  options.transfers = &transfers;
  options.limits.connections = o.connections;
  options.may_fetch = [&watch, gate = robots.get()](const Text& address) {
    // Once the home page has failed the run ends without a sitemap: nothing more is fetched.
    if (watch.HomePageFailed()) return false;
    return gate == nullptr || gate->Allows(address);
  };
  if (o.noindex) options.leave_out = [](const FetchResult& page) { return PageAsksNoindex(page); };
  if (store) {
    options.memory = &store->memory();
    options.resume = store->ResumeSource();
  }
  // A continued run reads its pages in its own mode.
  if (store && store->continued() ? store->complete() : o.complete) {
    options.complete_mode = [] { return true; };
  }
  options.limits.max_pages = o.max_pages;
  options.limits.max_depth = o.max_depth;
  options.limits.delay = std::chrono::milliseconds(o.delay_ms);
  options.limits.max_memory = o.max_memory;
  options.pacer = &pacer;
  ShortenRetryWaitsForTests(options.retry_waits);

  Crawler crawler(window, folder, options);
  const auto started = std::chrono::steady_clock::now();
  auto counts = [&] {
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return ProgressCounts{window.RowCount(), crawler.VisitCount(), elapsed.count()};
  };

  crawler.StartCommand();
  signals.Arm();
  auto store_failed = [&store] { return store && store->Failed(); };
  while (!crawler.WaitUntilIdle(std::chrono::milliseconds(100))) {
    if (signals.Requested() || watch.HomePageFailed() || store_failed()) break;
    progress.Poll(counts());
  }
  // The signal is asked first: the stop aborts a home page (or robots.txt) being read, which
  // then looks like a failed one. A store that cannot be written stops the crawl as a signal
  // does.
  const bool store_stopped = !signals.Requested() && store_failed();
  const bool stopped = signals.Requested() || store_stopped;
  const bool home_failed = !stopped && watch.HomePageFailed();
  bool settled = true;  // every crawl thread has ended its work
  if (home_failed || stopped) {
    if (store_stopped) {
      ErrorLine("cannot write the crawl store " + o.state + ": " + store->failure() +
                "; stopping the crawl and writing what was collected");
    } else if (stopped) {
      progress.Notice(signals.Signal() == SIGTERM
                          ? "interrupted by SIGTERM: stopping the crawl and writing what was "
                            "collected (a second signal quits at once)"
                          : "interrupted: stopping the crawl and writing what was collected "
                            "(Ctrl-C again quits at once)");
    }
    if (report) report->MarkStopping();
    // The steps of a crawl being stopped tell nothing about its pages.
    if (store) store->Freeze();
    // As the window's close does: the crawl stops and its running fetches are aborted.
    settled = crawler.CloseCommand(kStopLimit);
  }
  progress.Finish();
  // The store's last batch, and the run's end: finished only when it read every page it found.
  std::string store_error;
  if (store) {
    // A run a limit stopped did not read every page it found: it can be continued.
    const bool limited = crawler.state().LimitReached() != RunLimit::kNone;
    store_error =
        store->End(!stopped && !limited && !home_failed && watch.HomePageRead() && settled);
    if (!store_error.empty() && !store_stopped) {
      ErrorLine("cannot write the crawl store " + o.state + ": " + store_error);
    }
  }

  int status = 0;
  if (stopped && !store_stopped && (!watch.HomePageRead() || watch.HomePageFailed())) {
    // Nothing but an aborted home page: no ground for a sitemap.
    ErrorLine("stopped before the home page was read; no file written");
    status = 128 + signals.Signal();
  } else if (!watch.HomePageRead() || watch.HomePageFailed()) {
    // A site that is down must not replace a good sitemap.
    const Text home = watch.HomeAddress();
    std::string reason = watch.HomeProblem();
    if (robots && !home.empty() && !robots->Allows(home)) reason = robots->WhyDenied(home);
    ErrorLine("cannot read the home page " + LocalToUtf8(home) + ": " +
              (reason.empty() ? std::string("no response") : reason) + "; no file written");
    status = kHomePageUnreadable;
  } else {
    if (o.dedup) {
      RemoveDuplicatesAndSort(crawler.state(), window);
      progress.Finish();
    }
    // The crawl is over: its lists move out of the state (no copy of a large crawl).
    const ListedSite lists = crawler.state().TakeRows();
    std::vector<std::string> written;
    int left_out = 0;
    bool ok = WriteSitemaps(o, lists, folder, written, left_out);
    std::string report_counts;
    std::string change_counts;
    if (report) {
      CrawlReportData data = report->Finish(lists);
      if (store) {
        CompareWithBefore(data, lists, store->before(),
                          !stopped && crawler.state().LimitReached() == RunLimit::kNone);
        change_counts = FormatChangeCounts(data);
      }
      ok = WriteCrawlReport(o.report, data) && ok;
      report_counts = FormatReportCounts(data);
    }
    const std::string stdout_error = WriteTable(window, lists);
    if (!stdout_error.empty()) {
      ErrorLine("cannot write the table to stdout: " + stdout_error);
      ok = false;
    }
    const std::string limit = stopped ? "" : LimitText(crawler.state().LimitReached(), o);
    std::string summary =
        FormatSummaryLine(counts(), stopped, written, folder.string(), limit);
    const int connections = transfers.connections();
    summary += "; " + std::to_string(connections) +
               (connections == 1 ? " connection" : " connections");
    if (left_out > 0) {
      summary += "; " + std::to_string(left_out) + (left_out == 1 ? " link" : " links") +
                 " left out of the XML files (address longer than " +
                 std::to_string(kMaxLocLength) + " characters)";
    }
    if (pacer.SlowDowns() > 0) {
      summary += "; slowed down after HTTP 429: " + std::to_string(pacer.Gap().count()) +
                 " ms between requests";
    }
    if (report) summary += "; report: " + report_counts;
    if (!change_counts.empty()) summary += "; " + change_counts;
    progress.Notice(summary);
    status = ok && store_error.empty() ? 0 : 1;
  }
  if (!settled) {
    // A crawl thread is still inside a step the stop could not cut short; the Crawler's
    // destructor would wait for it. Everything is written: end here.
    std::fflush(stderr);
    _exit(status);
  }
  return status;
}

// Writes a --help or --version text; 0, or 1 when stdout failed.
int PrintToStdout(const std::string& text) {
  const std::string error = WriteToStdout(text);
  if (error.empty()) return 0;
  ErrorLine("cannot write to stdout: " + error);
  return 1;
}

}  // namespace

int RunHeadless(int argc, char** argv) {
  PrepareStandardStreams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = ParseHeadlessOptions(args);
  switch (parsed.outcome) {
    case ParseOutcome::kHelp:
      return PrintToStdout(UsageText(kProgram));
    case ParseOutcome::kVersion:
      return PrintToStdout(std::string(kProgram) + " " + TOVREN_VERSION + "\n");
    case ParseOutcome::kUsageError:
      ErrorLine(parsed.error);
      WriteToStderr(UsageText(kProgram));
      return 2;
    case ParseOutcome::kRun:
      break;
  }
  return RunCrawl(parsed.options);
}

}  // namespace tovren
