#include "window/status_label.h"

#include "window/fit_font.h"

namespace tovren {

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent), base_font_(parent->font()) {
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusLabel::ShowStatus(const QString& text) {
  setText(text);
  setToolTip(text);
  // Each text starts again from the full size, so a short text after a long one is shown
  // large again.
  const QFont font = FontToFit(base_font_, text, width(), 0, kSmallestPixels);
  if (font != this->font()) setFont(font);
}

}  // namespace tovren
