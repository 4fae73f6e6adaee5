#include "terminal/line_ring.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace Terminal {

namespace {
// Code 156 is a control character with no glyph, drawn as the same box as 128.
constexpr char16_t kVariantSeparator = 0x9c;
constexpr char16_t kPlainControl = 0x80;
} // namespace

QString paneText(const QByteArray& line) {
    return QString::fromLatin1(line);
}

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
    m_plainAdvance = widths[' '];
    m_fitLimit = -1e300;
    m_fitFromZero = 1;
    m_asciiPlain = true;
    for (int c = 0; c < 256; ++c) {
        m_plain[size_t(c)] = c >= 32 && widths.w[size_t(c)] == m_plainAdvance;
        if (c >= 32 && c < 127 && !m_plain[size_t(c)])
            m_asciiPlain = false;
    }
    lines.assign(size_t(nLines), QByteArray());
    m_wrapped.assign(size_t(nLines), false);
    clear();
}

void LineRing::clear() {
    topLine = 0;
    curLine = 0;
    for (auto& line : lines)
        line.clear();
    m_wrapped.assign(m_wrapped.size(), false);
    m_curWidth = 0;
}

int16_t LineRing::rowsInUse() const {
    return int16_t(((curLine - topLine) % nLines + nLines) % nLines + 1);
}

void LineRing::newLine(bool wrapped) {
    m_wrapped[size_t(curLine)] = wrapped;
    curLine = int16_t(curLine + 1 == nLines ? 0 : curLine + 1);
    if (curLine == topLine) {
        topLine = int16_t(topLine + 1 == nLines ? 0 : topLine + 1);
        // The top row's line scrolls off: kept in the history, whose spare storage comes back.
        if (history)
            history->push(lines[size_t(curLine)], m_wrapped[size_t(curLine)]);
    }
    // Emptied but not freed: the entry is refilled at once, mostly to the same length.
    lines[size_t(curLine)].truncate(0);
    m_wrapped[size_t(curLine)] = false;
    m_curWidth = 0;
}

qsizetype LineRing::plainFit(double width, double wrapLimit) {
    // Most runs start a fresh line: keep that answer for the limit in use.
    if (width == 0) {
        if (wrapLimit != m_fitLimit) {
            m_fitLimit = wrapLimit;
            m_fitFromZero = plainFitFrom(0, wrapLimit);
        }
        return m_fitFromZero;
    }
    return plainFitFrom(width, wrapLimit);
}

qsizetype LineRing::plainFitFrom(double width, double wrapLimit) const {
    constexpr qsizetype unbounded = maxLineLength + 1;
    if (width >= wrapLimit)
        return 1; // a fresh line under a limit of 0 or less: the one character opens it
    if (m_plainAdvance <= 0)
        return unbounded;
    const double estimate = std::ceil((wrapLimit - width) / m_plainAdvance);
    qsizetype k =
        estimate > double(unbounded) ? unbounded : std::max<qsizetype>(1, qsizetype(estimate));
    // The division may be a hair off; settle k on the exact sums. Every advance is a multiple
    // of 1/64 pixel, so width + k * advance is exactly the sum of k additions.
    while (k > 1 && width + double(k - 1) * m_plainAdvance >= wrapLimit)
        --k;
    while (k < unbounded && width + double(k) * m_plainAdvance < wrapLimit)
        ++k;
    return k;
}

qsizetype LineRing::plainRunEnd(const unsigned char* bytes, qsizetype from, qsizetype stop) const {
    qsizetype k = from + 1;
    if (m_asciiPlain) {
        // Eight at a time while all eight are codes 32 to 126.
        constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        while (k + 8 <= stop) {
            uint64_t x;
            std::memcpy(&x, bytes + k, 8);
            const uint64_t from127 = ((x & ~highs) + ones) | x; // high bit: byte >= 127
            const uint64_t below32 = (x - 32 * ones) & ~x;      // high bit somewhere: a byte < 32
            if ((from127 | below32) & highs)
                break;
            k += 8;
        }
    }
    while (k < stop && m_plain[bytes[k]])
        ++k;
    return k;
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
                newLine(true);
                line = &lines[size_t(curLine)];
                width = 0;
            }
            // Every further printable character joins this line while the width before it
            // stays below the limit: take that whole run with one append.
            const qsizetype end = std::min(size, i + (maxLineLength - line->size()));
            qsizetype j = i;
            do {
                if (m_plain[bytes[j]]) {
                    const qsizetype fit = plainFit(width, wrapLimit);
                    const qsizetype k = plainRunEnd(bytes, j, fit < end - j ? j + fit : end);
                    width += double(k - j) * m_plainAdvance;
                    j = k;
                } else {
                    width += m_widths.w[bytes[j]];
                    ++j;
                }
            } while (j < end && bytes[j] >= 32 && width < wrapLimit);
            line->append(data + i, j - i);
            i = j;
        } else if (c == 13) {
            m_curWidth = width;
            newLine(false);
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
