// RequestPacer: the least time between the starts of two requests of a crawl, kept across
// all of its threads: the page fetches, their redirect hops and the robots.txt reads. It
// only hands out start times; the caller waits for its time itself (and can give up when
// the crawl stops). Thread-safe.
#pragma once

#include <chrono>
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

  // A new crawl: `gap` between starts (0: none), no turn given yet, no slow-down.
  void Reset(Ms gap);

  // Takes the next turn: the time the request may start, which is now or the gap after the
  // turn given before it, whichever is later. Every call takes a turn.
  Clock::time_point TakeTurn();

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
  Clock::time_point last_turn_{};       // guarded by mutex_; the epoch: none yet
  Clock::time_point last_slow_down_{};  // guarded by mutex_
  int slow_downs_ = 0;                  // guarded by mutex_
};

}  // namespace tovren
