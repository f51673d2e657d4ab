// RequestPacer and the retry rules: the turns of a crawl's requests, the slow-down a 429
// asks for, which failures are tried again and how long the crawl waits before it.
#include "crawler/request_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "crawler/fetch_retry.h"

namespace tovren {
namespace {

using namespace std::chrono_literals;
using Clock = RequestPacer::Clock;

// Four threads start five requests each; the starts lie the gap apart however late a thread
// wakes from its wait (these sleep a little longer than asked).
TEST(RequestPacer, StartsAreTheGapApartAcrossThreads) {
  RequestPacer pacer(30ms);
  const Clock::time_point before = Clock::now();
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        Clock::time_point started;
        ASSERT_TRUE(pacer.WaitToStart(
            [t](Clock::time_point until) {
              std::this_thread::sleep_until(until + std::chrono::milliseconds(t));
              return true;
            },
            &started));
        std::scoped_lock lock(mutex);
        starts.push_back(started);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::sort(starts.begin(), starts.end());
  ASSERT_EQ(starts.size(), 20u);
  EXPECT_GE(starts.front(), before);
  EXPECT_LT(starts.front(), before + 20ms) << "the first request need not wait";
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 30ms) << i;
}

TEST(RequestPacer, WithoutAGapARequestStartsAtOnceAndARaisedGapCountsFromTheLastStart) {
  RequestPacer pacer;
  Clock::time_point first;
  ASSERT_TRUE(pacer.TryStart(&first));
  EXPECT_LE(first, Clock::now());
  // The robots.txt just read asks for a second between requests.
  pacer.RaiseGap(1000ms);
  Clock::time_point at;
  EXPECT_FALSE(pacer.TryStart(&at));
  EXPECT_EQ(at, first + 1000ms);
  EXPECT_FALSE(pacer.TryStart(&at)) << "asking again takes no turn";
  EXPECT_EQ(at, first + 1000ms);
  pacer.RaiseGap(200ms);  // never lowered
  EXPECT_EQ(pacer.Gap(), 1000ms);
  // A waiter that gives up does not start.
  Clock::time_point started{};
  EXPECT_FALSE(pacer.WaitToStart([](Clock::time_point) { return false; }, &started));
  EXPECT_EQ(started, Clock::time_point{});
  pacer.Reset(0ms);
  EXPECT_EQ(pacer.Gap(), 0ms);
  EXPECT_TRUE(pacer.TryStart(&at));
  EXPECT_TRUE(pacer.TryStart(&at)) << "no gap, no wait";
}

TEST(RequestPacer, WaitingForATurnTakesNone) {
  RequestPacer pacer(100ms);
  std::vector<Clock::time_point> asked;
  auto wait = [&asked](Clock::time_point until) {
    asked.push_back(until);
    std::this_thread::sleep_until(until);
    return true;
  };
  EXPECT_TRUE(pacer.WaitForTurn(wait));  // nothing started yet: no wait
  EXPECT_TRUE(asked.empty());
  Clock::time_point first;
  ASSERT_TRUE(pacer.TryStart(&first));
  EXPECT_TRUE(pacer.WaitForTurn(wait));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], first + 100ms);
  // The wait took no turn: the request that really starts now takes it.
  Clock::time_point at;
  EXPECT_TRUE(pacer.TryStart(&at));
  EXPECT_GE(at, first + 100ms);
  EXPECT_FALSE(pacer.WaitForTurn([](Clock::time_point) { return false; }));
}

TEST(RequestPacer, A429DoublesTheGapOnceForRequestsSentAtTheOldPace) {
  struct Case {
    std::chrono::milliseconds gap;
    std::chrono::milliseconds want;
  } cases[] = {
      {0ms, 250ms},        // at least 250 ms
      {100ms, 250ms},
      {300ms, 600ms},
      {40000ms, 60000ms},  // at most a minute
      {90000ms, 90000ms},  // a longer chosen delay stays
  };
  for (const Case& c : cases) {
    RequestPacer pacer(c.gap);
    pacer.SlowDown(Clock::now());
    EXPECT_EQ(pacer.Gap(), c.want) << c.gap.count();
    EXPECT_EQ(pacer.SlowDowns(), 1) << c.gap.count();
  }

  RequestPacer pacer(0ms);
  const Clock::time_point early = Clock::now();
  pacer.SlowDown(early);
  pacer.SlowDown(early);  // sent before the slow-down: the same news
  EXPECT_EQ(pacer.Gap(), 250ms);
  std::this_thread::sleep_for(2ms);
  pacer.SlowDown(Clock::now());  // sent at the new pace and still too fast
  EXPECT_EQ(pacer.Gap(), 500ms);
  EXPECT_EQ(pacer.SlowDowns(), 2);
  pacer.Reset(0ms);
  EXPECT_EQ(pacer.SlowDowns(), 0);
}

FetchResult Answer(int status, bool transient = false, const char* headers = "") {
  FetchResult page;
  page.status = status;
  page.transient = transient;
  page.headers = std::string("HTTP/1.1 ") + std::to_string(status) + " X\r\n" + headers + "\r\n";
  return page;
}

TEST(FetchRetry, HiccupsAreTriedAgain) {
  struct Case {
    int status;
    bool transient;
    bool retried;
  } cases[] = {
      {0, true, true},      // no connection, no answer, a reset, a time-out
      {200, true, true},    // a response cut short
      {429, false, true},   {502, false, true}, {503, false, true}, {504, false, true},
      {0, false, false},    // aborted, refused by the gate
      {200, false, false},  {404, false, false}, {500, false, false}, {501, false, false},
      {301, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorthRetrying(Answer(c.status, c.transient)), c.retried)
        << c.status << " " << c.transient;
  }
}

TEST(FetchRetry, WaitsOneSecondThenFourOrWhatTheServerAsksForUpToAMinute) {
  const RetryWaits waits;
  constexpr std::time_t kNow = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  struct Case {
    const char* headers;
    int tries;
    std::chrono::milliseconds want;
  } cases[] = {
      {"", 1, 1000ms},
      {"", 2, 4000ms},
      {"Retry-After: 1\r\n", 1, 1000ms},
      {"Retry-After: 7\r\n", 2, 7000ms},
      {"Retry-After: 0\r\n", 1, 0ms},
      {"Retry-After: 3600\r\n", 1, 60000ms},
      {"Retry-After: Wed, 21 Oct 2015 07:28:20 GMT\r\n", 1, 20000ms},
      {"Retry-After: Wed, 21 Oct 2015 09:28:00 GMT\r\n", 1, 60000ms},
      {"Retry-After: later\r\n", 2, 4000ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryWait(Answer(503, false, c.headers), c.tries, waits, kNow), c.want)
        << c.headers << c.tries;
  }
  RetryWaits quick;
  quick.before_second = quick.before_third = 5ms;
  quick.most = 2000ms;
  EXPECT_EQ(RetryWait(Answer(503), 2, quick, kNow), 5ms);
  EXPECT_EQ(RetryWait(Answer(429, false, "Retry-After: 9\r\n"), 1, quick, kNow), 2000ms);
}

}  // namespace
}  // namespace tovren
