/*
 * Decides whether a failed fetch earns another try, and how long to wait before it: the server's
 * Retry-After, capped at waits.most, wins over the fixed waits.
 */
#include "crawler/fetch_retry.h"

#include <algorithm>
#include <optional>

#include "fetch/response_headers.h"

namespace tovren {

bool WorthRetrying(const FetchResult& page) {
  if (page.transient) return true;
  const int s = page.status;
  return s == 429 || s == 502 || s == 503 || s == 504;
}

std::chrono::milliseconds RetryWait(const FetchResult& page, int tries, const RetryWaits& waits,
                                    std::time_t now) {
  if (const std::optional<std::chrono::seconds> asked = RetryAfterOf(page.headers, now)) {
    // Compared in seconds: a huge Retry-After would overflow as milliseconds.
    const auto most = std::chrono::duration_cast<std::chrono::seconds>(waits.most);
    // Returning waits.most itself keeps its sub-second part, which the truncated comparison value
    // loses.
    if (*asked >= most) return waits.most;
    return *asked;
  }
  // A tries of zero or less also gets the shorter wait.
  return tries <= 1 ? waits.before_second : waits.before_third;
}

}  // namespace tovren
