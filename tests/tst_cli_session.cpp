// quillon-cli connect after the login: input to the host and the host's output to standard
// output, the ends of a session, the trace and transcript files, a closed or slow standard
// output; against the scripted host and the reference host program.
#include "support/cli_process.h"
#include "support/file_bytes.h"
#include "support/scripted_host.h"
#include "support/trace_attack.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kCli = QStringLiteral(QUILLON_CLI_BIN);
const QString kHostBin = QStringLiteral(QUILLON_HOST_BIN);
constexpr uint32_t kLineGapMs = 300;
const QByteArray kKey = "abcde";
const QByteArray kDerived = "AaBbCcAdBe"; // from kKey and the delta 41 42 43

bool writeFile(const QString& path, const QByteArray& text) {
    return TestFiles::writeWithPermissions(path, text, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

class TstCliSession : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<ScriptedHost> host;
    QProcess refHost;
    quint16 refPort = 0;

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList fields(quint16 port, const char* user = "bob", const char* service = "svc") const {
        return {"-H", "127.0.0.1", "-p", QString::number(port), "-u", user, "-S", service};
    }
    // A keyed login on the scripted host; the session then runs under kDerived.
    void keyedLogin() {
        host->expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey(kKey);
        host->sendEncrypted("KEYDELTA 414243\r").useKey(kDerived).expectLines(3);
        host->sendEncrypted("SUCCESS in\r");
    }
    QProcessEnvironment keyedEnv() const {
        return cliEnv({"QUILLON_PASSWORD=pw", "QUILLON_KEY=abcde"});
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(path("users"), "service demo\ndemo demo-pass demo-key-2323\n"
                                         "service plain\nguest guest-pass\n"));
        refPort = startHostProcess(refHost, kHostBin, path("users"), {"--reply-gap", "50"});
        QVERIFY(refPort != 0);
    }
    void cleanupTestCase() {
        refHost.kill();
        refHost.waitForFinished(5000);
    }
    void init() { host = std::make_unique<ScriptedHost>(); }
    void cleanup() { host.reset(); }

    // ---- The relay --------------------------------------------------------------------------

    void pipedInputWithCrlfAndHostsLastWords() {
        keyedLogin();
        host->expectLines(5).sendEncrypted("> one\r\n> two\r\nbye\r\n").closeConnection();
        const CliRun r = runProgram(kCli, QStringList{"connect", "-C"} + fields(host->port()),
                                    keyedEnv(), "one\ntwo\n", 20000, true);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        // LF became CR; the host's text came out decrypted and whole, its last line too.
        QCOMPARE(host->receivedPlain(), QByteArray("service svc\ruser bob\rpass pw\rone\rtwo\r"));
        QCOMPARE(r.out, QByteArray("> one\r\n> two\r\nbye\r\n"));
        QVERIFY(r.err.endsWith("The Remote Host dropped the Network connection.\n"));
    }

    void inputEndWaitsForTheHostToGoQuiet_data() {
        QTest::addColumn<int>("quietMs");
        QTest::newRow("short quiet time: the late text is missed") << 100;
        QTest::newRow("long enough: the late text arrives first") << 1500;
    }

    void inputEndWaitsForTheHostToGoQuiet() {
        QFETCH(int, quietMs);
        host->expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        host->expectLines(4).send("early\r\n").delay(700).send("late\r\n").expectLines(99);
        const CliRun r = runProgram(kCli,
                                    QStringList{"connect", "--quiet-ms", QString::number(quietMs)} +
                                        fields(host->port()),
                                    cliEnv({"QUILLON_PASSWORD=pw"}), "go\r");
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, quietMs > 700 ? QByteArray("early\r\nlate\r\n") : QByteArray("early\r\n"));
        QVERIFY(r.err.endsWith("Disconnected\n"));
        QTRY_VERIFY(host->clientClosed());
    }

    // ---- Evidence files -----------------------------------------------------------------------

    void traceAndTranscriptOfAKeyedSession() {
        keyedLogin();
        host->expectLines(4).sendEncrypted("Welcome\r\n> ").expectLines(5);
        host->sendEncrypted("x").delay(50).sendEncrypted("\r\nok\r\n").closeConnection();
        const CliRun r = runProgram(
            kCli,
            QStringList{"connect", "--trace", path("trace.txt"), "--transcript", path("tr.txt")} +
                fields(host->port()),
            keyedEnv(), "hello\rx\r", 20000, true);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("Welcome\r\n> x\r\nok\r\n"));

        // Transcript: one stamp per line; the echo "x" continues the prompt's line.
        const QList<QByteArray> tr = TestFiles::readAll(path("tr.txt")).split('\n');
        static const QRegularExpression stamp(
            "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (.*)$");
        QStringList texts;
        for (const QByteArray& line : tr.mid(0, tr.size() - 1)) {
            const auto m = stamp.match(QString::fromLatin1(line));
            QVERIFY2(m.hasMatch(), line.constData());
            texts << m.captured(1);
        }
        QCOMPARE(texts, (QStringList{"Welcome", "> x", "ok"}));
        QCOMPARE(QFile(path("tr.txt")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());

        // Trace: every chunk with its direction, keyed chunks decrypted with their wire bytes
        // only counted, the password masked.
        const QByteArray trace = TestFiles::readAll(path("trace.txt"));
        QVERIFY(trace.startsWith("# wire trace started "));
        QVERIFY(trace.contains("sent 12 bytes, clear\n")); // "service svc\r"
        QVERIFY(trace.contains("|service svc.|"));
        // the login
        QVERIFY(trace.contains("sent 17 bytes, keyed, wire bytes left out, secrets masked\n"));
        QVERIFY(trace.contains("|user bob.pass **|")); // 16 bytes a row
        QVERIFY(!trace.contains("pass pw"));
        QVERIFY(trace.contains("|KEYDELTA 414243.|"));
        // "SUCCESS in\r"
        QVERIFY(trace.contains("received 11 bytes, keyed, wire bytes left out\n"));
        // Nothing to XOR: no chunk shows its wire bytes beside the decrypted ones.
        QVERIFY(!TraceAttack::givesKeyStream(trace));
        QVERIFY(trace.contains("  decrypted  00000000  53 55 43 43 45 53 53 20"));
        QVERIFY(trace.contains("|hello.x.|"));
        QVERIFY(trace.contains("-- connection closed by the host"));
        static const QRegularExpression header("^ +\\d+\\.\\d{3} ms  (sent|received) \\d+ bytes");
        int headers = 0;
        for (const QByteArray& line : trace.split('\n'))
            headers += header.match(QString::fromLatin1(line)).hasMatch();
        QVERIFY(headers >= 8);
    }

    void traceSecretsShowsThePassword() {
        // Asked for, the secrets are there, the wire bytes of keyed chunks too, and the file
        // says it holds them.
        keyedLogin();
        const CliRun r = runProgram(
            kCli, QStringList{"check", "--trace", "-", "--trace-secrets"} + fields(host->port()),
            keyedEnv());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains("|user bob.pass pw|"), r.err.constData());
        QVERIFY(r.err.contains("# this trace holds secrets"));
        QVERIFY(TraceAttack::givesKeyStream(r.err));
    }

    // ---- Standard output trouble --------------------------------------------------------------

    void closedStandardOutputEndsCleanly() {
        // A pipe whose reader is gone: the first write fails with EPIPE, not a signal.
        host->expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        host->flood(4 * 1024 * 1024, 'f');
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        ::close(fds[0]);
        QProcess p;
        p.setProcessEnvironment(cliEnv({"QUILLON_PASSWORD=pw"}));
        p.setChildProcessModifier([fd = fds[1]] { ::dup2(fd, STDOUT_FILENO); });
        p.start(kCli, QStringList{"connect"} + fields(host->port()));
        QVERIFY(p.waitForStarted());
        ::close(fds[1]);
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 20000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 8);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("cannot write to standard output (Broken pipe)"), err.constData());
    }

    void slowStandardOutputKeepsMemoryBounded() {
        // 32 MiB from the host while standard output is a pipe nobody reads for a while.
        host->expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        // The flood waits a moment: text in the same read as the login reply is not the session's.
        host->delay(kLineGapMs).flood(32 * 1024 * 1024, 'g');
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Input ends at once: the client must still not take a host it cannot read from
            // for a quiet one.
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::setenv("QUILLON_PASSWORD", "pw", 1);
            const QByteArray port = QByteArray::number(host->port());
            ::execl(QUILLON_CLI_BIN, "quillon-cli", "connect", "-H", "127.0.0.1", "-p",
                    port.constData(), "-u", "bob", "-S", "svc", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Let the host fill every buffer while nothing is read.
        QTest::qWait(1500);
        QVERIFY(host->flooded() < 32 * 1024 * 1024);
        // Then drain slowly to the end.
        qint64 total = 0;
        char buf[65536];
        for (;;) {
            QCoreApplication::processEvents();
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            total += n;
        }
        ::close(fds[0]);
        int status = 0;
        rusage ru{};
        QCOMPARE(::wait4(pid, &status, 0, &ru), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(total, qint64(32 * 1024 * 1024));
        // Far below the 32 MiB that an unbounded output queue would hold (KiB).
#ifdef QUILLON_SANITIZED
        constexpr long kMaxRssKiB = 28 * 1024; // the sanitizers' shadow memory comes on top
#else
        constexpr long kMaxRssKiB = 15 * 1024;
#endif
        QVERIFY2(ru.ru_maxrss < kMaxRssKiB, QByteArray::number(qint64(ru.ru_maxrss)).constData());
    }

    // ---- Against the reference host program -------------------------------------------------

    void referenceHostSessions_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("service");
        QTest::newRow("clear") << "guest" << QStringList{"QUILLON_PASSWORD=guest-pass"} << "plain";
        QTest::newRow("keyed") << "demo"
                               << QStringList{"QUILLON_PASSWORD=demo-pass",
                                              "QUILLON_KEY=demo-key-2323"}
                               << "demo";
    }

    void referenceHostSessions() {
        QFETCH(QString, user);
        QFETCH(QStringList, env);
        QFETCH(QString, service);
        const QStringList f{"-H", "127.0.0.1", "-p", QString::number(refPort),
                            "-u", user,        "-S", service};
        const CliRun r = runProgram(kCli, QStringList{"connect", "-C"} + f, cliEnv(env),
                                    "flood 100000\nquit\n", 20000, true);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("> flood 100000\r\n"));
        QVERIFY(r.out.endsWith("Goodbye.\r\n"));
        QVERIFY(r.out.size() > 100000);
        const CliRun k =
            runProgram(kCli, QStringList{"check", "-s", "time", "-e", "UTC"} + f, cliEnv(env));
        QCOMPARE(k.exitCode, 0);
        QVERIFY2(k.out.contains("'UTC' received"), k.out.constData());
        // A wrong password: refused.
        const CliRun bad = runProgram(kCli, QStringList{"connect"} + f,
                                      cliEnv(QStringList(env).replaceInStrings(
                                          QRegularExpression("PASSWORD=.*"), "PASSWORD=nope")));
        QCOMPARE(bad.exitCode, 6);
        QVERIFY(bad.err.endsWith("FAIL Login incorrect\n"));
    }
};

QTEST_GUILESS_MAIN(TstCliSession)
#include "tst_cli_session.moc"
