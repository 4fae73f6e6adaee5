// The line ring's intake against a model that takes one character at a time, as the terminal's
// rules read: a backspace removes the cursor line's last character; a carriage return opens a
// new line; a code from 32 up opens a new line first when the cursor line already measures the
// wrap limit or more (or holds the most characters a line may), then joins it; other codes are
// dropped. A new line advances the cursor, and the top line too when the ring is full. The
// model measures a line as the sum of its characters' advances, kept in whole 1/64 pixels.
//
// Input: the font (a common advance and up to 15 codes with advances of their own), the number
// of rows, then steps: text put under a wrap limit (perhaps repeated), or the ring cleared.
// After each step the ring must match the model: rows, top line, cursor line, every line's
// text, the cursor line's width and the rows on show.
#include "fuzz_check.h"
#include "terminal/line_ring.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    QByteArray bytes(size_t n) {
        n = std::min(n, m_size - m_pos);
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

struct Model {
    std::vector<QByteArray> lines;
    int top = 0, cur = 0;
    int64_t width = 0; // of the cursor line, in 1/64 pixels
    int units[256] = {};

    int lineUnits(const QByteArray& line) const {
        int64_t sum = 0;
        for (char c : line)
            sum += units[static_cast<unsigned char>(c)];
        return int(sum);
    }
    void clear() {
        for (auto& line : lines)
            line.clear();
        top = cur = 0;
        width = 0;
    }
    void newLine() {
        cur = (cur + 1) % int(lines.size());
        if (cur == top)
            top = (top + 1) % int(lines.size());
        lines[size_t(cur)].clear();
        width = 0;
    }
    void put(const QByteArray& text, double wrapLimit) {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            QByteArray& line = lines[size_t(cur)];
            if (c == 8) {
                if (!line.isEmpty()) {
                    width -= units[static_cast<unsigned char>(line.back())];
                    line.chop(1);
                }
            } else if (c == 13) {
                newLine();
            } else if (c >= 32) {
                if (double(width) / 64.0 >= wrapLimit ||
                    line.size() >= Terminal::LineRing::maxLineLength)
                    newLine();
                lines[size_t(cur)] += ch;
                width += units[c];
            }
        }
    }
};

void compare(const Terminal::LineRing& ring, const Model& model) {
    const int n = int(model.lines.size());
    FUZZ_CHECK(ring.nLines == n);
    FUZZ_CHECK(int(ring.lines.size()) == n);
    FUZZ_CHECK(ring.topLine == model.top);
    FUZZ_CHECK(ring.curLine == model.cur);
    for (int i = 0; i < n; ++i)
        FUZZ_CHECK(ring.lines[size_t(i)] == model.lines[size_t(i)]);
    FUZZ_CHECK(model.width == model.lineUnits(model.lines[size_t(model.cur)]));
    FUZZ_CHECK(ring.curWidth() == double(model.width) / 64.0);
    FUZZ_CHECK(ring.rowsInUse() == (model.cur - model.top + n) % n + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Model model;
    // A font's advances are whole 1/64 pixels; codes below 32 are never measured.
    const int common = in.byte() * 4;
    for (int& u : model.units)
        u = common;
    for (int k = in.byte() % 16; k > 0; --k) {
        const uint8_t code = in.byte();
        model.units[code] = in.byte() * 4 + (code & 3);
    }
    Terminal::CharWidths widths;
    for (int c = 0; c < 256; ++c)
        widths.w[size_t(c)] = double(model.units[c]) / 64.0;

    const int16_t rows = int16_t(int8_t(in.byte()) % 24); // 0 or less: one row
    Terminal::LineRing ring;
    ring.setup(rows, widths);
    model.lines.assign(size_t(rows < 1 ? 1 : rows), QByteArray());
    compare(ring, model);

    while (!in.empty()) {
        const uint8_t op = in.byte();
        if (op == 0xff) {
            ring.clear();
            model.clear();
        } else {
            // A whole-pixel limit (as the pane gives), or, now and then, one in 1/64 pixels.
            const auto raw = int16_t(uint16_t(in.byte()) << 8 | in.byte());
            const double limit = (op & 0x80) ? raw / 64.0 : double(raw);
            const int repeat = (op & 0x40) ? 1 + (op & 0x3f) * 8 : 1;
            const QByteArray piece = in.bytes(size_t(1 + in.byte()));
            const QByteArray text = piece.repeated(repeat);
            ring.put(text, limit);
            model.put(text, limit);
        }
        compare(ring, model);
    }
    return 0;
}
