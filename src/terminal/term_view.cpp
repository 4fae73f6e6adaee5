/*
 * Treats the history and the live rows as one run of lines. It converts between a line's index in
 * that run and its lasting number, which is the index plus the history's dropped() count. It turns
 * the anchor/head pair into column ranges for each line and into copied text. It also maps between
 * pixel x and character columns using the ring's per-byte widths.
 */
#include "terminal/term_view.h"

#include <algorithm>

namespace Terminal {

qsizetype TermView::indexOf(qint64 number) const {
    // The index is the number minus dropped(); with dropped() 100, number 105 gives index 5, and
    // number 99 gives -1 because that line has left the history.
    const qint64 index = number - qint64(m_history.dropped());
    return index >= 0 && index < lineCount() ? qsizetype(index) : -1;
}

void TermView::scrollBy(qsizetype rows) {
    // The new scroll position is held between the live rows and the oldest history line; with a
    // history of 50, back 45 and rows 10, the view stops at 50.
    m_back = std::clamp<qsizetype>(scrollBack() + rows, 0, m_history.size());
}

std::pair<qsizetype, qsizetype> TermView::selectedColumns(qsizetype index) const {
    // Equal anchor and head mean nothing is selected, wherever they sit.
    if (m_anchor == m_head)
        return {0, 0};
    const qint64 n = numberOf(index);
    const TextPos a = start(), b = end();
    if (n < a.line || n > b.line)
        return {0, 0};
    const qsizetype len = line(index).size();
    const qsizetype from = n == a.line ? std::min(a.col, len) : 0;
    const qsizetype to = n == b.line ? std::min(b.col, len) : len;
    // The max keeps the returned range from running backwards.
    return {from, std::max(from, to)};
}

QByteArray TermView::selectedText() const {
    QByteArray text;
    if (m_anchor == m_head)
        return text;
    const TextPos a = start(), b = end();
    // Lines that have left the history are gone from the selection too.
    const qint64 first = std::max(a.line, numberOf(0));
    const qint64 last = std::min(b.line, numberOf(lineCount() - 1));
    for (qint64 n = first; n <= last; ++n) {
        const qsizetype index = indexOf(n);
        const auto [from, to] = selectedColumns(index);
        // A line break goes before each line after the first unless the line above it wrapped.
        if (n > first && !wrapped(index - 1))
            text.append('\n');
        text.append(line(index).mid(from, to - from));
    }
    return text;
}

void TermView::selectAll() {
    const qsizetype last = lineCount() - 1;
    select({numberOf(0), 0}, {numberOf(last), line(last).size()});
}

double TermView::xOf(const QByteArray& text, qsizetype col) const {
    double x = 0;
    const qsizetype n = std::min(col, text.size());
    for (qsizetype i = 0; i < n; ++i)
        x += m_ring.widths()[static_cast<unsigned char>(text[i])];
    return x;
}

TextPos TermView::posAt(int r, double x) const {
    const qsizetype count = lineCount();
    // A negative row is taken as the top row.
    qsizetype index = topIndex() + std::max(r, 0);
    if (index >= count) // below the last line: the end of the last line
        return {numberOf(count - 1), line(count - 1).size()};
    const QByteArray& text = line(index);
    // The nearest boundary between characters.
    double left = 0;
    qsizetype col = 0;
    for (; col < text.size(); ++col) {
        const double w = m_ring.widths()[static_cast<unsigned char>(text[col])];
        // A click past a character's middle lands after it; with widths of 8 and x 11, column 0 is
        // passed (11 ≥ 4), then 11 < 8 + 4 stops at column 1.
        if (x < left + w / 2)
            break;
        left += w;
    }
    return {numberOf(index), col};
}

} // namespace Terminal
