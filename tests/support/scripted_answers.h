// ScriptedAnswers: the answers of a loopback test server written as a function of the
// target and of how often it was asked for before, with the time every request arrived.
// It takes over the server's fallback (routes still win); what the fallback uses lives as
// long as the server needs it, so either may be destroyed first. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_http_server.h"

namespace tovren::testing {

class ScriptedAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  using Answer = std::function<Response(const std::string& target, int asked_before)>;

  ScriptedAnswers(TestHttpServer& server, Answer answer)
      : state_(std::make_shared<State>(std::move(answer))) {
    server.SetFallback([state = state_](const CapturedRequest& request) {
      int before = 0;
      {
        std::scoped_lock lock(state->mutex);
        before = state->asked[request.target]++;
        state->log.push_back({request.target, Clock::now()});
      }
      return state->answer(request.target, before);
    });
  }

  struct Arrival {
    std::string target;
    Clock::time_point at;
  };
  // Every request in the order it arrived.
  std::vector<Arrival> Log() const {
    std::scoped_lock lock(state_->mutex);
    return state_->log;
  }
  int Asked(const std::string& target) const {
    std::scoped_lock lock(state_->mutex);
    auto it = state_->asked.find(target);
    return it == state_->asked.end() ? 0 : it->second;
  }
  // The time between the first two requests for `target` (zero when there were fewer).
  Clock::duration FirstGap(const std::string& target) const {
    std::vector<Clock::time_point> times;
    for (const Arrival& a : Log()) {
      if (a.target == target) times.push_back(a.at);
    }
    return times.size() < 2 ? Clock::duration::zero() : times[1] - times[0];
  }
  // The shortest time between two requests that followed one another; Clock::duration::max()
  // when there were fewer than two.
  Clock::duration ShortestGap() const {
    const std::vector<Arrival> log = Log();
    Clock::duration shortest = Clock::duration::max();
    for (size_t i = 1; i < log.size(); ++i) shortest = std::min(shortest, log[i].at - log[i - 1].at);
    return shortest;
  }

 private:
  struct State {
    explicit State(Answer a) : answer(std::move(a)) {}
    const Answer answer;
    std::mutex mutex;
    std::map<std::string, int> asked;  // guarded by mutex
    std::vector<Arrival> log;          // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace tovren::testing
