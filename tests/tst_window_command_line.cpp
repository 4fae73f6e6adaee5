// The window program's command line: the options read before the window system is asked for a
// display (help, version, mistakes and Qt's own options), and the program started with them.
#include "support/demo_host_process.h"
#include "support/file_bytes.h"
#include "support/window_command_line.h"

#include <QtTest>

namespace {

using TestFiles::writeAll;

} // namespace

class TstWindowCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test; the temporary folder is shared, and mkpath still succeeds when bin
    // already exists.
    void init();

    void commandLine_data();
    void commandLine();
    void qtOptionsAreLeftToQt_data();
    void qtOptionsAreLeftToQt();
    void programAnswersWithoutADisplay_data();
    void programAnswersWithoutADisplay();
    void programRejectsABadCommandLine();
    void programLogsInAtOnceWithConnect();

private:
    QTemporaryDir m_dir;
    QString m_program; // a folder in the test's folder
};

void TstWindowCommandLine::init() {
    QVERIFY(m_dir.isValid());
    m_program = m_dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(m_program));
}

// Each row is one command line and what parsing it should report: whether the window starts, the
// exit code, text expected in standard output and error, the settings file and whether to connect
// at once. Exit code 2 marks a mistake.
void TstWindowCommandLine::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a part of standard output
    QTest::addColumn<QString>("err"); // a part of standard error
    QTest::addColumn<QString>("ini"); // relative to the test's folder
    QTest::addColumn<bool>("connect");

    // An empty expectation matches any output, since every string contains the empty string.
    const QString none;
    QTest::newRow("no options") << QStringList{} << true << 0 << none << none << none << false;
    QTest::newRow("help") << QStringList{"--help"} << false << 0 << "--ini <FILE>" << none << none
                          << false;
    QTest::newRow("short help") << QStringList{"-h"} << false << 0 << "--connect" << none << none
                                << false;
    QTest::newRow("version") << QStringList{"--version"} << false << 0 << "quillon-tester 9.8.7\n"
                             << none << none << false;
    QTest::newRow("short version") << QStringList{"-V"} << false << 0 << "quillon-tester 9.8.7\n"
                                   << none << none << false;
    QTest::newRow("-v is no version (quillon-cli's verbose)")
        << QStringList{"-v"} << false << 2 << none << "Unknown option 'v'" << none << false;
    QTest::newRow("connect") << QStringList{"--connect"} << true << 0 << none << none << none
                             << true;
    // bin/work.ini need not exist: a file name in an existing folder is accepted, while a folder
    // name or a missing folder is refused.
    QTest::newRow("ini and connect") << QStringList{"--ini", "bin/work.ini", "--connect"} << true
                                     << 0 << none << none << "bin/work.ini" << true;
    QTest::newRow("ini with equals")
        << QStringList{"--ini=bin/a.ini"} << true << 0 << none << none << "bin/a.ini" << false;
    // Each --ini overrides the one before it.
    QTest::newRow("the last ini wins") << QStringList{"--ini", "bin/a.ini", "--ini", "bin/b.ini"}
                                       << true << 0 << none << none << "bin/b.ini" << false;
    QTest::newRow("unknown option") << QStringList{"--conect"} << false << 2 << none
                                    << "Unknown option 'conect'" << none << false;
    QTest::newRow("ini without a file") << QStringList{"--ini"} << false << 2 << none
                                        << "Missing value after '--ini'" << none << false;
    QTest::newRow("ini empty") << QStringList{"--ini="} << false << 2 << none
                               << "--ini needs a file name" << none << false;
    // bin exists, since init creates it.
    QTest::newRow("ini names a folder")
        << QStringList{"--ini", "bin"} << false << 2 << none << "is a folder" << none << false;
    QTest::newRow("ini in a missing folder") << QStringList{"--ini", "nowhere/a.ini"} << false << 2
                                             << none << "does not exist" << none << false;
    // Any plain argument is refused with exit code 2.
    QTest::newRow("stray argument") << QStringList{"s3cret"} << false << 2 << none
                                    << "takes no arguments besides its options" << none << false;
}

