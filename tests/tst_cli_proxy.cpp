// quillon-cli proxy between clients and the reference host program: the window's tcpConnect and
// quillon-cli log in through it unchanged, a coalesced key delta makes both fail as the window
// does, a host delivered a byte at a time still serves them, the trace shows the decrypted
// login with the password masked; and its errors: a host that is down, a port in use, a trace
// that cannot be written, a host that floods a client that does not read.
#include "support/cli_process.h"
#include "support/demo_host_process.h"
#include "support/link_fixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kCli = QStringLiteral(QUILLON_CLI_BIN);
const QString kHostBin = QStringLiteral(QUILLON_HOST_BIN);
const QByteArray kUnexpected = "Unexpected Response: ";

// The printable columns of a trace's "decrypted" rows, joined: the text in clear.
QByteArray decryptedText(const QByteArray& trace) {
    QByteArray out;
    for (const QByteArray& line : trace.split('\n')) {
        if (!line.startsWith("  decrypted"))
            continue;
        const qsizetype open = line.indexOf('|');
        out += line.mid(open + 1, line.size() - open - 2);
    }
    return out;
}

// A proxy as a child process; its standard error is kept as it comes.
struct Proxy {
    QProcess p;
    QByteArray err;
    quint16 port = 0;

    bool start(const QStringList& args, const QProcessEnvironment& env) {
        p.setProcessEnvironment(env);
        p.start(kCli, QStringList{"proxy", "-l", "127.0.0.1:0"} + args);
        static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(50);
            err += p.readAllStandardError();
            const auto m = re.match(QString::fromLatin1(err));
            if (m.hasMatch()) {
                port = quint16(m.captured(1).toUInt());
                return true;
            }
        }
        return false;
    }
    void pump() { err += p.readAllStandardError(); }
    // True once the proxy has ended, also when it ended before this was called (where
    // waitForFinished alone says false).
    bool ended(int ms) { return p.state() == QProcess::NotRunning || p.waitForFinished(ms); }
    ~Proxy() {
        p.kill();
        p.waitForFinished(5000);
    }
};

} // namespace

