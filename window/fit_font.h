// Fitting a caption into the fixed width of its control by lowering the font size. Pure
// function; window thread (fonts).
#pragma once

#include <QFont>
#include <QString>

namespace tovren {

// `base` with its pixel size lowered one pixel at a time, down to `smallest` pixels, until
// `text` plus `padding` pixels fits into `width`; `base` itself when it fits already, and
// the `smallest` size when nothing larger fits (the text is then cut by its control).
QFont FontToFit(const QFont& base, const QString& text, int width, int padding, int smallest);

}  // namespace tovren
