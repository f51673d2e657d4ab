#include "crawler/robots_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tovren {
namespace {

char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

void AppendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// One spelling for paths and patterns, so that "/%62az", "/baz" and "/b%61z" are one path and
// "/ツ" matches its escaped form.
std::string NormalisePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      const unsigned char decoded =
          static_cast<unsigned char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      if (IsUnreserved(decoded)) {
        out += static_cast<char>(decoded);
      } else {
        AppendEscape(out, decoded);
      }
      i += 2;
    } else if (c >= 0x80 || c <= 0x20 || c == 0x7F) {
      AppendEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether `pattern` ("*" wildcards, an optional final "$") matches `path` from its start.
// Without "$" the pattern only needs to match a prefix of the path. The backtracking keeps to
// the last "*" seen, which suffices for patterns whose only wildcard is "*".
bool PatternMatches(std::string_view pattern, std::string_view path) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  size_t p = 0, s = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (true) {
    if (!anchored && p == pattern.size()) return true;
    if (s == path.size()) break;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The milliseconds of a Crawl-delay value (decimal seconds); 0 for anything else.
std::chrono::milliseconds DelayOf(std::string_view value) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || !(seconds > 0)) {
    return std::chrono::milliseconds(0);
  }
  // A day is more than any crawl waits; the caller caps it far below anyway.
  return std::chrono::milliseconds(std::llround(std::min(seconds, 86400.0) * 1000));
}

// The product token of a user-agent line's value: "*", or its leading letters, "-" and "_"
// ("Tovren/1.0" names Tovren).
std::string_view ProductToken(std::string_view value) {
  if (!value.empty() && value[0] == '*') return "*";
  size_t n = 0;
  while (n < value.size()) {
    const char c = value[n];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) break;
    ++n;
  }
  return value.substr(0, n);
}

}  // namespace

RobotsRules RobotsRules::DisallowAll() {
  RobotsRules rules;
  rules.rules_.push_back(Rule{"/", false});
  return rules;
}

RobotsRules RobotsRules::Parse(std::string_view file, std::string_view agent) {
  if (file.size() > kRobotsParseLimit) {
    file = file.substr(0, kRobotsParseLimit);
    // A line cut at the limit is not a rule that the file holds.
    const size_t last_break = file.find_last_of("\r\n");
    file = file.substr(0, last_break == std::string_view::npos ? 0 : last_break);
  }
  if (file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);

  RobotsRules named, global;
  bool named_found = false, global_found = false;
  // The group being read: whether its user-agent lines named `agent` or "*", and whether
  // a rule has been read since its last user-agent line (the next one then starts a group).
  bool in_group = false, names_agent = false, names_global = false, had_rules = false;
  while (!file.empty()) {
    const size_t end = file.find_first_of("\r\n");
    std::string_view line = file.substr(0, end);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    line = Trim(line.substr(0, line.find('#')));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));

    if (EqualsIgnoringCase(key, "user-agent")) {
      if (!in_group || had_rules) {
        names_agent = names_global = had_rules = false;
      }
      in_group = true;
      const std::string_view token = ProductToken(value);
      if (token == "*") {
        names_global = global_found = true;
      } else if (!token.empty() && EqualsIgnoringCase(token, agent)) {
        names_agent = named_found = true;
      }
      continue;
    }
    if (EqualsIgnoringCase(key, "crawl-delay")) {
      if (!in_group) continue;
      had_rules = true;
      const std::chrono::milliseconds delay = DelayOf(value);
      if (names_agent) named.crawl_delay_ = std::max(named.crawl_delay_, delay);
      if (names_global) global.crawl_delay_ = std::max(global.crawl_delay_, delay);
      continue;
    }
    const bool allow = EqualsIgnoringCase(key, "allow");
    if (!allow && !EqualsIgnoringCase(key, "disallow")) continue;  // sitemap and the like
    if (!in_group) continue;
    had_rules = true;
    if (value.empty() || (value[0] != '/' && value[0] != '*')) continue;
    const Rule rule{NormalisePath(value), allow};
    if (names_agent) named.rules_.push_back(rule);
    if (names_global) global.rules_.push_back(rule);
  }
  if (named_found) return named;
  if (global_found) return global;
  return RobotsRules();
}

bool RobotsRules::Allows(std::string_view path_and_query) const {
  const std::string path = NormalisePath(path_and_query);
  if (path == "/robots.txt") return true;
  size_t best_length = 0;
  bool matched = false, allowed = true;
  for (const Rule& rule : rules_) {
    if (!PatternMatches(rule.pattern, path)) continue;
    const size_t length = rule.pattern.size();
    if (!matched || length > best_length) {
      allowed = rule.allow;
      best_length = length;
      matched = true;
    } else if (length == best_length && rule.allow) {
      allowed = true;
    }
  }
  return allowed;
}

std::string RobotsPathOf(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  std::string_view rest = address.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('#'));
  const size_t start = rest.find_first_of("/?");
  if (start == std::string_view::npos) return "/";
  // Built by append: GCC 12 warns (-Wrestrict, a known false positive of its string
  // operator+) on "/" + std::string(...) in an optimised build.
  std::string path;
  if (rest[start] == '?') path = "/";
  path.append(rest.substr(start));
  return path;
}

std::string RobotsOriginOf(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const size_t end = address.find_first_of("/?#", scheme_end + 3);
  std::string origin(address.substr(0, end));
  std::transform(origin.begin(), origin.end(), origin.begin(), AsciiLowerChar);
  return origin;
}

}  // namespace tovren
