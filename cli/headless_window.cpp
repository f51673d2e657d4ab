/*
 * Keeps the result table of a window-less crawl in memory as pairs of list-entry id and shown
 * number, and looks up each row's link and title in a ListedSite only when ForEachRow walks the
 * table. A number text that reads back exactly as a non-negative decimal is held as an int64. Any
 * other number text is stored in odd_numbers_ under the row's entry id, and the row holds -1. The
 * table methods, OnStatus and the callback copy in SetStatus take mutex_. Methods ending in Locked
 * expect the caller to hold it already.
 */
#include "cli/headless_window.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

namespace tovren {

HeadlessWindow::HeadlessWindow(Text address, int crawl_scope, int links_per_file)
    : address_(std::move(address)), crawl_scope_(crawl_scope), links_per_file_(links_per_file) {}

// The text must read back unchanged to be held as an integer. "12" parses to 12 and prints as
// "12", so the row holds 12. "07" parses to 7, but its text differs, so "07" goes to odd_numbers_
// and the row holds -1. The caller holds mutex_.
HeadlessWindow::Row HeadlessWindow::MakeRowLocked(const Text& number, std::uint64_t entry_id) {
  std::int64_t value = -1;
  const char* end = number.data() + number.size();
  const auto parsed = std::from_chars(number.data(), end, value);
  // Leading signs are refused, so no plain number is negative and -1 stays free as the marker; an
  // empty text or trailing characters also fail here.
  const bool plain = !number.empty() && number[0] != '-' && parsed.ec == std::errc() &&
                     parsed.ptr == end && NumberToText(static_cast<long long>(value)) == number;
  if (!plain) {
    odd_numbers_[entry_id] = number;
    value = -1;
  }
  return Row{entry_id, value};
}

Text HeadlessWindow::NumberOfLocked(const Row& row) const {
  if (row.number >= 0) return NumberToText(static_cast<long long>(row.number));
  const auto odd = odd_numbers_.find(row.entry_id);
  // An odd row whose text is not in odd_numbers_ shows an empty number.
  return odd == odd_numbers_.end() ? Text() : odd->second;
}

void HeadlessWindow::OnStatus(std::function<void(const Text&)> callback) {
  std::scoped_lock lock(mutex_);
  on_status_ = std::move(callback);
}

bool HeadlessWindow::ForEachRow(
    const ListedSite& lists,
    const std::function<bool(const Text&, const Text&, const Text&)>& line) const {
  // Entry ids in increasing order with their list positions, for a binary search per row.
  std::vector<std::pair<std::uint64_t, size_t>> by_id(lists.rows.size());
  // The index is built and sorted before mutex_ is taken, so the sort does not block the window's
  // other callers.
  for (size_t i = 0; i < lists.rows.size(); ++i) by_id[i] = {lists.rows[i].id, i};
  std::sort(by_id.begin(), by_id.end());
  const Text none;
  // The lock is held while `line` runs; since std::mutex is not recursive, `line` must not call
  // this window's locking methods.
  std::scoped_lock lock(mutex_);
  for (const Row& row : rows_) {
    // Searching with position 0 finds the first pair with this id; if `lists` holds an id twice,
    // the entry nearest the front is used.
    const auto at = std::lower_bound(by_id.begin(), by_id.end(),
                                     std::pair<std::uint64_t, size_t>{row.entry_id, 0});
    const bool found = at != by_id.end() && at->first == row.entry_id;
    if (!line(NumberOfLocked(row), found ? lists.rows[at->second].address : none,
              found ? lists.rows[at->second].title : none)) {
      return false;
    }
  }
  return true;
}

Text HeadlessWindow::ReadAddress() { return address_; }

// The callback is copied under the lock and called after it is released, so a callback that calls
// back into this window does not deadlock.
void HeadlessWindow::SetStatus(const Text& text) {
  std::function<void(const Text&)> callback;
  {
    std::scoped_lock lock(mutex_);
    callback = on_status_;
  }
  if (callback) callback(text);
}

void HeadlessWindow::ShowInformation(const Text& message) {
  // The headless mode has no one to show a message box to; the text goes where the status
  // texts go.
  SetStatus(message);
}

// Returns the new row's index: 0 for the top, otherwise the last index.
int HeadlessWindow::InsertRow(RowPlace where, const ResultRow& row) {
  std::scoped_lock lock(mutex_);
  if (where == RowPlace::kTop) {
    rows_.push_front(MakeRowLocked(row.number, row.entry_id));
    return 0;
  }
  rows_.push_back(MakeRowLocked(row.number, row.entry_id));
  return static_cast<int>(rows_.size()) - 1;
}

int HeadlessWindow::RowCount() {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(rows_.size());
}

void HeadlessWindow::DeleteRow(int row) {
  std::scoped_lock lock(mutex_);
  // An index out of range is ignored rather than erased.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  rows_.erase(rows_.begin() + row);
}

void HeadlessWindow::DeleteAllRows() {
  std::scoped_lock lock(mutex_);
  rows_.clear();
  odd_numbers_.clear();
}

// Both containers are cleared first, so no odd text from an earlier row can be shown for a new
// one.
void HeadlessWindow::ReplaceAllRows(std::vector<ResultRow> rows) {
  std::scoped_lock lock(mutex_);
  rows_.clear();
  odd_numbers_.clear();
  for (const ResultRow& row : rows) rows_.push_back(MakeRowLocked(row.number, row.entry_id));
}

}  // namespace tovren
