// The program closed by a signal instead of Alt+F4: SIGTERM (a logout, `systemctl stop`, `kill`)
// and SIGHUP save the six fields and end the evidence files as a close of the window does.
#include "support/file_bytes.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TstWindowSignals : public QObject {
    Q_OBJECT
private slots:
    void aSignalClosesAsAltF4Does_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void aSignalClosesAsAltF4Does() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString ini = dir.filePath("qtest.ini");
        const QString transcript = dir.filePath("t.log");
        // Only one field in the file: a save writes all six.
        TestFiles::writeAll(ini, "[Transport]\nService=kept\n");
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        window.setProcessEnvironment(env);
        window.start(QStringLiteral(QUILLON_TESTER_BIN),
                     {"--ini", ini, "--transcript", transcript});
        // The transcript is opened once the handlers are in place.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(transcript), 20000);
        QTest::qWait(200);
        QCOMPARE(::kill(pid_t(window.processId()), signal), 0);
        QVERIFY(window.waitForFinished(10000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        const QByteArray saved = TestFiles::readAll(ini);
        QVERIFY2(saved.contains("Service=kept") && saved.contains("TCPKey="), saved.constData());
    }
};

QTEST_GUILESS_MAIN(TstWindowSignals)
#include "tst_window_signals.moc"
