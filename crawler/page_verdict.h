// The verdict on a fetched page: listed, or the first reason it is not. Pure functions;
// safe to call from any thread.
#pragma once

#include "crawler/crawl_observer.h"
#include "crawler/title_rules.h"
#include "fetch/page_fetcher.h"

namespace tovren {

// The page is listed when the fetch got a 2xx final response and `title` passes `rules`
// (with TitleRules::kBrowser: when the response is HTML, BodyHoldsLinks). Otherwise the first
// failing test gives the reason, in this order: an off-site redirect, no response at all (or
// one cut short), a non-2xx status, then TitleVerdict (or kNotHtml).
PageVerdict JudgePage(const FetchResult& page, const Text& title, TitleRules rules);

// Whether the body of `page` is read for links: it is HTML by its Content-Type ("text/html"
// or "application/xhtml+xml", parameters and letter case aside), or it has none.
bool BodyHoldsLinks(const FetchResult& page);

// Why a home page that came back as `facts` is no ground for a crawl, the first fault in this
// order; kNone when it can be read. `body_empty`: it brought no body, or white space alone.
enum class HomePageFault {
  kNone,
  kRedirectOffSite,  // a redirect led off the site and was not followed
  kCutShort,         // the response broke off before its end
  kNoResponse,       // nothing came back (refused, unknown host, no answer)
  kHttpStatus,       // the final status was not 2xx
  kEmptyBody,        // a 2xx answer with an empty body, or white space alone
};
HomePageFault HomePageFaultOf(const FetchFacts& facts, bool body_empty);

// Whether `body` is empty or white space alone: no page to read.
bool IsBlankBody(std::string_view body);

// The facts of a fetch without its body.
FetchFacts FactsOf(const FetchResult& page);

}  // namespace tovren
