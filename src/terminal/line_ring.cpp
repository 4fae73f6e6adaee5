#include "terminal/line_ring.h"

#include <QFontMetricsF>

namespace Terminal {

CharWidths CharWidths::measure(const QFont& font) {
    CharWidths cw;
    const QFontMetricsF fm(font);
    for (int c = 0; c < 256; ++c)
        cw.w[c] = fm.horizontalAdvance(QString(QChar(c)));
    return cw;
}

void LineRing::setup(int16_t n) {
    nLines = n < 1 ? int16_t(1) : n;
    lines.assign(size_t(nLines), QByteArray());
    clear();
}

void LineRing::clear() {
    topLine = 0;
    curLine = 0;
    for (auto& line : lines)
        line.clear();
}

int16_t LineRing::rowsInUse() const {
    return int16_t(((curLine - topLine) % nLines + nLines) % nLines + 1);
}

double LineRing::curWidth(const CharWidths& widths) const {
    double sum = 0;
    for (char c : lines[size_t(curLine)])
        sum += widths[static_cast<unsigned char>(c)];
    return sum;
}

void LineRing::newLine() {
    curLine = int16_t(curLine + 1 == nLines ? 0 : curLine + 1);
    if (curLine == topLine)
        topLine = int16_t(topLine + 1 == nLines ? 0 : topLine + 1);
    lines[size_t(curLine)].clear();
}

void LineRing::put(const char* data, qsizetype size, double wrapLimit,
                   const CharWidths& widths) {
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        QByteArray& line = lines[size_t(curLine)];
        if (c == 8) {
            if (!line.isEmpty())
                line.chop(1);
        } else if (c == 13 || c >= 32) {
            if (c == 13 || curWidth(widths) >= wrapLimit)
                newLine();
            if (c != 13)
                lines[size_t(curLine)].append(char(c));
        }
    }
}

} // namespace Terminal
