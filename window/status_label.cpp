#include "window/status_label.h"

#include <QCursor>
#include <QFontMetrics>
#include <QToolTip>

#include "window/fit_font.h"

namespace tovren {

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent), base_font_(parent->font()) {
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusLabel::ShowStatus(const QString& text) {
  setToolTip(text);
  // Each text starts again from the full size, so a short text after a long one is shown
  // large again.
  const QFont font = FontToFit(base_font_, text, width(), 0, kSmallestPixels);
  if (font != this->font()) setFont(font);
  // Still too wide at the smallest size: cut with "…", so that the cut shows.
  const QFontMetrics metrics(font);
  setText(metrics.horizontalAdvance(text) > width()
              ? metrics.elidedText(text, Qt::ElideRight, width())
              : text);
  // A tooltip that is open follows the new text at once.
  if (QToolTip::isVisible() && underMouse()) {
    QToolTip::showText(QCursor::pos(), text, this);
  }
}

}  // namespace tovren
