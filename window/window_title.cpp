#include "window/window_title.h"

#include <QAbstractItemModel>
#include <QWidget>

namespace tovren {

WindowTitle::WindowTitle(QWidget* window, const QAbstractItemModel* rows)
    : QObject(window), window_(window), rows_(rows) {
  refresh_.setSingleShot(true);
  connect(&refresh_, &QTimer::timeout, this, &WindowTitle::Refresh);
  connect(rows_, &QAbstractItemModel::rowsInserted, this, &WindowTitle::RowsChanged);
  connect(rows_, &QAbstractItemModel::rowsRemoved, this, &WindowTitle::RowsChanged);
  connect(rows_, &QAbstractItemModel::modelReset, this, &WindowTitle::RowsChanged);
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

void WindowTitle::RowsChanged() {
  // The first change starts the clock; later ones within the interval ride along.
  if (!refresh_.isActive()) refresh_.start(kRefreshMs);
}

void WindowTitle::Refresh() {
  const int rows = Rows();
  if (!note_.isEmpty() && rows != note_rows_) {
    const qint64 left = kNoteHoldMs - note_shown_.elapsed();
    if (left > 0) {
      refresh_.start(static_cast<int>(left));  // look again when the note may go
    } else {
      note_.clear();
    }
  }
  const QString title = note_.isEmpty() ? CrawlTitle(phase_, rows) : NoteTitle(note_);
  if (window_->windowTitle() != title) window_->setWindowTitle(title);
}

}  // namespace tovren
