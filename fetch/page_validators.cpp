#include "fetch/page_validators.h"

#include <curl/curl.h>

#include <string>

#include "fetch/response_headers.h"

namespace tovren {
namespace {

bool HoldsControlByte(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// The value of the last line named `name`; "" when there is none or it is unusable in a
// request line of ours.
Text LastValue(std::string_view block, std::string_view name) {
  const std::optional<std::string_view> value = LastHeaderValue(block, name);
  return !value || HoldsControlByte(*value) ? Text() : Text(*value);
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
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const std::string value(text);
  // curl_getdate reads a bare number or a lone word as a date too; an HTTP date always
  // names its month and its time of day.
  if (value.find(':') == std::string::npos) return std::nullopt;
  const std::time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return when;
}

}  // namespace tovren
