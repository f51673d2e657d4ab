#include "crawler/link_rules.h"

#include <array>

namespace tovren {
namespace {

constexpr std::array<std::string_view, 14> kExcludedMarks = {
    ".css", ".js", "(", "<", ".ico", ".png", ".gif",
    ".jpg", "@",   "#", "}", "javascript", ".xml", "+",
};

// The site test shared by both rules for absolute candidates: SiteKey must stand in the host
// part (which must exist) and in the candidate, and the real host must belong to the site
// (HostPart alone would let "http://other.host?x=KEY/" through).
bool PassesSiteTest(const Text& candidate, const SiteBounds& site) {
  if (FindText(HostPart(candidate), site.key, 1, true) == -1) return false;
  if (FindText(candidate, site.key, 1, true) == -1) return false;
  return HostInSite(RealHost(candidate), site);
}

// The scheme of `address` with its colon: "https:" for a secure address, else "http:".
Text SchemeOf(const Text& address) {
  return CompareText(TextLeft(address, 6), "https:", false) == 0 ? "https:" : "http:";
}

// The absolute form of an absolute or scheme-relative candidate; nullopt for any other kind.
std::optional<Text> AbsoluteForm(const Text& candidate, const Text& page_address) {
  switch (KindOfCandidate(candidate)) {
    case CandidateKind::kAbsolute:
      return candidate;
    case CandidateKind::kSchemeRelative:
      return SchemeOf(page_address) + candidate;
    case CandidateKind::kOtherScheme:
    case CandidateKind::kRelative:
      break;
  }
  return std::nullopt;
}

bool BeginsWith(const Text& t, std::string_view prefix) {
  return CompareText(TextLeft(t, static_cast<int>(prefix.size())), prefix, false) == 0;
}

// Byte position of the last slash of a bare scheme: 8 for "https://", 7 otherwise.
int SchemeSlashPosition(const Text& address) {
  return BeginsWith(address, "https://") ? 8 : 7;
}

// The candidate without leading and trailing spaces and control bytes, as a browser reads
// an href: " https://other.org/" is an absolute link, not a relative one that starts with a
// space.
Text TrimUrlSpace(const Text& t) {
  size_t first = 0;
  size_t last = t.size();
  while (first < last && static_cast<unsigned char>(t[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(t[last - 1]) <= 0x20) --last;
  return t.substr(first, last - first);
}

// `t` without every "./", except those that end a "../": removing those would turn a parent
// step into a different address ("/d/../f.html" into "/d/.f.html"); the canonical form
// resolves them instead.
Text RemoveDotSlashes(const Text& t) {
  Text out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.' && i + 1 < t.size() && t[i + 1] == '/' && (i == 0 || t[i - 1] != '.')) {
      ++i;  // skip "./"
      continue;
    }
    out += t[i];
  }
  return out;
}

// `t` without its last "/" and what follows it.
Text WithoutLastSegment(const Text& t) { return TextLeft(t, FindTextReverse(t, "/") - 1); }

}  // namespace

std::vector<Text> ExtractLinkCandidates(const Bytes& body) {
  std::vector<Text> candidates;
  for (const Text& piece : SplitText(BytesToText(body), "href=\"")) {
    candidates.push_back(TextLeft(piece, FindText(piece, "\"") - 1));
  }
  return candidates;
}

std::span<const std::string_view> ExcludedMarks() { return kExcludedMarks; }

bool HasExcludedMark(const Text& candidate) {
  // The marks are lower-case ASCII, so one folding of the candidate serves all fourteen
  // searches (AsciiLower keeps two-byte characters and their boundaries as they are).
  const Text folded = AsciiLower(candidate);
  for (std::string_view mark : kExcludedMarks) {
    if (FindText(folded, mark) != -1) return true;
  }
  return false;
}

Text HostPart(const Text& candidate) {
  const int slash = FindText(candidate, "/", 9);
  if (slash == -1) return {};
  return TextLeft(candidate, slash);
}

std::optional<Text> AcceptHomeLink(const Text& written, const Text& site_root,
                                   const SiteBounds& site) {
  const Text candidate = TrimUrlSpace(written);
  if (KindOfCandidate(candidate) == CandidateKind::kOtherScheme) return std::nullopt;
  if (auto absolute = AbsoluteForm(candidate, site_root)) {
    if (!PassesSiteTest(*absolute, site)) return std::nullopt;
    if (HasExcludedMark(*absolute)) return std::nullopt;
    return absolute;
  }
  if (TextLength(candidate) <= 3) return std::nullopt;
  if (HasExcludedMark(candidate)) return std::nullopt;
  if (TextLeft(candidate, 1) == "/") return site_root + candidate;
  return site_root + "/" + candidate;
}

std::optional<Text> AcceptPageLink(const Text& written, const Text& page_address,
                                   const SiteBounds& site) {
  const Text candidate = TrimUrlSpace(written);
  if (KindOfCandidate(candidate) == CandidateKind::kOtherScheme) return std::nullopt;
  if (auto absolute = AbsoluteForm(candidate, page_address)) {
    if (!PassesSiteTest(*absolute, site)) return std::nullopt;
    if (HasExcludedMark(*absolute)) return std::nullopt;
    Text result = RemoveDotSlashes(*absolute);
    if (FindTextReverse(result, "/") == SchemeSlashPosition(result)) result += "/";
    return result;
  }
  if (TextLength(candidate) <= 3) return std::nullopt;
  if (HasExcludedMark(candidate)) return std::nullopt;
  if (FindText(candidate, "..") != -1) {
    // One level up from the page's folder, whatever the candidate holds.
    const Text grandparent = WithoutLastSegment(WithoutLastSegment(page_address));
    return grandparent + TextRight(candidate, TextLength(candidate) - 2);
  }
  const Text link = ReplaceText(candidate, "./", "");
  if (TextLeft(link, 1) == "/") {
    return TextLeft(page_address, FindText(page_address, "/", 9) - 1) + link;
  }
  return TextLeft(page_address, FindTextReverse(page_address, "/")) + link;
}

}  // namespace tovren
