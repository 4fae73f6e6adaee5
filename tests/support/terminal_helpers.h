// What both terminal test programs share: the pane's colours, its font's widths, the lines a
// ring shows, and a blank image to draw on.
#pragma once

#include "terminal/line_ring.h"
#include "terminal/term_draw.h"
#include "terminal/term_pane.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>

inline const QColor kBack(128, 128, 128);
inline const QColor kFore(255, 255, 0);
inline const QColor kUntouched(255, 0, 255); // what the image holds where nothing may be drawn

inline const Terminal::CharWidths& paneWidths() {
    static const Terminal::CharWidths cw =
        Terminal::CharWidths::measure(Terminal::paneFontDefault());
    return cw;
}

// The lines on show, top row first.
inline QList<QByteArray> shown(const Terminal::LineRing& ring) {
    QList<QByteArray> out;
    for (int16_t i = ring.topLine;; i = int16_t(i + 1 == ring.nLines ? 0 : i + 1)) {
        out.append(ring.lines[size_t(i)]);
        if (i == ring.curLine)
            break;
    }
    return out;
}

inline QImage blankSurface(int w = 441, int h = 207) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kUntouched);
    return img;
}

inline Terminal::DrawStyle paneStyle(int16_t lineH = 13) {
    return {Terminal::paneFontDefault(), kBack, kFore, lineH};
}
