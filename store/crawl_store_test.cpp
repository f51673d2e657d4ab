// The crawl store on real files: what it refuses (and leaves untouched), what a batch writes,
// how the runs are kept, and the recorder that fills it from a crawl's steps.
#include "store/crawl_store.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "store/store_recorder.h"
#include "store/store_schema.h"
#include "store/text_fingerprint.h"
#include "writers/writers_test_support.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using testing::FilesIn;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

const Text kSite = "http://www.example.localhost";

std::unique_ptr<CrawlStore> OpenOk(const fs::path& file, const Text& site = kSite) {
  StoreOpening opened = CrawlStore::Open(file, site);
  EXPECT_EQ(opened.fault, StoreFault::kNone) << opened.message;
  return std::move(opened.store);
}

// Runs `sql` on `file` through a connection of its own (a file made by someone else).
void Sql(const fs::path& file, const char* sql) {
  SqliteOpened opened = OpenSqlite(SqliteUri(file), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.db) << opened.error;
  ASSERT_EQ(ExecSql(opened.db.get(), sql), "") << sql;
}

std::string IntegrityCheck(const fs::path& file) {
  SqliteOpened opened = OpenSqlite(SqliteUri(file), SQLITE_OPEN_READONLY);
  if (!opened.db) return opened.error;
  SqliteStatement check(opened.db.get(), "PRAGMA integrity_check");
  if (check.Step() != SQLITE_ROW) return sqlite3_errmsg(opened.db.get());
  return check.Bytes(0);
}

// The pages runs have recorded, as a reader of the file sees them (not through the store's
// own connections, which belong to its recorder while it records).
int SavedCount(const fs::path& file) {
  SqliteOpened opened = OpenSqlite(SqliteUri(file), SQLITE_OPEN_READONLY);
  if (!opened.db) return -1;
  SqliteStatement count(opened.db.get(), "SELECT COUNT(*) FROM run_pages");
  return count.Step() == SQLITE_ROW ? static_cast<int>(count.Int(0)) : -1;
}

TEST(CrawlStoreTest, ANewFileBecomesAStoreOfItsSite) {
  TempFolder folder;
  const fs::path file = folder / "site.sqlite";
  {
    std::unique_ptr<CrawlStore> store = OpenOk(file);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->LastRun());
  }
  EXPECT_EQ(ReadStoreHeader(ReadFile(file).substr(0, 100)), StoreHeader::kOurs);
  EXPECT_EQ(IntegrityCheck(file), "ok");
  // Open again: the same site is fine.
  EXPECT_TRUE(OpenOk(file));
}

// Every file that is not this site's store is refused with its reason and left exactly as it
// was: no byte changed, no journal or WAL file made beside it.
TEST(CrawlStoreTest, BadFilesAreRefusedAndLeftUntouched) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    StoreFault want;
  } cases[] = {
      {"a text file", [](const fs::path& f) { WriteFile(f, std::string(5000, 'x')); },
       StoreFault::kNotOurs},
      {"a short file", [](const fs::path& f) { WriteFile(f, "SQLite format 3"); },
       StoreFault::kNotOurs},
      {"another program's database",
       [](const fs::path& f) {
         Sql(f, "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
       },
       StoreFault::kNotOurs},
      {"the store of another site",
       [](const fs::path& f) { OpenOk(f, "http://other.localhost"); },
       StoreFault::kOtherSite},
      {"a store of a newer schema",
       [](const fs::path& f) {
         OpenOk(f);
         Sql(f, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 2;");
       },
       StoreFault::kNewerSchema},
      {"a damaged store",
       [](const fs::path& f) {
         {
           std::unique_ptr<CrawlStore> store = OpenOk(f);
           std::int64_t run = 0;
           ASSERT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &run), "");
         }
         Sql(f, "PRAGMA journal_mode = DELETE;");
         std::string bytes = ReadFile(f);
         ASSERT_GT(bytes.size(), 8192u);
         // Page 2 onwards: b-tree pages whose headers now say nothing sensible.
         for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         WriteFile(f, bytes);
       },
       StoreFault::kCorrupt},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path file = folder / "store.sqlite";
    c.make(file);
    const std::string before = ReadFile(file);
    const std::set<std::string> files_before = FilesIn(folder.path());
    StoreOpening opened = CrawlStore::Open(file, kSite);
    EXPECT_EQ(opened.fault, c.want) << c.name << ": " << opened.message;
    EXPECT_FALSE(opened.store) << c.name;
    EXPECT_NE(opened.message.find(file.string()), std::string::npos) << opened.message;
    EXPECT_NE(opened.message.find(StoreFaultText(c.want)), std::string::npos) << opened.message;
    EXPECT_EQ(ReadFile(file), before) << c.name;
    EXPECT_EQ(FilesIn(folder.path()), files_before) << c.name;
  }
}

