#include "terminal/line_ring.h"

#include <QFontMetricsF>
#include <algorithm>

namespace Terminal {

namespace {
// Code 156 is a control character with no glyph, drawn as the same box as 128.
constexpr char16_t kVariantSeparator = 0x9c;
constexpr char16_t kPlainControl = 0x80;
} // namespace

QString paneText(const QByteArray& line) { return QString::fromLatin1(line); }

double textWidth(const QFontMetricsF& metrics, const QByteArray& line) {
    QString text = paneText(line);
    text.replace(QChar(kVariantSeparator), QChar(kPlainControl));
    return metrics.horizontalAdvance(text);
}

CharWidths CharWidths::measure(const QFont& font) {
    CharWidths cw;
    const QFontMetricsF fm(font);
    for (int c = 0; c < 256; ++c)
        cw.w[size_t(c)] = textWidth(fm, QByteArray(1, char(c)));
    return cw;
}

void LineRing::setup(int16_t n, const CharWidths& widths) {
    nLines = n < 1 ? int16_t(1) : n;
    m_widths = widths;
    lines.assign(size_t(nLines), QByteArray());
    clear();
}

void LineRing::clear() {
    topLine = 0;
    curLine = 0;
    for (auto& line : lines)
        line.clear();
    m_curWidth = 0;
}

int16_t LineRing::rowsInUse() const {
    return int16_t(((curLine - topLine) % nLines + nLines) % nLines + 1);
}

void LineRing::newLine() {
    curLine = int16_t(curLine + 1 == nLines ? 0 : curLine + 1);
    if (curLine == topLine)
        topLine = int16_t(topLine + 1 == nLines ? 0 : topLine + 1);
    // Emptied but not freed: the entry is refilled at once, mostly to the same length.
    lines[size_t(curLine)].truncate(0);
    m_curWidth = 0;
}

void LineRing::put(const char* data, qsizetype size, double wrapLimit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    QByteArray* line = &lines[size_t(curLine)];
    double width = m_curWidth;
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = bytes[i];
        if (c >= 32) {
            // The width of the line before this character decides whether it opens a new line.
            if (width >= wrapLimit || line->size() >= maxLineLength) {
                m_curWidth = width;
                newLine();
                line = &lines[size_t(curLine)];
                width = 0;
            }
            // Every further printable character joins this line while the width before it
            // stays below the limit: take that whole run with one append.
            const qsizetype end = std::min(size, i + (maxLineLength - line->size()));
            qsizetype j = i;
            do {
                width += m_widths.w[bytes[j]];
                ++j;
            } while (j < end && bytes[j] >= 32 && width < wrapLimit);
            line->append(data + i, j - i);
            i = j;
        } else if (c == 13) {
            m_curWidth = width;
            newLine();
            line = &lines[size_t(curLine)];
            width = 0;
            ++i;
        } else if (c == 8) {
            // Never back past the start of the line. Subtracting the advance gives exactly the
            // width of what is left: every advance is a multiple of 1/64 pixel.
            if (!line->isEmpty()) {
                width -= m_widths.w[static_cast<unsigned char>(line->back())];
                line->chop(1);
                if (line->isEmpty())
                    width = 0;
            }
            ++i;
        } else {
            ++i; // other control codes (line feed, tab, escape, ...) are dropped
        }
    }
    m_curWidth = width;
}

} // namespace Terminal
