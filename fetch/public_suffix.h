// The public suffix list, for what a registrable domain is (the crawl's site) and which domains
// a cookie may be set for. Thread-safe.
#pragma once

#include <libpsl.h>

namespace tovren {

// The system's current list when there is one (Debian's publicsuffix package), else the list
// built into libpsl. Loaded on first use; never null; lives until the process ends.
const psl_ctx_t* PublicSuffixList();

}  // namespace tovren
