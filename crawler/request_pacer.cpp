#include "crawler/request_pacer.h"

#include <algorithm>

namespace tovren {

void RequestPacer::Reset(Ms gap) {
  std::scoped_lock lock(mutex_);
  gap_ = gap;
  last_turn_ = {};
  last_slow_down_ = {};
  slow_downs_ = 0;
}

RequestPacer::Clock::time_point RequestPacer::TakeTurn() {
  const Clock::time_point now = Clock::now();
  std::scoped_lock lock(mutex_);
  // The turn is recorded without a gap too: a gap raised later (by the Crawl-delay of the
  // robots.txt just read) counts from the request before it.
  const Clock::time_point due = last_turn_ == Clock::time_point{} ? now : last_turn_ + gap_;
  last_turn_ = std::max(now, due);
  return last_turn_;
}

void RequestPacer::RaiseGap(Ms gap) {
  std::scoped_lock lock(mutex_);
  gap_ = std::max(gap_, gap);
}

void RequestPacer::SlowDown(Clock::time_point started) {
  std::scoped_lock lock(mutex_);
  if (slow_downs_ > 0 && started < last_slow_down_) return;
  // A gap chosen above the most (a long --delay) stays as it is.
  gap_ = std::max(gap_, std::clamp(gap_ * 2, kLeastSlowGap, kMostSlowGap));
  last_slow_down_ = Clock::now();
  ++slow_downs_;
}

RequestPacer::Ms RequestPacer::Gap() const {
  std::scoped_lock lock(mutex_);
  return gap_;
}

int RequestPacer::SlowDowns() const {
  std::scoped_lock lock(mutex_);
  return slow_downs_;
}

}  // namespace tovren
