#include "fetch/page_validators.h"

#include <curl/curl.h>

#include <string>

namespace tovren {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool HoldsControlByte(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// The value of the last line named `name`, trimmed; "" when there is none or it is unusable
// in a request line of ours.
Text LastValue(std::string_view block, std::string_view name) {
  std::string_view value;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        CompareText(line.substr(0, name.size()), name, true) == 0) {
      value = TrimBlanks(line.substr(name.size() + 1));
    }
  }
  return HoldsControlByte(value) ? Text() : Text(value);
}

}  // namespace

PageValidators ValidatorsOf(std::string_view header_block) {
  return PageValidators{LastValue(header_block, "ETag"),
                        LastValue(header_block, "Last-Modified")};
}

Text ConditionalHeaderLines(const PageValidators& validators) {
  Text lines;
  if (!validators.etag.empty()) lines += "If-None-Match: " + validators.etag + "\r\n";
  if (!validators.last_modified.empty()) {
    lines += "If-Modified-Since: " + validators.last_modified + "\r\n";
  }
  return lines;
}

std::optional<std::time_t> HttpDateOf(std::string_view text) {
  const std::string value(TrimBlanks(text));
  // curl_getdate reads a bare number or a lone word as a date too; an HTTP date always
  // names its month and its time of day.
  if (value.find(':') == std::string::npos) return std::nullopt;
  const std::time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return when;
}

}  // namespace tovren
