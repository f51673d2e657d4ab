// TransferLoop through FetchUrl against a real loopback server: connections kept open and
// shared by the fetches of many threads, the bound on connections, and an abort or a silent
// server that ends one transfer at once while the others go on.
#include "fetch/transfer_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fetch/page_fetcher.h"
#include "tests/support/test_http_server.h"

namespace tovren {
namespace {

using testing::CapturedRequest;
using testing::Response;
using testing::TestHttpServer;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

FetchResult FetchOn(TransferLoop& loop, const std::string& url,
                    const std::atomic<bool>* cancel = nullptr, int timeout_seconds = 0) {
  FetchRequest q;
  q.url = url;
  q.loop = &loop;
  q.cancel = cancel;
  q.timeout_seconds = timeout_seconds;
  return FetchUrl(q);
}

// The body every page of the fallback answers with: its own target.
void AnswerWithTarget(TestHttpServer& server, milliseconds slowness = milliseconds(0)) {
  server.SetFallback([slowness](const CapturedRequest& request) {
    Response r;
    if (slowness.count() > 0) {
      r.pieces = {request.target, "."};
      r.piece_delay = slowness;
    } else {
      r.body = request.target;
    }
    return r;
  });
}

// The same, but a request for `silent` is read and never answered.
void AnswerWithTargetButSilentAt(TestHttpServer& server, const std::string& silent) {
  Response never;
  never.never_answer = true;
  server.Route(silent, never);
  AnswerWithTarget(server);
}

// Runs `fetches` fetches of distinct pages on each of `threads` threads at once; returns
// whether every one brought its own page back whole.
bool FetchFromThreads(TransferLoop& loop, const TestHttpServer& server, int threads,
                      int fetches, const std::string& expected_tail) {
  std::atomic<int> right{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < fetches; ++i) {
        const std::string target = "/p" + std::to_string(t) + "-" + std::to_string(i);
        const FetchResult page = FetchOn(loop, server.BaseUrl() + target);
        if (page.completed && page.body == target + expected_tail) ++right;
      }
    });
  }
  for (auto& w : workers) w.join();
  return right == threads * fetches;
}

std::set<int> ConnectionsUsed(const TestHttpServer& server) {
  std::set<int> used;
  for (const CapturedRequest& r : server.Requests()) used.insert(r.connection);
  return used;
}

TEST(TransferLoopTest, RequestsOfEveryThreadShareTheConnectionsUpToTheBound) {
  struct Case {
    int connections;
    int threads;
    int fetches;
    milliseconds slowness;  // keeps the transfers of all threads under way together
    size_t most_connections;
  } cases[] = {
      {1, 4, 5, milliseconds(0), 1},   // one connection, kept open for all twenty
      {1, 4, 2, milliseconds(50), 1},  // the others wait for it rather than open their own
      {2, 6, 2, milliseconds(50), 2},
      {4, 4, 10, milliseconds(0), 4},  // sequential fetches of a thread reuse a connection
  };
  for (const Case& c : cases) {
    TestHttpServer server;
    AnswerWithTarget(server, c.slowness);
    TransferLoop loop(c.connections);
    EXPECT_TRUE(FetchFromThreads(loop, server, c.threads, c.fetches,
                                 c.slowness.count() > 0 ? "." : ""))
        << c.connections << " connections";
    EXPECT_EQ(server.Requests().size(), static_cast<size_t>(c.threads * c.fetches));
    EXPECT_LE(ConnectionsUsed(server).size(), c.most_connections)
        << c.connections << " connections, " << c.threads << " threads";
  }
}

TEST(TransferLoopTest, BoundIsClampedToOneToSixteenAndZeroMeansNone) {
  struct Case {
    int asked;
    int bound;
  } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {4, 4}, {16, 16}, {17, 16}, {1000, 16}};
  for (const Case& c : cases) {
    TransferLoop loop(c.asked);
    EXPECT_EQ(loop.connections(), c.bound) << c.asked;
    TransferLoop changed(3);
    changed.SetConnections(c.asked);
    EXPECT_EQ(changed.connections(), c.bound) << c.asked;
  }
}

TEST(TransferLoopTest, ANewBoundHoldsForTheTransfersThatFollow) {
  TestHttpServer server;
  AnswerWithTarget(server, milliseconds(50));
  TransferLoop loop(4);
  loop.SetConnections(1);
  EXPECT_TRUE(FetchFromThreads(loop, server, 4, 2, "."));
  EXPECT_EQ(ConnectionsUsed(server).size(), 1u);
}

