// The ring of terminal lines and the intake of received (already decrypted) text: backspace,
// carriage return, printable codes 32 to 255, dropped control codes, and wrapping by measured
// pixel width. Plain data: no widget, draws nothing.
#pragma once

#include <QByteArray>
#include <QFont>
#include <array>
#include <cstdint>
#include <vector>

namespace Terminal {

// Advance widths of the 256 character codes in a font, in pixels.
struct CharWidths {
    std::array<double, 256> w{};
    double operator[](unsigned char c) const { return w[c]; }
    // Measures every Latin-1 character of the font.
    static CharWidths measure(const QFont& font);
};

class LineRing {
public:
    std::vector<QByteArray> lines; // one entry per row; codes 32 to 255 only
    int16_t nLines = 0;            // rows on the pane, fixed at set-up
    int16_t topLine = 0;           // oldest line held, shown on the top row
    int16_t curLine = 0;           // the cursor line, shown on the last row in use

    // Sizes the ring to n empty lines (n >= 1) and empties it.
    void setup(int16_t n);
    // Back to one empty line on show: topLine = curLine = 0, every entry empty.
    void clear();
    // Takes the text in, character by character. A line that measures wrapLimit or more takes
    // no further character: the next one opens a new line.
    void put(const char* data, qsizetype size, double wrapLimit, const CharWidths& widths);
    void put(const QByteArray& text, double wrapLimit, const CharWidths& widths) {
        put(text.constData(), text.size(), wrapLimit, widths);
    }
    // Rows on show, from topLine to curLine.
    int16_t rowsInUse() const;
    // Measured width of the cursor line.
    double curWidth(const CharWidths& widths) const;

private:
    void newLine();
};

} // namespace Terminal
