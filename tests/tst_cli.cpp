// quillon-cli as a program: its options and bad input, the bound on the whole login, check's
// reports and the fields from an ini, against the in-process scripted host.
#include "support/cli_process.h"
#include "support/file_bytes.h"
#include "support/scripted_host.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Script = std::function<void(ScriptedHost&)>;

// QUILLON_CLI_BIN is a compile-time macro holding the program path that runProgram starts.
const QString kCli = QStringLiteral(QUILLON_CLI_BIN);
// Between a reply line and the host's next line, so that they never arrive in one read.
constexpr uint32_t kLineGapMs = 300;
// Key "abcde" with the delta 41 42 43 gives this session key.
const QByteArray kKey = "abcde";
// The host sends this line under kKey, and the client is expected to decode its hex into the delta
// ABC.
const QByteArray kDeltaLine = "KEYDELTA 414243\r";
// Interleaving delta ABC (D = 3) with abcde (L = 5) gives 2L = 10 characters, with the delta
// starting over for d and e: AaBbCcAdBe.
const QByteArray kDerived = "AaBbCcAdBe";

// Grants the service and answers the login with `reply`.
Script loginReply(const QByteArray& reply) {
    // The first expectLines waits for the service line; the count is cumulative, so the 3 also
    // waits for the user and password lines, matching service, user, pass in the keyed test's
    // receivedPlain.
    return [reply](ScriptedHost& h) {
        h.expectLines(1).send("SUCCESS svc\r").expectLines(3).send(reply);
    };
}

} // namespace

