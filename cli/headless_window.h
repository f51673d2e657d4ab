// HeadlessWindow: the window operations of the core for the headless mode, kept in memory.
// The result table keeps only each row's number and the id of the list entry it shows: the
// entry's link and title are the texts the crawl state holds already, and are looked up when
// the table is printed, so a large crawl holds each address and title once. Thread-safe:
// every operation takes the object's own mutex (never a crawl lock).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "crawler/listed_page.h"
#include "crawler/window_port.h"

namespace tovren {

class HeadlessWindow : public WindowPort {
 public:
  HeadlessWindow(Text address, int crawl_scope, int links_per_file);

  // Called (outside the mutex) with every status text.
  void OnStatus(std::function<void(const Text&)> callback);

  // Calls `line` with each row, in display order, as the three cells of the table: the
  // number shown and the link and title of the entry of `lists` the row stands for. A row
  // whose entry is not in `lists` gets empty link and title cells. Returns false when `line`
  // returned false (and stops there).
  bool ForEachRow(const ListedSite& lists,
                  const std::function<bool(const Text& number, const Text& link,
                                           const Text& title)>& line) const;

  // WindowPort
  Text ReadAddress() override;
  void SetStatus(const Text& text) override;
  void EnableStart(bool) override {}
  void EnableStop(bool) override {}
  void ShowInformation(const Text& message) override;
  int InsertRow(RowPlace where, const ResultRow& row) override;
  int RowCount() override;
  void DeleteRow(int row) override;
  void DeleteAllRows() override;
  void ReplaceAllRows(std::vector<ResultRow> rows) override;
  int SelectedRow() override { return -1; }
  Scope CrawlScope() override { return ScopeAt(crawl_scope_); }
  int LinksPerFile() override { return links_per_file_; }

 private:
  // The number shown is a decimal integer (held as one); any other text is kept aside.
  struct Row {
    std::uint64_t entry_id;
    std::int64_t number;  // -1: the text is in odd_numbers_
  };
  Row MakeRowLocked(const Text& number, std::uint64_t entry_id);
  Text NumberOfLocked(const Row& row) const;

  const Text address_;
  const int crawl_scope_;
  const int links_per_file_;
  mutable std::mutex mutex_;
  std::deque<Row> rows_;                       // guarded by mutex_
  std::unordered_map<std::uint64_t, Text> odd_numbers_;  // guarded by mutex_
  std::function<void(const Text&)> on_status_;  // set before the crawl starts
};

}  // namespace tovren
