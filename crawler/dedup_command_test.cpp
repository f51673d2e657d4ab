// The duplicate removal command: the rows tidied as one step of the crawl state, the table
// redrawn from them, and the window never called under the state's lock.
#include "crawler/dedup_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/memory_window.h"

namespace tovren {
namespace {

using Entry = std::pair<Text, Text>;  // link, title

// Status texts in GBK.
const Text kBefore = "\xC8\xA5\xD6\xD8\xB8\xB4\xBA\xF3\xD3\xD0";  // 去重复后有
const Text kAfter = "\xCC\xF5\xD3\xD0\xD0\xA7\xC1\xB4\xBD\xD3";   // 条有效链接
const Text kZhong = "\xD6\xD0";                                   // 中, two bytes

// Whether the state's lock is free, tried from another thread (a try by the thread that may
// hold it would be undefined), which never waits and is joined at once.
bool StateAnswersPromptly(const CrawlState& state) {
  bool free = false;
  std::thread probe([&state, &free] { free = state.LockIsFree(); });
  probe.join();
  return free;
}

// A window that records what it is given and checks that the crawl state's lock is free
// whenever it is called.
class RecordingWindow : public WindowPort {
 public:
  explicit RecordingWindow(CrawlState* state) : state_(state) {}

  Text ReadAddress() override { return {}; }
  void SetStatus(const Text& text) override {
    CheckStateUnlocked();
    std::scoped_lock lock(mutex_);
    statuses_.push_back(text);
  }
  void EnableStart(bool) override {}
  void EnableStop(bool) override {}
  void ShowInformation(const Text&) override {}
  int InsertRow(RowPlace, const ResultRow& row) override {
    std::scoped_lock lock(mutex_);
    rows_.push_back(row);
    return static_cast<int>(rows_.size()) - 1;
  }
  int RowCount() override {
    std::scoped_lock lock(mutex_);
    return static_cast<int>(rows_.size());
  }
  void DeleteRow(int) override {}
  void DeleteAllRows() override {
    std::scoped_lock lock(mutex_);
    rows_.clear();
  }
  void ReplaceAllRows(std::vector<ResultRow> rows) override {
    CheckStateUnlocked();
    {
      std::scoped_lock lock(mutex_);
      ++replace_calls_;
      rows_ = std::move(rows);
    }
    if (hold_replace_) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
    }
  }
  int SelectedRow() override { return -1; }
  Scope CrawlScope() override { return Scope::kHomeAndSecondLevel; }
  int LinksPerFile() override { return 500; }

  // Makes ReplaceAllRows block until Release().
  void HoldReplace() { hold_replace_ = true; }
  void WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return waiting_ > 0; });
  }
  void Release() {
    std::scoped_lock lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

  std::vector<ResultRow> Rows() {
    std::scoped_lock lock(mutex_);
    return rows_;
  }
  std::vector<Text> Statuses() {
    std::scoped_lock lock(mutex_);
    return statuses_;
  }
  int ReplaceCalls() {
    std::scoped_lock lock(mutex_);
    return replace_calls_;
  }
  bool SawStateLocked() const { return saw_state_locked_; }

 private:
  // A step of the state tried from another thread must finish at once: were the state's lock
  // held around this window call, it could not.
  void CheckStateUnlocked() {
    if (!StateAnswersPromptly(*state_)) saw_state_locked_ = true;
  }

  CrawlState* state_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ResultRow> rows_;     // guarded by mutex_
  std::vector<Text> statuses_;      // guarded by mutex_
  int replace_calls_ = 0;           // guarded by mutex_
  int waiting_ = 0;                 // guarded by mutex_
  bool released_ = false;           // guarded by mutex_
  std::atomic<bool> hold_replace_{false};
  std::atomic<bool> saw_state_locked_{false};
};

void Fill(CrawlState& state, const std::vector<Entry>& entries) {
  for (const auto& e : entries) state.AppendRow(e.first, e.second);
}

std::vector<std::uint64_t> Ids(const ListedSite& lists) {
  std::vector<std::uint64_t> ids;
  for (const ListedPage& row : lists.rows) ids.push_back(row.id);
  return ids;
}

TEST(RemoveDuplicatesAndSortTest, RebuildsTableInListOrderAndReportsCount) {
  CrawlState state;
  Fill(state, {{"http://s.localhost/page-long", "long"},
               {"http://s.localhost/", "home"},
               {"http://s.localhost/page-long", "again"},
               {"http://s.localhost/b", kZhong}});
  RecordingWindow window(&state);
  window.InsertRow(RowPlace::kTop, ResultRow{"9", "stale", "stale", 0});

  EXPECT_EQ(RemoveDuplicatesAndSort(state, window), 3);

  const ListedSite lists = state.Rows();
  EXPECT_EQ(lists.Urls(), (TextList{"http://s.localhost/", "http://s.localhost/b",
                                     "http://s.localhost/page-long"}));
  EXPECT_EQ(lists.Titles(), (TextList{"home", kZhong, "long"}));
  EXPECT_EQ(Ids(lists), (std::vector<std::uint64_t>{2, 4, 1}));

  const std::vector<ResultRow> rows = window.Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].number, std::to_string(i + 1)) << "row " << i;
    EXPECT_EQ(rows[i].link, lists.rows[i].address) << "row " << i;
    EXPECT_EQ(rows[i].title, lists.rows[i].title) << "row " << i;
    EXPECT_EQ(rows[i].entry_id, lists.rows[i].id) << "row " << i;
  }
  EXPECT_EQ(window.Statuses(), (std::vector<Text>{kBefore + "3" + kAfter}));
  EXPECT_FALSE(window.SawStateLocked()) << "the window was called under the lists' lock";
}

