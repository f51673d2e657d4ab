#include "window/fit_font.h"

#include <QFontMetrics>

namespace tovren {

QFont FontToFit(const QFont& base, const QString& text, int width, int padding, int smallest) {
  QFont font = base;
  int pixels = font.pixelSize();
  if (pixels <= 0) return font;  // a point-sized font: left as it is
  while (pixels > smallest && QFontMetrics(font).horizontalAdvance(text) + padding > width) {
    font.setPixelSize(--pixels);
  }
  return font;
}

}  // namespace tovren
