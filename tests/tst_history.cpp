// The history behind the pane and what the pane does with it, without a window: the bounded
// history, lines scrolling off the ring into it, the view's scrolling and selection across
// history and live rows, the paste plan and its sender, and rows drawn exactly as Qt draws the
// whole line whatever the line holds.
#include "support/test_text.h"
#include "terminal/history.h"
#include "terminal/line_ring.h"
#include "terminal/paste.h"
#include "terminal/term_draw.h"
#include "terminal/term_pane.h"
#include "terminal/term_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

using Terminal::CharWidths;
using Terminal::History;
using Terminal::LineRing;
using Terminal::TermView;
using Terminal::TextPos;

namespace {

const QColor kBack(128, 128, 128);
const QColor kFore(255, 255, 0);

const CharWidths& paneWidths() {
    static const CharWidths cw = CharWidths::measure(Terminal::paneFontDefault());
    return cw;
}

QByteArray numbered(int n) {
    return "line " + QByteArray::number(n);
}

QList<QByteArray> held(const History& h) {
    QList<QByteArray> out;
    for (qsizetype i = 0; i < h.size(); ++i)
        out.append(h.line(i));
    return out;
}

// A ring of `rows` rows over a history, with `lines` numbered lines taken in, the last one the
// cursor line.
struct Screen {
    History history;
    LineRing ring;
    TermView view{ring, history};
    Screen(int rows, int lines, int cap = History::defaultLines) : history(cap) {
        ring.setup(int16_t(rows), paneWidths());
        ring.history = &history;
        for (int n = 0; n < lines; ++n)
            ring.put((n ? "\r" : "") + numbered(n), 431);
    }
};

// The rows as they were drawn before rows were trimmed to what can show: each whole line
// handed to Qt.
void drawWhole(QImage& img, const LineRing& ring) {
    QPainter p(&img);
    const QFont font = Terminal::paneFontDefault();
    p.setFont(font);
    p.setPen(kFore);
    const double ascent = QFontMetricsF(font).ascent();
    for (int r = 0; r < ring.rowsInUse(); ++r) {
        p.fillRect(QRect(0, r * 13, img.width(), 13), kBack);
        if (!ring.row(r).isEmpty())
            p.drawText(QPointF(0, r * 13 + ascent), Terminal::paneText(ring.row(r)));
    }
    p.fillRect(Terminal::cursorRect(ring, ring.rowsInUse() - 1, 13), Qt::white);
}

} // namespace

class TstHistory : public QObject {
    Q_OBJECT

private slots:
    void historyKeepsTheNewestUpToItsCap_data() {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("pushed");
        QTest::newRow("fewer than the cap") << 10 << 7;
        QTest::newRow("exactly the cap") << 10 << 10;
        QTest::newRow("many times the cap") << 10 << 95;
        QTest::newRow("a cap of one") << 1 << 5;
        QTest::newRow("no history") << 0 << 5;
    }
    void historyKeepsTheNewestUpToItsCap() {
        QFETCH(int, cap);
        QFETCH(int, pushed);
        History h(cap);
        for (int n = 0; n < pushed; ++n) {
            QByteArray line = numbered(n);
            h.push(line);
            QVERIFY(line.isEmpty()); // the caller's buffer comes back empty
        }
        const int kept = std::min(cap, pushed);
        QCOMPARE(h.size(), qsizetype(kept));
        QCOMPARE(h.dropped(), quint64(cap == 0 ? 0 : pushed - kept));
        qsizetype bytes = 0;
        for (int i = 0; i < kept; ++i) {
            QCOMPARE(h.line(i), numbered(pushed - kept + i));
            bytes += h.line(i).size();
        }
        QCOMPARE(h.bytes(), bytes);
    }

    void changingTheCapKeepsTheNewest() {
        History h(10);
        for (int n = 0; n < 25; ++n) {
            QByteArray line = numbered(n);
            h.push(line);
        }
        h.setCapacity(4);
        QCOMPARE(held(h),
                 (QList<QByteArray>{numbered(21), numbered(22), numbered(23), numbered(24)}));
        h.setCapacity(6);
        for (int n = 25; n < 28; ++n) {
            QByteArray line = numbered(n);
            h.push(line);
        }
        QCOMPARE(held(h).first(), numbered(22));
        QCOMPARE(held(h).last(), numbered(27));
        QCOMPARE(h.size(), qsizetype(6));
    }