// The same through the in-memory window the headless mode uses: rows that the crawl put at
// the top are replaced by the tidied list in order.
TEST(RemoveDuplicatesAndSortTest, RedrawsTheMemoryWindow) {
  CrawlState state;
  Fill(state, {{"http://s.localhost/bb", "b"}, {"http://s.localhost/a", "a"}, {"http://s.localhost/bb", "b2"}});
  MemoryWindow window;
  window.InsertRow(RowPlace::kTop, ResultRow{"1", "http://s.localhost/bb", "b", 1});
  window.InsertRow(RowPlace::kTop, ResultRow{"2", "http://s.localhost/a", "a", 2});
  window.InsertRow(RowPlace::kTop, ResultRow{"3", "http://s.localhost/bb", "b2", 3});
  RemoveDuplicatesAndSort(state, window);
  const std::vector<ResultRow> rows = window.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, "1");
  EXPECT_EQ(rows[0].link, "http://s.localhost/a");
  EXPECT_EQ(rows[0].title, "a");
  EXPECT_EQ(rows[0].entry_id, 2u);
  EXPECT_EQ(rows[1].number, "2");
  EXPECT_EQ(rows[1].link, "http://s.localhost/bb");
  EXPECT_EQ(rows[1].title, "b");
  EXPECT_EQ(rows[1].entry_id, 1u);
  EXPECT_EQ(window.Status(), kBefore + "2" + kAfter);
}

TEST(RemoveDuplicatesAndSortTest, EmptyListClearsTableAndReportsZero) {
  CrawlState state;
  RecordingWindow window(&state);
  window.InsertRow(RowPlace::kEnd, ResultRow{"1", "stale", "stale", 7});
  EXPECT_EQ(RemoveDuplicatesAndSort(state, window), 0);
  EXPECT_TRUE(window.Rows().empty());
  ASSERT_EQ(window.Statuses().size(), 1u);
  EXPECT_EQ(window.Statuses()[0], kBefore + "0" + kAfter);
  // Check the caption's bytes once against their hex form (GBK).
  EXPECT_EQ(window.Statuses()[0],
            Text("\xC8\xA5\xD6\xD8\xB8\xB4\xBA\xF3\xD3\xD0" "0" "\xCC\xF5\xD3\xD0\xD0\xA7\xC1\xB4\xBD\xD3"));
}

TEST(RemoveDuplicatesAndSortTest, RerunKeepsPositionsAndRedraws) {
  CrawlState state;
  Fill(state, {{"ppp", "p"}, {"qqq", "q"}, {"rr", "r"}});
  RecordingWindow window(&state);
  RemoveDuplicatesAndSort(state, window);
  const ListedSite first = state.Rows();
  EXPECT_EQ(first.Urls(), (TextList{"rr", "qqq", "ppp"}));
  RemoveDuplicatesAndSort(state, window);
  const ListedSite second = state.Rows();
  EXPECT_EQ(second.Urls(), first.Urls());
  EXPECT_EQ(second.Titles(), first.Titles());
  EXPECT_EQ(Ids(second), Ids(first));
  EXPECT_EQ(window.ReplaceCalls(), 2);
  EXPECT_EQ(window.Statuses().size(), 2u);
}

TEST(RemoveDuplicatesAndSortTest, SecondRunWaitsForTheFirst) {
  CrawlState state;
  Fill(state, {{"b", "b"}, {"a", "a"}});
  RecordingWindow window(&state);
  window.HoldReplace();
  std::thread first([&] { RemoveDuplicatesAndSort(state, window); });
  window.WaitUntilHeld();
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    RemoveDuplicatesAndSort(state, window);
    second_done = true;
  });
  // While the first run is inside the window, the second must not reach it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(window.ReplaceCalls(), 1);
  EXPECT_FALSE(second_done.load());
  // The state's lock is free meanwhile: a crawl worker can still append.
  EXPECT_TRUE(StateAnswersPromptly(state));
  window.Release();
  first.join();
  second.join();
  EXPECT_EQ(window.ReplaceCalls(), 2);
}

// Crawl workers appending while the tool runs never see or leave unparallel lists: every id
// keeps its own link and title.
TEST(RemoveDuplicatesAndSortTest, ConcurrentAppendsStayParallel) {
  CrawlState state;
  RecordingWindow window(&state);
  std::atomic<bool> stop{false};
  std::thread appender([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      const Text n = std::to_string(i % 300);
      state.AppendRow("http://s.localhost/" + n, "title" + n);
    }
  });
  for (int run = 0; run < 20; ++run) RemoveDuplicatesAndSort(state, window);
  stop = true;
  appender.join();
  RemoveDuplicatesAndSort(state, window);
  const ListedSite lists = state.Rows();
  ASSERT_EQ(lists.Urls().size(), lists.Titles().size());
  ASSERT_EQ(lists.Urls().size(), Ids(lists).size());
  for (size_t i = 0; i < lists.Urls().size(); ++i) {
    EXPECT_EQ("title" + lists.rows[i].address.substr(std::string("http://s.localhost/").size()),
              lists.rows[i].title);
    if (i > 0) {
      EXPECT_LE(lists.Urls()[i - 1].size(), lists.rows[i].address.size());
    }
  }
  for (size_t i = 0; i < lists.Urls().size(); ++i) {
    for (size_t j = i + 1; j < lists.Urls().size(); ++j) {
      ASSERT_NE(lists.rows[i].address, lists.Urls()[j]);
    }
  }
}

}  // namespace
}  // namespace tovren
