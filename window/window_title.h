// WindowTitle: keeps the main window's title telling the state of the crawl and the number of
// rows in the result table (window/report_texts.h), or for a while a note such as what a
// writer produced. A change of state shows at once; a change of the row count at most four
// times a second, so a fast crawl does not flood the window manager. Window thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "window/report_texts.h"

class QAbstractItemModel;
class QWidget;

namespace tovren {

class WindowTitle : public QObject {
 public:
  // Titles `window` and counts the rows of `rows`; both must outlive this object.
  WindowTitle(QWidget* window, const QAbstractItemModel* rows);

  CrawlPhase phase() const { return phase_; }
  // Shows `phase` now; a note on show gives way to it.
  void SetPhase(CrawlPhase phase);
  // Shows "Tovren Sitemap - " + `note` now. It stays until the crawl's state changes, or until
  // the row count changes once kNoteHold has passed, so that it can be read even while a
  // crawl goes on.
  void ShowNote(const QString& note);

  static constexpr int kRefreshMs = 250;
  static constexpr int kNoteHoldMs = 3000;

 private:
  void RowsChanged();
  void Refresh();
  int Rows() const;

  QWidget* window_;
  const QAbstractItemModel* rows_;
  CrawlPhase phase_ = CrawlPhase::kNone;
  QString note_;
  int note_rows_ = 0;          // the row count when the note was put up
  QElapsedTimer note_shown_;
  QTimer refresh_;             // single shot: the next refresh for a changed row count
};

}  // namespace tovren