TEST(TransferLoopTest, TimeInTheQueueIsNoSilence) {
  TestHttpServer server;
  // Five pieces 400 ms apart: 1.6 s in all, never silent for a second.
  Response slow;
  slow.pieces = {"a", "b", "c", "d", "e"};
  slow.piece_delay = milliseconds(400);
  server.Route("/slow", slow);
  AnswerWithTarget(server);
  TransferLoop loop(1);

  FetchResult slow_page;
  std::thread first([&] { slow_page = FetchOn(loop, server.BaseUrl() + "/slow", nullptr, 1); });
  while (server.Requests().empty()) std::this_thread::sleep_for(milliseconds(5));
  // Queued behind the slow page for more than its own one-second limit.
  const FetchResult queued = FetchOn(loop, server.BaseUrl() + "/next", nullptr, 1);
  first.join();
  EXPECT_EQ(slow_page.body, "abcde");
  EXPECT_TRUE(queued.completed) << queued.error;
  EXPECT_EQ(queued.body, "/next");
  EXPECT_EQ(ConnectionsUsed(server).size(), 1u);
}

TEST(TransferLoopTest, TurnsAreTakenOnTheLoopAsTheRequestsStart) {
  TestHttpServer server;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // guarded by mutex
  server.SetFallback([&](const CapturedRequest& request) {
    std::scoped_lock lock(mutex);
    arrivals.push_back(std::chrono::steady_clock::now());
    Response r;
    r.body = request.target;
    return r;
  });
  TransferLoop loop(4);
  // One turn every 100 ms, taken when a request starts; the loop's thread alone asks.
  std::mutex turn_mutex;
  TransferLoop::Clock::time_point last{};  // guarded by turn_mutex
  std::atomic<int> refused{0};
  auto take_turn = [&](TransferLoop::Clock::time_point* at) {
    std::scoped_lock lock(turn_mutex);
    const auto now = TransferLoop::Clock::now();
    if (last != TransferLoop::Clock::time_point{} && now < last + milliseconds(100)) {
      *at = last + milliseconds(100);
      ++refused;
      return false;
    }
    last = now;
    *at = now;
    return true;
  };
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      FetchRequest q;
      q.url = server.BaseUrl() + "/t" + std::to_string(t);
      q.loop = &loop;
      q.take_turn = take_turn;
      if (FetchUrl(q).body == "/t" + std::to_string(t)) ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, 4);
  EXPECT_GT(refused, 0);
  std::scoped_lock lock(mutex);
  ASSERT_EQ(arrivals.size(), 4u);
  std::sort(arrivals.begin(), arrivals.end());
  // A tenth of the gap allowed for an arrival a busy machine holds back.
  for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 90ms);
}

TEST(TransferLoopTest, AnAbortEndsItsTransferAtOnceAndTheOthersGoOn) {
  TestHttpServer server;
  Response silent;
  silent.never_answer = true;
  server.Route("/silent", silent);
  AnswerWithTarget(server, milliseconds(100));
  TransferLoop loop(2);

  std::atomic<bool> cancel{false};
  FetchResult aborted;
  std::chrono::steady_clock::time_point ended;
  std::thread waiting([&] {
    aborted = FetchOn(loop, server.BaseUrl() + "/silent", &cancel);
    ended = std::chrono::steady_clock::now();
  });
  // A slow page fetched meanwhile on the other connection is not disturbed.
  const FetchResult slow = FetchOn(loop, server.BaseUrl() + "/slow");
  EXPECT_TRUE(slow.completed);
  EXPECT_EQ(slow.body, "/slow.");
  const auto asked = std::chrono::steady_clock::now();
  cancel = true;
  waiting.join();
  EXPECT_FALSE(aborted.completed);
  EXPECT_EQ(aborted.error, "aborted");
  EXPECT_FALSE(aborted.transient);
  // Fifty milliseconds expected; ten times that allowed.
  EXPECT_LT(ended - asked, milliseconds(500));

  // The loop carries on: the next fetch gets its page.
  const FetchResult after = FetchOn(loop, server.BaseUrl() + "/after");
  EXPECT_TRUE(after.completed);
  EXPECT_EQ(after.body, "/after.");
}

