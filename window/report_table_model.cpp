/*
 * Holds the crawl report rows for the dialog's table and serves each cell's display, tooltip and
 * sort value. SetRows replaces all rows through a model reset. ReportFilter wraps the model, sorts
 * by kSortRole without regard to case, and keeps rows of the chosen kind by reading them straight
 * from the source model with Row.
 */
#include "window/report_table_model.h"

#include <utility>

#include "window/display_text.h"

namespace tovren {

ReportTableModel::ReportTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ReportTableModel::SetRows(std::vector<ReportRow> rows) {
  // A reset, not row inserts, so views lose their selection and scroll position; the dialog
  // restores the scroll bar itself.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int ReportTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReportTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  // Tooltips return the same values as the display role.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != kSortRole) return {};
  const ReportRow& row = Row(index.row());
  // Status, bytes and time are known only for an address that was fetched; the others
  // leave the cells empty, as the report file does.
  const bool known = row.fetched;
  switch (index.column()) {
    case kAddress: return ToDisplay(row.address);
    case kStatus:
      // Unfetched rows sort as -1, below any real value, so they come first in ascending order. A
      // fetched status of 0 or below shows a blank cell but still sorts by its number.
      if (role == kSortRole) return known ? row.status : -1;
      return known && row.status > 0 ? QVariant(row.status) : QVariant(QString());
    case kReason: return QString::fromStdString(ReasonText(row.reason, row.status));
    case kFoundOn: return ToDisplay(row.found_on);
    case kBytes:
      // -1LL and -1.0 keep the sort value numeric for this column, so the proxy compares numbers
      // rather than text.
      if (role == kSortRole) return known ? row.bytes : -1LL;
      return known ? QVariant(row.bytes) : QVariant(QString());
    case kMs:
      if (role == kSortRole) return known ? row.ms : -1.0;
      // The display rounds to whole milliseconds (12.6 shows as 13); sorting uses the full value.
      return known ? QVariant(QString::number(row.ms, 'f', 0)) : QVariant(QString());
    case kChange: return QString::fromStdString(ChangeText(row.change));
  }
  return {};
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation,
                                      int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeaders[kColumnCount] = {"地址", "状态", "原因", "来源页面",
                                                     "字节", "毫秒", "变化"};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(kHeaders[section]);
}

ReportFilter::ReportFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  // Text columns return the same string for every role, so they sort as text, ignoring case.
  setSortRole(ReportTableModel::kSortRole);
  setSortCaseSensitivity(Qt::CaseInsensitive);
}

void ReportFilter::SetKind(Kind kind) {
  // Choosing the same kind again skips a needless re-filter.
  if (kind == kind_) return;
  kind_ = kind;
  invalidateFilter();
}

bool ReportFilter::filterAcceptsRow(int source_row, const QModelIndex& /*source_parent*/) const {
  // Assumes the source model is a ReportTableModel, as the dialog sets it.
  const auto* model = static_cast<const ReportTableModel*>(sourceModel());
  const ReportRow& row = model->Row(source_row);
  switch (kind_) {
    case kAll: return true;
    case kListed: return row.reason == ReportReason::kListed;
    // An address still waiting for its verdict is neither, yet.
    case kNotListed:
      return row.reason != ReportReason::kListed && row.reason != ReportReason::kPending;
    case kBroken: return IsBroken(row);
    case kNew: return row.change == ReportChange::kNew;
    case kChanged: return row.change == ReportChange::kChanged;
    case kGone: return row.change == ReportChange::kGone;
  }
  // Reached only for a value outside the enum, and then the row is kept.
  return true;
}

}  // namespace tovren
