// StatusLabel: the status line 标签_显示. When the status text is wider than the label's fixed
// width, the font gets smaller down to a legible size, and a text still too wide ends in "…";
// the tooltip shows the whole text in any case, and an open tooltip follows a new text.
// Window thread only.
#pragma once

#include <QLabel>

namespace tovren {

class StatusLabel : public QLabel {
 public:
  // Takes the parent's font as the size to show texts in when they fit.
  explicit StatusLabel(QWidget* parent);

  // Shows `text` as the caption (cut with "…" when it does not fit even at kSmallestPixels)
  // and the tooltip, in the largest size up to the parent's that fits the label's width, at
  // least kSmallestPixels.
  void ShowStatus(const QString& text);

  // The smallest pixel size the status is shown in: Chinese characters get hard to read below.
  static constexpr int kSmallestPixels = 9;

 private:
  QFont base_font_;
};

}  // namespace tovren
