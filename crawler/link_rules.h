// Link rules: cutting a page body into href candidates and turning a candidate into an
// accepted same-site address (or rejecting it). Pure functions of their arguments; safe to
// call from any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crawler/link_form.h"
#include "text/text.h"

namespace tovren {

// The values of every href="..." in `body`, in page order, undecoded. The body is read up to
// its first zero byte and split at each exact "href=\"" (case-sensitive); every piece, the
// one before the first "href=\"" included, gives the bytes before its first double quote
// (empty when it has none). An empty body gives no candidate.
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

// The candidate up to and including the first "/" at byte 9 or later (a view into it); ""
// when there is none.
std::string_view HostPart(std::string_view candidate);

// Both rules first drop the candidate's leading and trailing spaces and control bytes.
// The home page's rule. A candidate that begins with another URI scheme ("file:", "tel:",
// ...) is rejected. One that begins with "http://" or "https://" (any case) is absolute, and
// one that begins with "//" is absolute with the scheme of `site_root`: it must name the
// site key in its HostPart and in itself, its real host must belong to `site`
// (HostInSite), it must hold no excluded mark, and it is accepted as it is. Any other
// candidate must be longer than 3 bytes and hold no excluded mark; it is joined to
// `site_root` ("/" put between unless it starts with one). "./" and ".." stay.
// nullopt means rejected.
std::optional<Text> AcceptHomeLink(std::string_view candidate, std::string_view site_root,
                                   const SiteBounds& site);

// The rule of the later pages, joined against `page_address` (the page the candidate came
// from; a "//" candidate takes its scheme). Same tests as AcceptHomeLink. Absolute: every
// "./" removed but those that end a "../"; when only the scheme's
// slashes are left ("http://" or "https://", any case) a "/" is put back at the end.
// Relative with ".." anywhere: the page's grandparent folder + the candidate without its
// first two bytes (one level only, no "./" removal). Other relative: every "./" removed, then
// joined to the page's scheme and host (candidate starting with "/") or to its folder.
std::optional<Text> AcceptPageLink(std::string_view candidate, std::string_view page_address,
                                   const SiteBounds& site);

}  // namespace tovren
