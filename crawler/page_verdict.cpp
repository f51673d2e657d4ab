/*
 * Decides whether a fetched page is listed, or the first reason it is not, and whether a home page
 * can start a crawl. Both checks run in the same order: an off-site redirect, then a missing or
 * cut-short response, then a non-2xx status. BodyHoldsLinks reads the media type from the last
 * Content-Type header. FactsOf copies a fetch's facts without its body.
 */
#include "crawler/page_verdict.h"

#include <optional>
#include <string_view>

#include "fetch/response_headers.h"

namespace tovren {
namespace {

// `t` without trailing white space (a line's "\r" among it).
std::string_view TrimEnd(std::string_view t) {
  while (!t.empty() && (t.back() == '\r' || t.back() == '\t' || t.back() == ' ')) t.remove_suffix(1);
  return t;
}

}  // namespace


PageVerdict JudgePage(const FetchResult& page, const Text& title, TitleRules rules) {
  // Checked first, so a fetch that stopped at a refused redirect is reported as off-site rather
  // than by its 3xx status.
  if (!page.refused_redirect.empty()) return PageVerdict::kRedirectOffSite;
  // A response cut short is no answer: what arrived is not the page.
  if (page.status == 0 || page.cut_short) return PageVerdict::kNoResponse;
  // A 204 passes this test; a 301 that was not followed fails here.
  if (page.status < 200 || page.status > 299) return PageVerdict::kHttpStatus;
  // Only browser rules demand an HTML body; other rules go straight to the title test.
  if (rules == TitleRules::kBrowser && !BodyHoldsLinks(page)) return PageVerdict::kNotHtml;
  return TitleVerdict(title, rules);
}

bool BodyHoldsLinks(const FetchResult& page) {
  // The last Content-Type line of the final response's header block counts.
  const std::optional<std::string_view> type = LastHeaderValue(page.headers, "Content-Type");
  // With no Content-Type header, the body is still read for links.
  if (!type) return true;
  // The type is taken up to the first ';', with spaces stripped and letters lower-cased:
  // "Text/HTML; charset=utf-8" becomes "text/html".
  const Text media = AsciiLower(StripSpaces(Text(type->substr(0, type->find(';')))));
  const std::string_view trimmed = TrimEnd(media);
  return trimmed == "text/html" || trimmed == "application/xhtml+xml";
}

bool IsBlankBody(std::string_view body) {
  for (char c : body) {
    // Only these six ASCII white-space characters count; any other byte, including a UTF-8
    // non-breaking space, makes the body non-blank.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

HomePageFault HomePageFaultOf(const FetchFacts& facts, bool body_empty) {
  if (!facts.refused_redirect.empty()) return HomePageFault::kRedirectOffSite;
  // This test comes before the status test, so a cut-short response reports kCutShort even when
  // its status is 0.
  if (facts.cut_short) return HomePageFault::kCutShort;
  if (facts.status == 0) return HomePageFault::kNoResponse;
  if (facts.status < 200 || facts.status > 299) return HomePageFault::kHttpStatus;
  if (body_empty) return HomePageFault::kEmptyBody;
  return HomePageFault::kNone;
}

FetchFacts FactsOf(const FetchResult& page) {
  FetchFacts facts;
  facts.status = page.status;
  facts.final_address = page.final_url;
  facts.refused_redirect = page.refused_redirect;
  facts.error = page.error;
  // Only the size of the body is kept, as a byte count.
  facts.bytes = static_cast<long long>(page.body.size());
  facts.ms = page.ms;
  facts.completed = page.completed;
  facts.cut_short = page.cut_short;
  facts.tries = page.tries;
  return facts;
}

}  // namespace tovren
