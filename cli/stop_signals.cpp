#include "cli/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include "writers/pending_temp_files.h"

namespace tovren {
namespace {

// Process-wide by nature: the state of the one signal handler.
std::atomic<int> g_signals{0};       // signals received
std::atomic<int> g_first_signal{0};  // the number of the first one
std::atomic<bool> g_stop{false};     // set with the first one
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int signal_number) {
  // Nothing here but lock-free atomics, the unlinking of a sitemap set's temporary files and
  // _exit: the only things that are safe in a signal handler.
  if (g_signals.fetch_add(1) >= 1) {
    RemovePendingTempFiles();
    _exit(128 + signal_number);
  }
  g_first_signal.store(signal_number);
  g_stop.store(true);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  g_signals = 0;
  g_first_signal = 0;
  g_stop = false;
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
}

StopSignals::~StopSignals() {
  if (armed_) {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void StopSignals::Arm() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
  armed_ = true;
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopSignals::Requested() const { return g_stop.load(); }

int StopSignals::Signal() const { return g_first_signal.load(); }

const std::atomic<bool>& StopSignals::StopFlag() { return g_stop; }

}  // namespace tovren
