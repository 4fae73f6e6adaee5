// The line ring's intake on its own: wrapping, scrolling, backspace and clearing, and a
// differential check of its kept width against measuring the whole cursor line with Qt before
// every character.
#include "support/reset_globals.h"
#include "support/terminal_helpers.h"
#include "terminal/line_ring.h"
#include "terminal/term_draw.h"
#include "terminal/term_pane.h"
#include "util/utils.h"

#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QtTest>

using Terminal::CharWidths;
using Terminal::LineRing;

namespace {

// Every printable code 10 pixels wide, "x" 1 pixel: any width is easy to make exactly.
CharWidths tenPixelWidths() {
    CharWidths cw;
    cw.w.fill(10);
    cw.w['x'] = 1;
    return cw;
}

// Widths compared to the last bit (QCOMPARE on doubles allows a relative error).
bool sameWidth(double kept, double measured) {
    if (kept == measured)
        return true;
    qWarning("width kept %.17g, measured %.17g", kept, measured);
    return false;
}

// What must hold after any intake: entries off the run are empty, no line holds a code below
// 32, and the kept width is the sum of the cursor line's advances.
void checkInvariants(const LineRing& ring) {
    QVERIFY(ring.topLine >= 0 && ring.topLine < ring.nLines);
    QVERIFY(ring.curLine >= 0 && ring.curLine < ring.nLines);
    QCOMPARE(qsizetype(ring.lines.size()), qsizetype(ring.nLines));
    const int inUse = ring.rowsInUse();
    for (int k = inUse; k < ring.nLines; ++k)
        QVERIFY(ring.lines[size_t((ring.topLine + k) % ring.nLines)].isEmpty());
    for (const QByteArray& line : ring.lines)
        for (char c : line)
            QVERIFY(static_cast<unsigned char>(c) >= 32);
    double sum = 0;
    for (char c : ring.lines[size_t(ring.curLine)])
        sum += ring.widths()[static_cast<unsigned char>(c)];
    QVERIFY(sameWidth(ring.curWidth(), sum));
}

// The rule as written: before each carriage return or printable character, measure the whole
// cursor line with Qt. Code 156 is measured as the box the pane draws for it (Qt's measure
// would stop at it); every other code goes to Qt exactly as Latin-1.
struct OracleRing {
    std::vector<QByteArray> lines;
    int topLine = 0, curLine = 0, nLines;
    QFontMetricsF fm;

    OracleRing(int n, const QFont& font) : lines(size_t(n)), nLines(n), fm(font) {}

    double measure(const QByteArray& line) const {
        QString text = QString::fromLatin1(line);
        text.replace(QChar(0x9c), QChar(0x80));
        return fm.horizontalAdvance(text);
    }
    void put(const QByteArray& text, double limit) {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            QByteArray& line = lines[size_t(curLine)];
            if (c == 8) {
                if (!line.isEmpty())
                    line.chop(1);
            } else if (c == 13 || c >= 32) {
                if (c == 13 || measure(line) >= limit || line.size() >= LineRing::maxLineLength) {
                    curLine = curLine + 1 == nLines ? 0 : curLine + 1;
                    if (curLine == topLine)
                        topLine = topLine + 1 == nLines ? 0 : topLine + 1;
                    lines[size_t(curLine)].clear();
                }
                if (c != 13)
                    lines[size_t(curLine)].append(ch);
            }
        }
    }
};

} // namespace

class TstTerminalIntake : public QObject {
    Q_OBJECT

private slots:
    void init() { resetGlobals(); }

    // ---- Intake ------------------------------------------------------------------------

