/*
 * Drives the window title, the status line and the row-count callback from one Refresh, so all
 * three show the same row count. Model row changes and ShowStatus only arm the single-shot timer,
 * so a burst of them collapses into one refresh per kRefreshMs. SetPhase and ShowNote refresh at
 * once. A note holds the title until the phase changes, or until the row count has moved and
 * kNoteHoldMs has passed since the note went up.
 */
#include "window/window_title.h"

#include <QAbstractItemModel>
#include <QWidget>

#include <utility>

#include "window/status_label.h"

namespace tovren {

namespace {

const QString kDedupPrefix = QStringLiteral("去重复后有");

}  // namespace

WindowTitle::WindowTitle(QWidget* window, const QAbstractItemModel* rows, StatusLabel* status,
                         std::function<void(int rows)> rows_shown)
    : QObject(window),
      window_(window),
      rows_(rows),
      status_(status),
      rows_shown_(std::move(rows_shown)) {
  refresh_.setSingleShot(true);
  connect(&refresh_, &QTimer::timeout, this, &WindowTitle::Refresh);
  connect(rows_, &QAbstractItemModel::rowsInserted, this, &WindowTitle::Changed);
  connect(rows_, &QAbstractItemModel::rowsRemoved, this, &WindowTitle::Changed);
  connect(rows_, &QAbstractItemModel::modelReset, this, &WindowTitle::Changed);
  // The first refresh runs here, so the window has a title and a count before any signal arrives.
  Refresh();
}

int WindowTitle::Rows() const { return rows_->rowCount(); }

void WindowTitle::SetPhase(CrawlPhase phase) {
  phase_ = phase;
  note_.clear();
  Refresh();
}

void WindowTitle::ShowNote(const QString& note) {
  note_ = note;
  note_rows_ = Rows();
  note_shown_.start();
  Refresh();
}

void WindowTitle::ShowStatus(const QString& text) {
  pending_status_ = text;
  Changed();
}

void WindowTitle::Changed() {
  // The first change starts the clock; later ones within the interval ride along.
  if (!refresh_.isActive()) refresh_.start(kRefreshMs);
}

void WindowTitle::Refresh() {
  const int rows = Rows();
  if (!note_.isEmpty() && rows != note_rows_) {
    // Example: a note put up at 5 rows, with 7 rows now after 1000 ms, leaves 2000 ms, so the
    // timer is re-armed for that time and the note stays.
    const qint64 left = kNoteHoldMs - note_shown_.elapsed();
    if (left > 0) {
      refresh_.start(static_cast<int>(left));  // look again when the note may go
    } else {
      note_.clear();
    }
  }
  const QString title = note_.isEmpty() ? CrawlTitle(phase_, rows) : NoteTitle(note_);
  if (window_->windowTitle() != title) window_->setWindowTitle(title);
  shown_rows_ = rows;

  if (pending_status_) {
    // exchange empties the pending text, so each ShowStatus text reaches the label only once.
    const QString text = *std::exchange(pending_status_, std::nullopt);
    dedup_status_ = text.startsWith(kDedupPrefix);
    dedup_rows_ = rows;
    dedup_phase_ = phase_;
    status_->ShowStatus(text);
  } else if (dedup_status_ && (rows != dedup_rows_ || phase_ != dedup_phase_)) {
    // The count of the duplicate removal is history now: the status tells the present one.
    dedup_status_ = false;
    status_->ShowStatus(QStringLiteral("已成功读取%1条有效链接").arg(rows));
  }
  if (rows_shown_) rows_shown_(rows);
}

}  // namespace tovren