class TstCli : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Made fresh in init for every test, so its port, connection count and received bytes start
    // clean; cleanup drops it so the port closes.
    std::unique_ptr<ScriptedHost> host;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Host, port, user and service; the password goes separately, by environment, ini or file.
    QStringList fields(const QString& port) const {
        return {"-H", "127.0.0.1", "-p", port, "-u", "bob", "-S", "svc"};
    }

    // Unless a test passes its own list, the password comes from QUILLON_PASSWORD.
    CliRun run(const QStringList& args, const QStringList& env = {"QUILLON_PASSWORD=pw"}) {
        return runProgram(kCli, args, cliEnv(env), {}, 30000);
    }

    // Splitting text that ends in a newline leaves an empty last piece; dropping it makes "a\n"
    // one line and empty output no lines.
    static QList<QByteArray> lines(const QByteArray& text) {
        QList<QByteArray> out = text.split('\n');
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

private slots:
    // A temporary folder that failed to be made would break every path() below.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { host = std::make_unique<ScriptedHost>(); }
    void cleanup() { host.reset(); }

    // ---- Options and bad input ----------------------------------------------------------

    void badInput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message"); // on stdout for check, stderr for connect

        // Every row follows one split: check reports through exit 3 (UNKNOWN) on standard output,
        // and connect through exit 2 on standard error.
        const QStringList pw{"QUILLON_PASSWORD=pw"};
        const QStringList f{"-H", "127.0.0.1", "-p", "9", "-u", "bob"};
        QTest::newRow("no command") << QStringList{} << pw << 2 << "no command";
        QTest::newRow("an unknown command")
            << QStringList{"prob"} << pw << 2 << "unknown command 'prob'";
        QTest::newRow("check: an unknown short option is UNKNOWN")
            << (QStringList{"check", "-x"} + f) << pw << 3 << "QUILLON UNKNOWN - unknown option -x";
        QTest::newRow("connect: an unknown long option")
            << (QStringList{"connect", "--bogus"} + f) << pw << 2 << "unknown option --bogus";
        // This row gives no host or user, yet expects only the port complaint, so the port value
        // must be judged first.
        QTest::newRow("check: port 0")
            << QStringList{"check", "-p", "0"} << pw << 3 << "invalid port '0'";
        QTest::newRow("connect: port 65536")
            << QStringList{"connect", "-p", "65536"} << pw << 2 << "invalid port '65536'";
        QTest::newRow("connect: a port with a letter")
            << QStringList{"connect", "-p", "23a"} << pw << 2 << "invalid port '23a'";
        QTest::newRow("connect: a value missing")
            << QStringList{"connect", "-H"} << pw << 2 << "needs a value";
        QTest::newRow("connect: a check-only option")
            << (QStringList{"connect", "-w", "1"} + f) << pw << 2 << "is for `check` only";
        QTest::newRow("check: a connect-only option")
            << (QStringList{"check", "-C"} + f) << pw << 3 << "is for `connect` only";
        QTest::newRow("check: a range whose start is above its end")
            << (QStringList{"check", "-w", "10:5"} + f) << pw << 3
            << "invalid warning threshold '10:5' (seconds or a range";
        QTest::newRow("check: a range of nothing")
            << (QStringList{"check", "-c", ":"} + f) << pw << 3 << "invalid critical threshold";
        QTest::newRow("check: a threshold in hexadecimal")
            << (QStringList{"check", "-c", "0x10"} + f) << pw << 3 << "invalid critical threshold";
        QTest::newRow("connect: -C and --binary")
            << (QStringList{"connect", "-C", "--binary"} + f) << pw << 2
            << "-C and --binary do not go together";
        QTest::newRow("check: --binary is connect's")
            << (QStringList{"check", "--binary"} + f) << pw << 3 << "is for `connect` only";
        QTest::newRow("check: warning above critical")
            << (QStringList{"check", "-w", "2", "-c", "1"} + f) << pw << 3
            << "warning threshold (-w) is above the critical";
        QTest::newRow("check: a zero timeout")
            << (QStringList{"check", "-t", "0"} + f) << pw << 3 << "invalid timeout '0'";
        // badInput also checks that the shown line never repeats hunter2, so a stray password is
        // not echoed back.
        QTest::newRow("connect: a stray argument (a password, perhaps)")
            << (QStringList{"connect", "hunter2"} + f) << pw << 2
            << "unexpected argument (see --help; a password or key is never taken";
        // The empty environment list leaves no QUILLON_PASSWORD, and no other source gives one.
        QTest::newRow("connect: no password anywhere")
            << (QStringList{"connect"} + f) << QStringList{} << 2 << "no password";
        QTest::newRow("connect: no host")
            << QStringList{"connect", "-p", "9", "-u", "bob"} << pw << 2 << "no host";
        QTest::newRow("check: no user")
            << QStringList{"check", "-H", "h", "-p", "9"} << pw << 3 << "QUILLON UNKNOWN - no user";
        QTest::newRow("connect: a missing ini")
            << (QStringList{"connect", "--ini", path("none.ini")} + f) << pw << 2
            << "cannot read ini '" + path("none.ini") + "': No such file or directory";
        QTest::newRow("connect: a missing password file")
            << (QStringList{"connect", "--password-file", path("none")} + f) << QStringList{} << 2
            << "cannot read secrets file '" + path("none") + "'";
        // open.pw is written with group and other read bits, which the program must report as mode
        // 0644.
        QTest::newRow("connect: a password file others can read")
            << (QStringList{"connect", "--password-file", path("open.pw")} + f) << QStringList{}
            << 2 << "secrets file '" + path("open.pw") + "' is accessible by others (mode 0644)";
        QTest::newRow("check: a key file others can read")
            << (QStringList{"check", "--key-file", path("open.pw")} + f) << pw << 3
            << "QUILLON UNKNOWN - secrets file '" + path("open.pw") + "' is accessible by others";
        // open.ini carries TCPPassword, so taking the password from it trips the same permission
        // rule.
        QTest::newRow("connect: a password from an ini others can read")
            << (QStringList{"connect", "--ini", path("open.ini")} + f) << QStringList{} << 2
            << "ini '" + path("open.ini") + "' is accessible by others";
        // The directory chain does not exist, so the trace file cannot be created; the message
        // must name the path.
        QTest::newRow("connect: a trace file that cannot be made")
            << (QStringList{"connect", "--trace", path("no/such/dir/t")} + f) << pw << 2
            << path("no/such/dir/t");
    }

    void badInput() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(int, code);
        QFETCH(QString, message);
        // Both files are rewritten before every row because several rows point at them; the mode
        // set here is owner read-write plus group and other read.
        QVERIFY(TestFiles::writeWithPermissions(path("open.pw"), "pw\n",
                                                QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(TestFiles::writeWithPermissions(path("open.ini"), "[Transport]\nTCPPassword=pw\n",
                                                QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::ReadOther));
        const CliRun r = run(args, env);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, code);
        // check and connect print their one line on different streams, so the row's first argument
        // picks which one to read.
        const bool check = !args.isEmpty() && args.first() == "check";
        const QByteArray shown = check ? r.out : r.err;
        QVERIFY2(shown.contains(message.toLatin1()), shown.constData());
        // One line, and nothing on the other stream.
        QCOMPARE(lines(shown).size(), 1);
        QCOMPARE(check ? r.err : r.out, QByteArray());
        QCOMPARE(host->connectionCount(), 0);
        QVERIFY(!shown.contains("hunter2"));
    }

    void helpListsBothExitCodeTables() {
        const CliRun r = run({"--help"});
        QCOMPARE(r.exitCode, 0);
        for (const char* text :
             {"Exit codes of check", "3 UNKNOWN", "Exit codes of connect", "6  login refused",
              "8  local output failed", "Ctrl+]", "QUILLON_PASSWORD", "--quiet-ms"})
            QVERIFY2(r.out.contains(text), text);
        // The help does not depend on the command in front of it: check -h must print exactly what
        // --help does.
        QCOMPARE(run({"check", "-h"}).out, r.out);
        const CliRun v = run({"-V"});
        QCOMPARE(v.exitCode, 0);
        QVERIFY(v.out.startsWith("quillon-cli "));
    }

    // ---- The whole login's bound ---------------------------------------------------------
    // (Each kind of login failure, against every client, is in tst_host_behaviours.)

    // A host's refusal carrying terminal controls and a forged line reaches the terminal
    // escaped, from connect's progress lines and from check's status line alike.
    void hostTextIsEscapedForTheTerminal() {
        const QString port = QString::number(host->port());
        // The reply carries ESC, BEL, a line feed and the single byte 0x9b, each of which a
        // terminal could act on.
        const Script script = loginReply("FAIL \x1b]0;owned\x07\x1b[2J\nQUILLON OK - fine\x9b"
                                         "2J\r");
        // Each control appears as a \xNN escape; the line feed becomes \x0a, so the forged QUILLON
        // OK text stays inside the refusal's line and does not start its own.
        const QByteArray shownAs("FAIL \\x1b]0;owned\\x07\\x1b[2J\\x0aQUILLON OK - fine\\x9b2J");
        const QStringList env{"QUILLON_PASSWORD=pw", "QUILLON_KEY="};

        script(*host);
        const CliRun c = runProgram(kCli, QStringList{"connect"} + fields(port), cliEnv(env),
                                    "never sent\n", 30000, true);
        QVERIFY(c.finished);
        // 6 is the code the help lists as login refused.
        QCOMPARE(c.exitCode, 6);
        QVERIFY2(lines(c.err).last().startsWith(shownAs), c.err.constData());

        // The script plays again on check's connection.
        const CliRun k =
            runProgram(kCli, QStringList{"check", "-t", "20"} + fields(port), cliEnv(env));
        // check maps the refusal to CRITICAL, exit 2, on a single status line.
        QCOMPARE(k.exitCode, 2);
        QCOMPARE(lines(k.out).size(), 1);
        // Only the first 40 characters are required of check's line, which run through the escaped
        // line feed up to "QUILLON ".
        QVERIFY2(k.out.contains(shownAs.left(40)), k.out.constData());
        // No raw ESC, 0x9b or BEL may survive on any stream of either run.
        for (const QByteArray& shown : {c.err, k.out, k.err})
            QVERIFY(!shown.contains('\x1b') && !shown.contains('\x9b') && !shown.contains('\x07'));
    }

    // After the window's message, a hint where a key is missing, wrong, or not wanted: on
    // connect's standard error, and in check's status line (check says nothing else).
    void loginHints_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("message"); // the window's message (a prefix of it)
        QTest::addColumn<int>("connectCode");
        QTest::addColumn<QByteArray>("hint"); // a part of the hint ("": none)

        // The host encrypts the delta under zyxwv while the client is given abcde; the row expects
        // Unexpected Response, exit 7 and the wrong-key hint.
        QTest::newRow("a key other than the host's") << Script([](ScriptedHost& h) {
            h.expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey("zyxwv");
            h.sendEncrypted(kDeltaLine);
        }) << kKey << QByteArray("Unexpected Response: ")
                                                     << 7 << QByteArray("the key may be wrong");
        // The host encrypts under kKey while the client has no key, so the row expects the login
        // to time out, with the key-delta hint.
        QTest::newRow("a keyed service tried without a key")
            << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey(kKey);
                   h.sendEncrypted(kDeltaLine);
               })
            << QByteArray() << QByteArray("Login Timed Out.") << 7
            << QByteArray("a service with encryption sends a key delta there");
        // With a key set but nothing encrypted, the row expects Unexpected Response and exit 4.
        QTest::newRow("a key for a service in clear: no key delta comes")
            << Script([](ScriptedHost& h) { h.expectLines(1).send("SUCCESS svc\r"); }) << kKey
            << QByteArray("Unexpected Response: ") << 4
            << QByteArray("the service may run in clear");
        QTest::newRow("a refused login needs no hint")
            << loginReply("FAIL Login incorrect\r") << QByteArray()
            << QByteArray("FAIL Login incorrect") << 6 << QByteArray();
    }

    void loginHints() {
        QFETCH(Script, script);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, message);
        QFETCH(int, connectCode);
        QFETCH(QByteArray, hint);
        const QString port = QString::number(host->port());
        // Set up once; the host replays it from the start for connect's connection and then for
        // check's.
        script(*host); // plays again on each connection
        const QStringList env{"QUILLON_PASSWORD=pw", "QUILLON_KEY=" + QString::fromLatin1(key)};

        const CliRun c = runProgram(kCli, QStringList{"connect"} + fields(port), cliEnv(env),
                                    "never sent\n", 30000, true);
        QVERIFY(c.finished);
        QCOMPARE(c.exitCode, connectCode);
        QList<QByteArray> progress = lines(c.err);
        if (!hint.isEmpty()) {
            // The hint is the last progress line; taking it off leaves the window's message last.
            const QByteArray said = progress.takeLast();
            QVERIFY2(said.startsWith("quillon-cli: hint: ") && said.contains(hint),
                     c.err.constData());
        }
        QVERIFY2(progress.last().startsWith(message), c.err.constData());

        const CliRun k =
            runProgram(kCli, QStringList{"check", "-t", "20"} + fields(port), cliEnv(env));
        QCOMPARE(k.exitCode, 2);
        QCOMPARE(lines(k.out).size(), 1);
        // check's single line carries the message after a colon; only its first 20 characters are
        // required.
        QVERIFY2(k.out.contains(": " + message.left(20)), k.out.constData());
        // Without a hint, check's line must not mention a hint or a key at all.
        QVERIFY2(hint.isEmpty() ? !k.out.contains("hint") && !k.out.contains("key")
                                : k.out.contains(hint),
                 k.out.constData());
        QCOMPARE(k.err, QByteArray());
    }

    void wholeLoginBoundByTimeout() {
        // Only this step is queued, so the host reads the first line and then stays silent.
        host->expectLines(1); // never answers
        const QString port = QString::number(host->port());
        QElapsedTimer t;
        t.start();
        // -t 0.5 bounds the whole login, and check reports the timeout as CRITICAL on its status
        // line.
        const CliRun k = run(QStringList{"check", "-t", "0.5"} + fields(port));
        QCOMPARE(k.exitCode, 2);
        QVERIFY2(k.out.startsWith("QUILLON CRITICAL - Timed out after 0.5 seconds"),
                 k.out.constData());
        const CliRun c = run(QStringList{"connect", "-t", "0.5"} + fields(port));
        QCOMPARE(c.exitCode, 4);
        QVERIFY(c.err.contains("Timed out after 0.5 seconds"));
        QVERIFY(t.elapsed() < 6000); // well inside the login's own 7 seconds, twice
    }

    // A trace that could not be written: the check that asked for it is UNKNOWN, not OK.
    void checkWithALostTraceIsUnknown() {
        // The login succeeds, so only the trace failure can make the result UNKNOWN.
        host->expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        // Writes to /dev/full fail with no space left on device, the error quoted in the expected
        // line.
        const CliRun k = run(QStringList{"check", "--trace", "/dev/full"} +
                             fields(QString::number(host->port())));
        QCOMPARE(k.exitCode, 3);
        // The trace error comes first, and the login's own result, Logged in, follows after a
        // semicolon.
        QVERIFY2(k.out.startsWith("QUILLON UNKNOWN - cannot write to \"/dev/full\": No space left "
                                  "on device; the login itself: Logged in"),
                 k.out.constData());
        QCOMPARE(lines(k.out).size(), 1);
    }

    // ---- check against the scripted host ---------------------------------------------------

    void checkKeyedLoginWithSendAndExpect() {
        // The gap lets SUCCESS svc reach the client in a read of its own before the first
        // encrypted byte; useKey then puts everything after it, both ways, under abcde.
        host->expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey(kKey);
        // After the delta both sides switch to the derived key AaBbCcAdBe, and the host waits for
        // service, user and pass before answering.
        host->sendEncrypted(kDeltaLine).useKey(kDerived).expectLines(3);
        // The fourth line is the status command sent by -s, and the reply holds the -e text.
        host->sendEncrypted("SUCCESS in\r").expectLines(4).sendEncrypted("status: all good\r\n");
        const QString port = QString::number(host->port());
        const CliRun r = runProgram(
            kCli,
            QStringList{"check", "-vv", "-s", "status", "-e", "all good", "-w", "5", "-c", "9"} +
                fields(port),
            cliEnv({"QUILLON_PASSWORD=pw", "QUILLON_KEY=abcde"}));
        QCOMPARE(r.exitCode, 0);
        // The perf data gives each phase six decimals, and only total carries the -w 5 and -c 9
        // thresholds.
        static const QRegularExpression ok(
            "^QUILLON OK - Logged in to 'svc' at 127\\.0\\.0\\.1:\\d+, encrypted: SUCCESS in; "
            "'all good' received \\(\\d+\\.\\d{3} s\\) \\| connect=\\d+\\.\\d{6}s;;;; "
            "service=\\d+\\.\\d{6}s;;;; keydelta=\\d+\\.\\d{6}s;;;; login=\\d+\\.\\d{6}s;;;; "
            "expect=\\d+\\.\\d{6}s;;;; total=\\d+\\.\\d{6}s;5;9;;\n$");
        QVERIFY2(ok.match(QString::fromLatin1(r.out)).hasMatch(), r.out.constData());
        // The host's decrypted view shows the four client lines, each ended by a CR.
        QCOMPARE(host->receivedPlain(), "service svc\ruser bob\rpass pw\rstatus\r");
        // -vv: each progress line carries the milliseconds since start.
        static const QRegularExpression stamped("^\\[\\d+ ms\\] ");
        const QList<QByteArray> progress = lines(r.err);
        // -vv writes four progress lines, and the third reports encryption.
        QCOMPARE(progress.size(), 4);
        for (const QByteArray& l : progress)
            QVERIFY2(stamped.match(QString::fromLatin1(l)).hasMatch(), l.constData());
        QVERIFY(progress[2].endsWith("] Encryption is enabled."));
    }

    void checkThresholdsAndMissingText_data() {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("summary");
        QTest::newRow("within the thresholds")
            << QStringList{"-w", "20"} << 0 << "QUILLON OK - Logged in";
        // With a threshold of 0, the row expects the login time to exceed it.
        QTest::newRow("slower than the warning threshold")
            << QStringList{"-w", "0", "-c", "20"} << 1 << "QUILLON WARNING - Logged in";
        QTest::newRow("slower than the critical threshold")
            << QStringList{"-w", "0", "-c", "0"} << 2 << "QUILLON CRITICAL - Logged in";
        // -e waits for text the host never sends; the -t 1 bound ends the wait, and the summary
        // quotes the text and the seconds.
        QTest::newRow("the expected text never comes")
            << QStringList{"-e", "never", "-t", "1"} << 2
            << "QUILLON CRITICAL - 'never' not received within 1 seconds";
    }

    void checkThresholdsAndMissingText() {
        QFETCH(QStringList, extra);
        QFETCH(int, code);
        QFETCH(QString, summary);
        loginReply("SUCCESS in\r")(*host);
        const CliRun r = run(QStringList{"check"} + extra + fields(QString::number(host->port())));
        QCOMPARE(r.exitCode, code);
        QVERIFY2(r.out.startsWith(summary.toLatin1()), r.out.constData());
        QCOMPARE(r.err, QByteArray());
    }

    void checkJsonReport() {
        // The reply has double quotes and the Latin-1 byte 0xe9, which the JSON report must keep
        // as the same characters.
        loginReply("SUCCESS \"quoted\" \xe9\r")(*host);
        const CliRun r =
            run(QStringList{"check", "--json", "-w", "30"} + fields(QString::number(host->port())));
        QCOMPARE(r.exitCode, 0);
        const QJsonDocument doc = QJsonDocument::fromJson(r.out);
        QVERIFY2(doc.isObject(), r.out.constData());
        const QJsonObject o = doc.object();
        QCOMPARE(o["status"].toString(), "OK");
        QCOMPARE(o["exit_code"].toInt(), 0);
        QCOMPARE(o["failure"].toString(), "");
        QCOMPARE(o["login_reply"].toString(), QString::fromLatin1("SUCCESS \"quoted\" \xe9"));
        QCOMPARE(o["encrypted"].toBool(), false);
        const QJsonObject t = o["times"].toObject();
        QVERIFY(t["connect"].toDouble() >= 0);
        // No key delta arrived, so its time is JSON null instead of 0.
        QVERIFY(t["keydelta"].isNull());
        QVERIFY(t["total"].toDouble() >= t["login"].toDouble());
        QCOMPARE(o["thresholds"].toObject()["warning"].toString(), "30");
        // -c was not given, so critical is null, while warning keeps the text 30.
        QVERIFY(o["thresholds"].toObject()["critical"].isNull());
        // Three messages were collected, and the second is the host's service grant.
        QCOMPARE(o["messages"].toArray().size(), 3);
        QCOMPARE(o["messages"].toArray()[1].toString(), "SUCCESS svc");
    }

    // ---- Fields from the ini ------------------------------------------------------------

    void fieldsFromIniOptionsWin() {
        loginReply("SUCCESS in\r")(*host);
        // The ini uses CRLF line ends and an empty TCPKey; the plain, unencrypted script only
        // succeeds if that leaves the login in clear.
        const QByteArray ini = "[Transport]\r\nService=svc\r\nTCPAddress=127.0.0.1\r\nTCPPort=" +
                               QByteArray::number(host->port()) +
                               "\r\nTCPUserID=ann\r\nTCPPassword=inipw\r\nTCPKey=\r\n";
        QVERIFY(TestFiles::writeWithPermissions(path("q.ini"), ini,
                                                QFile::ReadOwner | QFile::WriteOwner));
        // The password file ends in CRLF, and the expected pass filepw line shows both characters
        // are stripped.
        QVERIFY(TestFiles::writeWithPermissions(path("pw"), "filepw\r\n",
                                                QFile::ReadOwner | QFile::WriteOwner));
        // The ini alone.
        CliRun r = run({"check", "--ini", path("q.ini")}, {});
        // An empty environment list means the password can only come from the ini.
        QCOMPARE(r.exitCode, 0);
        // receivedPlain holds only the latest connection, so endsWith checks this run's login.
        QVERIFY(host->receivedPlain().endsWith("user ann\rpass inipw\r"));
        // The environment wins over the ini, a password file over both, -u over the ini.
        r = run({"check", "--ini", path("q.ini"), "-u", "bob"}, {"QUILLON_PASSWORD=envpw"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(host->receivedPlain().endsWith("user bob\rpass envpw\r"));
        // The password file beats QUILLON_PASSWORD, and without -u the user falls back to the
        // ini's ann.
        r = run({"check", "--ini", path("q.ini"), "--password-file", path("pw")},
                {"QUILLON_PASSWORD=envpw"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(host->receivedPlain().endsWith("user ann\rpass filepw\r"));
    }
};

// Runs the slots in declaration order under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
