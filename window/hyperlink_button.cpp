/*
 * The constructor gives the button a link look: flat, a pointing-hand cursor, its address as the
 * tooltip, and blue text that turns red on hover.
 */
#include "window/hyperlink_button.h"

namespace tovren {

HyperlinkButton::HyperlinkButton(const QString& text, const QUrl& address, QWidget* parent)
    : QPushButton(text, parent), address_(address) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setToolTip(address_.toString());
  setStyleSheet(QStringLiteral(
      "QPushButton { color: #0645ad; text-decoration: underline; border: none;"
      " background: transparent; text-align: left; padding: 0px; }"
      "QPushButton:hover { color: #d40000; }"));
}

}  // namespace tovren
