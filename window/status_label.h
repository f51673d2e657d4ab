// StatusLabel: the status line 标签_显示. Its caption is always the whole status text; when
// the text is wider than the label's fixed width, the font gets smaller down to a legible
// size, and the tooltip shows the whole text in any case. Window thread only.
#pragma once

#include <QLabel>

namespace tovren {

class StatusLabel : public QLabel {
 public:
  // Takes the parent's font as the size to show texts in when they fit.
  explicit StatusLabel(QWidget* parent);

  // Shows `text` as the caption and the tooltip, in the largest size up to the parent's that
  // fits the label's width, at least kSmallestPixels.
  void ShowStatus(const QString& text);

  // The smallest pixel size the status is shown in: Chinese characters get hard to read below.
  static constexpr int kSmallestPixels = 9;

 private:
  QFont base_font_;
};

}  // namespace tovren