    // Lines of the longest kind (32767 soft hyphens) cannot grow memory past the byte cap,
    // and the lines left are still the newest, in order.
    void longLinesStopAtTheByteCap() {
        History h(10000);
        for (int n = 0; n < 2000; ++n) {
            QByteArray line = numbered(n) + QByteArray(32767 - 12, '\xad');
            h.push(line);
        }
        QVERIFY(h.bytes() <= History::maxBytes);
        QVERIFY(h.size() > 100);
        QVERIFY(h.line(h.size() - 1).startsWith(numbered(1999)));
        QVERIFY(h.line(0).startsWith(numbered(int(2000 - h.size()))));
        // Short lines then fill it up to the line cap again.
        for (int n = 0; n < 10000; ++n) {
            QByteArray line = numbered(n);
            h.push(line);
        }
        QCOMPARE(h.size(), qsizetype(10000));
        QCOMPARE(h.line(0), numbered(0));
    }

    void linesThatScrollOffReachTheHistory() {
        Screen s(3, 6);
        QCOMPARE(held(s.history), (QList<QByteArray>{numbered(0), numbered(1), numbered(2)}));
        QCOMPARE(s.view.lineCount(), qsizetype(6));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(s.view.line(i), numbered(i));
        // Wrapped lines go too, one piece per row.
        s.ring.put("\r" + QByteArray(150, 'x'), 431);
        QCOMPARE(s.view.line(s.view.lineCount() - 2), QByteArray(66, 'x'));
        QCOMPARE(s.history.line(s.history.size() - 1), numbered(5));
    }

    void oneRowRingSendsEveryLineToTheHistory() {
        Screen s(1, 4);
        QCOMPARE(held(s.history), (QList<QByteArray>{numbered(0), numbered(1), numbered(2)}));
        QCOMPARE(s.ring.row(0), numbered(3));
    }

    void viewScrollsWithinTheHistory() {
        Screen s(15, 40);
        QCOMPARE(s.history.size(), qsizetype(25));
        QVERIFY(s.view.atLive());
        QCOMPARE(s.view.topIndex(), qsizetype(25));
        s.view.scrollBy(10);
        QCOMPARE(s.view.topIndex(), qsizetype(15));
        QCOMPARE(s.view.line(s.view.topIndex()), numbered(15));
        s.view.scrollBy(1000);
        QCOMPARE(s.view.topIndex(), qsizetype(0));
        s.view.scrollBy(-3);
        QCOMPARE(s.view.scrollBack(), qsizetype(22));
        s.view.scrollBy(-1000);
        QVERIFY(s.view.atLive());
        s.view.scrollBy(5);
        s.view.toLive();
        QVERIFY(s.view.atLive());
    }

    void selectionAcrossHistoryAndLiveRows() {
        Screen s(5, 12); // lines 0 to 6 in the history, 7 to 11 live
        s.view.select({s.view.numberOf(5), 2}, {s.view.numberOf(8), 4});
        QCOMPARE(s.view.selectedText(), QByteArray("ne 5\nline 6\nline 7\nline"));
        // Backwards gives the same text.
        s.view.select({s.view.numberOf(8), 4}, {s.view.numberOf(5), 2});
        QCOMPARE(s.view.selectedText(), QByteArray("ne 5\nline 6\nline 7\nline"));
        QCOMPARE(s.view.selectedColumns(6), (std::pair<qsizetype, qsizetype>(0, 6)));
        QCOMPARE(s.view.selectedColumns(9), (std::pair<qsizetype, qsizetype>(0, 0)));
        // New lines move the rows, not the selection: it stays on its text.
        s.ring.put("\rmore\rand more", 431);
        QCOMPARE(s.view.selectedText(), QByteArray("ne 5\nline 6\nline 7\nline"));
        s.view.selectAll();
        QVERIFY(s.view.selectedText().startsWith("line 0\nline 1\n"));
        QVERIFY(s.view.selectedText().endsWith("line 11\nmore\nand more"));
    }

