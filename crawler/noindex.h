// Whether a fetched page asks search engines not to index it: a robots meta element or an
// X-Robots-Tag header with "noindex" (or "none", which means noindex and nofollow). Pure
// functions; safe to call from any thread.
#pragma once

#include <string_view>

#include "fetch/page_fetcher.h"

namespace tovren {

// True when the raw header block holds an "X-Robots-Tag" header (name in any case) whose
// comma-separated directives include "noindex" or "none" (any case). A header meant for one
// crawler ("X-Robots-Tag: otherbot: noindex") does not count.
bool HeadersSayNoindex(std::string_view header_block);

// True when the page holds <meta name="robots" content="..."> (element, attribute names and
// the name "robots" in any case, attributes in any order and quoting) whose comma-separated
// directives include "noindex" or "none". The page is read with an HTML parser, so a meta
// element inside a comment or a script does not count; a meta element for one crawler
// (name="otherbot") does not either.
bool MetaSaysNoindex(const Bytes& body);

// HeadersSayNoindex(page.headers) || MetaSaysNoindex(page.body).
bool PageAsksNoindex(const FetchResult& page);

}  // namespace tovren
