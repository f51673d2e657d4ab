// ResultTableView: the view of the result table 超级列表框__主. It holds still for a reader:
// once the user has scrolled away from the top, or while a row is selected, rows inserted or
// removed above the first visible row do not move what is on screen (at the very top with no
// selection, new rows at the top come into view as they arrive). The last column ("标题")
// reaches to the right edge when the view is wider than the columns' widths; the other
// columns keep theirs. Window thread only.
#pragma once

#include <QTableView>

namespace tovren {

class ResultTableView : public QTableView {
 public:
  explicit ResultTableView(QWidget* parent);

  // Sets the three columns' widths; the last one is the least it gets when the view is
  // narrower than the three.
  void SetColumnWidths(int number, int link, int title);

  // The row at the top of the visible part (the vertical scroll position, one step a row).
  int FirstVisibleRow() const;

 protected:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Whether the view is to keep its first visible row where it is.
  bool Anchored() const;
  void FitLastColumn();

  int title_width_ = 0;
};

}  // namespace tovren
