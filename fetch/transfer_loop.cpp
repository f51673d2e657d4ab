// TransferLoop: the network thread and its multi handle.
//
// A caller hands its easy handle in through `incoming_` and, when the thread sleeps, wakes it
// with curl_multi_wakeup (a busy thread looks at `incoming_` before it sleeps); the thread
// adds it, drives every transfer with curl_multi_perform and
// sleeps in curl_multi_poll until a socket is ready, a caller wakes it or the nearest deadline
// comes. An abort is a flag set by the caller (who polls its own abort test) followed by a
// wake-up, so the thread removes the transfer within one round.
#include "fetch/transfer_loop.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tovren {

struct TransferLoop::Job {
  Job(CURL* e, Clock::time_point* d, TakeTurn t, std::function<bool()> x)
      : easy(e), deadline(d), take_turn(std::move(t)), dropped(std::move(x)) {}
  CURL* const easy;
  Clock::time_point* const deadline;  // used on the loop's thread only
  Clock::time_point queued_at;        // the loop thread's own
  const TakeTurn take_turn;           // asked on the loop's thread only
  const std::function<bool()> dropped;  // asked on the loop's thread only
  bool abort = false;                       // guarded by the loop's mutex_
  bool done = false;                        // guarded by the loop's mutex_
  End end = End::kAborted;                  // guarded by the loop's mutex_
  CURLcode result = CURLE_OK;               // guarded by the loop's mutex_
  Clock::time_point ended_at;               // guarded by the loop's mutex_
  std::condition_variable ended;
};

namespace {

constexpr auto kAbortPoll = std::chrono::milliseconds(50);
constexpr auto kLongestSleep = std::chrono::milliseconds(1000);

}  // namespace

namespace {

int ClampConnections(int connections) {
  return connections <= 0 ? 0 : std::clamp(connections, kMinConnections, kMaxConnections);
}

}  // namespace

TransferLoop::TransferLoop(int connections) : connections_(ClampConnections(connections)) {
  EnsureCurlGlobalInit();
  multi_.reset(curl_multi_init());
  if (!multi_) std::abort();  // out of memory at start-up: nothing sensible to do
  curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  ApplyConnections(connections_);
  thread_ = std::thread([this] { Loop(); });
}

int TransferLoop::connections() const {
  std::scoped_lock lock(mutex_);
  return connections_;
}

void TransferLoop::SetConnections(int connections) {
  {
    std::scoped_lock lock(mutex_);
    const int bound = ClampConnections(connections);
    if (bound == connections_) return;
    connections_ = bound;
    connections_changed_ = true;
  }
  curl_multi_wakeup(multi_.get());
}

void TransferLoop::ApplyConnections(int connections) {
  // 0 lifts both bounds. Idle connections in the cache count towards the total: libcurl
  // closes the oldest one to make room for a connection to another host.
  CURLM* m = multi_.get();
  const long n = connections;
  curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, n);
  curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, n);
}

TransferLoop::~TransferLoop() {
  {
    std::scoped_lock lock(mutex_);
    shutting_down_ = true;
  }
  curl_multi_wakeup(multi_.get());
  thread_.join();
}

TransferLoop::End TransferLoop::Run(CURL* easy, Clock::time_point* deadline,
                                    const std::function<bool()>& abort, CURLcode* result,
                                    TakeTurn take_turn) {
  return Wait(Start(easy, deadline, std::move(take_turn)), abort, result);
}

TransferLoop::Started TransferLoop::Start(CURL* easy, Clock::time_point* deadline,
                                          TakeTurn take_turn,
                                          std::function<bool()> dropped) {
  auto job = std::make_shared<Job>(easy, deadline, std::move(take_turn), std::move(dropped));
  bool wake = false;
  {
    std::scoped_lock lock(mutex_);
    if (shutting_down_) {
      job->done = true;
      return job;
    }
    incoming_.push_back(job);
    // A loop at work takes what was handed in before it sleeps again: only a sleeping loop
    // is woken, and only once.
    wake = polling_ && !woken_;
    woken_ = woken_ || wake;
  }
  if (wake) curl_multi_wakeup(multi_.get());
  return job;
}

TransferLoop::End TransferLoop::Wait(const Started& job, const std::function<bool()>& abort,
                                     CURLcode* result, Clock::time_point* ended_at) {
  std::unique_lock lock(mutex_);
  while (!job->done) {
    job->ended.wait_for(lock, kAbortPoll);
    if (job->done || job->abort || !abort) continue;
    // The abort test may take other locks: it is asked without this one.
    lock.unlock();
    const bool stop = abort();
    lock.lock();
    if (stop) AskToAbort(lock, job);
  }
  *result = job->result;
  if (ended_at != nullptr) *ended_at = job->ended_at;
  return job->end;
}

void TransferLoop::Cancel(const Started& job) {
  std::unique_lock lock(mutex_);
  AskToAbort(lock, job);
  job->ended.wait(lock, [&job] { return job->done; });
}

