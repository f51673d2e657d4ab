// Link rules: cutting a page body into href candidates and turning a candidate into an
// accepted same-site address (or rejecting it). They are filters in front of the site gate,
// which every request passes on its own. Pure functions of their arguments; safe to
// call from any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crawler/link_form.h"
#include "crawler/site_gate.h"
#include "text/text.h"

namespace tovren {

// The values of every href="..." in `body`, in page order, undecoded: the body is split at
// each exact "href=\"" (case-sensitive), and every piece after one gives the bytes before its
// first double quote (empty when it has none). The text before the first "href=\"" is no
// candidate. A zero byte is a byte like any other.
std::vector<Text> ExtractLinkCandidates(const Bytes& body);
// The same candidates handed to `candidate` one by one as views into `body` (nothing is
// copied), until it returns false. Returns false when `candidate` stopped the walk.
bool ForEachLinkCandidate(std::string_view body,
                          const std::function<bool(std::string_view)>& candidate);

// The 14 marks that reject a candidate containing any of them (ASCII case ignored), in the
// order they are tested.
std::span<const std::string_view> ExcludedMarks();

// Whether `candidate` contains one of ExcludedMarks(), ignoring ASCII case.
bool HasExcludedMark(std::string_view candidate);

// The rule of every page's links, the home page's included. The candidate's leading and
// trailing spaces and control bytes are dropped first. Then, in this order:
//  - a candidate that begins with another URI scheme ("file:", "tel:", ...) is rejected;
//  - a relative one of 3 bytes or fewer is rejected;
//  - one that holds an excluded mark is rejected;
//  - it is resolved against its page (`page`, made with the page's final address) to the
//    canonical form of the address it leads to;
//  - that address must belong to the site (AddressOnSite): its host and port, read as the
//    connection reads them.
// Returns the accepted address in canonical form; nullopt means rejected.
std::optional<Text> AcceptPageLink(std::string_view candidate, const LinkResolver& page,
                                   const Site& site);
// The home page's links follow the same rule, resolved against the home page's final address.
std::optional<Text> AcceptHomeLink(std::string_view candidate, const LinkResolver& home,
                                   const Site& site);

// The rule of the complete mode, for an href as an HTML parser read it: leading and trailing
// spaces and control bytes are dropped and a fragment ("#..." to the end) is cut off instead
// of rejecting the link; then a link of another scheme, or one that holds any other excluded
// mark, is rejected; the rest is resolved against `page` (made with the page's base address)
// and must belong to the site. No length rule: "../" and "a/" are pages a browser reaches.
// Returns the accepted address in canonical form; nullopt means rejected.
std::optional<Text> AcceptBrowserLink(std::string_view href, const LinkResolver& page,
                                      const Site& site);

}  // namespace tovren