void TstWindowCommandLine::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, ini);
    QFETCH(bool, connect);
    // The version rows expect this number after the program name.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    WindowCommandLine line;
    // Relative ini names are resolved against the test's folder; the call returns true even for
    // rows with mistakes, which are reported through line instead.
    QVERIFY(parseWindowCommandLineIn(m_dir.path(), args, line));
    QCOMPARE(line.run, run);
    QCOMPARE(line.exitCode, exitCode);
    QVERIFY2(line.out.contains(out), qPrintable(line.out));
    QVERIFY2(line.err.contains(err), qPrintable(line.err));
    QVERIFY(!line.err.contains("s3cret")); // a stray argument may be a password
    // Every error starts with the program name and ends with a pointer to --help; a command line
    // without mistakes writes nothing to standard error.
    if (!err.isEmpty()) {
        QVERIFY(line.err.startsWith("quillon-tester: "));
        QVERIFY(line.err.endsWith("Try 'quillon-tester --help'.\n"));
    } else {
        QVERIFY(line.err.isEmpty());
    }
    // A chosen settings file comes back as a path under the test's folder; with none the field
    // stays an empty string.
    QCOMPARE(line.options.iniFile, ini.isEmpty() ? QString() : m_dir.filePath(ini));
    QCOMPARE(line.options.connect, connect);
}

// Qt's own options, with any value they take, are removed and the rest stays in order: -platform
// offscreen goes as a pair and --style=fusion as one argument, while -V, a lone dash and options
// that only resemble Qt's stay.
void TstWindowCommandLine::qtOptionsAreLeftToQt_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("ours");
    QTest::newRow("none") << QStringList{"--connect"} << QStringList{"--connect"};
    QTest::newRow("platform with its value")
        << QStringList{"-platform", "offscreen", "--connect"} << QStringList{"--connect"};
    QTest::newRow("two dashes and equals")
        << QStringList{"--style=fusion", "--ini", "a.ini"} << QStringList{"--ini", "a.ini"};
    QTest::newRow("flags") << QStringList{"-reverse", "-widgetcount", "-V"} << QStringList{"-V"};
    QTest::newRow("an option of ours is kept") << QStringList{"--stylesheets", "--trace", "-"}
                                               << QStringList{"--stylesheets", "--trace", "-"};
    // The -- marker ends option scanning, so whatever follows is kept even when Qt would know it.
    QTest::newRow("after --, nothing is Qt's")
        << QStringList{"--", "-platform", "x"} << QStringList{"--", "-platform", "x"};
}

void TstWindowCommandLine::qtOptionsAreLeftToQt() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, ours);
    // The program name stays first.
    QCOMPARE(withoutQtOptions(QStringList{"quillon-tester"} + args),
             QStringList{"quillon-tester"} + ours);
}

void TstWindowCommandLine::programAnswersWithoutADisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // the start of standard output
    QTest::addColumn<QByteArray>("err"); // a part of standard error
    // Adjacent string literals join, so the expected line carries the version the program is built
    // with.
    const QByteArray version = "quillon-tester " QUILLON_VERSION "\n";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
    QTest::newRow("-V") << QStringList{"-V"} << 0 << version << QByteArray();
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << QByteArray("Usage: quillon-tester [options]\n") << QByteArray();
    QTest::newRow("an unknown option") << QStringList{"--bogus"} << 2 << QByteArray()
                                       << QByteArray("quillon-tester: Unknown option 'bogus'.");
    // -platform xcb is passed over as Qt's, and the missing --ini value must still be reported
    // with exit code 2 while no display is set.
    QTest::newRow("a Qt option and a mistake")
        << QStringList{"-platform", "xcb", "--ini"} << 2 << QByteArray()
        << QByteArray("Missing value after '--ini'");
    QTest::newRow("a stray argument")
        << QStringList{"s3cret"} << 2 << QByteArray() << QByteArray("takes no arguments");
}

