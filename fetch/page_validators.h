// The validators of a response (its ETag and Last-Modified lines), the request lines that ask
// a server whether a page changed since it sent them, and the reading of an HTTP date.
// Pure functions; safe to call from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace tovren {

struct PageValidators {
  Text etag;           // the ETag value as sent (quotes and a W/ prefix included)
  Text last_modified;  // the Last-Modified value as sent
  bool empty() const { return etag.empty() && last_modified.empty(); }
};

// The values of the last ETag and Last-Modified lines of `header_block` (a raw header block,
// lines ended by "\r\n" or "\n"; names in any letter case), blanks around them removed. A
// value holding a control byte is no validator and is left empty.
PageValidators ValidatorsOf(std::string_view header_block);

// "If-None-Match: ETAG\r\n" when there is an ETag, then "If-Modified-Since: DATE\r\n" when
// there is a Last-Modified value; "" for none.
Text ConditionalHeaderLines(const PageValidators& validators);

// The time an HTTP date names (any of the three forms of RFC 9110, read by libcurl), or
// nullopt when `text` is no such date.
std::optional<std::time_t> HttpDateOf(std::string_view text);

}  // namespace tovren