TEST(TransferLoopTest, SilenceEndsOneTransferAtItsOwnDeadline) {
  TestHttpServer server;
  AnswerWithTargetButSilentAt(server, "/silent");
  TransferLoop loop(4);

  FetchResult timed_out;
  std::atomic<bool> silent_ended{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread waiting([&] {
    timed_out = FetchOn(loop, server.BaseUrl() + "/silent", nullptr, /*timeout_seconds=*/3);
    silent_ended = true;
  });
  // Pages fetched while the silent one waits come back without waiting for it.
  for (int i = 0; i < 5; ++i) {
    const FetchResult page = FetchOn(loop, server.BaseUrl() + "/p" + std::to_string(i));
    EXPECT_EQ(page.body, "/p" + std::to_string(i));
  }
  EXPECT_FALSE(silent_ended);
  waiting.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(timed_out.error, "no data within the time limit");
  EXPECT_TRUE(timed_out.transient);
  EXPECT_GE(took, milliseconds(3000));
  EXPECT_LT(took, milliseconds(30000));
}

// One thread keeps several fetches under way at once (each request is answered only when all
// of them have arrived), and takes their results in whatever order it likes, each its own.
TEST(TransferLoopTest, OneThreadKeepsSeveralFetchesUnderWay) {
  constexpr int kFetches = 6;
  TestHttpServer server;
  std::mutex mutex;
  std::condition_variable all_came;
  int arrived = 0;
  bool gave_up = false;
  server.SetFallback([&](const CapturedRequest& request) {
    std::unique_lock lock(mutex);
    ++arrived;
    all_came.notify_all();
    // Ten times what a crawl of a few loopback pages needs, for a busy machine.
    if (!all_came.wait_for(lock, 10s, [&] { return arrived >= kFetches; })) gave_up = true;
    Response r;
    r.body = request.target;
    return r;
  });
  TransferLoop loop(kFetches);
  std::vector<PendingFetch> fetches;
  for (int i = 0; i < kFetches; ++i) {
    FetchRequest q;
    q.url = server.BaseUrl() + "/p" + std::to_string(i);
    q.loop = &loop;
    fetches.emplace_back(q);
  }
  for (int i = kFetches - 1; i >= 0; --i) {
    const FetchResult page = fetches[static_cast<size_t>(i)].Finish();
    EXPECT_TRUE(page.completed) << i;
    EXPECT_EQ(page.body, "/p" + std::to_string(i));
  }
  std::scoped_lock lock(mutex);
  EXPECT_FALSE(gave_up);
}

// A fetch under way that nobody finishes is ended when it goes: its transfer leaves the loop
// at once (its connection closed), and the loop carries the next fetches as before.
TEST(TransferLoopTest, AFetchDroppedUnfinishedLeavesTheLoopAtOnce) {
  TestHttpServer server;
  AnswerWithTargetButSilentAt(server, "/silent");
  TransferLoop loop(1);
  {
    FetchRequest q;
    q.url = server.BaseUrl() + "/silent";
    q.loop = &loop;
    PendingFetch dropped(q);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.Requests().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(server.Requests().size(), 1u);
  }
  // The only connection allowed is free again: the next page comes back (well before the
  // dropped one's ten seconds of silence would have ended it).
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FetchOn(loop, server.BaseUrl() + "/next").body, "/next");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A stop reaches the fetches waiting in the queue before any of them can start: when the
// one connection allowed comes free, a fetch whose abort is already set ends without a
// request, though nobody has asked its abort test since.
TEST(TransferLoopTest, AFetchAbortedWhileQueuedNeverStarts) {
  TestHttpServer server;
  AnswerWithTargetButSilentAt(server, "/silent");
  TransferLoop loop(1);
  std::atomic<bool> stop{false};
  FetchRequest queued_request;
  queued_request.url = server.BaseUrl() + "/queued";
  queued_request.loop = &loop;
  queued_request.cancel = &stop;
  std::optional<PendingFetch> queued;
  {
    FetchRequest q;
    q.url = server.BaseUrl() + "/silent";
    q.loop = &loop;
    q.cancel = &stop;
    PendingFetch holding(q);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.Requests().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(server.Requests().size(), 1u);
    queued.emplace(queued_request);  // waits behind /silent for the connection
    stop = true;
  }  // /silent leaves the loop: the connection is free
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.Requests().size(), 1u) << "a stopped fetch was sent";
  const FetchResult page = queued->Finish();
  EXPECT_FALSE(page.completed);
  EXPECT_EQ(page.error, "aborted");
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace tovren
