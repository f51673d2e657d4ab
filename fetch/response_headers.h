// Reading the header block of a response: one header's value, and what Retry-After asks for.
// Pure functions; safe to call from any thread.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace tovren {

// The value of the last line of `block` (a raw header block: lines ended by "\n" or "\r\n")
// whose name is `name` (ASCII letter case ignored; the name directly followed by ":"), with
// the spaces and tabs around it removed; nullopt when no line has that name. The view points
// into `block`.
std::optional<std::string_view> LastHeaderValue(std::string_view block, std::string_view name);

// How long the Retry-After header of `block` asks a client to wait, counted from `now`:
// delta-seconds ("120"), or an HTTP date (any of the three forms of RFC 9110, read by
// libcurl), where a date already past asks for no wait. nullopt when there is no such header
// or its value is neither.
std::optional<std::chrono::seconds> RetryAfterOf(std::string_view block, std::time_t now);

}  // namespace tovren
