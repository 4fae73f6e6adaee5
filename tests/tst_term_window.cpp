// The terminal inside the real window: set-up from the pane's size and font, the first tick's
// drawing, text taken in at a tick and wrapped at the pane's limit, and clearpic; the history
// behind the rows: its cap from the settings file, scrolling it, returning to the live rows,
// selecting and copying across it, what assistive technology reads, and the cursor block
// wherever the focus is.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/pane_pixels.h"
#include "support/reset_globals.h"
#include "terminal/term_draw.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QColor kBack(128, 128, 128);
const QColor kUntouched(255, 0, 255);

QByteArray numberedLines(int from, int to) {
    QByteArray text;
    for (int n = from; n < to; ++n)
        text += "line " + QByteArray::number(n) + "\r\n";
    return text;
}

// The pane's drawing area as it is on screen (with what is painted over the backing image).
QImage shownImage(Terminal::TermPane& pane) {
    return pane.grab(pane.contentsRect()).toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

class TstTermWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<frmMain> m_form;
    FakeSocketControl* m_sock = nullptr;

    // The window after Form_Load, with a fake socket that stands connected.
    frmMain& loadedForm() {
        auto sock = std::make_unique<FakeSocketControl>();
        m_sock = sock.get();
        m_form = std::make_unique<frmMain>(std::move(sock));
        m_form->Form_Load();
        return *m_form;
    }
    // The window logged in, with text waiting on the socket.
    void arrive(const QByteArray& text) {
        m_form->connected = true;
        m_sock->state = Platform::SocketControl::sckConnected;
        m_sock->incoming += text;
    }

private slots:
    void init() {
        resetGlobals();
        Platform::setProgramFolder(m_folder.path());
    }
    void cleanup() {
        QFile::remove(m_folder.filePath("qtest.ini"));
        m_form.reset();
        m_sock = nullptr;
    }

    // A pane 207 pixels high with rows of 13 pixels gives 15 rows.
    void setUpSizesTheRingFromThePane() {
        frmMain& form = loadedForm();
        QCOMPARE(form.pic->scaleWidth(), 441.0);
        QCOMPARE(form.pic->scaleHeight(), 207.0);
        QCOMPARE(form.lineH, int16_t(13));
        QCOMPARE(form.ring.nLines, int16_t(15));
        QCOMPARE(qsizetype(form.ring.lines.size()), qsizetype(15));
        QCOMPARE(form.bgColor, kBack);
        QCOMPARE(form.ring.topLine, int16_t(0));
        QCOMPARE(form.ring.curLine, int16_t(0));
        QVERIFY(form.timData->isActive());
        QCOMPARE(form.timData->interval(), 100);
    }

    // The first tick draws one empty row and the cursor at x = 2 to 7, y = 1 to 12, and
    // nothing else.
    void firstTickDrawsRowZeroAndTheCursor() {
        frmMain& form = loadedForm();
        form.pic->surface().fill(kUntouched);
        form.timData_Timer();
        const QImage img = form.pic->surface();
        const QString mismatch = clearedRowMismatch(img, kBack, kUntouched);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // Later ticks with nothing received draw nothing.
        form.pic->surface().fill(kUntouched);
        form.timData_Timer();
        QCOMPARE(form.pic->surface().pixelColor(4, 4), kUntouched);
    }

    // The wrap limit of a pane 441 pixels wide is 431: 66 characters of 6.609 pixels (the
    // 66th starts at 429.6, below the limit; the line then measures 436.2).
    void textAtATickWrapsAtThePanesLimit() {
        frmMain& form = loadedForm();
        form.timData_Timer();
        arrive(QByteArray(150, 'x'));
        form.timData_Timer();
        QCOMPARE(form.ring.rowsInUse(), int16_t(3));
        QCOMPARE(form.ring.lines[0], QByteArray(66, 'x'));
        QCOMPARE(form.ring.lines[1], QByteArray(66, 'x'));
        QCOMPARE(form.ring.lines[2], QByteArray(18, 'x'));
        // Drawn at the same tick: the cursor follows the third row's text.
        const int x = qRound(18 * form.ring.widths()['x'] + 2);
        QCOMPARE(form.pic->surface().pixelColor(x, 2 * 13 + 1), QColor(Qt::white));
    }

    // A flood far past 16-bit lengths at one tick: the ring ends as it would after the text
    // in small pieces.
    void textPast32767BytesAtOneTick() {
        frmMain& form = loadedForm();
        QByteArray text;
        for (int k = 0; text.size() < 200000; ++k)
            text +=
                "line " + QByteArray::number(k) + " " + QByteArray(70, char('a' + k % 26)) + "\r\n";
        arrive(text);
        form.timData_Timer();
        QVERIFY(m_sock->incoming.isEmpty());

        Terminal::LineRing want;
        want.setup(15, form.ring.widths());
        for (qsizetype at = 0; at < text.size(); at += 1000)
            want.put(text.mid(at, 1000), 431);
        QCOMPARE(form.ring.lines, want.lines);
        QCOMPARE(form.ring.topLine, want.topLine);
        QCOMPARE(form.ring.curLine, want.curLine);
    }

    void scrollbackCapComesFromTheSettingsFile_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("cap");
        QTest::newRow("no file") << QByteArray() << 10000;
        QTest::newRow("set") << QByteArray("[QuillonTester]\nScrollbackLines=500\n") << 500;
        QTest::newRow("off") << QByteArray("[quillontester]\r\nscrollbacklines = 0\r\n") << 0;
        QTest::newRow("not a number")
            << QByteArray("[QuillonTester]\nScrollbackLines=lots\n") << 10000;
        QTest::newRow("negative") << QByteArray("[QuillonTester]\nScrollbackLines=-5\n") << 10000;
        QTest::newRow("past the most") << QByteArray("[QuillonTester]\nScrollbackLines=99999999\n")
                                       << Terminal::History::maxLines;
    }
    void scrollbackCapComesFromTheSettingsFile() {
        QFETCH(QByteArray, ini);
        QFETCH(int, cap);
        if (!ini.isEmpty()) {
            QFile file(m_folder.filePath("qtest.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Transport]\nService=x\n" + ini);
        }
        frmMain& form = loadedForm();
        QCOMPARE(form.history.capacity(), cap);
    }

    // Rows that scroll off are kept; the live rows are drawn on the backing image exactly as
    // before, and the wheel or Shift+PgUp shows the history over them until new text comes.
    void historyIsKeptAndShown() {
        frmMain& form = loadedForm();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.timData_Timer();
        arrive(numberedLines(0, 40) + "$ ");
        form.timData_Timer();
        QCOMPARE(form.history.size(), qsizetype(26));
        QCOMPARE(form.history.line(0), QByteArray("line 0"));

        // The live rows: what drawing the ring alone gives, on the image and on screen.
        QImage live(form.pic->surface().size(), QImage::Format_RGB32);
        live.fill(kBack);
        Terminal::drawRing(live, form.ring, {form.pic->font(), kBack, form.pic->foreColor, 13});
        QCOMPARE(form.pic->surface(), live);
        form.pic->setFocus();
        QCOMPARE(shownImage(*form.pic), live);
        QCOMPARE(form.pic->shownText().split('\n').first(), QByteArray("line 26"));

        QWheelEvent wheel(QPointF(20, 20), form.pic->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.pic, &wheel);
        QCOMPARE(form.view.scrollBack(), qsizetype(6));
        QCOMPARE(form.pic->shownText().split('\n').first(), QByteArray("line 20"));
        QTest::keyClick(form.pic, Qt::Key_PageUp, Qt::ShiftModifier);
        QCOMPARE(form.view.scrollBack(), qsizetype(20));
        QTest::keyClick(form.pic, Qt::Key_PageUp, Qt::ShiftModifier);
        QCOMPARE(form.view.scrollBack(), qsizetype(26)); // the oldest line on the top row
        QVERIFY(m_sock->sent.isEmpty());
        const QImage history = shownImage(*form.pic);
        QVERIFY(history != live);
        QImage want(live.size(), QImage::Format_RGB32);
        Terminal::drawView(want, form.view, form.ring,
                           {form.pic->font(), kBack, form.pic->foreColor, 13});
        QCOMPARE(history, want);
        // The backing image still holds the live rows.
        QCOMPARE(form.pic->surface(), live);
        QTest::keyClick(form.pic, Qt::Key_PageDown, Qt::ShiftModifier);
        QCOMPARE(form.view.scrollBack(), qsizetype(12));

        // New text returns to the live rows.
        arrive("ls");
        form.timData_Timer();
        QVERIFY(form.view.atLive());
        QCOMPARE(form.pic->shownText().split('\n').last(), QByteArray("$ ls"));
        // So does a typed key, which goes to the host as before.
        QTest::keyClick(form.pic, Qt::Key_PageUp, Qt::ShiftModifier);
        QVERIFY(!form.view.atLive());
        QTest::keyClick(form.pic, Qt::Key_X);
        QVERIFY(form.view.atLive());
        QCOMPARE(m_sock->allSent(), QByteArray("x"));
    }

    // A login starts on a clear pane, and the last one's rows stay in the history.
    void clearpicKeepsTheRowsInTheHistory() {
        frmMain& form = loadedForm();
        form.timData_Timer();
        arrive("one\r\ntwo\r\nthree");
        form.timData_Timer();
        form.clearpic();
        QCOMPARE(form.history.size(), qsizetype(3));
        QCOMPARE(form.history.line(2), QByteArray("three"));
        QCOMPARE(form.ring.rowsInUse(), int16_t(1));
        // A clear pane adds nothing.
        form.clearpic();
        QCOMPARE(form.history.size(), qsizetype(3));
    }

    // Dragging selects across history and live rows; Ctrl+Shift+C and the menu copy it, while
    // Ctrl+C still goes to the host as 3.
    void selectAndCopyAcrossHistoryAndLiveRows() {
        frmMain& form = loadedForm();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.timData_Timer();
        arrive(numberedLines(0, 20) + "$ ");
        form.timData_Timer();
        QCOMPARE(form.history.size(), qsizetype(6));
        QTest::keyClick(form.pic, Qt::Key_PageUp, Qt::ShiftModifier); // "line 0" on top
        const QPoint origin = form.pic->contentsRect().topLeft();
        const double w = form.ring.widths()['l'];
        // From the middle of "line 4" (history) down past the live rows' top.
        const QPoint from = origin + QPoint(int(2 * w) + 1, 4 * 13 + 6);
        const QPoint to = origin + QPoint(int(4 * w) + 1, 14 * 13 + 6);
        QTest::mousePress(form.pic, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(form.pic, to);
        QTest::mouseRelease(form.pic, Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(form.view.selectedText(),
                 numberedLines(4, 14).replace("\r\n", "\n").mid(2) + "line");
        // The selection is shown over the rows; the backing image keeps the rows as drawn.
        const QImage shown = shownImage(*form.pic);
        QVERIFY(shown.pixelColor(int(5 * w), 5 * 13 + 6) != kBack);
        QCOMPARE(shown.pixelColor(int(5 * w), 2 * 13 + 6), kBack); // "line 2" is not selected
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection())
            QCOMPARE(clipboard->text(QClipboard::Selection).left(8), QStringLiteral("ne 4\nlin"));
        clipboard->clear();
        QTest::keyClick(form.pic, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(clipboard->text().startsWith(QStringLiteral("ne 4\nline 5\n")));
        QVERIFY(clipboard->text().endsWith(QStringLiteral("line 13\nline")));
        clipboard->clear();
        QMenu* menu = form.pic->contextMenu();
        QAction* copy = menu->actions().first();
        QVERIFY(copy->isEnabled());
        copy->trigger();
        QVERIFY(clipboard->text().endsWith(QStringLiteral("line 13\nline")));
        QVERIFY(m_sock->sent.isEmpty());
        QTest::keyClick(form.pic, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(form.pic, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(m_sock->allSent(), QByteArray("\x03\x16"));
    }

    // A tick takes text in for its time budget, in reads of at most 256 KiB, and draws once.
    void aTickTakesInWhatItCanWithinItsBudget() {
        frmMain& form = loadedForm();
        form.timData_Timer();
        const QByteArray block = numberedLines(0, 40000);
        QByteArray flood;
        while (flood.size() < 3 * 1024 * 1024)
            flood += block;
        arrive(flood);
        form.tickBudgetMs = 0; // one read, then the budget is spent
        form.timData_Timer();
        QCOMPARE(qsizetype(m_sock->incoming.size()), flood.size() - 256 * 1024);
        form.tickBudgetMs = 60000;
        form.timData_Timer();
        QVERIFY(m_sock->incoming.isEmpty());
        QCOMPARE(form.history.size(), qsizetype(10000));
    }

    // Assistive technology finds the pane by name and reads its rows, live or scrolled back.
    void assistiveTechnologyReadsTheRows() {
        frmMain& form = loadedForm();
        form.timData_Timer();
        arrive(numberedLines(0, 20) + "$ ");
        form.timData_Timer();
        QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(form.pic);
        QVERIFY(pane);
        QCOMPARE(pane->role(), QAccessible::Terminal);
        QCOMPARE(pane->text(QAccessible::Name), QStringLiteral("Terminal"));
        const QString rows = pane->text(QAccessible::Value);
        QVERIFY(rows.startsWith(QStringLiteral("line 6\nline 7\n")));
        QVERIFY(rows.endsWith(QStringLiteral("line 19\n$ ")));
        QAccessibleTextInterface* text = pane->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), int(rows.size()));
        QCOMPARE(text->text(0, 6), QStringLiteral("line 6"));
        form.pic->scrollView(6);
        QVERIFY(pane->text(QAccessible::Value).startsWith(QStringLiteral("line 0\n")));
    }

    // The cursor is the whole white block on screen wherever the keyboard focus is: on the
    // pane, and in the Service box as at start-up.
    void theCursorBlockIsWhiteWhereverTheFocusIs() {
        frmMain& form = loadedForm();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.timData_Timer();
        QCOMPARE(QApplication::focusWidget(), form.txtService);
        QString mismatch = clearedRowMismatch(shownImage(*form.pic), kBack, kBack);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        form.pic->setFocus();
        QVERIFY(form.pic->hasFocus());
        mismatch = clearedRowMismatch(shownImage(*form.pic), kBack, kBack);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        form.lstStatus->setFocus();
        QVERIFY(!form.pic->hasFocus());
        mismatch = clearedRowMismatch(shownImage(*form.pic), kBack, kBack);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void clearpicEmptiesThePaneAndTheRing() {
        frmMain& form = loadedForm();
        form.timData_Timer();
        arrive("one\r\ntwo\r\nthree");
        form.timData_Timer();
        form.clearpic();
        QCOMPARE(form.ring.rowsInUse(), int16_t(1));
        for (const QByteArray& line : form.ring.lines)
            QVERIFY(line.isEmpty());
        const QImage img = form.pic->surface();
        for (int y = 0; y < img.height(); y += 3)
            for (int x = 0; x < img.width(); x += 3)
                QCOMPARE(img.pixelColor(x, y), kBack);
    }
};

QTEST_MAIN(TstTermWindow)
#include "tst_term_window.moc"
