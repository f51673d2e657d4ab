#include "crawler/page_verdict.h"

namespace tovren {

PageVerdict JudgePage(const FetchResult& page, const Text& title, TitleRules rules) {
  if (!page.refused_redirect.empty()) return PageVerdict::kRedirectOffSite;
  if (page.status == 0) return PageVerdict::kNoResponse;
  if (page.status < 200 || page.status > 299) return PageVerdict::kHttpStatus;
  return TitleVerdict(title, rules);
}

FetchFacts FactsOf(const FetchResult& page) {
  FetchFacts facts;
  facts.status = page.status;
  facts.final_address = page.final_url;
  facts.refused_redirect = page.refused_redirect;
  facts.error = page.error;
  facts.bytes = static_cast<long long>(page.body.size());
  facts.ms = page.ms;
  facts.completed = page.completed;
  return facts;
}

}  // namespace tovren
