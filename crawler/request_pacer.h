// RequestPacer: the least time between the starts of two requests of a crawl, kept across
// all of its threads: the page fetches, their redirect hops and the robots.txt reads. The
// time counts from the moment a request really starts, however late its thread woke up from
// its wait. The pacer never waits itself: the caller says how to wait (and can give up when
// the crawl stops). Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace tovren {

class RequestPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;

  // The gap a first 429 answer sets at least, and the most a 429 makes it.
  static constexpr Ms kLeastSlowGap{250};
  static constexpr Ms kMostSlowGap{60000};

  explicit RequestPacer(Ms gap = Ms(0)) : gap_(gap) {}
  RequestPacer(const RequestPacer&) = delete;
  RequestPacer& operator=(const RequestPacer&) = delete;

  // A new crawl: `gap` between starts (0: none), no request started yet, no slow-down.
  void Reset(Ms gap);

  // A request asks to start now. True when the gap since the last start has passed: the
  // request starts, and *at is the time of its start (not later than now). False when it
  // must wait: *at is the time to ask again.
  bool TryStart(Clock::time_point* at);
  // Asks TryStart until the request starts, calling `wait_until(t)` in between; it returns
  // false to give up. Returns whether the request started; *started is when.
  bool WaitToStart(const std::function<bool(Clock::time_point)>& wait_until,
                   Clock::time_point* started);

  // Waits with `wait_until(t)` until the gap since the last start has passed, without taking
  // the turn: TryStart takes it when the request really starts (on the network thread, just
  // before it is sent), and may still say "wait" when another request took it first. Returns
  // false when `wait_until` gave up.
  bool WaitForTurn(const std::function<bool(Clock::time_point)>& wait_until) const;

  // The gap becomes at least `gap` (a robots.txt Crawl-delay).
  void RaiseGap(Ms gap);

  // A 429 answer to a request started at `started`: the gap is doubled, to at least
  // kLeastSlowGap and at most kMostSlowGap, for the rest of the crawl. The answers to
  // requests started before the last doubling were sent at the old pace and say the same
  // thing: they change nothing.
  void SlowDown(Clock::time_point started);

  Ms Gap() const;
  // How many times a 429 doubled the gap since the last Reset.
  int SlowDowns() const;

 private:
  mutable std::mutex mutex_;
  Ms gap_;                              // guarded by mutex_
  Clock::time_point last_start_{};      // guarded by mutex_; the epoch: none yet
  Clock::time_point last_slow_down_{};  // guarded by mutex_
  int slow_downs_ = 0;                  // guarded by mutex_
};

}  // namespace tovren
