// What the pane shows and what the person has selected on it: the history above the live rows
// as one run of lines, a scroll position into it, and a selection across any of those lines.
// Plain data over a line ring and its history; draws nothing.
//
// Lines are indexed 0 (the oldest in the history) to lineCount() - 1 (the cursor line); the
// live rows are the last rowsInUse() of them. A selection names lines by number (the index
// plus the history's dropped()), so it stays on its text while lines come and go.
#pragma once

#include "terminal/history.h"
#include "terminal/line_ring.h"

#include <QByteArray>
#include <cstdint>
#include <utility>

namespace Terminal {

// A place in the text: a line's number and a character position in it (0 before the first
// character, the line's length after the last).
struct TextPos {
    qint64 line = 0;
    qsizetype col = 0;
    auto operator<=>(const TextPos&) const = default;
};

class TermView {
public:
    TermView(const LineRing& ring, const History& history) : m_ring(ring), m_history(history) {}

    // ---- Lines ----
    qsizetype lineCount() const { return m_history.size() + m_ring.rowsInUse(); }
    const QByteArray& line(qsizetype index) const {
        const qsizetype h = m_history.size();
        return index < h ? m_history.line(index) : m_ring.row(int(index - h));
    }
    // The line went on into the next one because it was full: a copy joins the two.
    bool wrapped(qsizetype index) const {
        const qsizetype h = m_history.size();
        return index < h ? m_history.wrapped(index) : m_ring.rowWrapped(int(index - h));
    }
    qint64 numberOf(qsizetype index) const { return qint64(m_history.dropped()) + index; }
    // The index of a line's number; -1 when it has left the history.
    qsizetype indexOf(qint64 number) const;

    // ---- Scrolling ----
    // How many rows the view is scrolled back from the live rows (0: the live rows).
    qsizetype scrollBack() const { return std::min(m_back, m_history.size()); }
    bool atLive() const { return scrollBack() == 0; }
    // Positive rows scroll back into the history, negative towards the live rows.
    void scrollBy(qsizetype rows);
    void toLive() { m_back = 0; }
    // The index of the line on the pane's top row.
    qsizetype topIndex() const { return m_history.size() - scrollBack(); }
    int rows() const { return m_ring.nLines; }

    // ---- Selection ----
    bool hasSelection() const { return m_anchor != m_head && indexOf(end().line) >= 0; }
    void select(TextPos anchor, TextPos head) {
        m_anchor = anchor;
        m_head = head;
    }
    void extendTo(TextPos head) { m_head = head; }
    void clearSelection() { m_anchor = m_head = {}; }
    TextPos start() const { return std::min(m_anchor, m_head); }
    TextPos end() const { return std::max(m_anchor, m_head); }
    // The selected columns of a line, [first, second); empty when none of it is selected. A
    // line selected past its end reaches to its length.
    std::pair<qsizetype, qsizetype> selectedColumns(qsizetype index) const;
    // The selected text, lines joined by LF (a line that wrapped joins the next without one).
    QByteArray selectedText() const;
    // Every line held, history and live rows.
    void selectAll();

    // ---- Geometry ----
    // The place nearest to pixel x (from the pane's left) on row r (0 the top row) of the view.
    TextPos posAt(int r, double x) const;
    // The x of a character position in a line.
    double xOf(const QByteArray& line, qsizetype col) const;

private:
    const LineRing& m_ring;
    const History& m_history;
    qsizetype m_back = 0;
    TextPos m_anchor, m_head;
};

} // namespace Terminal