TEST(CrawlStoreTest, AStoreInUseIsRefusedUntilItsOwnerLetsGo) {
  TempFolder folder;
  const fs::path file = folder / "store.sqlite";
  std::unique_ptr<CrawlStore> first = OpenOk(file);
  const std::string before = ReadFile(file);
  StoreOpening second = CrawlStore::Open(file, kSite);
  EXPECT_EQ(second.fault, StoreFault::kInUse) << second.message;
  EXPECT_NE(second.message.find("in use by another crawl"), std::string::npos);
  EXPECT_EQ(ReadFile(file), before);
  first.reset();
  EXPECT_TRUE(OpenOk(file));
}

// Someone reading the file (the sqlite3 tool, a backup) at the moment a crawl makes or opens
// its store holds a lock for a moment; the crawl waits for it rather than failing to start.
TEST(CrawlStoreTest, AReaderOfTheFileDelaysOpeningWithoutFailingIt) {
  for (const bool made_before : {false, true}) {
    SCOPED_TRACE(made_before ? "an existing store" : "a new store");
    TempFolder folder;
    const fs::path file = folder / "store.sqlite";
    if (made_before) {
      OpenOk(file);
    } else {
      WriteFile(file, "");
    }
    SqliteOpened reader = OpenSqlite(SqliteUri(file), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(reader.db) << reader.error;
    ASSERT_EQ(ExecSql(reader.db.get(), "BEGIN; SELECT COUNT(*) FROM sqlite_master;"), "");
    std::thread done_reading([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ExecSql(reader.db.get(), "COMMIT;");
    });
    StoreOpening opened = CrawlStore::Open(file, kSite);
    done_reading.join();
    EXPECT_EQ(opened.fault, StoreFault::kNone) << opened.message;
    opened.store.reset();
    EXPECT_EQ(IntegrityCheck(file), "ok");
  }
}

TEST(CrawlStoreTest, OneFileNamePerSite) {
  struct Case {
    const char* root;
    const char* want;
  } cases[] = {
      {"http://www.example.com", "http_www.example.com.sqlite"},
      {"https://shop.example.co.uk:8443", "https_shop.example.co.uk_8443.sqlite"},
      {"http://127.0.0.1:19201", "http_127.0.0.1_19201.sqlite"},
      {"http://[::1]:8080", "http____1__8080.sqlite"},
      {"http://xn--fiq228c.example", "http_xn--fiq228c.example.sqlite"},
  };
  for (const Case& c : cases) EXPECT_EQ(StoreFileName(c.root), c.want) << c.root;
}

// Links are kept without the site root they share, and come back whole.
TEST(CrawlStoreTest, LinksAreKeptShortAndComeBackWhole) {
  const std::vector<Text> links{kSite + "/",
                                kSite + "/a/b.html?x=1",
                                "http://shop.example.localhost/c.html",
                                kSite + ".evil.localhost/d.html",
                                "https://www.example.localhost/e.html",
                                kSite + ":8080/f.html"};
  const std::string joined = JoinLinks(links, kSite);
  EXPECT_EQ(joined.substr(0, 16), "/\n/a/b.html?x=1\n");
  EXPECT_LT(joined.size(), JoinLinks(links, "").size());
  EXPECT_EQ(SplitLinks(joined, kSite), links);
  EXPECT_EQ(SplitLinks(JoinLinks(links, ""), ""), links);
  EXPECT_TRUE(SplitLinks("", kSite).empty());
}

TEST(CrawlStoreTest, AFolderThatIsMissingCannotHoldAStore) {
  TempFolder folder;
  StoreOpening opened = CrawlStore::Open(folder / "missing" / "store.sqlite", kSite);
  EXPECT_EQ(opened.fault, StoreFault::kCannotOpen);
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

PageAnswerRecord Answer(std::int64_t at, const Text& title, std::uint64_t fingerprint,
                        const Text& etag, std::optional<std::vector<Text>> links = std::nullopt) {
  PageAnswerRecord a;
  a.at = at;
  a.status = 200;
  a.title = title;
  a.fingerprint = fingerprint;
  a.etag = etag;
  if (links) a.links = JoinLinks(*links, kSite);
  return a;
}

TEST(CrawlStoreTest, APageKeepsItsLastAnswerAndWhenItsTextLastChanged) {
  TempFolder folder;
  std::unique_ptr<CrawlStore> store = OpenOk(folder / "store.sqlite");
  std::int64_t run = 0;
  ASSERT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &run), "");
  const Text page = kSite + "/a.html";
  auto commit = [&](PageAnswerRecord answer) {
    StoreBatch batch;
    batch.Entry(page).recorded = RunEntryRecord::Recorded{2, kSite + "/", EntryHow::kVisit, 1};
    batch.answers[page] = std::move(answer);
    ASSERT_EQ(store->Commit(run, batch), "");
  };
  EXPECT_FALSE(store->Lookup(page, false));

  commit(Answer(1000, "A", 11, "\"e1\"", std::vector<Text>{kSite + "/b.html", kSite + "/c.html"}));
  std::optional<StoredPage> got = store->Lookup(page, true);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->answered);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->title, "A");
  EXPECT_EQ(got->fingerprint, 11u);
  EXPECT_EQ(got->validators.etag, "\"e1\"");
  ASSERT_TRUE(got->links);
  EXPECT_EQ(*got->links, (std::vector<Text>{kSite + "/b.html", kSite + "/c.html"}));
  const std::int64_t first_seen = got->first_seen;
  // A page new to the store changed when it was first seen.
  EXPECT_EQ(got->changed, first_seen);

  // The same text again (another ETag: the markup changed): the change stays where it was.
  commit(Answer(2000, "A", 11, "\"e2\""));
  got = store->Lookup(page, true);
  EXPECT_EQ(got->changed, first_seen);
  EXPECT_EQ(got->validators.etag, "\"e2\"");
  EXPECT_FALSE(got->links) << "links not read this time are not kept";

  // New text: changed now.
  commit(Answer(3000, "A2", 12, "\"e3\""));
  got = store->Lookup(page, false);
  EXPECT_EQ(got->changed, 3000);
  EXPECT_EQ(got->title, "A2");

  // A 304 only says when the page was last asked for.
  StoreBatch kept;
  kept.answers[page].kept = true;
  kept.answers[page].at = 4000;
  ASSERT_EQ(store->Commit(run, kept), "");
  got = store->Lookup(page, false);
  EXPECT_EQ(got->changed, 3000);
  EXPECT_EQ(got->fingerprint, 12u);
  EXPECT_EQ(got->validators.etag, "\"e3\"");
}