void TransferLoop::AskToAbort(std::unique_lock<std::mutex>& lock, const Started& job) {
  if (job->done) return;
  job->abort = true;
  // The loop is woken without the lock, which it takes as soon as it wakes.
  lock.unlock();
  curl_multi_wakeup(multi_.get());
  lock.lock();
}

void TransferLoop::Complete(const std::shared_ptr<Job>& job, End end, CURLcode result) {
  {
    std::scoped_lock lock(mutex_);
    job->done = true;
    job->end = end;
    job->result = result;
    job->ended_at = Clock::now();
  }
  job->ended.notify_one();
}

std::chrono::milliseconds TransferLoop::TendJobs() {
  std::deque<std::shared_ptr<Job>> added;
  bool shutting_down = false;
  int bound = 0;
  bool bound_changed = false;
  std::vector<bool> abort_running;
  std::vector<bool> abort_queued;
  {
    std::scoped_lock lock(mutex_);
    added.swap(incoming_);
    shutting_down = shutting_down_;
    bound = connections_;
    bound_changed = std::exchange(connections_changed_, false);
    for (const auto& job : running_) abort_running.push_back(job->abort || shutting_down);
    for (const auto& job : queued_) abort_queued.push_back(job->abort || shutting_down);
    for (const auto& job : added) abort_queued.push_back(job->abort || shutting_down);
  }
  if (bound_changed) ApplyConnections(bound);
  const auto now = Clock::now();
  for (auto& job : added) {
    job->queued_at = now;
    queued_.push_back(std::move(job));
  }

  std::deque<std::shared_ptr<Job>> still_queued;
  for (size_t i = 0; i < queued_.size(); ++i) {
    if (abort_queued[i]) {
      Complete(queued_[i], End::kAborted, CURLE_OK);
    } else {
      still_queued.push_back(std::move(queued_[i]));
    }
  }
  queued_.swap(still_queued);

  auto sleep = kLongestSleep;
  std::vector<std::shared_ptr<Job>> keep;
  keep.reserve(running_.size());
  for (size_t i = 0; i < running_.size(); ++i) {
    auto& job = running_[i];
    if (abort_running[i] || now >= *job->deadline) {
      // Removing a transfer that is still under way closes its connection.
      curl_multi_remove_handle(multi_.get(), job->easy);
      Complete(job, abort_running[i] ? End::kAborted : End::kSilent, CURLE_OK);
      continue;
    }
    sleep = std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(*job->deadline - now));
    keep.push_back(std::move(job));
  }
  running_.swap(keep);

  while (!queued_.empty() && (bound == 0 || running_.size() < static_cast<size_t>(bound))) {
    // A turn is taken at the moment the request is sent, so that the time between two turns
    // is the time between two requests on the wire. Not its turn yet: this one and those
    // behind it wait, and the loop wakes when it is due.
    // A transfer its caller no longer wants (its crawl was stopped) never starts, even when
    // the caller has not asked its abort test since.
    if (queued_.front()->dropped && queued_.front()->dropped()) {
      Complete(queued_.front(), End::kAborted, CURLE_OK);
      queued_.pop_front();
      continue;
    }
    Clock::time_point due;
    if (queued_.front()->take_turn && !queued_.front()->take_turn(&due)) {
      sleep = std::min(sleep, std::max(std::chrono::milliseconds(1),
                                       std::chrono::ceil<std::chrono::milliseconds>(due - now)));
      break;
    }
    std::shared_ptr<Job> job = std::move(queued_.front());
    queued_.pop_front();
    // The silence of a transfer counts from its start, not from its wait in the queue.
    *job->deadline += now - job->queued_at;
    if (curl_multi_add_handle(multi_.get(), job->easy) != CURLM_OK) {
      Complete(job, End::kFinished, CURLE_FAILED_INIT);
      continue;
    }
    sleep = std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(*job->deadline - now));
    running_.push_back(std::move(job));
  }
  return sleep;
}

void TransferLoop::Loop() {
  CURLM* m = multi_.get();
  for (;;) {
    int still_running = 0;
    curl_multi_perform(m, &still_running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      auto it = std::find_if(running_.begin(), running_.end(),
                             [easy](const auto& job) { return job->easy == easy; });
      curl_multi_remove_handle(m, easy);
      if (it == running_.end()) continue;
      std::shared_ptr<Job> job = std::move(*it);
      running_.erase(it);
      Complete(job, End::kFinished, result);
    }
    const std::chrono::milliseconds sleep = TendJobs();
    {
      std::scoped_lock lock(mutex_);
      if (shutting_down_ && running_.empty() && queued_.empty() && incoming_.empty()) return;
      // What came in since TendJobs is taken in the next round, without a sleep.
      if (!incoming_.empty()) continue;
      polling_ = true;
    }
    curl_multi_poll(m, nullptr, 0, static_cast<int>(sleep.count()), nullptr);
    std::scoped_lock lock(mutex_);
    polling_ = false;
    woken_ = false;
  }
}

TransferLoop& ProcessTransferLoop() {
  // The share handle is made first, so that it is destroyed after the loop, whose transfers
  // use it until the loop's thread has ended.
  ProcessCurlShare();
  static TransferLoop loop(0);
  return loop;
}

}  // namespace tovren
