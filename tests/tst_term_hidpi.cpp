// The pane on a scaled screen (QT_SCALE_FACTOR, set for this program by CTest): the backing
// image is kept at the screen's device pixel ratio, so text is drawn at the finer resolution,
// while rows, the cursor and the wrap stay in the window's logical pixels.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/reset_globals.h"
#include "terminal/term_draw.h"

#include <QTemporaryDir>
#include <QtTest>

class TstTermHiDpi : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void init() {
        resetGlobals();
        Platform::setProgramFolder(m_folder.path());
    }

    void backingImageFollowsTheDevicePixelRatio() {
        const double dpr = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
        QVERIFY2(dpr > 1, "run with QT_SCALE_FACTOR above 1");
        auto owned = std::make_unique<FakeSocketControl>();
        FakeSocketControl* sock = owned.get();
        frmMain form(std::move(owned));
        form.Form_Load();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.pic->setFocus();
        QCOMPARE(form.pic->devicePixelRatioF(), dpr);

        // The terminal's measures are the logical ones.
        QCOMPARE(form.lineH, int16_t(13));
        QCOMPARE(form.ring.nLines, int16_t(15));
        const QImage& img = form.pic->surface();
        QCOMPARE(img.devicePixelRatio(), dpr);
        // Whole device pixels: within one of the logical size.
        QVERIFY(qAbs(img.deviceIndependentSize().width() - 441) < 1);
        QVERIFY(qAbs(img.deviceIndependentSize().height() - 207) < 1);
        QCOMPARE(img.size(), (QSizeF(441, 207) * dpr).toSize());

        form.timData_Timer();
        form.connected = true;
        sock->state = Platform::SocketControl::sckConnected;
        sock->incoming = "Sharp text: WMgy@%&\r\n" + QByteArray(150, 'x');
        form.timData_Timer();
        QCOMPARE(form.ring.lines[1], QByteArray(66, 'x')); // the wrap is the logical one

        // The cursor after 18 x's on row 3, in device pixels.
        const QImage shown = form.pic->surface();
        const int x = qRound(18 * form.ring.widths()['x'] + 2);
        auto device = [dpr](double v) { return int(v * dpr + 0.5); };
        QCOMPARE(shown.pixelColor(device(x + 3), device(3 * 13 + 6)), QColor(Qt::white));
        QCOMPARE(shown.pixelColor(device(x + 8), device(3 * 13 + 6)), QColor(128, 128, 128));

        // The text is drawn at the device resolution, not the logical picture enlarged.
        QImage logical(441, 207, QImage::Format_RGB32);
        logical.fill(Qt::black);
        Terminal::drawRing(logical, form.ring,
                           {form.pic->font(), form.bgColor, form.pic->foreColor, form.lineH});
        const QImage enlarged =
            logical.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QRect firstRow(0, 0, shown.width() / 2, device(13));
        int differing = 0;
        for (int y = firstRow.top(); y < firstRow.bottom(); ++y)
            for (int px = firstRow.left(); px < firstRow.right(); ++px)
                differing += shown.pixel(px, y) != enlarged.pixel(px, y);
        QVERIFY2(differing > 200, qPrintable(QString::number(differing)));

        // What the window shows is that image, at its full resolution.
        const QPixmap onScreen = form.pic->grab(form.pic->contentsRect());
        QCOMPARE(onScreen.devicePixelRatio(), dpr);
        QCOMPARE(onScreen.toImage()
                     .convertToFormat(QImage::Format_RGB32)
                     .pixel(device(x + 3), device(45)),
                 QColor(Qt::white).rgb());
        form.connected = false;
    }
};

QTEST_MAIN(TstTermHiDpi)
#include "tst_term_hidpi.moc"
