#include "terminal/term_draw.h"

#include "util/utils.h"

#include <QPainter>

namespace Terminal {

void drawRing(QImage& surface, const LineRing& ring, const DrawStyle& style,
              const CharWidths& widths) {
    QPainter p(&surface);
    p.setFont(style.font);
    const int width = surface.width();
    int16_t i = ring.topLine;
    int r = 0;
    for (;;) {
        const int top = r * style.lineH;
        p.fillRect(QRect(0, top, width, style.lineH), style.back);
        const QByteArray& line = ring.lines[size_t(i)];
        if (!line.isEmpty()) {
            p.setPen(style.fore);
            p.drawText(QRectF(0, top, width * 4.0, style.lineH), Qt::AlignLeft | Qt::AlignTop,
                       QString::fromLatin1(line));
        }
        if (i == ring.curLine)
            break;
        ++r;
        i = int16_t(i + 1 == ring.nLines ? 0 : i + 1);
    }
    const int x = Utils::roundHalfEven(ring.curWidth(widths) + 2);
    const int top = r * style.lineH;
    p.fillRect(QRect(QPoint(x, top + 1), QPoint(x + 5, top + style.lineH - 1)), Qt::white);
}

} // namespace Terminal
