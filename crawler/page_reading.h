// How a run reads the pages it fetches: by the crawl's own rules (the default), or as a
// browser reads them (the complete mode). A PageReading is made once per fetched page, on the
// thread that fetched it, and gives what the run takes from the page: the title it is judged
// and listed by, its links, and (complete mode) the canonical address it names. It reads the
// FetchResult it is made from, which must outlive it; one thread uses it at a time.
#pragma once

#include <functional>
#include <optional>

#include "crawler/html_page.h"
#include "crawler/site_gate.h"
#include "crawler/title_rules.h"
#include "fetch/page_fetcher.h"
#include "text/text.h"

namespace tovren {

enum class ReadingMode {
  // The crawl's rules: links cut from the raw body at every href=", filtered by the link
  // rules; titles cut from the page text; a page listed by its status and title tests.
  kDefault,
  // As a browser: the page parsed as HTML5 (gumbo), links from the href of <a> and <area>
  // against the page's <base>, fragments cut off; titles as a browser shows them; a page
  // listed when its answer is 2xx and HTML; <link rel="canonical"> followed.
  kComplete,
};

// Which title a page of the default mode gets: the home page's as it stands, a later page's
// with its spaces removed.
enum class TitleCut { kHome, kLater };

class PageReading {
 public:
  PageReading(ReadingMode mode, const FetchResult& page, TitleCut cut);

  ReadingMode mode() const { return mode_; }
  // The title the page is judged and listed by (GB18030 text).
  const Text& title() const { return title_; }
  // The rules the page is judged by: `rules` in the default mode, TitleRules::kBrowser in the
  // complete mode.
  TitleRules Rules(TitleRules rules) const;
  // Whether the page's links are read: the response arrived whole and is HTML (by its
  // Content-Type, or it has none).
  bool HasLinks() const { return has_links_; }

  // Hands each link of the page that the mode accepts to `link`, in page order, as an address
  // of the site in canonical form (AcceptPageLink, or AcceptBrowserLink in the complete mode),
  // until `link` returns false; returns false then. `read_from`: the page's final address in
  // canonical form, against which links are resolved. Nothing when !HasLinks().
  bool ForEachLink(const Text& read_from, const Site& site,
                   const std::function<bool(Text&&)>& link) const;

  // Complete mode: the address of the site that the page's <link rel="canonical"> names, in
  // canonical form, accepted as a link would be, when it is not `own` (ASCII letter case
  // ignored, as the visited list compares). nullopt in the default mode, for a page without
  // links to read, and when the page names itself or nothing of the site.
  std::optional<Text> CanonicalElsewhere(const Text& read_from, const Text& own,
                                         const Site& site) const;

 private:
  // The address the page's links are resolved against: its <base>, when that names an http(s)
  // address, else `read_from`.
  Text BaseAddress(const Text& read_from) const;
  // An href as the parser read it (UTF-8), in the bytes of the page's charset.
  Text InPageCharset(const std::string& href) const;

  const FetchResult& page_;
  ReadingMode mode_;
  bool has_links_ = false;
  Text title_;
  std::optional<HtmlPage> html_;  // complete mode, for a page with links to read
};

// The address a page's body was read from: its final address after redirects, canonical;
// `fetched` when there were none.
Text ReadFromAddress(const FetchResult& page, const Text& fetched);

}  // namespace tovren