class TstCliProxy : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    TestHosts::DemoHost ref;
    quint16 refPort = 0;

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList toHost() const { return {"-H", "127.0.0.1", "-p", QString::number(refPort)}; }
    QProcessEnvironment keyEnv() const { return cliEnv({"QUILLON_KEY=demo-key-2323"}); }

    // The window's login, wired as the window wires it, against the proxy (real clock).
    bool windowLogin(quint16 port, QByteArray& msg) {
        resetGlobals();
        StatusCapture status;
        Platform::QtSocketControl sock;
        wireLikeTheWindow(sock);
        TCPIP::attachSocket(&sock);
        const bool ok = TCPIP::tcpConnect("demo", "demo-pass", "127.0.0.1", QByteArray::number(port),
                                          "demo-key-2323", "demo", true, msg);
        TCPIP::tcpClose();
        TCPIP::attachSocket(nullptr);
        return ok;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY2(ref.start(kHostBin, QStringLiteral(QUILLON_DEMO_USERS), QDir(dir.path())),
                 ref.err.constData());
        refPort = ref.port;
    }

    void clientsThroughTheProxy_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("logsIn");
        QTest::newRow("no fault") << QStringList{} << true;
        QTest::newRow("split 1") << QStringList{"--split", "1"} << true;
        QTest::newRow("split 1 to the host") << QStringList{"--split", "1", "--to-host"} << true;
        QTest::newRow("latency") << QStringList{"--latency", "30"} << true;
        QTest::newRow("coalesce") << QStringList{"--coalesce"} << false;
    }
    void clientsThroughTheProxy() {
        QFETCH(QStringList, faults);
        QFETCH(bool, logsIn);
        const QString trace = path("trace.txt");
        QFile::remove(trace);
        Proxy proxy;
        QVERIFY2(proxy.start(toHost() + faults + QStringList{"--trace", trace}, keyEnv()),
                 proxy.err.constData());

        QByteArray msg;
        const bool windowIn = windowLogin(proxy.port, msg);
        QCOMPARE(windowIn, logsIn);
        if (logsIn)
            QCOMPARE(msg, QByteArray("SUCCESS Logged in"));
        else
            QVERIFY2(msg.startsWith(kUnexpected), msg.constData());

        const CliRun r = runProgram(
            kCli,
            {"check", "-H", "127.0.0.1", "-p", QString::number(proxy.port), "-u", "demo", "-S",
             "demo"},
            cliEnv({"QUILLON_PASSWORD=demo-pass", "QUILLON_KEY=demo-key-2323"}), {}, 30000);
        QCOMPARE(r.exitCode, logsIn ? 0 : 2);
        if (!logsIn)
            QVERIFY2(r.out.contains(kUnexpected), r.out.constData());

        // One line per connection, with the login as decoded.
        QTRY_VERIFY((proxy.pump(), proxy.err.count("quillon-cli proxy: #") == 2));
        QCOMPARE(proxy.err.count(logsIn ? ": logged in;" : ": login not seen;"), 2);

        QFile f(trace);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray t = f.readAll();
        QVERIFY(t.contains("ms  #1 sent"));
        QVERIFY(t.contains("ms  #2 "));
        QVERIFY(!t.contains("demo-pass"));
        QVERIFY(!t.contains("demo-key-2323"));
        const QByteArray clear = decryptedText(t);
        if (logsIn) {
            QVERIFY2(clear.contains("user demo.pass *********."), clear.constData());
            QVERIFY(clear.contains("SUCCESS Logged in."));
            QVERIFY(t.contains("session key agreed"));
        }
    }

    // Many logins at once through one proxy, each decoded on its own (as many at a time as the
    // host lets one address log in at once: all come from the proxy's); Ctrl+C (or a stop
    // signal) ends the proxy cleanly.
    void manyConnectionsAtOnce() {
        const QString trace = path("many.txt");
        Proxy proxy;
        QVERIFY(proxy.start(toHost() + QStringList{"--trace", trace}, keyEnv()));
        const CliRun r = runProgram(
            kCli,
            {"load", "-H", "127.0.0.1", "-p", QString::number(proxy.port), "-u", "demo", "-S",
             "demo", "-c", "4", "-n", "24", "-q"},
            cliEnv({"QUILLON_PASSWORD=demo-pass", "QUILLON_KEY=demo-key-2323"}), {}, 60000);
        QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
        QTRY_VERIFY((proxy.pump(), proxy.err.count(": logged in;") == 24));
        proxy.p.terminate();
        QVERIFY(proxy.ended(30000));
        QCOMPARE(proxy.p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proxy.p.exitCode(), 0);
        QFile f(trace);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray t = f.readAll();
        QCOMPARE(t.count("session key agreed"), 24);
        QVERIFY(t.contains("ms  #24 "));
        QVERIFY(!t.contains("demo-pass"));
    }

    // The transcript holds the host's session text, stamped per line, and not the handshake.
    void transcriptOfTheSession() {
        const QString transcript = path("session.txt");
        Proxy proxy;
        QVERIFY(proxy.start(toHost() + QStringList{"--transcript", transcript, "--count", "1"},
                            keyEnv()));
        const CliRun r = runProgram(
            kCli,
            {"check", "-H", "127.0.0.1", "-p", QString::number(proxy.port), "-u", "demo", "-S",
             "demo", "-s", "help", "-e", "quit"},
            cliEnv({"QUILLON_PASSWORD=demo-pass", "QUILLON_KEY=demo-key-2323"}), {}, 30000);
        QCOMPARE(r.exitCode, 0);
        const bool ended = proxy.ended(30000);
        proxy.pump();
        QVERIFY2(ended, proxy.err.constData());
        QFile f(transcript);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray t = f.readAll();
        static const QRegularExpression stamped(
            QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
        const QList<QByteArray> lines = t.trimmed().split('\n');
        QVERIFY(lines.size() >= 3);
        for (const QByteArray& line : lines)
            QVERIFY2(stamped.match(QString::fromLatin1(line)).hasMatch(), line.constData());
        QVERIFY(t.contains("] > help"));
        QVERIFY(t.contains("quit"));
        QVERIFY(!t.contains("SUCCESS"));
        QVERIFY(!t.contains("KEYDELTA"));
    }

    // The probe's cases through the proxy, junk and a 1 MiB line among them: the host still
    // passes every one, and the proxy logs each connection.
    void probeThroughTheProxy() {
        Proxy proxy;
        QVERIFY(proxy.start(toHost(), keyEnv()));
        const CliRun r = runProgram(
            kCli,
            {"probe", "-H", "127.0.0.1", "-p", QString::number(proxy.port), "-u", "demo", "-S",
             "demo"},
            cliEnv({"QUILLON_PASSWORD=demo-pass", "QUILLON_KEY=demo-key-2323"}), {}, 60000);
        QVERIFY2(r.exitCode == 0, r.out.constData());
        QVERIFY(r.out.contains("11 cases: 11 PASS"));
        QTRY_VERIFY((proxy.pump(), proxy.err.contains(": login refused;")));
        QVERIFY(proxy.err.contains(": service refused;"));
        QVERIFY(proxy.err.contains(": logged in;"));
    }

    void traceSecretsShowsThePassword() {
        const QString trace = path("secrets.txt");
        Proxy proxy;
        QVERIFY(proxy.start(toHost() + QStringList{"--trace", trace, "--trace-secrets", "--count",
                                                   "1"},
                            keyEnv()));
        QByteArray msg;
        QVERIFY2(windowLogin(proxy.port, msg), msg.constData());
        QVERIFY(proxy.ended(30000));
        QCOMPARE(proxy.p.exitCode(), 0);
        QFile f(trace);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(decryptedText(f.readAll()).contains("user demo.pass demo-pass."));
    }

    void cutAfterClosesBothSides() {
        Proxy proxy;
        QVERIFY(proxy.start(toHost() + QStringList{"--cut-after", "5"}, keyEnv()));
        QByteArray msg;
        QVERIFY(!windowLogin(proxy.port, msg));
        QTRY_VERIFY((proxy.pump(), proxy.err.contains("cut at 5 bytes")));
    }

    void errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("trace not writable")
            << QStringList{"-l", "0", "-H", "127.0.0.1", "-p", "1", "--trace", "/nonexistent/t"}
            << QByteArray("/nonexistent/t");
        QTest::newRow("no host") << QStringList{"-l", "0"} << QByteArray("give -l");
        QTest::newRow("bad split") << QStringList{"-l", "0", "-H", "h", "-p", "1", "--split", "0"}
                                   << QByteArray("invalid --split");
    }
    void errors() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        const CliRun r = runProgram(kCli, QStringList{"proxy"} + args, cliEnv());
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
    }

    void portInUseIsRefused() {
        const CliRun r = runProgram(kCli,
                                    {"proxy", "-l", "127.0.0.1:" + QString::number(refPort), "-H",
                                     "127.0.0.1", "-p", QString::number(refPort)},
                                    cliEnv());
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("cannot listen on 127.0.0.1:" + QByteArray::number(refPort) +
                                ": Address already in use"),
                 r.err.constData());
    }

    void hostDownIsLoggedAndTheProxyGoesOn() {
        ScriptedHost gone;
        const quint16 port = gone.port();
        gone.stopListening();
        Proxy proxy;
        QVERIFY(proxy.start({"-H", "127.0.0.1", "-p", QString::number(port), "--count", "2"},
                            cliEnv()));
        for (int i = 0; i < 2; ++i) {
            QTcpSocket c;
            c.connectToHost(QHostAddress::LocalHost, proxy.port);
            QVERIFY(c.waitForConnected(5000));
            QTRY_VERIFY(c.state() == QAbstractSocket::UnconnectedState ||
                        (c.waitForReadyRead(10), c.state() == QAbstractSocket::UnconnectedState));
        }
        QVERIFY(proxy.ended(30000));
        proxy.pump();
        QCOMPARE(proxy.p.exitCode(), 0);
        QCOMPARE(proxy.err.count("cannot be reached: Connection refused"), 2);
    }

    // A host that floods a client that does not read: the proxy holds a bounded amount, the
    // host is held back, and once the client reads, every byte arrives.
    void floodIsHeldBackNotBuffered() {
        ScriptedHost host;
        constexpr qint64 total = 64LL << 20;
        host.flood(total, 'x');
        Proxy proxy;
        QVERIFY(proxy.start({"-H", "127.0.0.1", "-p", QString::number(host.port()), "-q"},
                            cliEnv()));
        QTcpSocket c;
        c.setReadBufferSize(64 * 1024);
        c.connectToHost(QHostAddress::LocalHost, proxy.port);
        QVERIFY(c.waitForConnected(5000));
        QTest::qWait(1500); // the client reads nothing meanwhile (its buffer is full)
        // Far below what unbounded buffering would have taken from the host by now.
        QVERIFY2(host.flooded() < 32LL << 20, QByteArray::number(host.flooded()).constData());
        QFile status(QStringLiteral("/proc/%1/status").arg(proxy.p.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray s = status.readAll();
        const auto m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB"))
                           .match(QString::fromLatin1(s));
        QVERIFY(m.hasMatch());
#ifdef QUILLON_SANITIZED
        constexpr qint64 kMaxRssKiB = 48 * 1024; // the sanitizers' shadow memory comes on top
#else
        constexpr qint64 kMaxRssKiB = 16 * 1024;
#endif
        QVERIFY2(m.captured(1).toLongLong() < kMaxRssKiB, s.constData());
        qint64 got = 0;
        QDeadlineTimer deadline(60000);
        while (got < total && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10); // the host floods on
            got += c.readAll().size();
        }
        QCOMPARE(got, total);
    }
};

QTEST_GUILESS_MAIN(TstCliProxy)
#include "tst_cli_proxy.moc"
