// Draws a line ring on an image: each row in use cleared to the background and given its text,
// then the white block cursor just after the end of the cursor line. Changes nothing else: the
// rows below the cursor row keep whatever they show.
//
// All drawing is in the pane's logical pixels; an image with a device pixel ratio above 1 gets
// the same picture at its finer resolution.
#pragma once

#include "terminal/line_ring.h"
#include "terminal/term_view.h"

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

// The part of a line that can show on a pane `width` pixels wide: characters that measure
// nothing (they draw nothing) are left out, and so is everything that starts past the right
// edge. Drawing it gives the same pixels as drawing the whole line, at a cost bounded by the
// pane's width whatever the line holds.
QString drawnText(const QByteArray& line, const CharWidths& widths, double width);

// Row r spans y = r * lineH up to, not including, (r + 1) * lineH, across the whole image; its
// text has its top at the row's top. The cursor spans x to x + 5 and r * lineH + 1 to
// (r + 1) * lineH - 1, both corners included, where x is the cursor line's width plus 2, rounded
// half to even.
void drawRing(QImage& surface, const LineRing& ring, const DrawStyle& style);

// The view scrolled back into the history: the whole image cleared, then a row for each line
// from the view's top line down, each drawn as drawRing draws a row, and the cursor where the
// cursor line shows.
void drawView(QImage& image, const TermView& view, const LineRing& ring, const DrawStyle& style);

// The cursor's rectangle on row r for the ring's cursor line, corners included.
QRect cursorRect(const LineRing& ring, int r, int16_t lineH);

} // namespace Terminal
