/*
 * Cuts a page body into href candidates and filters each candidate into a same-site canonical
 * address or a rejection. Candidates come from splitting the body at each "href=\"" through
 * ForEachSplitPiece; ExtractLinkCandidates copies what ForEachLinkCandidate hands out. The accept
 * rules trim, classify and test for excluded marks first, and only then resolve with the
 * LinkResolver and check the host with AddressOnSite.
 */
#include "crawler/link_rules.h"

#include <array>

namespace tovren {
namespace {

// HasExcludedMark does not read this array; it tests the same 14 marks with its own switch, so a
// mark added or removed here must be changed there too.
constexpr std::array<std::string_view, 14> kExcludedMarks = {
    ".css", ".js", "(", "<", ".ico", ".png", ".gif",
    ".jpg", "@",   "#", "}", "javascript", ".xml", "+",
};

}  // namespace

bool ForEachLinkCandidate(std::string_view body,
                          const std::function<bool(std::string_view)>& candidate) {
  // The first piece of the split is the text before any href, which is no candidate.
  bool first = true;
  return ForEachSplitPiece(body, "href=\"", [&](std::string_view piece) {
    if (first) {
      first = false;  // the text before the first href="
      return true;
    }
    const int quote = FindText(piece, "\"");
    // The callback's result is passed back to the split, so false ends the walk early.
    return candidate(quote == -1 ? std::string_view() : piece.substr(0, quote - 1));
  });
}

std::vector<Text> ExtractLinkCandidates(const Bytes& body) {
  std::vector<Text> candidates;
  ForEachLinkCandidate(body, [&candidates](std::string_view c) {
    candidates.emplace_back(c);
    // Always true: every candidate in the body is copied.
    return true;
  });
  return candidates;
}

std::span<const std::string_view> ExcludedMarks() { return kExcludedMarks; }

bool HasExcludedMark(std::string_view candidate) {
  // One walk over the candidate's characters. A mark never begins on a trail byte, and the
  // bytes after its first one, all ASCII, follow a one-byte character, so they are one-byte
  // characters themselves and can be compared byte by byte (letters folded).
  auto follows = [&candidate](size_t at, std::string_view rest) {
    // `at` is at most the size, since i is below it, so the subtraction cannot wrap.
    if (candidate.size() - at < rest.size()) return false;
    for (size_t k = 0; k < rest.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(candidate[at + k]);
      // Only ASCII A–Z are folded; every mark is stored in lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      if (c != static_cast<unsigned char>(rest[k])) return false;
    }
    return true;
  };
  for (size_t i = 0; i < candidate.size(); i += CharWidthAt(candidate, i)) {
    switch (candidate[i]) {
      case '(':
      case '<':
      case '@':
      case '#':
      case '}':
      case '+':
        return true;
      case '.':
        // A mark only has to begin here: "a.Js" matches ".js", and so does "data.json".
        for (std::string_view ext : {"css", "js", "ico", "png", "gif", "jpg", "xml"}) {
          if (follows(i + 1, ext)) return true;
        }
        break;
      case 'j':
      case 'J':
        if (follows(i + 1, "avascript")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

std::optional<Text> AcceptPageLink(std::string_view written, const LinkResolver& page,
                                   const Site& site) {
  const std::string_view candidate = TrimUrlSpace(written);
  const CandidateKind kind = KindOfCandidate(candidate);
  if (kind == CandidateKind::kOtherScheme) return std::nullopt;
  // Absolute and scheme-relative links are exempt: "a/" is rejected, while "//a" is not.
  if (kind == CandidateKind::kRelative && candidate.size() <= 3) return std::nullopt;
  if (HasExcludedMark(candidate)) return std::nullopt;
  std::optional<Text> address = page.Resolve(candidate);
  // Resolution can still yield nothing, for example "http:g", which is read as a scheme of its
  // own.
  if (!address || !AddressOnSite(site, *address)) return std::nullopt;
  return address;
}

std::optional<Text> AcceptBrowserLink(std::string_view href, const LinkResolver& page,
                                      const Site& site) {
  std::string_view candidate = TrimUrlSpace(href);
  // Cut before the mark test, so a fragment never trips the "#" mark; "#top" becomes empty and
  // resolves to the page itself.
  candidate = candidate.substr(0, candidate.find('#'));
  if (KindOfCandidate(candidate) == CandidateKind::kOtherScheme) return std::nullopt;
  if (HasExcludedMark(candidate)) return std::nullopt;
  std::optional<Text> address = page.Resolve(candidate);
  if (!address || !AddressOnSite(site, *address)) return std::nullopt;
  return address;
}

std::optional<Text> AcceptHomeLink(std::string_view candidate, const LinkResolver& home,
                                   const Site& site) {
  return AcceptPageLink(candidate, home, site);
}

}  // namespace tovren
