// TransferLoop: one network thread that runs every transfer handed to it on one libcurl multi
// handle, so that all of them share its connection cache (HTTP keep-alive from one request to
// the next, whichever thread asked) and, over TLS, HTTP/2 streams on one connection when the
// server offers them.
// Safe to use from any number of threads at once. The thread never waits for anything but its
// sockets and the next deadline; callers wait for their own transfer, never the loop for them.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fetch/curl_handles.h"

namespace tovren {

// The number of connections a loop may hold open at once, and the default.
inline constexpr int kMinConnections = 1;
inline constexpr int kMaxConnections = 16;
inline constexpr int kDefaultConnections = 4;

class TransferLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Asked on the loop's thread when a queued transfer could start: true starts it; false
  // keeps it (and those queued after it) waiting until *at, when it is asked again.
  using TakeTurn = std::function<bool(Clock::time_point* at)>;

  // How a transfer ended.
  enum class End {
    kFinished,  // libcurl ended it (successfully or with an error of its own, in `result`)
    kAborted,   // the caller's abort test said so, or the loop was shut down
    kSilent,    // the transfer's deadline passed
  };

  // Starts the thread. `connections` (clamped to 1-16) bounds the transfers under way at once
  // and the connections open at once (to one host and in all); a transfer beyond the bound
  // waits in the loop's queue, in the order it came, and its silence counts only from when
  // it starts. 0 or less: no bound. Aborts when the multi handle cannot be made.
  explicit TransferLoop(int connections);
  // Ends every transfer still under way (as kAborted) and joins the thread. Every Run must
  // have returned before: the owner destroys the loop after the threads that fetch on it.
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // The bound on connections; 0: none.
  int connections() const;
  // Changes the bound (clamped as the constructor's) for the transfers that start from now
  // on; connections open beyond it close as their transfers end.
  void SetConnections(int connections);

  // Runs `easy` (options set, owned by the caller, in no multi handle) on the loop's thread
  // until it ends, and returns how. Blocks the calling thread meanwhile; the easy handle's
  // callbacks run on the loop's thread, so whatever they write must not be touched by the
  // caller until Run returns.
  //  - `deadline`: used on the loop's thread only (the callbacks may move it forward); when
  //    it passes, the transfer is removed: kSilent. The time it waited in the queue is added
  //    to it when it starts.
  //  - `abort`: asked on the calling thread at least every 50 ms; true removes the transfer at
  //    once: kAborted. Empty: never.
  // A transfer removed before its end closes its connection. `result` receives libcurl's
  // result of a kFinished transfer (CURLE_FAILED_INIT when it could not be added).
  //  - `take_turn` (may be empty): asked before the transfer starts, as TakeTurn says.
  End Run(CURL* easy, Clock::time_point* deadline, const std::function<bool()>& abort,
          CURLcode* result, TakeTurn take_turn = {});

  // Run in two steps, so that one thread can keep several transfers under way. Start hands
  // the transfer to the loop and returns at once; Wait blocks until it ends, asking `abort`
  // as Run does, and returns how, with the time the loop ended it in `ended_at` (when not
  // null); Cancel removes a transfer nobody waits for (as kAborted, at once, its connection
  // closed) and returns once the loop has let go of it. Every started transfer is ended by
  // exactly one Wait or Cancel before its easy handle or its deadline goes.
  struct Job;  // the loop's record of a transfer
  using Started = std::shared_ptr<Job>;
  // `dropped` (may be empty) is asked on the loop's thread just before the transfer would
  // start (before its turn is taken): true ends it as kAborted with nothing sent, so that a
  // stop reaches the transfers waiting in the queue before any of them slips out, whenever
  // the caller's own abort test is next asked. It must be safe to call from the loop's thread.
  Started Start(CURL* easy, Clock::time_point* deadline, TakeTurn take_turn = {},
                std::function<bool()> dropped = {});
  End Wait(const Started& started, const std::function<bool()>& abort, CURLcode* result,
           Clock::time_point* ended_at = nullptr);
  void Cancel(const Started& started);

 private:
  void Loop();
  // Takes the jobs handed in since the last round into the queue; removes the ones to abort
  // or past their deadline; starts queued ones while the bound allows. Returns the time until
  // the nearest deadline, at most a second.
  std::chrono::milliseconds TendJobs();
  void Complete(const std::shared_ptr<Job>& job, End end, CURLcode result);
  // Marks `job` to be aborted (unless it is done) and wakes the loop; `lock` holds mutex_ on
  // entry and on return.
  void AskToAbort(std::unique_lock<std::mutex>& lock, const Started& job);

  // Applies the bound on the loop's thread (the multi handle is the thread's alone).
  void ApplyConnections(int connections);

  CurlMulti multi_;
  mutable std::mutex mutex_;
  int connections_;                 // guarded by mutex_
  bool connections_changed_ = false;  // guarded by mutex_
  std::condition_variable done_;              // a job completed
  std::deque<std::shared_ptr<Job>> incoming_;  // guarded by mutex_
  bool polling_ = false;  // guarded by mutex_: the thread sleeps (or is about to) in its poll
  bool woken_ = false;    // guarded by mutex_: it was woken for what came in since
  bool shutting_down_ = false;                // guarded by mutex_
  std::deque<std::shared_ptr<Job>> queued_;    // the loop thread's own
  std::vector<std::shared_ptr<Job>> running_;  // the loop thread's own
  std::thread thread_;                         // last: started once the rest is made
};

// The loop of fetches that name none (FetchRequest::loop empty): made on first use, with no
// bound on connections; lives until the process ends.
TransferLoop& ProcessTransferLoop();

}  // namespace tovren
