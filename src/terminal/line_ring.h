// The ring of terminal lines and the intake of received (already decrypted) text: backspace,
// carriage return, printable codes 32 to 255, dropped control codes, and wrapping by measured
// pixel width. Plain data: no widget, draws nothing.
//
// The pane's font is fixed-pitch with kerning off, so the width of a line is the sum of the
// advances of its characters. The ring keeps the cursor line's width as it goes instead of
// measuring the whole line before every character; it comes out to the same value to the last
// bit, because each advance is a multiple of 1/64 pixel and the sums are exact.
#pragma once

#include "terminal/history.h"

#include <QByteArray>
#include <QFont>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

class QFontMetricsF;

namespace Terminal {

// The text a line shows on the pane: one Latin-1 character per byte.
QString paneText(const QByteArray& line);

// The width of a line as the pane draws it. Qt's own measure stops at code 156 (it reads it as
// the separator between alternative texts) although the pane draws that code, and everything
// after it, like any other control character; it is measured here as the box it is drawn as.
double textWidth(const QFontMetricsF& metrics, const QByteArray& line);

// Advance widths of the 256 character codes in a font, in pixels, as textWidth measures them.
struct CharWidths {
    std::array<double, 256> w{};
    double operator[](unsigned char c) const { return w[c]; }
    // Measures every Latin-1 character of the font.
    static CharWidths measure(const QFont& font);
};

class LineRing {
public:
    // The most characters a line holds. Lengths are 16-bit; a run of characters that measure
    // nothing (soft hyphens) would otherwise grow one line without end.
    static constexpr qsizetype maxLineLength = 32767;

    std::vector<QByteArray> lines; // one entry per row; codes 32 to 255 only
    int16_t nLines = 0;            // rows on the pane, fixed at set-up
    int16_t topLine = 0;           // oldest line held, shown on the top row
    int16_t curLine = 0;           // the cursor line, shown on the last row in use
    // Where a line goes when it scrolls off the top row; none: it is gone.
    History* history = nullptr;

    // Sizes the ring to n empty lines (at least one) measured with these widths, and empties it.
    void setup(int16_t n, const CharWidths& widths);
    // Back to one empty line on show: topLine = curLine = 0, every entry empty.
    void clear();
    // Takes the text in, character by character. A line that measures wrapLimit or more (or
    // holds maxLineLength characters) takes no further character: the next one opens a new
    // line. Any length of text.
    void put(const char* data, qsizetype size, double wrapLimit);
    void put(const QByteArray& text, double wrapLimit) {
        put(text.constData(), text.size(), wrapLimit);
    }
    // Rows on show, from topLine to curLine.
    int16_t rowsInUse() const;
    // Whether the line on row r went on into the next row because it was full (it ended with
    // no carriage return).
    bool rowWrapped(int r) const {
        const int i = topLine + r;
        return m_wrapped[size_t(i >= nLines ? i - nLines : i)];
    }
    // The line shown on row r (0 the top row) of the rows in use.
    const QByteArray& row(int r) const {
        const int i = topLine + r;
        return lines[size_t(i >= nLines ? i - nLines : i)];
    }
    // Measured width of the cursor line, kept as characters come and go.
    double curWidth() const { return m_curWidth; }
    const CharWidths& widths() const { return m_widths; }

private:
    // Opens the next line; `wrapped`: the line before it was full, not ended.
    void newLine(bool wrapped);
    // How many characters of the common advance a line of this width takes, one at least.
    qsizetype plainFit(double width, double wrapLimit);
    qsizetype plainFitFrom(double width, double wrapLimit) const;
    // The end of the run of characters of the common advance that starts at from (which is
    // one), looking no further than stop.
    qsizetype plainRunEnd(const unsigned char* bytes, qsizetype from, qsizetype stop) const;

    CharWidths m_widths;
    double m_curWidth = 0;
    std::vector<bool> m_wrapped; // per entry: the line went on into the next
    // Most characters of a fixed-pitch font share one advance; runs of them are taken whole.
    double m_plainAdvance = 0;
    std::array<bool, 256> m_plain{}; // printable, with the common advance
    bool m_asciiPlain = false;       // every code from 32 to 126 has it
    double m_fitLimit = -1e300;      // the limit m_fitFromZero was worked out for
    qsizetype m_fitFromZero = 1;     // plainFit of an empty line under that limit
};

} // namespace Terminal
