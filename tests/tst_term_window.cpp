// The terminal inside the real window: set-up from the pane's size and font, the first tick's
// drawing, text taken in at a tick and wrapped at the pane's limit, and clearpic.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/pane_pixels.h"
#include "support/reset_globals.h"
#include "terminal/term_draw.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
const QColor kBack(128, 128, 128);
const QColor kUntouched(255, 0, 255);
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