// Runs: a new one keeps the records of the last finished run (the next comparison) and drops
// those of any other; a run still marked running when the file is opened was killed.
TEST(CrawlStoreTest, RunsAreKeptForComparisonAndForContinuing) {
  TempFolder folder;
  const fs::path file = folder / "store.sqlite";
  auto list = [](CrawlStore& store, std::int64_t run, const std::vector<Text>& pages) {
    StoreBatch batch;
    int position = 1;
    std::int64_t seq = 1;
    for (const Text& page : pages) {
      RunEntryRecord& e = batch.Entry(page);
      e.recorded = RunEntryRecord::Recorded{position, position == 1 ? Text() : pages[0],
                                            position == 1 ? EntryHow::kHome : EntryHow::kVisit, 0};
      e.judged = RunEntryRecord::Judged{PageVerdict::kListed, "t"};
      e.listed = RunEntryRecord::Listed{seq++};
      e.fingerprint = static_cast<std::uint64_t>(position * 100);
      ++position;
    }
    ASSERT_EQ(store.Commit(run, batch), "");
  };
  std::int64_t first = 0, second = 0, third = 0;
  {
    std::unique_ptr<CrawlStore> store = OpenOk(file);
    ASSERT_EQ(store->BeginRun(Scope::kHomeAndSecondLevel, "", &first), "");
    list(*store, first, {kSite + "/", kSite + "/a.html", kSite + "/b.html"});
    ASSERT_EQ(store->EndRun(first, RunState::kFinished), "");
    ASSERT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &second), "");
    list(*store, second, {kSite + "/", kSite + "/a.html"});
    // The process dies here: the run stays marked running.
  }
  std::unique_ptr<CrawlStore> store = OpenOk(file);
  std::optional<StoredRun> last = store->LastRun();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id, second);
  EXPECT_EQ(last->state, RunState::kKilled);
  EXPECT_EQ(last->scope, Scope::kWholeSite);
  EXPECT_EQ(last->options, "--all");
  EXPECT_EQ(store->SavedEntries(second).size(), 2u);

  const ListedBefore before = store->LastFinishedListing(second);
  ASSERT_TRUE(before.known);
  EXPECT_EQ(before.fingerprints.size(), 3u);
  EXPECT_EQ(before.fingerprints.at(kSite + "/b.html"), 300u);

  // Continuing the killed run keeps its records; a new run drops them, but not the finished
  // run's.
  ASSERT_EQ(store->ContinueRun(second), "");
  EXPECT_EQ(store->LastRun()->state, RunState::kRunning);
  ASSERT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &third), "");
  EXPECT_TRUE(store->SavedEntries(second).empty());
  EXPECT_EQ(store->SavedEntries(first).size(), 3u);
  EXPECT_EQ(store->LastFinishedListing(third).fingerprints.size(), 3u);
  EXPECT_EQ(IntegrityCheck(file), "ok");
}

