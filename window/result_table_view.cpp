#include "window/result_table_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

#include <algorithm>

namespace tovren {

ResultTableView::ResultTableView(QWidget* parent) : QTableView(parent) {
  // The anchor arithmetic counts rows: one scroll step is one row.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int section, int, int) {
            if (fitting_ || section >= 2) return;
            link_by_hand_ = true;
            FitColumns();
          });
}

void ResultTableView::SetColumnWidths(int number, int link, int title) {
  link_width_ = link;
  title_width_ = title;
  link_by_hand_ = false;
  fitting_ = true;
  setColumnWidth(0, number);
  setColumnWidth(1, link);
  setColumnWidth(2, title);
  fitting_ = false;
  FitColumns();
}

int ResultTableView::FirstVisibleRow() const { return verticalScrollBar()->value(); }

bool ResultTableView::Anchored() const {
  const QItemSelectionModel* selection = selectionModel();
  return FirstVisibleRow() > 0 || (selection != nullptr && selection->hasSelection());
}

void ResultTableView::rowsInserted(const QModelIndex& parent, int start, int end) {
  // The scroll position still names the old first visible row here: the view lays itself
  // out again only later.
  const int top = FirstVisibleRow();
  const bool hold = !parent.isValid() && start <= top && Anchored();
  QTableView::rowsInserted(parent, start, end);
  if (!hold) return;
  // Lay out now, so that the scroll range already counts the new rows.
  updateGeometries();
  verticalScrollBar()->setValue(top + (end - start + 1));
}

void ResultTableView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  const int top = FirstVisibleRow();
  // Rows that go from above the first visible row take their place in the scroll position
  // with them; the same row stays at the top.
  if (!parent.isValid() && end < top) verticalScrollBar()->setValue(top - (end - start + 1));
  QTableView::rowsAboutToBeRemoved(parent, start, end);
}

void ResultTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  FitColumns();
}

void ResultTableView::FitColumns() {
  if (model() == nullptr || model()->columnCount() < 3) return;
  fitting_ = true;
  const int room = viewport()->width() - columnWidth(0);
  if (!link_by_hand_) {
    // Beyond the design widths, link and title share what is left half and half.
    const int extra = std::max(0, room - link_width_ - title_width_);
    const int link = link_width_ + extra / 2;
    if (columnWidth(1) != link) setColumnWidth(1, link);
  }
  const int title = std::max(title_width_, room - columnWidth(1));
  if (columnWidth(2) != title) setColumnWidth(2, title);
  fitting_ = false;
}

}  // namespace tovren
