/*
 * Runs pushed tasks on one owned thread in push order and keeps an ActivityCounter level with
 * them: PushTask adds one under the queue lock, Serve calls Done after each task has run and been
 * destroyed, and StopOnce calls Done once per waiting task it drops, after joining the thread.
 * Stop is guarded by a once_flag, so the destructor after an explicit Stop does nothing more.
 */
#include "crawler/routine_thread.h"

namespace tovren {

void ActivityCounter::Add() {
  std::scoped_lock lock(mutex_);
  ++count_;
}

void ActivityCounter::Done() {
  bool zero = false;
  {
    std::scoped_lock lock(mutex_);
    zero = --count_ == 0;
    if (zero) zero_.notify_all();
  }
  // on_zero_ runs after the lock is released, so it may call Add or IsZero on this counter without
  // blocking on its own mutex.
  if (zero && on_zero_) on_zero_();
}

bool ActivityCounter::IsZero() const {
  std::scoped_lock lock(mutex_);
  return count_ == 0;
}

bool ActivityCounter::WaitZero(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return zero_.wait_for(lock, limit, [this] { return count_ == 0; });
}

RoutineThread::RoutineThread(ActivityCounter& activity)
    : activity_(activity), thread_([this] { Serve(); }) {}

RoutineThread::~RoutineThread() { Stop(); }

void RoutineThread::Stop() { std::call_once(stopped_, [this] { StopOnce(); }); }

void RoutineThread::StopOnce() {
  std::deque<std::unique_ptr<Task>> dropped;
  {
    std::scoped_lock lock(mutex_);
    closing_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  thread_.join();
  for (size_t i = 0; i < dropped.size(); ++i) activity_.Done();
}

void RoutineThread::PushTask(std::unique_ptr<Task> task) {
  {
    std::scoped_lock lock(mutex_);
    if (closing_) return;
    activity_.Add();
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RoutineThread::Serve() {
  for (;;) {
    std::unique_ptr<Task> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
      if (closing_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task->Run();
    task.reset();  // release what the task captured before it counts as done
    activity_.Done();
  }
}

}  // namespace tovren
