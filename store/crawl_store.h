// CrawlStore: one site's crawls kept in one SQLite file between runs (--state FILE, or the
// window's 保存抓取记录): every page with its last answer (validators, title, fingerprint of
// its text, accepted links, when it was first seen and last changed), one row per run, and
// what each run did with each page, from which an interrupted run is continued.
//
// The file is ours alone while it is open: a second process gets kInUse (an advisory lock on
// the file). A file that is not ours, of another site, of a newer schema, or corrupt is
// reported and left untouched: it is recognised by its header bytes before SQLite opens it,
// and checked through a read-only connection that ignores its journal. The store then runs
// in WAL mode with two connections: one writes (Commit and the run steps, from one thread at
// a time), one reads for Lookup (any thread, behind a mutex), so that lookups never wait for
// a commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crawler/crawl_observer.h"
#include "crawler/window_port.h"
#include "fetch/page_validators.h"
#include "store/listed_before.h"
#include "store/sqlite_handles.h"
#include "store/store_batch.h"
#include "text/text.h"

namespace tovren {

enum class StoreFault {
  kNone,
  kCannotOpen,   // the file cannot be opened or created (a missing folder, no permission)
  kInUse,        // another process has it open
  kNotOurs,      // not a crawl store of this program
  kOtherSite,    // a crawl store of another site
  kNewerSchema,  // written by a newer version of the program
  kCorrupt,      // damaged
};

enum class RunState { kRunning, kFinished, kStopped, kKilled };

struct StoredRun {
  std::int64_t id = 0;
  std::int64_t started = 0;
  std::int64_t ended = 0;  // 0 while running
  RunState state = RunState::kRunning;
  Scope scope = Scope::kHomeAndSecondLevel;
  std::string options;  // the run's options in words, one space between each
  std::optional<int> home_links;

  // Whether the run reads its pages in the complete mode (--complete).
  bool Complete() const { return (" " + options + " ").find(" --complete ") != std::string::npos; }
};

// What the store holds of a page (Lookup).
struct StoredPage {
  std::int64_t first_seen = 0;
  bool answered = false;  // it answered whole at least once; the fields below are of that
  int status = 0;
  int reading = 0;  // ReadingMode
  Text title;
  std::optional<Text> canonical;
  std::uint64_t fingerprint = 0;
  std::int64_t changed = 0;
  PageValidators validators;
  std::optional<bool> noindex;
  std::optional<std::vector<Text>> links;  // read only when asked for, and when kept
};

// One page of a run as the store kept it (for continuing the run).
struct SavedEntry {
  Text address;
  int position = 0;
  Text found_on;  // "" for the home page
  EntryHow how = EntryHow::kVisit;
  int depth = 0;
  bool queued = false;
  bool done = false;
  bool fetched = false;
  FetchFacts facts;
  std::optional<PageVerdict> verdict;
  Text title;
  std::uint64_t fingerprint = 0;
  bool links_kept = false;
  std::optional<std::int64_t> row_seq;  // listed: the order of its row
  // Of the page: its Last-Modified and the time its content last changed.
  Text last_modified;
  std::int64_t changed = 0;
};

class CrawlStore;
struct StoreOpening {
  std::unique_ptr<CrawlStore> store;  // null on a fault
  StoreFault fault = StoreFault::kNone;
  std::string message;  // what went wrong, naming the file (UTF-8)
};

class CrawlStore {
 public:
  // Opens the store `file` of the site `site_root` (the canonical site root, as a run takes
  // it), creating it when it does not exist or is empty. A run the file says is still running
  // belonged to a process that died: it is marked killed.
  static StoreOpening Open(const std::filesystem::path& file, const Text& site_root);
  ~CrawlStore();
  CrawlStore(const CrawlStore&) = delete;
  CrawlStore& operator=(const CrawlStore&) = delete;

  const std::filesystem::path& file() const { return file_; }
  const Text& site_root() const { return site_root_; }
  // Whether any page of the store ever answered (a first crawl's lookups can be spared).
  bool HasAnswers();

  // ---- Runs (one thread at a time). Each returns "" or the error.
  // The latest run, if any.
  std::optional<StoredRun> LastRun();
  // A new run, running from now on. The records of earlier runs are dropped, but for the last
  // finished one (what the new run is compared with).
  std::string BeginRun(Scope scope, const std::string& options, std::int64_t* run);
  // The run `run` goes on (a stopped or killed one, continued).
  std::string ContinueRun(std::int64_t run);
  std::string EndRun(std::int64_t run, RunState state);
  // The pages of `run` in the order it recorded them.
  std::vector<SavedEntry> SavedEntries(std::int64_t run);
  // What the last run that finished before `run` listed.
  ListedBefore LastFinishedListing(std::int64_t run);

  // ---- Reading for the crawl (any thread)
  // The page `address`, when the store knows it; its links too with `with_links`.
  std::optional<StoredPage> Lookup(const Text& address, bool with_links);

  // ---- Writing (one thread at a time)
  // Writes `batch` for `run` as one transaction. "" or the error (then nothing of it is
  // written: a full disk leaves the store as it was before the batch).
  std::string Commit(std::int64_t run, const StoreBatch& batch);

 private:
  CrawlStore(std::filesystem::path file, Text site_root, int lock_fd);
  std::string Connect();
  std::string MarkKilledRuns();

  const std::filesystem::path file_;
  const Text site_root_;
  const int lock_fd_;  // holds the advisory lock; closed after the connections

  SqliteDb writer_;
  SqliteStatement seen_;         // writer_
  SqliteStatement answer_;       // writer_
  SqliteStatement kept_;         // writer_
  SqliteStatement recorded_;     // writer_
  SqliteStatement entry_;        // writer_
  SqliteStatement done_;         // writer_
  SqliteStatement home_links_;   // writer_

  std::mutex reader_mutex_;
  SqliteDb reader_;             // guarded by reader_mutex_
  SqliteStatement lookup_;      // guarded by reader_mutex_
  SqliteStatement lookup_links_;  // guarded by reader_mutex_
};

// "in use by another crawl", "not a crawl store of this program", ...: the fault in words.
std::string StoreFaultText(StoreFault fault);

// The name of the store file of the site `site_root` in a folder of stores (the window's):
// its scheme, host and port, each character that is no letter, digit, "." or "-" written as
// "_", then ".sqlite" ("http://www.example.com:8080" gives "http_www.example.com_8080.sqlite").
std::string StoreFileName(const Text& site_root);

// The stored form of a page's links: each address ended by a line feed (no canonical address
// holds one), an address of the site root `site_root` written from the "/" after it (a
// canonical address never starts with "/"), which saves a third of the bytes.
std::string JoinLinks(const std::vector<Text>& links, std::string_view site_root);
std::vector<Text> SplitLinks(std::string_view joined, std::string_view site_root);

}  // namespace tovren
