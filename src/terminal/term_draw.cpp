#include "terminal/term_draw.h"

#include "util/utils.h"

#include <QFontMetricsF>
#include <QPainter>

namespace Terminal {

void drawRing(QImage& surface, const LineRing& ring, const DrawStyle& style) {
    QPainter p(&surface);
    p.setFont(style.font);
    p.setPen(style.fore);
    // Text is placed by its baseline; the top of the text sits on the row's top.
    const double ascent = QFontMetricsF(style.font).ascent();
    const int width = surface.width();
    int16_t i = ring.topLine;
    int r = 0;
    for (;;) {
        const int top = r * style.lineH;
        p.fillRect(QRect(0, top, width, style.lineH), style.back);
        const QByteArray& line = ring.lines[size_t(i)];
        if (!line.isEmpty())
            p.drawText(QPointF(0, top + ascent), paneText(line));
        if (i == ring.curLine)
            break;
        ++r;
        i = int16_t(i + 1 == ring.nLines ? 0 : i + 1);
    }
    const int x = Utils::roundHalfEven(ring.curWidth() + 2);
    const int top = r * style.lineH;
    p.fillRect(QRect(QPoint(x, top + 1), QPoint(x + 5, top + style.lineH - 1)), Qt::white);
}

} // namespace Terminal
