// Reading response header blocks: a header's last value and what Retry-After asks for.
#include "fetch/response_headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovren {
namespace {

// Covers case-blind names, trimmed blanks and tabs, the last of repeated names, bare line feeds,
// and names that only resemble the wanted one: a space before ':', or the wanted name as a prefix
// or suffix.
TEST(LastHeaderValue, TakesTheLastLineOfTheNameInAnyCase) {
  struct Case {
    const char* block;
    const char* name;
    // nullopt means no line matched; "" means a matching line with an empty value.
    std::optional<std::string> want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "Content-Type", "text/html"},
      {"HTTP/1.1 200 OK\r\ncontent-TYPE:\t text/plain  \r\n\r\n", "Content-Type", "text/plain"},
      {"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nA: 3\r\n\r\n", "A", "3"},
      {"HTTP/1.1 200 OK\nRetry-After: 5\n\n", "Retry-After", "5"},  // bare line feeds
      {"HTTP/1.1 200 OK\r\nRetry-After:\r\n\r\n", "Retry-After", ""},
      {"HTTP/1.1 200 OK\r\nRetry-After-Not: 5\r\n\r\n", "Retry-After", std::nullopt},
      {"HTTP/1.1 200 OK\r\nRetry-After : 5\r\n\r\n", "Retry-After", std::nullopt},
      {"HTTP/1.1 200 OK\r\nX-Retry-After: 5\r\n\r\n", "Retry-After", std::nullopt},
      {"", "Retry-After", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> got = LastHeaderValue(c.block, c.name);
    // ASSERT stops here on a presence mismatch, so *c.want is read only when both hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.block;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.want) << c.block;
    }
  }
}

// Digits give seconds directly; each date form sits a few seconds ahead of now, so the wait equals
// that gap, e.g. now = kDate - 30 gives 30.
TEST(RetryAfterOf, SecondsOrAnHttpDate) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  constexpr std::time_t kDate = 1445412480;
  struct Case {
    const char* value;
    std::time_t now;
    std::optional<long long> want;
  } cases[] = {
      {"120", kDate, 120},
      {"0", kDate, 0},
      {" 7 ", kDate, 7},
      {"Wed, 21 Oct 2015 07:28:00 GMT", kDate - 30, 30},       // RFC 1123
      {"Wednesday, 21-Oct-15 07:28:00 GMT", kDate - 90, 90},   // RFC 850
      {"Wed Oct 21 07:28:00 2015", kDate - 5, 5},              // asctime
      {"Wed, 21 Oct 2015 07:28:00 GMT", kDate + 600, 0},      // already past: no wait
      {"99999999999999", kDate, 999999999},                    // far too long: "long"
      {"-5", kDate, std::nullopt},
      {"1.5", kDate, std::nullopt},
      {"soon", kDate, std::nullopt},
      {"", kDate, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each value is wrapped in a 503 block, so " 7 " also checks trimming and "" yields a present
    // but empty header, which the empty check refuses.
    const std::string block = std::string("HTTP/1.1 503 Busy\r\nRetry-After: ") + c.value + "\r\n\r\n";
    const std::optional<std::chrono::seconds> got = RetryAfterOf(block, c.now);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->count(), *c.want) << c.value;
    }
  }
  // A block with no Retry-After line also gives nullopt.
  EXPECT_FALSE(RetryAfterOf("HTTP/1.1 503 Busy\r\n\r\n", kDate).has_value());
}

}  // namespace
}  // namespace tovren