    void intake_data() {
        QTest::addColumn<int>("nLines");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("expected");
        using L = QList<QByteArray>;
        const double wide = 100000;

        QTest::newRow("an empty text leaves one empty line") << 5 << wide << QByteArray() << L{""};
        QTest::newRow("two characters and a backspace leave the first")
            << 5 << wide << QByteArray("ab\b") << L{"a"};
        QTest::newRow("a backspace on an empty line keeps the line above")
            << 5 << wide << QByteArray("ab\r\b") << L{"ab", ""};
        QTest::newRow("backspaces stop at the start of the line")
            << 5 << wide << QByteArray("a\b\b\bc") << L{"c"};
        QTest::newRow("a carriage return starts a new line")
            << 5 << wide << QByteArray("ab\rcd") << L{"ab", "cd"};
        QTest::newRow("carriage return and line feed give one line break")
            << 5 << wide << QByteArray("a\r\nb") << L{"a", "b"};
        QTest::newRow("a lone line feed gives none") << 5 << wide << QByteArray("a\nb") << L{"ab"};
        QTest::newRow("two carriage returns leave an empty line between")
            << 5 << wide << QByteArray("a\r\rb") << L{"a", "", "b"};
        QTest::newRow("tab, escape and NUL vanish around printable characters")
            << 5 << wide << QByteArray("\tx\x1by\0z", 6) << L{"xyz"};
        QTest::newRow("an escape and three printable characters show those three")
            << 5 << wide << QByteArray("\x1b[1m") << L{"[1m"};
        QByteArray controls;
        for (int c = 0; c < 32; ++c)
            if (c != 8 && c != 13)
                controls.append(char(c));
        QTest::newRow("every control code but backspace and return is dropped")
            << 5 << wide << (controls + "k" + controls) << L{"k"};
        QByteArray high;
        for (int c = 127; c < 256; ++c)
            high.append(char(c));
        QTest::newRow("codes 127 to 255 are appended") << 5 << wide << high << L{high};

        // Widths of 10 pixels, "x" 1 pixel, limit 431.
        const QByteArray at431 = "x" + QByteArray(43, 'a'); // 431 pixels
        const QByteArray at430 = QByteArray(43, 'a');       // 430 pixels
        QTest::newRow("a line measuring the limit takes no further character")
            << 5 << 431.0 << (at431 + "b") << L{at431, "b"};
        QTest::newRow("a line below the limit takes one more, past the limit")
            << 5 << 431.0 << (at430 + "bc") << L{at430 + "b", "c"};
        QTest::newRow("a return on a line at the limit starts one new line, not two")
            << 5 << 431.0 << (at431 + "\rb") << L{at431, "b"};
        QTest::newRow("a backspace after a wrap stays on the new line")
            << 5 << 431.0 << (at431 + "b\b\bc") << L{at431, "c"};
        QTest::newRow("a line shortened below the limit takes characters again")
            << 5 << 431.0 << (at431 + "\bbc") << L{"x" + QByteArray(42, 'a') + "b", "c"};
        QTest::newRow("with a limit of 0 every character opens a new line, the first one too")
            << 5 << 0.0 << QByteArray("abc") << L{"", "a", "b", "c"};

        QTest::newRow("three rows scroll: a return after L0 L1 L2 shows L1 L2 and an empty line")
            << 3 << wide << QByteArray("L0\rL1\rL2\r") << L{"L1", "L2", ""};
        QTest::newRow("three rows keep the last three lines of many")
            << 3 << wide << QByteArray("1\r2\r3\r4\r5\r6\r7") << L{"5", "6", "7"};
        QTest::newRow("one row: every new line empties the one entry")
            << 1 << wide << QByteArray("a\rb\rcd") << L{"cd"};
        QTest::newRow("one row: wrapping empties it too")
            << 1 << 431.0 << (at431 + "zz") << L{"zz"};
    }
    void intake() {
        QFETCH(int, nLines);
        QFETCH(double, limit);
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, expected);
        LineRing ring;
        ring.setup(int16_t(nLines), tenPixelWidths());
        ring.put(text, limit);
        QCOMPARE(shown(ring), expected);
        checkInvariants(ring);
        // One character at a time gives the same ring as the whole text at once.
        LineRing single;
        single.setup(int16_t(nLines), tenPixelWidths());
        for (char c : text)
            single.put(&c, 1, limit);
        QCOMPARE(single.lines, ring.lines);
        QCOMPARE(single.topLine, ring.topLine);
        QCOMPARE(single.curLine, ring.curLine);
    }

    void threeRowScrollMovesTheIndices() {
        LineRing ring;
        ring.setup(3, tenPixelWidths());
        ring.put(QByteArray("L0\rL1\rL2"), 100000);
        QCOMPARE(ring.topLine, int16_t(0));
        QCOMPARE(ring.curLine, int16_t(2));
        ring.put(QByteArray("\r"), 100000);
        QCOMPARE(ring.curLine, int16_t(0));
        QCOMPARE(ring.topLine, int16_t(1));
        QVERIFY(ring.lines[0].isEmpty());
        QCOMPARE(ring.rowsInUse(), int16_t(3));
    }

    void oneRowKeepsTopLineAtZero() {
        LineRing ring;
        ring.setup(1, tenPixelWidths());
        for (int k = 0; k < 5; ++k) {
            ring.put(QByteArray("abc\r"), 100000);
            QCOMPARE(ring.topLine, int16_t(0));
            QCOMPARE(ring.curLine, int16_t(0));
            QVERIFY(ring.lines[0].isEmpty());
        }
    }

    void setupNeedsAtLeastOneRow() {
        LineRing ring;
        ring.setup(0, tenPixelWidths());
        QCOMPARE(ring.nLines, int16_t(1));
        ring.put(QByteArray("a\rb"), 100);
        QCOMPARE(shown(ring), QList<QByteArray>{"b"});
    }

    void clearEmptiesEveryEntry() {
        LineRing ring;
        ring.setup(4, tenPixelWidths());
        ring.put(QByteArray("a\rb\rc\rd\re\rf"), 100000);
        ring.clear();
        QCOMPARE(ring.topLine, int16_t(0));
        QCOMPARE(ring.curLine, int16_t(0));
        for (const QByteArray& line : ring.lines)
            QVERIFY(line.isEmpty());
        QCOMPARE(ring.curWidth(), 0.0);
    }

    // Characters that measure nothing (soft hyphen) never reach the limit; a line still holds
    // no more than the 16-bit length.
    void zeroWidthCharactersStopAtTheLongestLine() {
        LineRing ring;
        ring.setup(3, paneWidths());
        QCOMPARE(paneWidths()[0xad], 0.0);
        ring.put(QByteArray(LineRing::maxLineLength + 5, char(0xad)), 431);
        QCOMPARE(shown(ring), (QList<QByteArray>{QByteArray(LineRing::maxLineLength, char(0xad)),
                                                 QByteArray(5, char(0xad))}));
    }

    // A text far past 16-bit lengths goes in whole, and splitting it anywhere changes nothing.
    void longTextsAndPiecesAgree() {
        QRandomGenerator rng(7);
        QByteArray text;
        for (int k = 0; k < 300000; ++k) {
            const quint32 r = rng.bounded(100);
            text.append(r < 2 ? '\r' : r < 4 ? '\b' : r < 5 ? '\n' : char(rng.bounded(32, 256)));
        }
        LineRing whole, pieces;
        whole.setup(15, paneWidths());
        pieces.setup(15, paneWidths());
        whole.put(text, 431);
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype n = qMin<qsizetype>(rng.bounded(1, 5000), text.size() - at);
            pieces.put(text.constData() + at, n, 431);
            at += n;
        }
        QCOMPARE(pieces.lines, whole.lines);
        QCOMPARE(pieces.topLine, whole.topLine);
        QCOMPARE(pieces.curLine, whole.curLine);
        QVERIFY(sameWidth(pieces.curWidth(), whole.curWidth()));
        checkInvariants(whole);
    }

    // The kept width against measuring the whole cursor line with Qt before every character,
    // on random text with all 256 codes, for several pane widths.
    void wrapsMatchMeasuringTheWholeLine_data() {
        QTest::addColumn<int>("paneWidth");
        QTest::addColumn<int>("nLines");
        QTest::addColumn<bool>("hostLines");
        // 433: a line of 64 characters measures exactly the limit of 423.
        for (int w : {8, 11, 17, 60, 203, 433, 441, 1000}) {
            QTest::addRow("any codes, pane %d pixels wide", w) << w << (w % 2 ? 15 : 4) << false;
            QTest::addRow("long lines with odd codes, pane %d pixels wide", w)
                << w << (w % 2 ? 4 : 15) << true;
        }
    }
    void wrapsMatchMeasuringTheWholeLine() {
        QFETCH(int, paneWidth);
        QFETCH(int, nLines);
        QFETCH(bool, hostLines);
        const QFont font = Terminal::paneFontDefault();
        const double limit = int16_t(Utils::roundHalfEven(paneWidth - 10.0));
        QRandomGenerator rng{quint32(paneWidth)};
        LineRing ring;
        ring.setup(int16_t(nLines), CharWidths::measure(font));
        OracleRing oracle(nLines, font);
        for (int round = 0; round < 30; ++round) {
            QByteArray text;
            const int n = int(rng.bounded(1, hostLines ? 60 : 400));
            for (int k = 0; k < n && hostLines; ++k) {
                // Runs of plain text of any length, now and then a code of its own advance, a
                // control, a backspace or a line end.
                const quint32 r = rng.bounded(100);
                if (r < 50) {
                    const int run = int(rng.bounded(1, 200));
                    for (int m = 0; m < run; ++m)
                        text.append(char(rng.bounded(32, 127)));
                } else if (r < 60) {
                    text.append(char(rng.bounded(160, 256)));
                } else if (r < 70) {
                    text.append(char(rng.bounded(0, 2) ? 0xad : 0x9c));
                } else if (r < 80) {
                    text.append(char(rng.bounded(127, 160)));
                } else if (r < 88) {
                    text.append('\b');
                } else if (r < 94) {
                    text.append("\r\n");
                } else {
                    text.append(char(rng.bounded(32)));
                }
            }
            for (int k = 0; k < n && !hostLines; ++k) {
                const quint32 r = rng.bounded(100);
                // Mostly any code at all; extra backspaces and returns so that lines shrink
                // across the limit and break early; runs of the codes with odd advances.
                if (r < 60)
                    text.append(char(rng.bounded(256)));
                else if (r < 70)
                    text.append('\b');
                else if (r < 72)
                    text.append('\r');
                else if (r < 80)
                    text.append(QByteArray(int(rng.bounded(1, 6)), char(0xad)));
                else if (r < 85)
                    text.append(char(rng.bounded(127, 160)));
                else
                    text.append(char(rng.bounded(32, 127)));
            }
            ring.put(text, limit);
            oracle.put(text, limit);
            QCOMPARE(ring.lines, oracle.lines);
            QCOMPARE(int(ring.topLine), oracle.topLine);
            QCOMPARE(int(ring.curLine), oracle.curLine);
            QVERIFY(
                sameWidth(ring.curWidth(), oracle.measure(oracle.lines[size_t(oracle.curLine)])));
        }
    }

    // Without code 156 the measure is Qt's own, character for character.
    void measureIsQtsLatin1Width() {
        const QFontMetricsF fm(Terminal::paneFontDefault());
        for (int c = 32; c < 256; ++c) {
            if (c == 156)
                continue;
            const QByteArray line = "ab" + QByteArray(1, char(c)) + "cd";
            QVERIFY(sameWidth(Terminal::textWidth(fm, line),
                              fm.horizontalAdvance(QString::fromLatin1(line))));
        }
    }

    // Qt's width stops at code 156; the pane draws it as a box and the text after it, so a line
    // holding it must still grow in width and wrap.
    void code156IsMeasuredAsDrawn() {
        const QFontMetricsF fm(Terminal::paneFontDefault());
        const QByteArray with156 = "ab\x9c"
                                   "cdef";
        const QByteArray with128 = "ab\x80"
                                   "cdef";
        QCOMPARE(Terminal::textWidth(fm, with156), Terminal::textWidth(fm, with128));
        QVERIFY(paneWidths()[156] > 0);

        // Wraps where the same text with code 128 wraps: 66 characters a line at 11 pixels.
        LineRing r156, r128;
        r156.setup(15, paneWidths());
        r128.setup(15, paneWidths());
        r156.put("\x9c" + QByteArray(200, 'a'), 431);
        r128.put("\x80" + QByteArray(200, 'a'), 431);
        QCOMPARE(r156.rowsInUse(), r128.rowsInUse());
        QCOMPARE(r156.lines[0].size(), r128.lines[0].size());
        QVERIFY(r156.rowsInUse() > 1);

        QImage a = blankSurface(), b = blankSurface();
        LineRing ra, rb;
        ra.setup(15, paneWidths());
        rb.setup(15, paneWidths());
        ra.put(with156, 431);
        rb.put(with128, 431);
        Terminal::drawRing(a, ra, paneStyle());
        Terminal::drawRing(b, rb, paneStyle());
        QCOMPARE(a, b);
    }
};

QTEST_MAIN(TstTerminalIntake)
#include "tst_terminal_intake.moc"
