/*
 * A mutex-guarded first-in, first-out queue of page jobs: Push appends at the back, and Pop moves
 * the front job out or gives nullopt when empty.
 */
#include "crawler/page_queue.h"

#include <utility>

namespace tovren {

void PageQueue::Push(PageJob job) {
  std::scoped_lock lock(mutex_);
  jobs_.push_back(std::move(job));
}

std::optional<PageJob> PageQueue::Pop() {
  std::scoped_lock lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  std::optional<PageJob> job(std::move(jobs_.front()));
  jobs_.pop_front();
  return job;
}

size_t PageQueue::size() const {
  std::scoped_lock lock(mutex_);
  return jobs_.size();
}

}  // namespace tovren
