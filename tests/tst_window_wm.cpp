// The real window on an X server under a window manager (openbox): at start it is active with
// the focus in the service box, its frame is centred on the screen, and it stays out of the
// task bar. Run under xvfb-run; the test starts the window manager itself.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "platform/window_hints.h"
#include "support/fake_socket_control.h"
#include "support/reset_globals.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

class TstWindowWm : public QObject {
    Q_OBJECT

    QProcess m_wm;
    QTemporaryDir m_folder;

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
        QVERIFY(!Platform::windowManagerRunning());
        m_wm.start(QStringLiteral(OPENBOX_BIN), {QStringLiteral("--sm-disable")});
        QVERIFY(m_wm.waitForStarted());
        // The manager announces itself on the root window once it has taken the screen.
        QTRY_VERIFY_WITH_TIMEOUT(Platform::windowManagerRunning(), 20000);
        // It announces itself a little before it takes new windows in: wait until a probe
        // window gets its frame.
        QWidget probe;
        probe.resize(50, 50);
        probe.show();
        const auto framed = [&probe] {
            return probe.frameGeometry().height() > probe.geometry().height();
        };
        // Bounded: xvfb-run -a can hand the same display to two runs that start together, and
        // then only one manager takes windows in.
        // A window mapped before the manager listens stays unframed: show the probe afresh
        // now and then.
        for (QDeadlineTimer until(20000); !framed() && !until.hasExpired();) {
            QTest::qWait(500);
            if (!framed()) {
                probe.hide();
                probe.show();
            }
        }
        if (!framed())
            QSKIP(qPrintable("the window manager never took windows in on display " +
                             qgetenv("DISPLAY") + ": " + m_wm.readAllStandardError()));
    }

    void cleanupTestCase() {
        if (m_wm.state() != QProcess::NotRunning) {
            m_wm.terminate();
            m_wm.waitForFinished(5000);
        }
    }

    void init() {
        resetGlobals();
        Platform::setProgramFolder(m_folder.path());
        Platform::setEndProgram([] {});
    }

    void windowOpensActiveCentredAndOutOfTheTaskbar() {
        frmMain form(std::make_unique<FakeSocketControl>());
        form.Form_Load();
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.isActiveWindow(), 10000);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.txtService));
        // Framed by the manager: the outer size is larger than the inner one.
        QTRY_VERIFY_WITH_TIMEOUT(form.frameGeometry().height() > form.geometry().height(), 10000);
        const QRect screen = form.screen()->geometry();
        const auto centred = [&screen, &form] {
            const QSize outer = form.frameGeometry().size();
            // Half the room to spare, rounded half to even (the default rounding mode).
            return QPoint(screen.x() + int(std::nearbyint((screen.width() - outer.width()) / 2.0)),
                          screen.y() +
                              int(std::nearbyint((screen.height() - outer.height()) / 2.0)));
        };
        QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().topLeft(), centred(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Platform::isKeptOutOfTaskbar(*form.windowHandle()), 10000);
        // And it stays there once the manager is done with it.
        QTest::qWait(400);
        QCOMPARE(form.frameGeometry().topLeft(), centred());
        // Still active, with the keyboard in the service box: typed keys land there.
        QVERIFY(form.isActiveWindow());
        QTest::keyClicks(form.txtService, QStringLiteral("svc"));
        QCOMPARE(form.txtService->text(), QStringLiteral("svc"));
    }
};

QTEST_MAIN(TstWindowWm)
#include "tst_window_wm.moc"