    // A line longer than the pane wraps onto several rows; a copy gives it back whole, in the
    // history and in the live rows alike, while lines ended by CR stay apart.
    void wrappedLinesCopyWhole() {
        Screen s(3, 0);
        s.ring.put(QByteArray(150, 'x') + "\rshort\r" + QByteArray(70, 'y') + "\rlast", 431);
        // Rows: 66 x, 66 x, 18 x, short, 66 y, 4 y, last; the first four in the history.
        QCOMPARE(s.history.size(), qsizetype(4));
        QVERIFY(s.history.wrapped(0));
        QVERIFY(s.history.wrapped(1));
        QVERIFY(!s.history.wrapped(2));
        QVERIFY(!s.history.wrapped(3));
        QVERIFY(s.ring.rowWrapped(0));
        QVERIFY(!s.ring.rowWrapped(1));
        s.view.selectAll();
        QCOMPARE(s.view.selectedText(),
                 QByteArray(150, 'x') + "\nshort\n" + QByteArray(70, 'y') + "\nlast");
        // From the middle of a wrapped line into the next row.
        s.view.select({s.view.numberOf(0), 60}, {s.view.numberOf(1), 6});
        QCOMPARE(s.view.selectedText(), QByteArray(12, 'x'));
        // A full line with nothing after it yet is not wrapped: the next character decides.
        LineRing ring;
        ring.setup(3, paneWidths());
        ring.put(QByteArray(66, 'z'), 431);
        QVERIFY(!ring.rowWrapped(0));
        ring.put("z", 431);
        QVERIFY(ring.rowWrapped(0));
        ring.clear();
        QVERIFY(!ring.rowWrapped(0));
    }

    void selectionLosesTheLinesThatLeaveTheHistory() {
        Screen s(3, 8, 4); // history holds lines 1 to 4
        s.view.select({s.view.numberOf(0), 3}, {s.view.numberOf(2), 6});
        QCOMPARE(s.view.selectedText(), QByteArray("e 1\nline 2\nline 3"));
        s.ring.put("\ra\rb", 431); // lines 1 and 2 leave
        QCOMPARE(s.view.selectedText(), QByteArray("line 3"));
        s.ring.put("\rc\rd", 431);
        QVERIFY(!s.view.hasSelection());
        QCOMPARE(s.view.selectedText(), QByteArray());
    }

    void positionsComeFromTheMeasuredWidths() {
        Screen s(3, 5);
        const double w = paneWidths()['l'];
        QCOMPARE(s.view.posAt(0, 0), (TextPos{s.view.numberOf(2), 0}));
        QCOMPARE(s.view.posAt(0, 2.4 * w), (TextPos{s.view.numberOf(2), 2}));
        QCOMPARE(s.view.posAt(0, 2.6 * w), (TextPos{s.view.numberOf(2), 3}));
        QCOMPARE(s.view.posAt(1, 400), (TextPos{s.view.numberOf(3), 6}));
        QCOMPARE(s.view.posAt(7, 3), (TextPos{s.view.numberOf(4), 6})); // below: the end
        s.view.scrollBy(2);
        QCOMPARE(s.view.posAt(0, 0), (TextPos{s.view.numberOf(0), 0}));
        QCOMPARE(s.view.xOf("line", 3), 3 * w);
    }

