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
            if (section < 2) FitLastColumn();
          });
}

void ResultTableView::SetColumnWidths(int number, int link, int title) {
  title_width_ = title;
  setColumnWidth(0, number);
  setColumnWidth(1, link);
  setColumnWidth(2, title);
  FitLastColumn();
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
  FitLastColumn();
}

void ResultTableView::FitLastColumn() {
  if (model() == nullptr || model()->columnCount() < 3) return;
  const int rest = viewport()->width() - columnWidth(0) - columnWidth(1);
  const int width = std::max(title_width_, rest);
  if (columnWidth(2) != width) setColumnWidth(2, width);
}

}  // namespace tovren
