// When the crawl asks for a page again: which failures are a hiccup worth another try, and
// how long to wait before it. Pure functions; safe to call from any thread.
#pragma once

#include <chrono>
#include <ctime>

#include "fetch/page_fetcher.h"

namespace tovren {

// A page is asked for at most this often: the first try and two more.
inline constexpr int kMostTries = 3;

// The waits before the second and the third try, and the longest wait a server's
// Retry-After gets.
struct RetryWaits {
  std::chrono::milliseconds before_second{1000};
  std::chrono::milliseconds before_third{4000};
  std::chrono::milliseconds most{60000};
};

// Whether a fetch that came back as `page` may fare better when tried again: no connection
// or no answer, a reset, a time-out or a response cut short (FetchResult::transient), or an
// answer of 429, 502, 503 or 504.
bool WorthRetrying(const FetchResult& page);

// How long to wait before the next try when try number `tries` came back as `page`: what
// its Retry-After header asks for (seconds or an HTTP date, counted from `now`), at most
// waits.most; without one, waits.before_second after the first try, waits.before_third
// after any later one.
std::chrono::milliseconds RetryWait(const FetchResult& page, int tries, const RetryWaits& waits,
                                    std::time_t now);

}  // namespace tovren
