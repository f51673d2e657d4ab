#include "crawler/title_rules.h"

#include "crawler/gbk_texts.h"

namespace tovren {

Text HomePageTitle(const Text& page_text) {
  const int open = FindText(page_text, "<title>", 1, true);
  const int close = FindText(page_text, "</title>", 1, true);
  return TextMid(page_text, open + 7, close - open - 7);
}

Text PageTitle(const Text& page_text) { return StripSpaces(HomePageTitle(page_text)); }

PageVerdict TitleVerdict(const Text& title, TitleRules rules) {
  if (rules == TitleRules::kBrowser) return PageVerdict::kListed;
  if (FindText(title, "404") != -1) return PageVerdict::kTitle404;
  if (FindText(title, "400") != -1) return PageVerdict::kTitle400;
  if (TextLength(title) <= 2) return PageVerdict::kTitleShort;
  if (rules == TitleRules::kVisit && FindText(title, gbk::kPageNotFound) != -1) {
    return PageVerdict::kTitleNotFound;
  }
  return PageVerdict::kListed;
}

}  // namespace tovren
