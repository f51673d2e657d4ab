/*
 * Keeps a per-site crawl store in an SQLite file that one process at a time holds under an
 * exclusive advisory lock. Open takes the lock, reads the header, creates the schema in an empty
 * file or checks an existing one, then calls Connect and MarkKilledRuns; every other method relies
 * on the writer and reader connections and the prepared statements that Connect sets up. Runs are
 * begun, continued and ended in table runs. Commit writes one batch of answers (table pages) and
 * per-run entries (table run_pages) in a single transaction, while Lookup reads pages through the
 * separate reader connection under a mutex. Link lists are stored as newline-joined text with the
 * site root stripped, and split back on reading.
 */
#include "store/crawl_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "store/store_schema.h"

namespace tovren {
namespace {

// The order must match RunState's enumerators, because StateName indexes this array by the enum's
// integer value and StateOf casts the index back.
constexpr const char* kStateNames[] = {"running", "finished", "stopped", "killed"};

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

const char* StateName(RunState state) { return kStateNames[static_cast<int>(state)]; }

RunState StateOf(const std::string& name) {
  for (int i = 0; i < 4; ++i) {
    if (name == kStateNames[i]) return static_cast<RunState>(i);
  }
  // A state text that matches none of the names is read as killed.
  return RunState::kKilled;
}

// Builds "crawl store <path>: <fault text>", with " (<detail>)" appended only when detail is
// non-empty; the returned opening holds no store.
StoreOpening Fault(StoreFault fault, const std::filesystem::path& file, const std::string& detail) {
  std::string message = "crawl store " + file.string() + ": " + StoreFaultText(fault);
  if (!detail.empty()) message += " (" + detail + ")";
  return StoreOpening{nullptr, fault, std::move(message)};
}

// Reads the first bytes of the file behind `fd`, the header SQLite writes.
std::string ReadHead(int fd) {
  // 100 bytes is the size of the SQLite database header. pread reads at offset 0 without moving
  // the descriptor's offset, and an empty file or a failed read yields an empty string.
  std::string head(100, '\0');
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

// The checks of an existing file of ours, through a connection that neither writes nor reads
// the file's journal (immutable): a damaged file and a file of another site are left exactly
// as they are.
// How long a connection waits for a lock someone else holds on the file (a reader such as the
// sqlite3 tool or a backup) before it gives up. Another crawl never gets this far: it is refused
// by the advisory lock first.
constexpr int kBusyMs = 5000;

StoreOpening CheckExisting(const std::filesystem::path& file, const Text& site_root) {
  // The file is opened read-only; if even that fails, the file is reported as damaged, with
  // SQLite's error as the detail.
  SqliteOpened opened = OpenSqlite(SqliteUri(file, "immutable=1"), SQLITE_OPEN_READONLY);
  if (!opened.db) return Fault(StoreFault::kCorrupt, file, opened.error);
  {
    // quick_check returns the single row "ok" when it finds nothing wrong; otherwise its first row
    // describes the problem and becomes the detail.
    SqliteStatement check(opened.db.get(), "PRAGMA quick_check");
    if (!check.ok()) return Fault(StoreFault::kCorrupt, file, sqlite3_errmsg(opened.db.get()));
    const int rc = check.Step();
    if (rc != SQLITE_ROW || check.Bytes(0) != "ok") {
      return Fault(StoreFault::kCorrupt, file,
                   rc == SQLITE_ROW ? check.Bytes(0) : sqlite3_errmsg(opened.db.get()));
    }
  }
  // Row id 1 of store is the one CreateSchema inserts; if it is missing, the file counts as
  // damaged rather than foreign.
  SqliteStatement site(opened.db.get(), "SELECT site FROM store WHERE id = 1");
  if (!site.ok() || site.Step() != SQLITE_ROW) {
    return Fault(StoreFault::kCorrupt, file, "no store record");
  }
  // The comparison is byte for byte, so a root that differs only in case or by a trailing slash
  // counts as another site.
  if (site.Bytes(0) != site_root) {
    return Fault(StoreFault::kOtherSite, file, "it belongs to " + site.Bytes(0));
  }
  // Open goes on only when the returned fault is kNone.
  return {};
}

// Makes the schema in the new, empty file, in the rollback journal mode, so that the header
// and the store's site are in the file itself before the store turns to WAL.
std::string CreateSchema(const std::filesystem::path& file, const Text& site_root) {
  SqliteOpened opened = OpenSqlite(SqliteUri(file), SQLITE_OPEN_READWRITE, kBusyMs);
  if (!opened.db) return opened.error;
  sqlite3* db = opened.db.get();
  // The schema and the store record share one transaction; an error return skips the final Commit,
  // and Open then removes a file it created itself.
  SqliteTransaction transaction(db);
  if (!transaction.begin_error().empty()) return transaction.begin_error();
  std::string error = ExecSql(db, StoreSchemaSql());
  if (!error.empty()) return error;
  SqliteStatement insert(db, "INSERT INTO store (id, site, created) VALUES (1, ?1, ?2)");
  insert.BindBytes(1, site_root);
  insert.Bind(2, Now());
  if (insert.Run() != SQLITE_DONE) return sqlite3_errmsg(db);
  return transaction.Commit();
}

// A NULL column becomes nullopt, so an unknown value stays distinct from false.
std::optional<bool> OptionalBool(const SqliteStatement& s, int column) {
  if (s.IsNull(column)) return std::nullopt;
  return s.Int(column) != 0;
}

}  // namespace

// The final return covers values outside the enumerators, which the switch does not handle.
std::string StoreFaultText(StoreFault fault) {
  switch (fault) {
    case StoreFault::kNone: return "";
    case StoreFault::kCannotOpen: return "cannot be opened";
    case StoreFault::kInUse: return "in use by another crawl";
    case StoreFault::kNotOurs: return "not a crawl store of this program";
    case StoreFault::kOtherSite: return "the crawl store of another site";
    case StoreFault::kNewerSchema: return "written by a newer version of this program";
    case StoreFault::kCorrupt: return "damaged";
  }
  return "";
}

std::string StoreFileName(const Text& site_root) {
  std::string name;
  std::string_view root = site_root;
  const size_t scheme = root.find("://");
  if (scheme != std::string_view::npos) {
    name = std::string(root.substr(0, scheme)) + "_";
    root.remove_prefix(scheme + 3);
  }
  for (const char c : root) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '-';
    name += plain ? c : '_';
  }
  return name + ".sqlite";
}

std::string JoinLinks(const std::vector<Text>& links, std::string_view site_root) {
  size_t size = 0;
  for (const Text& link : links) size += link.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (const Text& link : links) {
    std::string_view rest = link;
    if (!site_root.empty() && rest.size() > site_root.size() &&
        rest.compare(0, site_root.size(), site_root) == 0 && rest[site_root.size()] == '/') {
      rest.remove_prefix(site_root.size());
    }
    joined += rest;
    joined += '\n';
  }
  return joined;
}

std::vector<Text> SplitLinks(std::string_view joined, std::string_view site_root) {
  std::vector<Text> links;
  while (!joined.empty()) {
    const size_t end = joined.find('\n');
    const std::string_view link = joined.substr(0, end);
    if (!link.empty() && link.front() == '/') {
      Text whole;
      whole.reserve(site_root.size() + link.size());
      whole += site_root;
      whole += link;
      links.push_back(std::move(whole));
    } else {
      links.emplace_back(link);
    }
    if (end == std::string_view::npos) break;
    joined.remove_prefix(end + 1);
  }
  return links;
}

StoreOpening CrawlStore::Open(const std::filesystem::path& file, const Text& site_root) {
  // Checked before the open call, because O_CREAT makes the file, and give_up needs to know
  // whether this call created it.
  const bool existed = std::filesystem::exists(file);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fault(StoreFault::kCannotOpen, file, std::strerror(errno));
  // The lock belongs to the open file, so the kernel releases it however the process ends.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    // With LOCK_NB, EWOULDBLOCK means another descriptor already holds the lock.
    if (error == EWOULDBLOCK) return Fault(StoreFault::kInUse, file, "");
    return Fault(StoreFault::kCannotOpen, file, std::strerror(error));
  }
  // From here the store owns the lock descriptor and its destructor closes it. give_up resets the
  // store first, so the lock and connections are released before the file is removed.
  std::unique_ptr<CrawlStore> store(new CrawlStore(file, site_root, fd));
  auto give_up = [&](StoreOpening fault) {
    store.reset();
    // A file this call made and could not fill is no store: it goes again.
    if (!existed) std::filesystem::remove(file);
    return fault;
  };
  // The header is read only once the lock is held, so two crawls can never both find the file
  // empty and both create the schema.
  const std::string head = ReadHead(fd);
  switch (ReadStoreHeader(head)) {
    case StoreHeader::kEmpty: {
      const std::string error = CreateSchema(file, site_root);
      if (!error.empty()) return give_up(Fault(StoreFault::kCannotOpen, file, error));
      break;
    }
    // These returns do not use give_up: the file is left untouched, and the store's destructor
    // releases the lock.
    case StoreHeader::kNotSqlite:
    case StoreHeader::kNotOurs:
      return Fault(StoreFault::kNotOurs, file, "");
    case StoreHeader::kNewerSchema:
      return Fault(StoreFault::kNewerSchema, file, "");
    case StoreHeader::kOurs: {
      StoreOpening checked = CheckExisting(file, site_root);
      if (checked.fault != StoreFault::kNone) return checked;
      break;
    }
  }
  // MarkKilledRuns runs only after a successful Connect, since it needs the writer connection.
  std::string error = store->Connect();
  if (error.empty()) error = store->MarkKilledRuns();
  if (!error.empty()) return give_up(Fault(StoreFault::kCannotOpen, file, error));
  return StoreOpening{std::move(store), StoreFault::kNone, {}};
}

