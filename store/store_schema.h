// The crawl store's file: how it is recognised (SQLite's header, our application id, the
// schema version), and the one schema, created in a new file. Pure definitions and the header
// check; no connection is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovren {

// PRAGMA application_id of every crawl store: "TvRS".
inline constexpr std::int32_t kStoreApplicationId = 0x54765253;
// PRAGMA user_version: the schema this program writes. A file of a higher version was written
// by a newer program and is left alone.
inline constexpr std::int32_t kStoreSchemaVersion = 1;

// What the first bytes of a file say about it.
enum class StoreHeader {
  kEmpty,        // no bytes at all: a new store
  kOurs,         // an SQLite file with our application id and a schema we know
  kNotSqlite,    // not an SQLite database
  kNotOurs,      // an SQLite database of some other program
  kNewerSchema,  // ours, but of a schema newer than kStoreSchemaVersion
};
// Reads the header of a file whose first bytes are `head` (at least 100 of them, when the
// file has that many) without opening it with SQLite, which must not touch a file that is
// not ours.
StoreHeader ReadStoreHeader(std::string_view head);

// The statements that create the schema in an empty file, in one transaction: the store's one
// row (its site), the pages, the runs, each run's pages, and the queue of pages still to read.
const char* StoreSchemaSql();

}  // namespace tovren
