// ListedPage: one page of the crawl's result, the row that the result table shows, the writers
// write and the list tools tidy. This header is all that writers/ and listtools/ take from the
// crawler. Plain values; no behaviour beyond reading them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"
#include "text/text_list.h"

namespace tovren {

struct ListedPage {
  Text address{};        // its UrlList entry (canonical form)
  Text title{};          // its TitleList entry
  std::uint64_t id = 0;  // unique within one Crawler: ties a table row to its entry
  int status = 0;        // the final HTTP status (0: not known, as for a row added by hand)
  // The time its Last-Modified header names (Unix time; 0 when it sent none, or no date).
  std::int64_t last_modified = 0;
  // With the crawl store: the fingerprint of its text content (0: not known), and when that
  // content last changed (Unix time; for a page new to the store, when it was first seen;
  // 0: not known).
  std::uint64_t fingerprint = 0;
  std::int64_t changed = 0;
};

// The listed pages in list order, with the site root they were crawled from: what the
// writers write.
struct ListedSite {
  std::vector<ListedPage> rows;
  Text site_root;

  // The addresses (UrlList) and the titles (TitleList) in list order.
  TextList Urls() const {
    TextList out;
    out.reserve(rows.size());
    for (const ListedPage& row : rows) out.push_back(row.address);
    return out;
  }
  TextList Titles() const {
    TextList out;
    out.reserve(rows.size());
    for (const ListedPage& row : rows) out.push_back(row.title);
    return out;
  }
};

}  // namespace tovren
