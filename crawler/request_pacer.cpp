#include "crawler/request_pacer.h"

#include <algorithm>

namespace tovren {

void RequestPacer::Reset(Ms gap) {
  std::scoped_lock lock(mutex_);
  gap_ = gap;
  last_start_ = {};
  last_slow_down_ = {};
  slow_downs_ = 0;
}

bool RequestPacer::TryStart(Clock::time_point* at) {
  const Clock::time_point now = Clock::now();
  std::scoped_lock lock(mutex_);
  // Starts are recorded without a gap too: a gap raised later (by the Crawl-delay of the
  // robots.txt just read) counts from the request before it.
  if (last_start_ != Clock::time_point{} && now < last_start_ + gap_) {
    *at = last_start_ + gap_;
    return false;
  }
  last_start_ = now;
  *at = now;
  return true;
}

bool RequestPacer::WaitToStart(const std::function<bool(Clock::time_point)>& wait_until,
                               Clock::time_point* started) {
  Clock::time_point at;
  // Several waiters may wake for the same time; one starts, the others ask again.
  while (!TryStart(&at)) {
    if (!wait_until(at)) return false;
  }
  *started = at;
  return true;
}

bool RequestPacer::WaitForTurn(const std::function<bool(Clock::time_point)>& wait_until) const {
  for (;;) {
    Clock::time_point due;
    {
      std::scoped_lock lock(mutex_);
      if (last_start_ == Clock::time_point{}) return true;
      due = last_start_ + gap_;
    }
    if (Clock::now() >= due) return true;
    if (!wait_until(due)) return false;
  }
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
