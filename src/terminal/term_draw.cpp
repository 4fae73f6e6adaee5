/*
 * drawRing and drawView both draw rows through drawRow, which draws only drawnText's trimmed text,
 * and both place the cursor with cursorRect. drawRing walks the ring from topLine to curLine,
 * wrapping the index at nLines and clearing each row just before drawing it. drawView fills the
 * whole image first, then draws the view's lines from its top index and puts the cursor on the row
 * of the last line.
 */
#include "terminal/term_draw.h"

#include "util/utils.h"

#include <QFontMetricsF>
#include <QPainter>

namespace Terminal {

namespace {

// A glyph may reach this far past its advance; characters starting further right of the
// pane's edge than this cannot show.
constexpr double kOverhang = 16;

double logicalWidth(const QImage& image) {
    return image.deviceIndependentSize().width();
}

void drawRow(QPainter& p, const QByteArray& line, const CharWidths& widths, double width,
             double top, double ascent) {
    if (!line.isEmpty())
        p.drawText(QPointF(0, top + ascent), drawnText(line, widths, width));
}

} // namespace

QString drawnText(const QByteArray& line, const CharWidths& widths, double width) {
    QString text;
    text.reserve(std::min<qsizetype>(line.size(), 256));
    double x = 0;
    for (char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        // The test comes before the character's advance is added, so x is where that character
        // starts: at width 400, a character starting at 416 is kept and one starting at 416.5 ends
        // the text.
        if (x > width + kOverhang)
            break;
        if (widths[c] == 0)
            continue;
        text.append(QChar(char16_t(c)));
        x += widths[c];
    }
    return text;
}

QRect cursorRect(const LineRing& ring, int r, int16_t lineH) {
    // With curWidth 12.5 the sum is 14.5, which rounds to 14; with 13.5 the sum is 15.5, which
    // rounds to 16.
    const int x = Utils::roundHalfEven(ring.curWidth() + 2);
    const int top = r * lineH;
    return QRect(QPoint(x, top + 1), QPoint(x + 5, top + lineH - 1));
}

void drawRing(QImage& surface, const LineRing& ring, const DrawStyle& style) {
    QPainter p(&surface);
    p.setFont(style.font);
    p.setPen(style.fore);
    // Text is placed by its baseline; the top of the text sits on the row's top.
    const double ascent = QFontMetricsF(style.font).ascent();
    const double width = logicalWidth(surface);
    int16_t i = ring.topLine;
    int r = 0;
    for (;;) {
        const int top = r * style.lineH;
        p.fillRect(QRectF(0, top, width, style.lineH), style.back);
        drawRow(p, ring.lines[size_t(i)], ring.widths(), width, top, ascent);
        // The loop stops once curLine is drawn, so r is then the cursor row and the rows below it
        // are left untouched.
        if (i == ring.curLine)
            break;
        ++r;
        i = int16_t(i + 1 == ring.nLines ? 0 : i + 1);
    }
    p.fillRect(cursorRect(ring, r, style.lineH), Qt::white);
}

void drawView(QImage& image, const TermView& view, const LineRing& ring, const DrawStyle& style) {
    image.fill(style.back);
    QPainter p(&image);
    p.setFont(style.font);
    p.setPen(style.fore);
    const double ascent = QFontMetricsF(style.font).ascent();
    const double width = logicalWidth(image);
    const qsizetype count = view.lineCount();
    for (int r = 0; r < view.rows(); ++r) {
        const qsizetype index = view.topIndex() + r;
        if (index >= count)
            break;
        drawRow(p, view.line(index), ring.widths(), width, r * style.lineH, ascent);
        if (index == count - 1)
            p.fillRect(cursorRect(ring, r, style.lineH), Qt::white);
    }
}

} // namespace Terminal