// Only records the path, root and lock descriptor; the connections and statements are made by
// Connect.
CrawlStore::CrawlStore(std::filesystem::path file, Text site_root, int lock_fd)
    : file_(std::move(file)), site_root_(std::move(site_root)), lock_fd_(lock_fd) {}

// Any page with a fetch time counts as answered; a statement that fails to prepare also gives
// false.
bool CrawlStore::HasAnswers() {
  SqliteStatement s(writer_.get(), "SELECT 1 FROM pages WHERE last_fetched IS NOT NULL LIMIT 1");
  return s.ok() && s.Step() == SQLITE_ROW;
}

CrawlStore::~CrawlStore() {
  // Statements before their connections; the lock's descriptor last, since closing any
  // descriptor of the file would drop the locks SQLite holds on it.
  lookup_ = {};
  lookup_links_ = {};
  seen_ = {};
  done_ = {};
  answer_ = {};
  kept_ = {};
  recorded_ = {};
  entry_ = {};
  home_links_ = {};
  reader_.reset();
  writer_.reset();
  ::close(lock_fd_);
}

// The writer opens first and switches the file to WAL before the read-only reader opens. Every
// statement is prepared once here and reused with bind, run and reset, and a failure in any of
// them makes Open fail.
std::string CrawlStore::Connect() {
  SqliteOpened writer = OpenSqlite(SqliteUri(file_), SQLITE_OPEN_READWRITE, kBusyMs);
  if (!writer.db) return writer.error;
  writer_ = std::move(writer.db);
  sqlite3* db = writer_.get();
  // WAL: a batch is appended, readers go on reading meanwhile, and a process killed during a
  // commit leaves the last whole batch. NORMAL: a power cut may lose the last batches, never
  // the file's consistency. The WAL is copied back into the file once it holds 64 MiB rather
  // than 4: a batch touches pages all over the address index, and each copy writes them again.
  // A small page cache for each connection: the reader looks pages up one by one, the
  // writer appends; the operating system caches the file anyway.
  std::string error = ExecSql(db,
                              "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                              "PRAGMA cache_size = -1024; PRAGMA wal_autocheckpoint = 16384;");
  if (!error.empty()) return error;
  SqliteOpened reader = OpenSqlite(SqliteUri(file_), SQLITE_OPEN_READONLY, kBusyMs);
  if (!reader.db) return reader.error;
  reader_ = std::move(reader.db);
  error = ExecSql(reader_.get(), "PRAGMA cache_size = -512;");
  if (!error.empty()) return error;

  // A page that is already known keeps its first_seen.
  seen_ = SqliteStatement(db, R"sql(
INSERT INTO pages (address, first_seen) VALUES (?1, ?2) ON CONFLICT (address) DO NOTHING)sql");
  // ?2, the fetch time, fills first_seen, last_fetched and last_changed on insert; an update never
  // touches first_seen. Example: first seen at 100 with no fingerprint and fetched at 200 with
  // fingerprint 7 gives last_changed 100. A fetch at 300 with fingerprint 7 keeps 100, and a fetch
  // at 400 with fingerprint 9 sets 400.
  answer_ = SqliteStatement(db, R"sql(
INSERT INTO pages (address, first_seen, last_fetched, status, title, fingerprint, last_changed,
                   etag, last_modified, noindex, links, reading, canonical)
VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?2, ?6, ?7, ?8, ?9, ?10, ?11)
ON CONFLICT (address) DO UPDATE SET
  last_changed = CASE WHEN pages.fingerprint IS NULL THEN pages.first_seen
                      WHEN pages.fingerprint = excluded.fingerprint THEN pages.last_changed
                      ELSE excluded.last_fetched END,
  last_fetched = excluded.last_fetched, status = excluded.status, title = excluded.title,
  fingerprint = excluded.fingerprint, etag = excluded.etag,
  last_modified = excluded.last_modified, noindex = excluded.noindex, links = excluded.links,
  reading = excluded.reading, canonical = excluded.canonical)sql");
  // A kept answer only moves last_fetched; status, title, fingerprint and the other facts stay as
  // stored.
  kept_ = SqliteStatement(db, "UPDATE pages SET last_fetched = ?2 WHERE address = ?1");
  done_ = SqliteStatement(db, "UPDATE run_pages SET done = 1 WHERE run = ?1 AND position = ?2");
  // The steps of a batch on one page: ?1 run, ?2 address; ?3 queued, ?5 depth or NULL; ?6 fetched, then its facts ?7-?14 and ?23; ?15 judged, ?16 verdict, ?17 title;
  // ?18 listed, ?19 its row's order; ?20 the row is cleared; ?21 fingerprint or NULL;
  // ?22 links kept. A page recorded in the batch is inserted (?24 position, ?25 found on, ?26
  // how, ?27 depth), or updated when an earlier process of the run recorded it already.
  constexpr const char* kSteps = R"sql(
  queued = MAX(queued, ?3), depth = COALESCE(?5, depth),
  fetched = MAX(fetched, ?6),
  status = CASE WHEN ?6 THEN ?7 ELSE status END,
  final_address = CASE WHEN ?6 THEN ?8 ELSE final_address END,
  refused_redirect = CASE WHEN ?6 THEN ?9 ELSE refused_redirect END,
  error = CASE WHEN ?6 THEN ?10 ELSE error END,
  bytes = CASE WHEN ?6 THEN ?11 ELSE bytes END,
  ms = CASE WHEN ?6 THEN ?12 ELSE ms END,
  completed = CASE WHEN ?6 THEN ?13 ELSE completed END,
  cut_short = CASE WHEN ?6 THEN ?14 ELSE cut_short END,
  tries = CASE WHEN ?6 THEN ?23 ELSE tries END,
  verdict = CASE WHEN ?15 THEN ?16 ELSE verdict END,
  title = CASE WHEN ?15 THEN ?17 ELSE title END,
  row_seq = CASE WHEN ?18 THEN ?19 WHEN ?20 THEN NULL ELSE row_seq END,
  fingerprint = COALESCE(?21, fingerprint),
  links_kept = MAX(links_kept, ?22))sql";
  // Insert and update share one parameter numbering, so Commit binds both the same way. The
  // conflict clause ends in a comma that joins it to kSteps. In kSteps, MAX lets queued, fetched
  // and links_kept go from 0 to 1 but never back. The CASE WHEN ?6 forms replace the fetch facts
  // only when this batch fetched the page, so whatever ?7–?14 and ?23 hold otherwise is ignored.
  recorded_ = SqliteStatement(db, std::string(R"sql(
INSERT INTO run_pages (run, address, position, found_on, how, depth, queued, fetched,
                       status, final_address, refused_redirect, error, bytes, ms, completed,
                       cut_short, tries, verdict, title, row_seq, fingerprint, links_kept)
VALUES (?1, ?2, ?24, ?25, ?26, COALESCE(?5, ?27), ?3, ?6,
        CASE WHEN ?6 THEN ?7 END, CASE WHEN ?6 THEN ?8 END, CASE WHEN ?6 THEN ?9 END,
        CASE WHEN ?6 THEN ?10 END, CASE WHEN ?6 THEN ?11 END, CASE WHEN ?6 THEN ?12 END,
        CASE WHEN ?6 THEN ?13 END, CASE WHEN ?6 THEN ?14 END, CASE WHEN ?6 THEN ?23 END,
        CASE WHEN ?15 THEN ?16 END, CASE WHEN ?15 THEN ?17 END, CASE WHEN ?18 THEN ?19 END,
        ?21, ?22)
ON CONFLICT (run, address) DO UPDATE SET
  position = excluded.position, found_on = excluded.found_on,)sql") + kSteps);
  // Used for pages this batch did not record; ?24–?27 do not appear in it.
  entry_ = SqliteStatement(db, std::string("UPDATE run_pages SET") + kSteps +
                                   " WHERE run = ?1 AND address = ?2");
  home_links_ = SqliteStatement(db, R"sql(
UPDATE runs SET home_links = ?2 WHERE id = ?1)sql");

  sqlite3* rdb = reader_.get();
  // Both lookups share these columns in this order, and lookup_links_ adds links as column 11,
  // which Lookup reads only when with_links is set.
  constexpr const char* kLookup =
      "SELECT first_seen, last_fetched, status, title, fingerprint, last_changed, etag, "
      "last_modified, noindex, reading, canonical";
  lookup_ = SqliteStatement(rdb, std::string(kLookup) + " FROM pages WHERE address = ?1");
  lookup_links_ =
      SqliteStatement(rdb, std::string(kLookup) + ", links FROM pages WHERE address = ?1");
  // Each statement's error is read from the connection that prepared it: the writer for these, the
  // reader below.
  for (const SqliteStatement* s :
       {&seen_, &answer_, &kept_, &recorded_, &entry_, &done_, &home_links_}) {
    if (!s->ok()) return sqlite3_errmsg(db);
  }
  if (!lookup_.ok() || !lookup_links_.ok()) return sqlite3_errmsg(rdb);
  return {};
}

