// Draws a line ring on an image: each row in use cleared to the background and given its text,
// then the white block cursor just after the end of the cursor line. Changes nothing else: the
// rows below the cursor row keep whatever they show.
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

// Row r spans y = r * lineH up to, not including, (r + 1) * lineH, across the whole image; its
// text has its top at the row's top. The cursor spans x to x + 5 and r * lineH + 1 to
// (r + 1) * lineH - 1, both corners included, where x is the cursor line's width plus 2, rounded
// half to even.
void drawRing(QImage& surface, const LineRing& ring, const DrawStyle& style);

} // namespace Terminal
