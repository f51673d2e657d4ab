/*
 * Scans a raw header block line by line for the last value of a name, then reads Retry-After
 * either as all-digit seconds or, through curl_getdate, as a date measured against the caller's
 * now.
 */
#include "fetch/response_headers.h"

#include <curl/curl.h>

#include <limits>
#include <string>

#include "text/text.h"

namespace tovren {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A trailing '\r' is dropped along with the blanks, since lines are split at '\n' only.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<std::string_view> LastHeaderValue(std::string_view block, std::string_view name) {
  std::optional<std::string_view> value;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    // The name must be followed directly by ':', so "Retry-After : 5" and "Retry-After-Not: 5"
    // never match.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        CompareText(line.substr(0, name.size()), name, true) == 0) {
      // Later matches overwrite earlier ones, so the last line wins.
      value = TrimBlanks(line.substr(name.size() + 1));
    }
  }
  return value;
}

std::optional<std::chrono::seconds> RetryAfterOf(std::string_view block, std::time_t now) {
  const std::optional<std::string_view> value = LastHeaderValue(block, "Retry-After");
  if (!value || value->empty()) return std::nullopt;
  if (value->find_first_not_of("0123456789") == std::string_view::npos) {
    // Past about 30 years the number means "long"; the caller caps it anyway.
    if (value->size() > 9) return std::chrono::seconds(999999999);
    return std::chrono::seconds(std::stol(std::string(*value)));
  }
  const std::time_t when = curl_getdate(std::string(*value).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  // A date 30 s after now gives 30; a date already past gives 0.
  return std::chrono::seconds(when > now ? when - now : 0);
}

}  // namespace tovren
