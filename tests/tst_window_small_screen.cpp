// The window on a screen smaller than itself: centring would push its caption off the left of
// the screen, out of reach, so it keeps its left edge on the screen. The screen is made small by
// scaling: the offscreen platform's 800 pixels across at a scale of 2 are 400 of the window's
// pixels (the window is 689 wide).
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/reset_globals.h"
#include "util/utils.h"

#include <QtTest>

#include <QScreen>

#include <algorithm>

class TstWindowSmallScreen : public QObject {
    Q_OBJECT
private slots:
    void init() {
        resetGlobals();
        QVERIFY(m_dir.isValid());
        Platform::setProgramFolder(m_dir.path());
        Platform::setEndProgram([] {});
    }
    void cleanup() { resetGlobals(); }

    void aWindowLargerThanTheScreenStaysOnIt() {
        frmMain form(std::make_unique<FakeSocketControl>());
        form.Form_Load();
        const QRect screen = form.screen()->geometry();
        const QRect outer = form.frameGeometry();
        QVERIFY2(
            outer.width() > screen.width(),
            qPrintable(
                QStringLiteral("a screen %1 wide is too wide for this test").arg(screen.width())));
        // An axis on which the window is larger keeps the window's edge at the screen's; the
        // other is centred as usual.
        auto expected = [](int screenSize, int windowSize) {
            return std::max(0, int(Utils::centerOffset(screenSize, windowSize)));
        };
        QVERIFY(Utils::centerOffset(screen.width(), outer.width()) < 0);
        QCOMPARE(outer.x() - screen.x(), expected(screen.width(), outer.width()));
        QCOMPARE(outer.y() - screen.y(), expected(screen.height(), outer.height()));
        form.show();
        QTest::qWait(100); // the placing at the first show
        // Placed again by its frame once shown: still on the screen.
        const QRect shown = form.frameGeometry();
        QCOMPARE(shown.x() - screen.x(), expected(screen.width(), shown.width()));
        QCOMPARE(shown.y() - screen.y(), expected(screen.height(), shown.height()));
    }

private:
    QTemporaryDir m_dir;
};

int main(int argc, char* argv[]) {
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TstWindowSmallScreen test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_small_screen.moc"