    void pastePlan_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("leftOut");
        QTest::addColumn<int>("leftOutCount");
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << "ls -l" << QByteArray("ls -l") << "" << 0 << 1;
        QTest::newRow("LF becomes CR") << "a\nb\n" << QByteArray("a\rb\r") << "" << 0 << 2;
        QTest::newRow("CR LF becomes one CR") << "a\r\nb" << QByteArray("a\rb") << "" << 0 << 2;
        QTest::newRow("CR stays CR") << "a\rb" << QByteArray("a\rb") << "" << 0 << 2;
        QTest::newRow("LF CR gives two") << "a\n\rb" << QByteArray("a\r\rb") << "" << 0 << 3;
        QTest::newRow("one line and its Enter") << "make\n" << QByteArray("make\r") << "" << 0 << 1;
        QTest::newRow("Latin-1 goes as its code") << QString::fromLatin1("caf\xe9 \xa0\xff")
                                                  << QByteArray("caf\xe9 \xa0\xff") << "" << 0 << 1;
        QTest::newRow("tab and escape go as typed")
            << "a\tb\x1b" << QByteArray("a\tb\x1b") << "" << 0 << 1;
        QTest::newRow("past Latin-1 left out and named")
            << QString::fromUtf8("5 \u20ac, 6 \u20ac \u2192 ok") << QByteArray("5 , 6   ok")
            << QString::fromUtf8("\u20ac\u2192") << 3 << 1;
        QTest::newRow("outside the basic plane counts once")
            << QString::fromUtf8("hi \U0001F600!") << QByteArray("hi !")
            << QString::fromUtf8("\U0001F600") << 1 << 1;
        QTest::newRow("nothing left") << QString::fromUtf8("\u4e2d\u6587") << QByteArray()
                                      << QString::fromUtf8("\u4e2d\u6587") << 2 << 0;
    }
    void pastePlan() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, leftOut);
        QFETCH(int, leftOutCount);
        QFETCH(int, lines);
        const Terminal::PastePlan plan = Terminal::planPaste(text);
        QCOMPARE(plan.bytes, bytes);
        QCOMPARE(plan.leftOut, leftOut);
        QCOMPARE(plan.leftOutCount, qsizetype(leftOutCount));
        QCOMPARE(plan.lineCount(), qsizetype(lines));
        QCOMPARE(plan.multiLine(), lines > 1);
    }

    // The sender gives one piece per turn of the event loop, in order, and stops when asked.
    void senderGoesInPiecesFromTheEventLoop() {
        Terminal::PasteSender sender;
        QList<QByteArray> pieces;
        QList<bool> ends;
        sender.send = [&](const QByteArray& piece) { pieces.append(piece); };
        sender.finished = [&](bool completed) { ends.append(completed); };
        QByteArray text;
        for (int i = 0; i < 10000; ++i)
            text.append(char('a' + i % 26));
        sender.start(text);
        QVERIFY(pieces.isEmpty()); // nothing before the event loop turns
        QTRY_COMPARE(ends, QList<bool>{true});
        QCOMPARE(pieces.size(), 3);
        QCOMPARE(pieces[0].size(), Terminal::PasteSender::pieceBytes);
        QCOMPARE(pieces.join(), text);
        QVERIFY(!sender.running());

        pieces.clear();
        ends.clear();
        sender.progress = [&](qsizetype sent, qsizetype) {
            if (sent >= 2 * Terminal::PasteSender::pieceBytes)
                sender.cancel();
        };
        sender.start(text + text);
        QTRY_COMPARE(ends, QList<bool>{false});
        QCOMPARE(pieces.size(), 2);
        QCOMPARE(sender.sent(), 2 * Terminal::PasteSender::pieceBytes);
        QTest::qWait(20);
        QCOMPARE(pieces.size(), 2);
    }

    // Rows are drawn from only what can show, yet every pixel is what drawing the whole line
    // gives: lines of soft hyphens, of every code, and far past the pane's edge.
    void rowsDrawAsTheWholeLine_data() {
        QTest::addColumn<QByteArray>("text");
        QByteArray mixed;
        QRandomGenerator rng(7);
        for (int i = 0; i < 3000; ++i)
            mixed.append(char(rng.bounded(32, 256)));
        QByteArray hyphens;
        for (int i = 0; i < 3; ++i)
            hyphens += QByteArray(32767, '\xad') + "\r";
        QByteArray interleaved;
        for (int i = 0; i < 400; ++i)
            interleaved += QByteArray("ab\xad") + char(33 + i % 90) + '\xad';
        QTest::newRow("every code") << allCodes().mid(32) + "\r" + mixed;
        QTest::newRow("rows of soft hyphens") << hyphens + "end\xad";
        QTest::newRow("soft hyphens between letters") << interleaved;
        QTest::newRow("ends in a soft hyphen") << QByteArray("word\xad\rnext\xad\xad");
    }
    void rowsDrawAsTheWholeLine() {
        QFETCH(QByteArray, text);
        LineRing ring;
        ring.setup(15, paneWidths());
        ring.put(text, 431);
        QImage want(441, 207, QImage::Format_RGB32), got(441, 207, QImage::Format_RGB32);
        want.fill(Qt::black);
        got.fill(Qt::black);
        drawWhole(want, ring);
        Terminal::drawRing(got, ring, {Terminal::paneFontDefault(), kBack, kFore, 13});
        QCOMPARE(got, want);
    }
};

QTEST_MAIN(TstHistory)
#include "tst_history.moc"
