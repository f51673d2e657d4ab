// The site texts of a crawl run, made from the address typed into the address box.
// Pure functions; safe to call from any thread.
#pragma once

#include <optional>

#include "crawler/site_gate.h"
#include "text/text.h"

namespace tovren {

// The typed address as the run uses it: every ASCII and full-width space removed.
Text TypedAddress(const Text& address_box);

// SiteKey: the part of the typed address between its first and its last "." (plain integer
// arithmetic on the positions, so one "." or none gives "").
Text SiteKeyOf(const Text& typed);

// SiteRoot for a non-empty typed address: a typed "http://" or "https://" (any letter case) is
// kept, lower-cased; any other text gets "http://" in front. Then one trailing "/" is removed.
Text SiteRootOf(const Text& typed);

// SiteRoot in the canonical form of its home page's address (without the final "/"), so that
// the home page's row and the links back to it are one address: the typed address may hold
// capitals, a default port or non-ASCII characters.
Text CanonicalSiteRoot(const Text& site_root);

// The site (site_gate.h) that a typed address names, as a run takes it: nullopt when it names
// none (empty, a port outside 1-65535, an address the URL parser refuses).
std::optional<Site> SiteOfTyped(const Text& address_box);

}  // namespace tovren