std::string CrawlStore::MarkKilledRuns() {
  // We hold the file's lock: a run still marked running belonged to a process that is gone.
  return ExecSql(writer_.get(), "UPDATE runs SET state = 'killed' WHERE state = 'running'");
}

// Reads the run with the highest id. It gives nullopt when there is no run or the query fails. A
// NULL end time reads as 0, any scope text other than "all" reads as home and second level, and a
// NULL home_links leaves the field's default.
std::optional<StoredRun> CrawlStore::LastRun() {
  SqliteStatement s(writer_.get(),
                    "SELECT id, started, ended, state, scope, options, home_links FROM runs "
                    "ORDER BY id DESC LIMIT 1");
  if (!s.ok() || s.Step() != SQLITE_ROW) return std::nullopt;
  StoredRun run;
  run.id = s.Int(0);
  run.started = s.Int(1);
  run.ended = s.IsNull(2) ? 0 : s.Int(2);
  run.state = StateOf(s.Bytes(3));
  run.scope = s.Bytes(4) == "all" ? Scope::kWholeSite : Scope::kHomeAndSecondLevel;
  run.options = s.Bytes(5);
  if (!s.IsNull(6)) run.home_links = static_cast<int>(s.Int(6));
  return run;
}

// The insert and the pruning commit together; *run is set only after the insert succeeds.
std::string CrawlStore::BeginRun(Scope scope, const std::string& options, std::int64_t* run) {
  sqlite3* db = writer_.get();
  SqliteTransaction transaction(db);
  if (!transaction.begin_error().empty()) return transaction.begin_error();
  SqliteStatement insert(db,
                         "INSERT INTO runs (started, state, scope, options) "
                         "VALUES (?1, 'running', ?2, ?3)");
  insert.Bind(1, Now());
  insert.BindText(2, scope == Scope::kWholeSite ? "all" : "second");
  insert.BindText(3, options);
  if (insert.Run() != SQLITE_DONE) return sqlite3_errmsg(db);
  *run = sqlite3_last_insert_rowid(db);
  // What a run did is kept while it may be continued, and for the last finished run, which
  // the next one is compared with.
  SqliteStatement prune(db, R"sql(
DELETE FROM run_pages WHERE run <> ?1 AND
  run <> COALESCE((SELECT MAX(id) FROM runs WHERE state = 'finished'), -1))sql");
  // When no run has finished, MAX is NULL, and COALESCE to -1 keeps the condition true or false.
  // Without it, run <> NULL would be NULL for every row and nothing would be deleted.
  prune.Bind(1, *run);
  if (prune.Run() != SQLITE_DONE) return sqlite3_errmsg(db);
  return transaction.Commit();
}

