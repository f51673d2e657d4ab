// ResultTableView: the view of the result table 超级列表框__主. It holds still for a reader:
// once the user has scrolled away from the top, or while a row is selected, rows inserted or
// removed above the first visible row do not move what is on screen (at the very top with no
// selection, new rows at the top come into view as they arrive). When the view is wider than
// the columns' design widths, "链接" and "标题" share the extra width, so the last column
// reaches the right edge and no horizontal scroll bar shows; a link column the user sized by
// hand keeps its width, and the title takes the rest. Window thread only.
#pragma once

#include <QTableView>

namespace tovren {

class ResultTableView : public QTableView {
 public:
  explicit ResultTableView(QWidget* parent);

  // Sets the three columns' design widths: what they have at the design size and the least
  // they get in a wider view.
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
  void FitColumns();

  int link_width_ = 0;    // the link column's design width
  int title_width_ = 0;   // the title column's design width (the least it gets)
  bool link_by_hand_ = false;  // the user sized the link (or number) column
  bool fitting_ = false;       // our own resizes are under way
};

}  // namespace tovren