// The recorder turns a crawl's steps into batches; what it was told before Freeze is in the
// store after Finish, nothing after.
TEST(StoreRecorderTest, RecordsTheStepsOfACrawlUntilFrozen) {
  TempFolder folder;
  std::unique_ptr<CrawlStore> store = OpenOk(folder / "store.sqlite");
  std::int64_t run = 0;
  ASSERT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &run), "");
  const Text home = kSite + "/", a = kSite + "/a.html", b = kSite + "/b.html";
  {
    StoreRecorder recorder(*store, run);
    FetchResult page;
    page.status = 200;
    page.completed = true;
    page.headers = "HTTP/1.1 200 OK\r\nETag: \"h1\"\r\nLast-Modified: Tue, 05 Mar 2024 12:00:00 GMT\r\n\r\n";
    page.body = "<title>Home</title><a href=\"/a.html\">a</a>";
    recorder.AddressRecorded(home, {}, 1);
    FetchFacts facts;
    facts.status = 200;
    facts.bytes = 42;
    recorder.PageFetched(home, facts);
    recorder.PageJudged(home, PageVerdict::kListed, "Home");
    recorder.PageListed(home, 1);
    const PageHistory history = recorder.HistoryOf(page, std::nullopt);
    EXPECT_EQ(history.fingerprint, TextFingerprint(page.body));
    const std::vector<Text> links{a, b};
    recorder.PageRead(home, page, PageTaken{ReadingMode::kDefault, "Home", {}, &links, {}},
                      history);
    recorder.AddressRecorded(a, home, 2);
    recorder.AddressRecorded(b, home, 3);
    recorder.HomeLinksRecorded(3);
    recorder.PageQueued(PageRecord{PageKind::kSecondLevel, 2, 1, 1}, a);
    recorder.PageQueued(PageRecord{PageKind::kSecondLevel, 3, 1, 1}, b);
    recorder.PageJudged(a, PageVerdict::kHttpStatus, "");
    recorder.PageDone(PageRecord{PageKind::kSecondLevel, 2, 1, 1});
    recorder.Freeze();
    // A stopped crawl's steps: b's fetch aborted, its job dropped.
    recorder.PageJudged(b, PageVerdict::kNoResponse, "");
    recorder.PageDone(PageRecord{PageKind::kSecondLevel, 3, 1, 1});
    EXPECT_EQ(recorder.Finish(), "");
  }
  std::optional<StoredRun> stored = store->LastRun();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->home_links, 3);
  const std::vector<SavedEntry> saved = store->SavedEntries(run);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].address, home);
  EXPECT_EQ(saved[0].how, EntryHow::kHome);
  EXPECT_EQ(saved[0].facts.bytes, 42);
  EXPECT_EQ(saved[0].row_seq, 1);
  EXPECT_TRUE(saved[0].links_kept);
  EXPECT_EQ(saved[0].last_modified, "Tue, 05 Mar 2024 12:00:00 GMT");
  EXPECT_EQ(saved[1].how, EntryHow::kHomeLink);
  EXPECT_EQ(saved[1].found_on, home);
  EXPECT_TRUE(saved[1].queued && saved[1].done);
  EXPECT_EQ(saved[1].verdict, PageVerdict::kHttpStatus);
  EXPECT_TRUE(saved[2].queued);
  EXPECT_FALSE(saved[2].done);
  EXPECT_FALSE(saved[2].verdict);
  std::optional<StoredPage> home_page = store->Lookup(home, true);
  ASSERT_TRUE(home_page);
  EXPECT_EQ(home_page->validators.etag, "\"h1\"");
  EXPECT_EQ(home_page->links, (std::vector<Text>{a, b}));

  // What the recorder recalls: usable for a 304 only when what the crawl needs was kept.
  StoreRecorder again(*store, run);
  const ReadingMode kDefault = ReadingMode::kDefault;
  std::optional<RememberedPage> r =
      again.Recall(home, kDefault, /*need_links=*/true, /*need_noindex=*/false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->usable);
  EXPECT_EQ(r->links, (std::vector<Text>{a, b}));
  EXPECT_FALSE(again.Recall(home, kDefault, true, /*need_noindex=*/true)->usable);
  // Read as a browser reads it, the page has other links and another title.
  EXPECT_FALSE(again.Recall(home, ReadingMode::kComplete, true, false)->usable);
  EXPECT_FALSE(again.Recall(a, kDefault, true, false)->usable);  // recorded, never answered
  EXPECT_FALSE(again.Recall(kSite + "/never.html", kDefault, false, false));
}

