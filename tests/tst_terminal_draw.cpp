// The terminal's drawing on the backing image, and the pane: its drawing area, its font, what
// it shows when exposed, and its key codes.
#include "support/pane_pixels.h"
#include "support/reset_globals.h"
#include "support/terminal_helpers.h"
#include "terminal/line_ring.h"
#include "terminal/term_draw.h"
#include "terminal/term_pane.h"
#include "util/utils.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QtTest>

using Terminal::LineRing;

namespace {

// Used to prove that row zero holds only background and glyph pixels. A white cursor pixel or any
// other colour fails, because red and green differ or blue is high.
bool isTextPixel(QRgb px) {
    // Antialiased yellow on grey: red and green rise together, blue falls.
    return qRed(px) == qGreen(px) && qRed(px) >= 128 && qBlue(px) < 128;
}

} // namespace

class TstTerminalDraw : public QObject {
    Q_OBJECT

private slots:
    // Qt runs init before every test function, so each one starts after resetGlobals and no test
    // sees state left by another.
    void init() { resetGlobals(); }

    // ---- Drawing -----------------------------------------------------------------------

    void clearedRingDrawsRowZeroAndTheCursor() {
        LineRing ring;
        ring.setup(15, paneWidths());
        QImage img = blankSurface();
        Terminal::drawRing(img, ring, paneStyle());
        // An empty string means the image matched; otherwise its text names the mismatch and
        // becomes the failure message.
        const QString mismatch = clearedRowMismatch(img, kBack, kUntouched);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // Rows are 13 pixels tall, so after two returns the cursor row starts at y 26. On an empty
    // line the cursor box runs from x 2 to 7 and from y 27 to 38. That makes it 6 pixels wide
    // after the 2-pixel offset, with the row's top line and the pixels beside the box left in
    // background.
    void cursorOnRowTwoSpansRows27To38() {
        LineRing ring;
        ring.setup(15, paneWidths());
        ring.put(QByteArray("a\rb\r"), 431);
        QImage img = blankSurface();
        Terminal::drawRing(img, ring, paneStyle(13));
        const QColor white(Qt::white);
        QCOMPARE(img.pixelColor(2, 27), white);
        QCOMPARE(img.pixelColor(7, 38), white);
        QCOMPARE(img.pixelColor(7, 27), white);
        QCOMPARE(img.pixelColor(2, 38), white);
        QCOMPARE(img.pixelColor(1, 27), kBack);
        QCOMPARE(img.pixelColor(8, 30), kBack);
        QCOMPARE(img.pixelColor(4, 26), kBack);
        // y 39 is the first line of row 3, and only three rows are in use, so nothing paints it.
        QCOMPARE(img.pixelColor(4, 39), kUntouched);
        // Rows below the cursor row are not touched.
        for (int y = 39; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                QCOMPARE(img.pixelColor(x, y), kUntouched);
    }

    void cursorSitsAtTheMeasuredEndOfTheLine() {
        LineRing ring;
        ring.setup(15, paneWidths());
        ring.put(QByteArray("hello"), 431);
        QImage img = blankSurface();
        Terminal::drawRing(img, ring, paneStyle());
        // The cursor x is the line's width plus 2, rounded half to even. With a fixed-pitch font,
        // "hello" measures five advances of 'h'.
        const int x = Utils::roundHalfEven(5 * paneWidths()['h'] + 2);
        QCOMPARE(img.pixelColor(x, 6), QColor(Qt::white));
        QCOMPARE(img.pixelColor(x + 5, 6), QColor(Qt::white));
        // The box is exactly six pixels wide, so the column just past each end is not white.
        QVERIFY(img.pixelColor(x + 6, 6) != QColor(Qt::white));
        QVERIFY(img.pixelColor(x - 1, 6) != QColor(Qt::white));
    }

    void rowsAreFilledAndTextIsInTheForeColour() {
        LineRing ring;
        ring.setup(15, paneWidths());
        QByteArray ascii;
        for (int c = 33; c < 127; ++c)
            ascii.append(char(c));
        // The printable codes 33 to 126 are split so that row 0 holds the first 60, row 1 is empty
        // and row 2 holds the other 34. That keeps the cursor out of row 0.
        ring.put(ascii.left(60) + "\r\r" + ascii.mid(60), 431);
        QImage img = blankSurface();
        Terminal::drawRing(img, ring, paneStyle());
        // text counts every non-background pixel in row 0, and yellow counts those exactly in the
        // fore colour. Both must be non-zero, so some glyph pixels are drawn unblended.
        int yellow = 0, text = 0;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb px = img.pixel(x, y);
                if (px == kBack.rgb())
                    continue;
                QVERIFY2(
                    isTextPixel(px),
                    qPrintable(
                        QStringLiteral("pixel %1,%2: %3").arg(x).arg(y).arg(QColor(px).name())));
                ++text;
                yellow += px == kFore.rgb();
            }
        QVERIFY(text > 0);
        QVERIFY(yellow > 0);
        // The empty middle line gets its background and nothing else.
        for (int y = 13; y < 26; ++y)
            for (int x = 0; x < img.width(); ++x)
                QCOMPARE(img.pixelColor(x, y), kBack);
    }

    void fullRingDrawsEveryRowWithTheCursorOnTheLast() {
        LineRing ring;
        ring.setup(15, paneWidths());
        for (int k = 0; k < 40; ++k)
            ring.put(QByteArray("line ") + QByteArray::number(k) + "\r", 431);
        ring.put(QByteArray("last"), 431);
        QCOMPARE(ring.rowsInUse(), int16_t(15));
        QImage img = blankSurface();
        Terminal::drawRing(img, ring, paneStyle());
        // The cursor x comes from the ring's kept width for "last". Row 14 starts at y 182, so y
        // 183 and 193 lie inside its box.
        const int x = Utils::roundHalfEven(ring.curWidth() + 2);
        QCOMPARE(img.pixelColor(x, 14 * 13 + 1), QColor(Qt::white));
        QCOMPARE(img.pixelColor(x, 14 * 13 + 11), QColor(Qt::white));
        // The band below the fifteenth row is never drawn over.
        for (int y = 195; y < 207; ++y)
            QCOMPARE(img.pixelColor(100, y), kUntouched);
        // The top row shows the oldest line kept, "line 26", and nothing else.
        QImage want = blankSurface();
        LineRing single;
        single.setup(15, paneWidths());
        single.put(QByteArray("line 26\r"), 431);
        Terminal::drawRing(want, single, paneStyle());
        QCOMPARE(img.copy(0, 0, 441, 13), want.copy(0, 0, 441, 13));
    }

    // After a backspace the cursor row is filled before its shorter text is printed: the
    // removed character and the old cursor vanish.
    void backspaceRedrawErasesTheRemovedCharacter() {
        LineRing ring;
        ring.setup(15, paneWidths());
        ring.put(QByteArray("abcW"), 431);
        QImage img = blankSurface();
        Terminal::drawRing(img, ring, paneStyle());
        // The second draw reuses the same image, so it must paint over the old "W" and cursor
        // itself. Its result must equal a first draw of "abc" on a blank surface.
        ring.put(QByteArray("\b"), 431);
        Terminal::drawRing(img, ring, paneStyle());

        LineRing fresh;
        fresh.setup(15, paneWidths());
        fresh.put(QByteArray("abc"), 431);
        QImage want = blankSurface();
        Terminal::drawRing(want, fresh, paneStyle());
        QCOMPARE(img, want);
    }

    // Glyphs stay inside their row, so a row's text never reaches into the row below.
    void everyCharacterStaysInItsRow() {
        QByteArray all;
        for (int c = 32; c < 256; ++c)
            all.append(char(c));
        LineRing ring;
        ring.setup(15, paneWidths());
        // A limit of 100000 keeps all 224 codes on row 0, so rows 1 and 2 are never drawn. Any
        // changed pixel below y 13 can only come from row 0's glyphs, and the 2000-pixel width
        // gives them room.
        ring.put(all, 100000);
        QImage img = blankSurface(2000, 40);
        Terminal::drawRing(img, ring, paneStyle());
        for (int y = 13; y < 40; ++y)
            for (int x = 0; x < img.width(); ++x)
                QCOMPARE(img.pixelColor(x, y), kUntouched);
    }

    // ---- The pane ----------------------------------------------------------------------

    void paneDrawingAreaIsInsideTheBorder() {
        Terminal::TermPane pane;
        // The pane keeps a 2-pixel border on every side, so 445 by 211 leaves a 441 by 207 drawing
        // area. That is the surface size the drawing tests use.
        pane.resize(445, 211);
        QCOMPARE(pane.scaleWidth(), 441.0);
        QCOMPARE(pane.scaleHeight(), 207.0);
        QCOMPARE(pane.surface().size(), QSize(441, 207));
    }

    void paneFontIsFixedPitchWithoutKerning() {
        Terminal::TermPane pane;
        const QFontInfo info(pane.font());
        QCOMPARE(info.family(), QStringLiteral("DejaVu Sans Mono"));
        QVERIFY(info.fixedPitch());
        QVERIFY(!pane.font().kerning());
        const QFontMetricsF fm(pane.font());
        // The rounded line height of 13 is the row height every drawing test above assumes.
        QCOMPARE(qRound(fm.height()), 13);
        // Every printable ASCII character has the one advance.
        for (int c = 33; c < 127; ++c)
            QCOMPARE(paneWidths()[uchar(c)], paneWidths()[' ']);
    }

    void paneShowsItsImageWhenExposed() {
        Terminal::TermPane pane;
        pane.resize(445, 211);
        pane.surface().fill(QColor(10, 20, 30));
        const QImage grab = pane.grab().toImage();
        // Surface pixel (100, 100) shows at widget pixel (102, 102) because of the 2-pixel border.
        QCOMPARE(grab.pixelColor(2 + 100, 2 + 100), QColor(10, 20, 30));
        // clearSurface refills the image with the background colour, and the next grab must show
        // it.
        pane.clearSurface();
        QCOMPARE(pane.grab().toImage().pixelColor(102, 102), kBack);
    }

    void keyCodes_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text"); // empty: what QTest makes of the key
        QTest::addColumn<int>("code");     // -1: nothing is sent

        // The modifiers are stored as plain ints so that they fit an int column.
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::newRow("a letter sends its code") << int(Qt::Key_A) << none << QString() << int('a');
        QTest::newRow("a shifted letter sends the capital")
            << int(Qt::Key_A) << shift << QString("A") << int('A');
        QTest::newRow("a digit") << int(Qt::Key_7) << none << QString() << int('7');
        QTest::newRow("space") << int(Qt::Key_Space) << none << QString() << 32;
        QTest::newRow("Enter sends 13") << int(Qt::Key_Return) << none << QString() << 13;
        QTest::newRow("keypad Enter sends 13") << int(Qt::Key_Enter) << none << QString() << 13;
        QTest::newRow("Backspace gives 8") << int(Qt::Key_Backspace) << none << QString() << 8;
        QTest::newRow("Escape sends 27") << int(Qt::Key_Escape) << none << QString() << 27;
        // A Ctrl chord sends the letter's place in the alphabet: A gives 1, C gives 3 and Z gives
        // 26.
        QTest::newRow("Ctrl+C sends 3") << int(Qt::Key_C) << ctrl << QString() << 3;
        QTest::newRow("Ctrl+A sends 1") << int(Qt::Key_A) << ctrl << QString() << 1;
        QTest::newRow("Ctrl+Z sends 26") << int(Qt::Key_Z) << ctrl << QString() << 26;
        // Here the event already carries the control character as its text. It must still produce
        // exactly one 3.
        QTest::newRow("Ctrl+C with the platform's control text sends 3")
            << int(Qt::Key_C) << ctrl << QString("\x03") << 3;
        // Text from 160 to 255 goes out as its own Latin-1 byte value.
        QTest::newRow("a Latin-1 letter sends its 8-bit code")
            << int(Qt::Key_Eacute) << none << QString(QChar(0xe9)) << 0xe9;
        QTest::newRow("the pound sign sends 163")
            << int(Qt::Key_sterling) << none << QString(QChar(0xa3)) << 0xa3;
        // The euro sign lies past 255, so no code is sent for it.
        QTest::newRow("a character past 255 sends nothing")
            << int(Qt::Key_unknown) << none << QString(QChar(0x20ac)) << -1;
        QTest::newRow("Shift alone sends nothing")
            << int(Qt::Key_Shift) << shift << QString() << -1;
        QTest::newRow("a function key sends nothing") << int(Qt::Key_F1) << none << QString() << -1;
        QTest::newRow("an arrow key sends nothing") << int(Qt::Key_Left) << none << QString() << -1;
        // X11 puts the text 0x7F with Delete; only Backspace stands for 127.
        QTest::newRow("Delete with the platform's text sends nothing")
            << int(Qt::Key_Delete) << none << QString("\x7f") << -1;
        QTest::newRow("Delete sends nothing") << int(Qt::Key_Delete) << none << QString() << -1;
        QTest::newRow("Insert sends nothing") << int(Qt::Key_Insert) << none << QString() << -1;
        QTest::newRow("Home sends nothing") << int(Qt::Key_Home) << none << QString() << -1;
    }
    void keyCodes() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(int, code);
        Terminal::TermPane pane;
        pane.resize(445, 211);
        QList<int> got;
        // The list collects every code the pane reports, so the comparison below checks that one
        // click sends exactly one code or none.
        pane.onKeyPress = [&got](int16_t c) { got.append(c); };
        const auto mods = Qt::KeyboardModifiers(modifiers);
        // With no text given, QTest derives it from the key. Otherwise the row's text is sent the
        // way a platform would send it.
        if (text.isEmpty())
            QTest::keyClick(&pane, Qt::Key(key), mods);
        else
            QTest::sendKeyEvent(QTest::Click, &pane, Qt::Key(key), text, mods);
        // A code of -1 expects an empty list.
        QCOMPARE(got, code < 0 ? QList<int>{} : QList<int>{code});
    }

    // What a dead key, a Compose sequence or an input method commits on the pane.
    void committedText_data() {
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("dead acute then e gives one e-acute")
            << QString(QChar(0xe9)) << QList<int>{0xe9};
        // The literal is split because "\xe0b" would run on as a single hex escape.
        QTest::newRow("several characters go one by one") << QString::fromLatin1("\xe0"
                                                                                 "b\xfc")
                                                          << QList<int>{0xe0, 'b', 0xfc};
        QTest::newRow("characters past 255 are dropped, the rest still go")
            << QString::fromUtf8("a\u20ac\u00f1") << QList<int>{'a', 0xf1};
        QTest::newRow("nothing committed sends nothing") << QString() << QList<int>{};
    }
    void committedText() {
        QFETCH(QString, commit);
        QFETCH(QList<int>, codes);
        Terminal::TermPane pane;
        pane.resize(445, 211);
        // A widget gets input-method events only with this attribute set and ImEnabled answered
        // true.
        QVERIFY(pane.testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(pane.inputMethodQuery(Qt::ImEnabled).toBool());
        QList<int> got;
        pane.onKeyPress = [&got](int16_t c) { got.append(c); };
        // Text still being composed is shown by the input method, not sent.
        QInputMethodEvent composing(QStringLiteral("\u00b4"), {});
        QApplication::sendEvent(&pane, &composing);
        QVERIFY(got.isEmpty());
        QInputMethodEvent done;
        // The committed characters are sent in order, one code each, with any past 255 dropped.
        done.setCommitString(commit);
        QApplication::sendEvent(&pane, &done);
        QCOMPARE(got, codes);
    }
};

// QTEST_MAIN creates the application object these widget tests need, unlike the GUI-less main.
QTEST_MAIN(TstTerminalDraw)
#include "tst_terminal_draw.moc"