// An id that matches no run updates no row and still returns an empty error.
std::string CrawlStore::ContinueRun(std::int64_t run) {
  SqliteStatement s(writer_.get(), "UPDATE runs SET state = 'running', ended = NULL WHERE id = ?1");
  s.Bind(1, run);
  return s.Run() == SQLITE_DONE ? std::string() : sqlite3_errmsg(writer_.get());
}

std::string CrawlStore::EndRun(std::int64_t run, RunState state) {
  SqliteStatement s(writer_.get(), "UPDATE runs SET state = ?2, ended = ?3 WHERE id = ?1");
  s.Bind(1, run);
  s.BindText(2, StateName(state));
  s.Bind(3, Now());
  return s.Run() == SQLITE_DONE ? std::string() : sqlite3_errmsg(writer_.get());
}

// Rows come in position order. The LEFT JOIN keeps entries whose address has no pages row. NULL
// tries reads as 1 and NULL last_changed as 0, while a NULL verdict or row_seq leaves the field's
// default. A statement that fails to prepare gives an empty list.
std::vector<SavedEntry> CrawlStore::SavedEntries(std::int64_t run) {
  SqliteStatement s(writer_.get(), R"sql(
SELECT rp.address, rp.position, rp.found_on, rp.how, rp.depth, rp.queued, rp.done, rp.fetched,
       rp.status, rp.final_address, rp.refused_redirect, rp.error, rp.bytes, rp.ms,
       rp.completed, rp.cut_short, rp.verdict, rp.title, rp.fingerprint, rp.links_kept,
       rp.row_seq, p.last_modified, p.last_changed, rp.tries
FROM run_pages rp LEFT JOIN pages p ON p.address = rp.address
WHERE rp.run = ?1 ORDER BY rp.position)sql");
  std::vector<SavedEntry> entries;
  if (!s.ok()) return entries;
  s.Bind(1, run);
  while (s.Step() == SQLITE_ROW) {
    SavedEntry e;
    e.address = s.Bytes(0);
    e.position = static_cast<int>(s.Int(1));
    e.found_on = s.Bytes(2);
    e.how = static_cast<EntryHow>(s.Int(3));
    e.depth = static_cast<int>(s.Int(4));
    e.queued = s.Int(5) != 0;
    e.done = s.Int(6) != 0;
    e.fetched = s.Int(7) != 0;
    e.facts.status = static_cast<int>(s.Int(8));
    e.facts.final_address = s.Bytes(9);
    e.facts.refused_redirect = s.Bytes(10);
    e.facts.error = s.Bytes(11);
    e.facts.bytes = s.Int(12);
    e.facts.ms = s.Real(13);
    e.facts.completed = s.Int(14) != 0;
    e.facts.cut_short = s.Int(15) != 0;
    if (!s.IsNull(16)) e.verdict = static_cast<PageVerdict>(s.Int(16));
    e.title = s.Bytes(17);
    e.fingerprint = static_cast<std::uint64_t>(s.Int(18));
    e.links_kept = s.Int(19) != 0;
    if (!s.IsNull(20)) e.row_seq = s.Int(20);
    e.last_modified = s.Bytes(21);
    e.changed = s.IsNull(22) ? 0 : s.Int(22);
    e.facts.tries = s.IsNull(23) ? 1 : static_cast<int>(s.Int(23));
    entries.push_back(std::move(e));
  }
  return entries;
}