// A commit that cannot be written (here a file-size limit; the end-to-end test fills a real
// disk) stops the recording; the store keeps the batches before it and stays consistent.
TEST(StoreRecorderTest, AFailedCommitStopsRecordingAndKeepsTheStoreConsistent) {
  TempFolder folder;
  const fs::path file = folder / "store.sqlite";
  std::unique_ptr<CrawlStore> store = OpenOk(file);
  std::int64_t run = 0;
  ASSERT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &run), "");
  StoreRecorder recorder(*store, run);
  auto record = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      const Text address = kSite + "/p" + std::to_string(i) + ".html";
      recorder.AddressRecorded(address, i == 1 ? Text() : kSite + "/p1.html", i);
      recorder.PageJudged(address, PageVerdict::kListed, std::string(200, 't'));
    }
  };
  record(1, StoreRecorder::kBatchPages);  // one full batch, committed at once
  for (int i = 0; i < 200 && SavedCount(file) == 0; ++i) usleep(10000);
  ASSERT_EQ(SavedCount(file), StoreRecorder::kBatchPages);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = static_cast<rlim_t>(fs::file_size(file.string() + "-wal"));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  record(StoreRecorder::kBatchPages + 1, 3 * StoreRecorder::kBatchPages);
  for (int i = 0; i < 300 && !recorder.Failed(); ++i) usleep(10000);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_TRUE(recorder.Failed());
  EXPECT_NE(recorder.failure(), "");
  record(3 * StoreRecorder::kBatchPages + 1, 3 * StoreRecorder::kBatchPages + 10);
  EXPECT_EQ(recorder.Finish(), recorder.failure());
  store.reset();
  EXPECT_EQ(IntegrityCheck(file), "ok");
  std::unique_ptr<CrawlStore> reopened = OpenOk(file);
  EXPECT_EQ(reopened->SavedEntries(run).size(), static_cast<size_t>(StoreRecorder::kBatchPages));
}

}  // namespace
}  // namespace tovren
