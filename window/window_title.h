// WindowTitle: keeps the main window's title telling the state of the crawl and the number of
// rows in the result table (window/report_texts.h), or for a while a note such as what a
// writer produced. The status line's text and the status bar's count are shown in the same
// refresh as the title, so the three always tell one moment. A change of state shows at
// once; a change of the row count or of the status text at most four times a second, so a
// fast crawl does not flood the window manager. Window thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

#include "window/report_texts.h"

class QAbstractItemModel;
class QWidget;

namespace tovren {

class StatusLabel;

class WindowTitle : public QObject {
 public:
  // Titles `window`, counts the rows of `rows` and shows the status texts on `status`; all
  // must outlive this object. `rows_shown(n)` is called in every refresh with the row count
  // the title shows.
  WindowTitle(QWidget* window, const QAbstractItemModel* rows, StatusLabel* status,
              std::function<void(int rows)> rows_shown = {});

  CrawlPhase phase() const { return phase_; }
  // The row count of the title as last shown.
  int shown_rows() const { return shown_rows_; }
  // Shows `phase` now; a note on show gives way to it.
  void SetPhase(CrawlPhase phase);
  // Shows "Tovren Sitemap - " + `note` now. It stays until the crawl's state changes, or until
  // the row count changes once kNoteHold has passed, so that it can be read even while a
  // crawl goes on.
  void ShowNote(const QString& note);
  // Shows `text` on the status line with the next refresh. A text of the duplicate removal
  // ("去重复后有N条有效链接") is replaced by "已成功读取N条有效链接" with the count of the
  // moment once the crawl's state or the row count changes.
  void ShowStatus(const QString& text);

  static constexpr int kRefreshMs = 250;
  static constexpr int kNoteHoldMs = 3000;

 private:
  void Changed();
  void Refresh();
  int Rows() const;

  QWidget* window_;
  const QAbstractItemModel* rows_;
  StatusLabel* status_;
  const std::function<void(int)> rows_shown_;
  CrawlPhase phase_ = CrawlPhase::kNone;
  QString note_;
  int note_rows_ = 0;          // the row count when the note was put up
  QElapsedTimer note_shown_;
  QTimer refresh_;             // single shot: the next refresh for a changed row count
  std::optional<QString> pending_status_;
  // The shown status text came from the duplicate removal, at this row count and phase.
  bool dedup_status_ = false;
  int dedup_rows_ = 0;
  CrawlPhase dedup_phase_ = CrawlPhase::kNone;
  int shown_rows_ = 0;
};

}  // namespace tovren
