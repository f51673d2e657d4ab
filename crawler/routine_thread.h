// RoutineThread: one owned thread that runs the tasks pushed to it one at a time, in the
// order they were pushed; ActivityCounter: how many tasks of a set of such threads are
// queued or running, so that a caller can wait for all of them to end. Both thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tovren {

class ActivityCounter {
 public:
  // `on_zero` (may be empty) is called after each drop of the count to zero, on the thread
  // that made it, with no lock held.
  explicit ActivityCounter(std::function<void()> on_zero = {}) : on_zero_(std::move(on_zero)) {}
  void Add();
  void Done();
  bool IsZero() const;
  // Waits until the count is zero or `limit` passes; returns IsZero().
  bool WaitZero(std::chrono::milliseconds limit) const;

 private:
  const std::function<void()> on_zero_;
  mutable std::mutex mutex_;
  mutable std::condition_variable zero_;
  long long count_ = 0;  // guarded by mutex_
};

class RoutineThread {
 public:
  // A queued task: one allocation holding exactly what it captured (a queue of a large crawl
  // holds many), and it may own what it captured outright (move-only).
  class Task {
   public:
    virtual ~Task() = default;
    virtual void Run() = 0;
  };

  // Starts the thread. Every task pushed counts in `activity` from Push until it has run
  // (or been dropped by the destructor).
  explicit RoutineThread(ActivityCounter& activity);
  // Stop().
  ~RoutineThread();
  RoutineThread(const RoutineThread&) = delete;
  RoutineThread& operator=(const RoutineThread&) = delete;

  // Queues `task` (any callable without arguments, moved in) behind the tasks already
  // waiting. Ignored once the destructor has begun.
  template <class Fn>
  void Push(Fn task) {
    PushTask(std::make_unique<FnTask<Fn>>(std::move(task)));
  }
  // Drops the tasks still waiting, waits for the running one to return and joins the thread.
  // Later pushes are ignored. Idempotent; call it from any thread but this one's own.
  void Stop();

 private:
  template <class Fn>
  struct FnTask final : Task {
    explicit FnTask(Fn f) : fn(std::move(f)) {}
    void Run() override { fn(); }
    Fn fn;
  };

  void PushTask(std::unique_ptr<Task> task);
  void Serve();
  void StopOnce();

  ActivityCounter& activity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Task>> tasks_;  // guarded by mutex_
  bool closing_ = false;    // guarded by mutex_
  std::once_flag stopped_;
  std::thread thread_;      // started last, joined by Stop()
};

}  // namespace tovren
