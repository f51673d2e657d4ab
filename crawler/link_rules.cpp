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
bool PassesSiteTest(std::string_view candidate, const SiteBounds& site) {
  const std::string_view host_part = HostPart(candidate);
  if (host_part.empty() || FindText(host_part, site.key, 1, true) == -1) return false;
  if (FindText(candidate, site.key, 1, true) == -1) return false;
  return HostInSite(RealHost(candidate), site);
}

// The scheme of `address` with its colon: "https:" for a secure address, else "http:".
std::string_view SchemeOf(std::string_view address) {
  return TextBeginsWith(address, "https:", true) ? "https:" : "http:";
}

// The absolute form of an absolute or scheme-relative candidate; nullopt for any other kind.
std::optional<Text> AbsoluteForm(std::string_view candidate, std::string_view page_address) {
  switch (KindOfCandidate(candidate)) {
    case CandidateKind::kAbsolute:
      return Text(candidate);
    case CandidateKind::kSchemeRelative: {
      Text absolute(SchemeOf(page_address));
      absolute += candidate;
      return absolute;
    }
    case CandidateKind::kOtherScheme:
    case CandidateKind::kRelative:
      break;
  }
  return std::nullopt;
}

// Byte position of the last slash of a bare scheme: 8 for "https://", 7 otherwise.
int SchemeSlashPosition(std::string_view address) {
  return TextBeginsWith(address, "https://", true) ? 8 : 7;
}

// The candidate without leading and trailing spaces and control bytes, as a browser reads
// an href: " https://other.org/" is an absolute link, not a relative one that starts with a
// space.
std::string_view TrimUrlSpace(std::string_view t) {
  size_t first = 0;
  size_t last = t.size();
  while (first < last && static_cast<unsigned char>(t[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(t[last - 1]) <= 0x20) --last;
  return t.substr(first, last - first);
}

// `t` without every "./" (found character by character), except those that end a "../":
// removing those would turn a parent step into a different address ("/d/../f.html" into
// "/d/.f.html"); the canonical form resolves them instead.
Text RemoveDotSlashes(std::string_view t) {
  Text out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '.' && i + 1 < t.size() && t[i + 1] == '/' && (i == 0 || t[i - 1] != '.')) {
      i += 2;
      continue;
    }
    const size_t w = CharWidthAt(t, i);
    out.append(t.substr(i, w));
    i += w;
  }
  return out;
}

// `t` without its last "/" and what follows it.
std::string_view WithoutLastSegment(std::string_view t) {
  const int slash = FindTextReverse(t, "/");
  return slash <= 1 ? std::string_view() : t.substr(0, static_cast<size_t>(slash - 1));
}

Text Joined(std::string_view a, std::string_view b) {
  Text out;
  out.reserve(a.size() + b.size());
  out += a;
  out += b;
  return out;
}

}  // namespace

bool ForEachLinkCandidate(std::string_view body,
                          const std::function<bool(std::string_view)>& candidate) {
  const size_t zero = body.find('\0');
  if (zero != std::string_view::npos) body = body.substr(0, zero);
  return ForEachSplitPiece(body, "href=\"", [&candidate](std::string_view piece) {
    const int quote = FindText(piece, "\"");
    return candidate(quote == -1 ? std::string_view() : piece.substr(0, quote - 1));
  });
}

std::vector<Text> ExtractLinkCandidates(const Bytes& body) {
  std::vector<Text> candidates;
  ForEachLinkCandidate(body, [&candidates](std::string_view c) {
    candidates.emplace_back(c);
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
    if (candidate.size() - at < rest.size()) return false;
    for (size_t k = 0; k < rest.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(candidate[at + k]);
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

std::string_view HostPart(std::string_view candidate) {
  const int slash = FindText(candidate, "/", 9);
  if (slash == -1) return {};
  return candidate.substr(0, static_cast<size_t>(slash));
}

std::optional<Text> AcceptHomeLink(std::string_view written, std::string_view site_root,
                                   const SiteBounds& site) {
  const std::string_view candidate = TrimUrlSpace(written);
  if (KindOfCandidate(candidate) == CandidateKind::kOtherScheme) return std::nullopt;
  if (auto absolute = AbsoluteForm(candidate, site_root)) {
    if (!PassesSiteTest(*absolute, site)) return std::nullopt;
    if (HasExcludedMark(*absolute)) return std::nullopt;
    return absolute;
  }
  if (candidate.size() <= 3) return std::nullopt;
  if (HasExcludedMark(candidate)) return std::nullopt;
  if (candidate[0] == '/') return Joined(site_root, candidate);
  Text joined(site_root);
  joined += '/';
  joined += candidate;
  return joined;
}

std::optional<Text> AcceptPageLink(std::string_view written, std::string_view page_address,
                                   const SiteBounds& site) {
  const std::string_view candidate = TrimUrlSpace(written);
  if (KindOfCandidate(candidate) == CandidateKind::kOtherScheme) return std::nullopt;
  if (auto absolute = AbsoluteForm(candidate, page_address)) {
    if (!PassesSiteTest(*absolute, site)) return std::nullopt;
    if (HasExcludedMark(*absolute)) return std::nullopt;
    Text result = RemoveDotSlashes(*absolute);
    if (FindTextReverse(result, "/") == SchemeSlashPosition(result)) result += "/";
    return result;
  }
  if (candidate.size() <= 3) return std::nullopt;
  if (HasExcludedMark(candidate)) return std::nullopt;
  if (FindText(candidate, "..") != -1) {
    // One level up from the page's folder, whatever the candidate holds.
    const std::string_view grandparent = WithoutLastSegment(WithoutLastSegment(page_address));
    return Joined(grandparent, candidate.substr(2));
  }
  const Text link = ReplaceText(candidate, "./", "");
  if (!link.empty() && link[0] == '/') {
    const int slash = FindText(page_address, "/", 9);
    return Joined(slash <= 1 ? std::string_view() : page_address.substr(0, slash - 1), link);
  }
  const int slash = FindTextReverse(page_address, "/");
  return Joined(slash == -1 ? std::string_view() : page_address.substr(0, slash), link);
}

}  // namespace tovren
