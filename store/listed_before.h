// ListedBefore: what the last finished crawl of a site listed, from the crawl store: the
// ground the change column of the crawl report compares a run with. Plain data.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "text/text.h"

namespace tovren {

struct ListedBefore {
  bool known = false;        // a finished run was there to compare with
  std::int64_t started = 0;  // when it started (Unix time)
  // Each address it listed, with the fingerprint of the text it was listed with (0: not known).
  std::unordered_map<Text, std::uint64_t> fingerprints;
};

}  // namespace tovren