// Returns known = false when no other run has finished. Only rows that were listed (row_seq set)
// are read, with a NULL fingerprint as 0. BeginRun's pruning keeps exactly this run's run_pages.
ListedBefore CrawlStore::LastFinishedListing(std::int64_t run) {
  ListedBefore before;
  SqliteStatement last(writer_.get(),
                       "SELECT id, started FROM runs WHERE state = 'finished' AND id <> ?1 "
                       "ORDER BY id DESC LIMIT 1");
  last.Bind(1, run);
  if (!last.ok() || last.Step() != SQLITE_ROW) return before;
  before.known = true;
  before.started = last.Int(1);
  SqliteStatement listed(writer_.get(), R"sql(
SELECT address, fingerprint FROM run_pages WHERE run = ?1 AND row_seq IS NOT NULL)sql");
  listed.Bind(1, last.Int(0));
  while (listed.Step() == SQLITE_ROW) {
    before.fingerprints[listed.Bytes(0)] =
        listed.IsNull(1) ? 0 : static_cast<std::uint64_t>(listed.Int(1));
  }
  return before;
}

// The mutex serializes callers, because both lookup statements are shared members of the single
// reader connection. Only the first row is read, since address is unique in pages. answered means
// last_fetched is set.
std::optional<StoredPage> CrawlStore::Lookup(const Text& address, bool with_links) {
  std::scoped_lock lock(reader_mutex_);
  SqliteStatement& s = with_links ? lookup_links_ : lookup_;
  s.BindBytes(1, address);
  std::optional<StoredPage> page;
  if (s.Step() == SQLITE_ROW) {
    page.emplace();
    page->first_seen = s.Int(0);
    page->answered = !s.IsNull(1);
    page->status = static_cast<int>(s.Int(2));
    page->title = s.Bytes(3);
    page->fingerprint = static_cast<std::uint64_t>(s.Int(4));
    page->changed = s.IsNull(5) ? 0 : s.Int(5);
    page->validators = PageValidators{s.Bytes(6), s.Bytes(7)};
    page->noindex = OptionalBool(s, 8);
    page->reading = static_cast<int>(s.Int(9));
    if (!s.IsNull(10)) page->canonical = s.Bytes(10);
    if (with_links && !s.IsNull(11)) page->links = SplitLinks(s.Bytes(11), site_root_);
  }
  // The reset runs whether or not a row was found, so the next call can bind the statement again.
  s.Reset();
  return page;
}

