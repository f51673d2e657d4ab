// The rules of a robots.txt file (RFC 9309) for one crawler: which paths of a host it may
// fetch. Parsing and matching are pure; a RobotsRules value is not changed after it is made
// and may be read from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovren {

// The product token the crawl looks for in robots.txt ("User-agent: Tovren").
inline constexpr std::string_view kRobotsAgent = "Tovren";

// How much of a robots.txt file is read; rules after it are ignored (RFC 9309 asks for at
// least 500 KiB).
inline constexpr size_t kRobotsParseLimit = 500 * 1024;

class RobotsRules {
 public:
  // No rules: every path is allowed (also what a missing robots.txt means).
  RobotsRules() = default;
  // Every path but /robots.txt is disallowed (an unreachable robots.txt).
  static RobotsRules DisallowAll();

  // The rules of `file` for the crawler named `agent`: the rules of every group whose
  // user-agent line names `agent` (letters compared regardless of case; groups are merged),
  // or, when no group names it, of every "*" group; with neither, no rules. Lines end in LF,
  // CR or CR LF; "#" starts a comment; a leading UTF-8 byte-order mark is skipped; only the
  // first kRobotsParseLimit bytes count. Rules before the first user-agent line, unknown
  // records and patterns that start with neither "/" nor "*" are ignored. A Crawl-delay line
  // belongs to its group as a rule line does.
  static RobotsRules Parse(std::string_view file, std::string_view agent);

  // Whether the path `path_and_query` ("/a/b?c", as it stands in the address) may be
  // fetched: the matching rule with the longest pattern decides, an Allow rule winning a tie;
  // without a matching rule, yes. "*" in a pattern stands for any run of characters and a
  // final "$" anchors it at the end. Paths and patterns are compared with percent-escapes of
  // unreserved characters decoded and every other escape, non-ASCII byte and control byte
  // written as an upper-case "%XX". "/robots.txt" is always allowed.
  bool Allows(std::string_view path_and_query) const;

  // The time the file asks a crawler to leave between two requests: the largest
  // "Crawl-delay" (seconds, a fraction allowed) of the groups whose rules these are; 0 when
  // they give none (or none that is a number).
  std::chrono::milliseconds CrawlDelay() const { return crawl_delay_; }

 private:
  struct Rule {
    std::string pattern;  // normalised
    bool allow = false;
  };
  std::vector<Rule> rules_;
  std::chrono::milliseconds crawl_delay_{0};
};

// The path and query of an absolute address as robots.txt rules see it: everything from the
// first "/" after the authority, without a fragment; "/" when there is none.
std::string RobotsPathOf(std::string_view address);

// The origin of an absolute address ("http://host:port": scheme and authority, without the
// path), whose /robots.txt governs it; "" for a text without "://".
std::string RobotsOriginOf(std::string_view address);

}  // namespace tovren