// The program reads its whole command line before it looks for a display: the answers and the
// mistakes come without one (no abort for want of a display).
void TstWindowCommandLine::programAnswersWithoutADisplay() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // Removing these variables leaves the child with no display to open and no platform chosen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    // QUILLON_TESTER_BIN names the built window program.
    p.start(QStringLiteral(QUILLON_TESTER_BIN), args);
    QVERIFY(p.waitForFinished(30000));
    // A normal exit rules out a crash or an abort.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QByteArray said = p.readAllStandardOutput();
    const QByteArray complained = p.readAllStandardError();
    // An empty expected start matches any output.
    QVERIFY2(said.startsWith(out), said.constData());
    if (exitCode == 0) {
        QCOMPARE(complained, QByteArray());
    } else {
        // A mistake writes nothing to standard output.
        QCOMPARE(said, QByteArray());
        QVERIFY2(complained.contains(err), complained.constData());
        QVERIFY(complained.endsWith("Try 'quillon-tester --help'.\n"));
        QVERIFY(!complained.contains("s3cret"));
    }
    if (args == QStringList{"--help"})
        for (const char* part : {"--ini <FILE>", "--connect", "-V, --version"})
            QVERIFY2(said.contains(part), part);
}

void TstWindowCommandLine::programRejectsABadCommandLine() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // m_program is an existing folder, so --ini points at a folder; the offscreen platform makes a
    // window system available, so only the mistake can end the run.
    p.start(QStringLiteral(QUILLON_TESTER_BIN), {QStringLiteral("--ini"), m_program});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    // The message must name the mistake and point to --help.
    QVERIFY2(err.contains("is a folder, not a settings file") && err.contains("--help"),
             err.constData());
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

void TstWindowCommandLine::programLogsInAtOnceWithConnect() {
    // The reference host on a port of its choosing, with the demo users, logging each step.
    QProcess host;
    QByteArray hostSaid;
    // startDemoHost starts the host and returns the port it listens on, or 0 on failure with the
    // host's output left in hostSaid; the extra options turn on debug logging.
    const quint16 hostPort = TestHosts::startDemoHost(
        host, QStringLiteral(QUILLON_HOST_BIN), QStringLiteral(QUILLON_DEMO_USERS),
        QDir(m_dir.path()), hostSaid, {QStringLiteral("--log-level"), QStringLiteral("debug")});
    QVERIFY2(hostPort != 0, hostSaid.constData());
    const QByteArray port = QByteArray::number(hostPort);

    const QString chosen = m_dir.filePath("demo.ini");
    // The settings file gives the service, address, the host's port, user, password and key.
    writeAll(chosen, "[Transport]\nService=demo\nTCPAddress=127.0.0.1\nTCPPort=" + port +
                         "\nTCPUserID=demo\nTCPPassword=demo-pass\nTCPKey=demo-key-2323\n");
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    // --connect makes the client log in as soon as it starts, with no click.
    client.start(QStringLiteral(QUILLON_TESTER_BIN), {"--ini", chosen, "--connect"});
    // Each check appends the host's newly written standard error to hostSaid and looks for the
    // granted login, for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        (hostSaid += host.readAllStandardError()).contains("login granted, user demo"), 20000);
    // The host must also have logged the service grant.
    QVERIFY(hostSaid.contains("service demo granted, key delta"));
    // Both processes are killed and reaped, so neither outlives the test.
    client.kill();
    client.waitForFinished();
    host.kill();
    host.waitForFinished();
}

// The test itself needs no display; the window program runs only as a child process.
QTEST_GUILESS_MAIN(TstWindowCommandLine)
#include "tst_window_command_line.moc"