// Everything is written in one transaction, in this order: answers, entries, done positions, home
// links. An error returns before Commit.
std::string CrawlStore::Commit(std::int64_t run, const StoreBatch& batch) {
  sqlite3* db = writer_.get();
  SqliteTransaction transaction(db);
  if (!transaction.begin_error().empty()) return transaction.begin_error();
  const std::int64_t now = Now();
  auto failed = [db] { return std::string(sqlite3_errmsg(db)); };

  // The answers first: a page new to the store is written whole at once.
  for (const auto& [address, a] : batch.answers) {
    // A kept answer goes through kept_ only and never inserts, which is why the entries loop below
    // may still need seen_ for it.
    if (a.kept) {
      kept_.BindBytes(1, address);
      kept_.Bind(2, a.at);
      const int rc = kept_.Run();
      kept_.Reset();
      if (rc != SQLITE_DONE) return failed();
      continue;
    }
    answer_.BindBytes(1, address);
    answer_.Bind(2, a.at);
    answer_.Bind(3, static_cast<std::int64_t>(a.status));
    answer_.BindBytes(4, a.title);
    answer_.Bind(5, static_cast<std::int64_t>(a.fingerprint));
    // The validators are stored as a pair: both NULL when both are empty, otherwise both as text,
    // so one empty validator is stored as empty text.
    if (a.etag.empty() && a.last_modified.empty()) {
      answer_.BindNull(6);
      answer_.BindNull(7);
    } else {
      answer_.BindBytes(6, a.etag);
      answer_.BindBytes(7, a.last_modified);
    }
    answer_.BindOptional(8, a.noindex);
    if (a.links) {
      answer_.BindBytes(9, *a.links);
    } else {
      answer_.BindNull(9);
    }
    answer_.Bind(10, static_cast<std::int64_t>(a.reading));
    if (a.canonical) {
      answer_.BindBytes(11, *a.canonical);
    } else {
      answer_.BindNull(11);
    }
    const int rc = answer_.Run();
    answer_.Reset();
    if (rc != SQLITE_DONE) return failed();
  }

  for (const Text& address : batch.order) {
    const RunEntryRecord& e = batch.entries.at(address);
    // Every page a run takes in is known from then on, with the time it was first seen; a
    // page read in this batch is known already by its answer.
    const auto answered = batch.answers.find(address);
    // A recorded page needs a pages row. Answers written above already inserted one, unless the
    // answer was kept, because kept_ only updates.
    if (e.recorded && (answered == batch.answers.end() || answered->second.kept)) {
      seen_.BindBytes(1, address);
      seen_.Bind(2, now);
      const int rc = seen_.Run();
      seen_.Reset();
      if (rc != SQLITE_DONE) return failed();
    }
    // A page recorded in this batch gets the insert-or-update; any other page may only update its
    // existing row. ?4 is used by neither statement.
    SqliteStatement& u = e.recorded ? recorded_ : entry_;
    u.Bind(1, run);
    u.BindBytes(2, address);
    u.Bind(3, std::int64_t{e.queued});
    u.BindOptional(5, e.depth);
    u.Bind(6, std::int64_t{e.fetched.has_value()});
    if (e.fetched) {
      const FetchFacts& f = *e.fetched;
      u.Bind(7, static_cast<std::int64_t>(f.status));
      u.BindBytes(8, f.final_address);
      u.BindBytes(9, f.refused_redirect);
      u.BindBytes(10, f.error);
      u.Bind(11, static_cast<std::int64_t>(f.bytes));
      u.Bind(12, f.ms);
      u.Bind(13, std::int64_t{f.completed});
      u.Bind(14, std::int64_t{f.cut_short});
      u.Bind(23, static_cast<std::int64_t>(f.tries));
    }
    u.Bind(15, std::int64_t{e.judged.has_value()});
    if (e.judged) {
      u.Bind(16, static_cast<std::int64_t>(e.judged->verdict));
      u.BindBytes(17, e.judged->title);
    }
    u.Bind(18, std::int64_t{e.listed.has_value()});
    if (e.listed) u.Bind(19, e.listed->seq);
    // A page judged unfit is no row, whatever an earlier try of it listed.
    u.Bind(20, std::int64_t{e.judged && e.judged->verdict != PageVerdict::kListed});
    if (e.fingerprint) {
      u.Bind(21, static_cast<std::int64_t>(*e.fingerprint));
    } else {
      u.BindNull(21);
    }
    u.Bind(22, std::int64_t{e.links_kept});
    if (e.recorded) {
      u.Bind(24, static_cast<std::int64_t>(e.recorded->position));
      // An empty found_on is stored as NULL.
      if (e.recorded->found_on.empty()) {
        u.BindNull(25);
      } else {
        u.BindBytes(25, e.recorded->found_on);
      }
      u.Bind(26, static_cast<std::int64_t>(e.recorded->how));
      u.Bind(27, static_cast<std::int64_t>(e.recorded->depth));
    }
    const int rc = u.Run();
    u.Reset();
    if (rc != SQLITE_DONE) return failed();
  }

  for (const int position : batch.done) {
    done_.Bind(1, run);
    done_.Bind(2, static_cast<std::int64_t>(position));
    const int rc = done_.Run();
    done_.Reset();
    if (rc != SQLITE_DONE) return failed();
  }

  // After storing the count, this run's entries with how 2 at positions 2 to home_links become how
  // 1. Example: home_links 5 changes positions 2 to 5, and position 6 keeps how 2.
  if (batch.home_links) {
    home_links_.Bind(1, run);
    home_links_.Bind(2, static_cast<std::int64_t>(*batch.home_links));
    const int rc = home_links_.Run();
    home_links_.Reset();
    if (rc != SQLITE_DONE) return failed();
    SqliteStatement how(db, R"sql(
UPDATE run_pages SET how = 1 WHERE run = ?1 AND how = 2 AND position BETWEEN 2 AND ?2)sql");
    how.Bind(1, run);
    how.Bind(2, static_cast<std::int64_t>(*batch.home_links));
    if (how.Run() != SQLITE_DONE) return failed();
  }
  return transaction.Commit();
}

}  // namespace tovren
