#include "store/store_schema.h"

#include <cstring>

namespace tovren {
namespace {

// Reads four bytes from `at` as a big-endian signed integer, the byte order of SQLite's header
// fields; bytes 00 00 01 02 give 258. The caller must supply at least at + 4 bytes, which
// ReadStoreHeader's 100-byte check ensures for offsets 60 and 68.
std::int32_t BigEndian32(std::string_view bytes, size_t at) {
  std::uint32_t v = 0;
  // The cast to unsigned char keeps a byte above 0x7F from sign-extending into the higher bits
  // before it is ORed in.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(v);
}

}  // namespace

StoreHeader ReadStoreHeader(std::string_view head) {
  if (head.empty()) return StoreHeader::kEmpty;
  // The database header: the magic text, user_version at offset 60, application_id at 68.
  static const char kMagic[] = "SQLite format 3";  // with its zero byte: 16 bytes
  // A non-empty file shorter than 100 bytes counts as not SQLite even when the magic matches,
  // since the fields read below would lie past its end. sizeof kMagic counts the closing zero, so
  // 16 bytes are compared.
  if (head.size() < 100 || std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) {
    return StoreHeader::kNotSqlite;
  }
  // The id is checked before the version, so a foreign database with a high user_version is
  // reported as not ours rather than as newer.
  if (BigEndian32(head, 68) != kStoreApplicationId) return StoreHeader::kNotOurs;
  const std::int32_t version = BigEndian32(head, 60);
  if (version > kStoreSchemaVersion) return StoreHeader::kNewerSchema;
  // Version 0 would be a file whose schema was never committed; it cannot carry our id.
  if (version < 1) return StoreHeader::kNotOurs;
  return StoreHeader::kOurs;
}

const char* StoreSchemaSql() {
  // Texts of the crawl (addresses, titles) are GBK byte strings and kept as blobs. Times are
  // Unix seconds. A page is known by its canonical address for as long as the file lives;
  // run_pages holds what a run did with it.
  return R"sql(
PRAGMA application_id = 1417040467;
PRAGMA user_version = 1;

-- The store's one row: the site it belongs to.
CREATE TABLE store (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  site BLOB NOT NULL,     -- the site root the store was made for
  created INTEGER NOT NULL
);

-- Every page any run took in. The answer columns hold its last whole answer; the validators
-- are kept only from a 2xx answer, and links only from an HTML body read whole.
CREATE TABLE pages (
  id INTEGER PRIMARY KEY,
  address BLOB NOT NULL UNIQUE,
  first_seen INTEGER NOT NULL,
  last_fetched INTEGER,      -- NULL: never answered whole
  status INTEGER,
  reading INTEGER,           -- how it was read: 0 by the crawl's rules, 1 as a browser reads
  title BLOB,                -- the title it was judged by
  canonical BLOB,            -- the address it names as its canonical one (read as a browser)
  fingerprint INTEGER,       -- of its text content
  last_changed INTEGER,      -- when the fingerprint last changed (first_seen for a new page)
  etag BLOB,
  last_modified BLOB,
  noindex INTEGER,           -- it asked not to be indexed; NULL: not looked at
  links BLOB                 -- its accepted links, each ended by a line feed; NULL: not read
);

-- One row per run.
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started INTEGER NOT NULL,
  ended INTEGER,
  state TEXT NOT NULL CHECK (state IN ('running', 'finished', 'stopped', 'killed')),
  scope TEXT NOT NULL CHECK (scope IN ('second', 'all')),
  options TEXT NOT NULL,
  home_links INTEGER         -- once the home page's links are all recorded: the last position
);

-- What a run did with each page it took in (kept for the current run and the last finished).
CREATE TABLE run_pages (
  run INTEGER NOT NULL REFERENCES runs (id),
  address BLOB NOT NULL REFERENCES pages (address),
  position INTEGER NOT NULL,  -- the order the run recorded it in
  found_on BLOB,              -- the page whose link recorded it; NULL for the home page
  how INTEGER NOT NULL,       -- 0 the home page, 1 a link of the home page, 2 a link visit
  depth INTEGER NOT NULL,
  queued INTEGER NOT NULL DEFAULT 0,  -- its page was queued for a worker
  done INTEGER NOT NULL DEFAULT 0,    -- and that worker finished it
  fetched INTEGER NOT NULL DEFAULT 0,
  status INTEGER,
  final_address BLOB,
  refused_redirect BLOB,
  error TEXT,
  bytes INTEGER,
  ms REAL,
  tries INTEGER,
  completed INTEGER,
  cut_short INTEGER,
  verdict INTEGER,            -- NULL: not judged yet
  title BLOB,                 -- the title it was judged by
  fingerprint INTEGER,        -- of the text it was judged by
  links_kept INTEGER NOT NULL DEFAULT 0,  -- its links (pages.links) are those of this run's read
  row_seq INTEGER,            -- listed: the order of its row among the run's rows
  UNIQUE (run, address)
);

-- A worker's page is told done by its place in the run.
CREATE INDEX run_pages_position ON run_pages (run, position);

-- The pages queued for a worker and not finished by it.
CREATE VIEW queue AS
  SELECT run, address, position, depth, how FROM run_pages WHERE queued = 1 AND done = 0;
)sql";
}

}  // namespace tovren
