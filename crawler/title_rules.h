// Page titles: how the crawl takes a title from a page's text and which titles get listed.
// Pure functions; safe to call from any thread.
#pragma once

#include "crawler/crawl_observer.h"
#include "text/text.h"

namespace tovren {

// The home page's title: the text between "<title>" and "</title>" (tags in any case),
// untrimmed. Without "</title>" the title is empty; without "<title>" it runs from byte 6 to
// the byte before "</title>".
Text HomePageTitle(const Text& page_text);

// The title of a later page: the same cut as HomePageTitle with every ASCII and full-width
// space removed.
Text PageTitle(const Text& page_text);

// Which title rules apply: the second-level pages' or the link visit's (which also rejects
// "无法找到该页"); or, in the complete mode, none (kBrowser: the page must be HTML instead, see
// JudgePage).
enum class TitleRules { kSecondLevel, kVisit, kBrowser };

// The verdict of the title rules: kListed when the title is longer than 2 bytes and holds
// neither "400" nor "404" (nor, with kVisit, "无法找到该页"); otherwise the first failing test,
// in this order: "404", "400", too short, "无法找到该页". Always kListed with kBrowser.
PageVerdict TitleVerdict(const Text& title, TitleRules rules);

}  // namespace tovren
