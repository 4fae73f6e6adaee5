// Draws a line ring on an image: each row in use cleared to the background and given its text,
// then the white block cursor just after the end of the cursor line. Changes nothing else.
#pragma once

#include "terminal/line_ring.h"

#include <QColor>
#include <QFont>
#include <QImage>

namespace Terminal {

struct DrawStyle {
    QFont font;
    QColor back;
    QColor fore;
    int16_t lineH = 13;
};

void drawRing(QImage& surface, const LineRing& ring, const DrawStyle& style,
              const CharWidths& widths);

} // namespace Terminal
