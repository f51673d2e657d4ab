// StopSignals: SIGINT and SIGTERM in the headless mode. The first of them asks the run to
// stop (Requested() turns true, and so does StopFlag(), which fetches take as their cancel
// flag); the second ends the process at once with 128 + its number, after removing the
// temporary files of the sitemap sets being written. One instance at a time, made and used
// on the main thread; the handler itself touches only lock-free atomics, unlink and _exit.
#pragma once

#include <signal.h>

#include <atomic>

namespace tovren {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM on this thread, so that the threads it creates from now on
  // (the crawler's) start with them blocked and never see a system call interrupted.
  StopSignals();
  // Restores the handlers and the signal mask found at construction.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Installs the handlers and unblocks the two signals on this thread only.
  void Arm();

  // Whether a stop was asked for, and by which signal (0 for none).
  bool Requested() const;
  int Signal() const;

  // Becomes true with the first signal. Lives as long as the process.
  static const std::atomic<bool>& StopFlag();

 private:
  sigset_t old_mask_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  bool armed_ = false;
};

}  // namespace tovren
