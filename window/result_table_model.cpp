/*
 * Keeps the result rows in a deque and serves them to Qt views as a flat table with three columns.
 * Each mutation wraps the deque change in the matching begin/end model calls, so attached views
 * always see row counts that agree with the data.
 */
#include "window/result_table_model.h"

#include <iterator>

#include "window/display_text.h"
#include "window/readable_text.h"

namespace tovren {

ResultTableModel::ResultTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent gets 0 rows, which makes this a flat table: cells have no children.
  return parent.isValid() ? 0 : size();
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
  // The range check keeps Row()'s in-range precondition even for stale indexes.
  if (!index.isValid() || index.row() >= size()) return QVariant();
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return QVariant();
  const ResultRow& row = Row(index.row());
  switch (index.column()) {
    case 0: return ToDisplay(row.number);
    case 1:
      // The tooltip shows the address exactly as held, escapes and all.
      return role == Qt::ToolTipRole ? ToDisplay(row.link) : ReadableLink(ToDisplay(row.link));
    case 2: return ReadableTitle(ToDisplay(row.title));
    default: return QVariant();
  }
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation,
                                      int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  switch (section) {
    case 0: return QStringLiteral("序号");
    case 1: return QStringLiteral("链接");
    case 2: return QStringLiteral("标题");
    default: return QVariant();
  }
}

int ResultTableModel::FindEntry(std::uint64_t entry_id) const {
  // Id 0 never matches, so rows carrying id 0 are never found. The scan is linear, and with
  // duplicate ids the first row wins.
  if (entry_id == 0) return -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].entry_id == entry_id) return static_cast<int>(i);
  }
  return -1;
}

void ResultTableModel::InsertTop(std::vector<ResultRow> rows) {
  if (rows.empty()) return;
  beginInsertRows(QModelIndex(), 0, static_cast<int>(rows.size()) - 1);
  // Each row is pushed to the front in turn, so {A, B, C} ends up as C, B, A above the old rows,
  // matching the range 0..n-1 announced above.
  for (ResultRow& row : rows) rows_.push_front(std::move(row));
  endInsertRows();
}

void ResultTableModel::InsertEnd(std::vector<ResultRow> rows) {
  if (rows.empty()) return;
  const int first = size();
  // With 10 rows present and 3 new ones, the announced range is 10..12.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  endInsertRows();
}

bool ResultTableModel::RemoveRow(int row) {
  if (row < 0 || row >= size()) return false;
  // The removal is announced before the erase, so views see the row while it still exists.
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  return true;
}

void ResultTableModel::RemoveAll() {
  // An already-empty model skips the reset, so views are not rebuilt for nothing.
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void ResultTableModel::ReplaceAll(std::vector<ResultRow> rows) {
  // Resets even when both the old and new rows are empty; views rebuild from scratch rather than
  // through row-by-row changes.
  beginResetModel();
  rows_.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  endResetModel();
}

}  // namespace tovren
