// quillon-cli probe: against the reference host program (no case fails, the JUnit, JSON and
// TAP outputs) and against the scripted host set up to misbehave (each case its verdict), and
// the usage errors.
#include "support/cli_process.h"
#include "support/demo_host_process.h"
#include "support/scripted_host.h"

#include "protocol/key_delta.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kCli = QStringLiteral(QUILLON_CLI_BIN);
const QString kHostBin = QStringLiteral(QUILLON_HOST_BIN);
// Both the scripted host's first encryption and the QUILLON_KEY given to the CLI in
// misbehavingHostGetsEachVerdict use this key, so the two sides start with the same key.
const QByteArray kKey = "abcde";

// The verdict of each case, from the table's rows ("name  VERDICT  why").
QMap<QByteArray, QByteArray> verdicts(const QByteArray& table) {
    QMap<QByteArray, QByteArray> out;
    // A row counts only if a name made of lowercase letters and hyphens starts the line, followed
    // by spaces, one of the four verdicts and a space. A detail line such as "refused: FAIL
    // Unknown service" fails on the colon and is ignored. A name that appears twice keeps its last
    // verdict, because insert overwrites.
    static const QRegularExpression row(QStringLiteral("^([a-z-]+) +(PASS|WARN|FAIL|SKIP) "));
    for (const QByteArray& line : table.split('\n')) {
        const auto m = row.match(QString::fromLatin1(line));
        if (m.hasMatch())
            out.insert(m.captured(1).toLatin1(), m.captured(2).toLatin1());
    }
    return out;
}

} // namespace

class TstCliProbe : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    TestHosts::DemoHost ref;
    quint16 refPort = 0;

    QString path(const QString& name) const { return dir.filePath(name); }
    // Only the target and identity go on the command line; each test passes the password and key
    // through QUILLON_* environment variables.
    QStringList demo(const char* service = "demo", const char* user = "demo") const {
        return {"probe", "-H", "127.0.0.1", "-p", QString::number(refPort), "-u", user,
                "-S",    service};
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // On failure the host's captured error output becomes the test message.
        QVERIFY2(ref.start(kHostBin, QStringLiteral(QUILLON_DEMO_USERS), QDir(dir.path())),
                 ref.err.constData());
        refPort = ref.port;
    }

    // The reference host speaks the protocol as the window needs it: no case fails, and the
    // JUnit report says so case by case.
    void soundHostWithKeyPassesAndWritesJunit() {
        const QString junit = path("probe.xml");
        // The time limit is 60 seconds because the probe runs all eleven cases against a live
        // host.
        const CliRun r =
            runProgram(kCli, demo() << "--junit" << junit,
                       cliEnv({"QUILLON_PASSWORD=demo-pass", "QUILLON_KEY=demo-key-2323"}), {},
                       60000);
        QVERIFY2(r.finished, r.out.constData());
        QCOMPARE(r.exitCode, 0);
        const auto v = verdicts(r.out);
        const QList<QByteArray> order = {"connect",         "service-unknown",    "service-known",
                                         "keydelta-format", "keydelta-separate",  "login-good",
                                         "login-bad-password", "login-garbage",   "junk-request",
                                         "long-line",       "still-serving"};
        // The sizes match only when no row beyond these eleven was printed, since the map holds
        // one entry per distinct name.
        QCOMPARE(v.size(), order.size());
        for (const QByteArray& name : order)
            QVERIFY2(v.value(name) == "PASS", (name + ": " + r.out).constData());
        // The rows come in their order.
        qsizetype at = 0;
        for (const QByteArray& name : order) {
            // The leading newline keeps a name from matching inside another row's text. It also
            // means the first row cannot be the very first byte of the output.
            const qsizetype next = r.out.indexOf("\n" + name + " ", at);
            // The first name only has to be found. Each later one must start after the previous
            // match: if "connect" is at offset 40, then "service-unknown" must come after 40.
            QVERIFY2(next > at || (at == 0 && next >= 0), name.constData());
            at = next;
        }
        QVERIFY(r.out.contains("refused: FAIL Unknown service"));
        QVERIFY(r.out.contains("replies end in CR"));
        // The password from the environment must not be echoed in the report.
        QVERIFY(!r.out.contains("demo-pass"));

        QFile f(junit);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        // The count of 11 and zero failures must match the eleven PASS rows checked above.
        QVERIFY(xml.contains("<testsuite name=\"quillon-probe\" tests=\"11\" failures=\"0\""));
        QCOMPARE(xml.count("<testcase "), 11);
        QVERIFY(xml.contains("name=\"keydelta-separate\""));
        QVERIFY(!xml.contains("<failure"));
    }

    // A plain service: the key-delta cases are skipped, and JSON carries every case.
    void soundHostWithoutKeySkipsKeyDeltaCases() {
        // The plain service has no encryption, so no QUILLON_KEY is given.
        const CliRun r = runProgram(kCli, demo("plain", "guest") << "--json",
                                    cliEnv({"QUILLON_PASSWORD=guest-pass"}), {}, 60000);
        QVERIFY2(r.finished, r.err.constData());
        QCOMPARE(r.exitCode, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        const QJsonArray cases = o.value("cases").toArray();
        QCOMPARE(cases.size(), 11);
        QCOMPARE(o.value("fail").toInt(), 0);
        // The two skips are the key-delta cases, which sit at indices 3 and 4 in case order.
        QCOMPARE(o.value("skip").toInt(), 2);
        QCOMPARE(cases.at(3).toObject().value("name").toString(), QStringLiteral("keydelta-format"));
        QCOMPARE(cases.at(3).toObject().value("verdict").toString(), QStringLiteral("SKIP"));
        QCOMPARE(cases.at(4).toObject().value("verdict").toString(), QStringLiteral("SKIP"));
    }

    // The harsher cases against the reference host: a silent client is closed, a second
    // address is served during a flood from one, and guessing is slowed. TAP as output.
    void soundHostPassesTheHarshCases() {
        // --all adds three harsh cases to the eleven, numbered 12 to 14. A silent limit of 10
        // keeps the silent-client case short within the 90-second budget.
        const CliRun r = runProgram(kCli, demo() << "--all" << "--tap" << "--silent-limit" << "10",
                                    cliEnv({"QUILLON_PASSWORD=demo-pass",
                                            "QUILLON_KEY=demo-key-2323"}),
                                    {}, 90000);
        QVERIFY2(r.finished, r.out.constData());
        QCOMPARE(r.exitCode, 0);
        // The TAP plan line must declare all 14 cases up front.
        QVERIFY(r.out.startsWith("TAP version 13\n1..14\n"));
        QVERIFY2(!r.out.contains("not ok"), r.out.constData());
        QVERIFY(r.out.contains("ok 12 - silent-client\n"));
        QVERIFY(r.out.contains("ok 13 - one-address-flood\n"));
        QVERIFY(r.out.contains("ok 14 - guess-rate\n# guessing is slowed"));
    }

    // A host that grants an unknown service and a wrong password and sends the key delta in
    // the same write as the service reply; it also waits for ever on a login it cannot read
    // and on a request without CR.
    void misbehavingHostGetsEachVerdict() {
        ScriptedHost host;
        // The service reply and the key delta in one write, as a careless host sends them.
        int pos = 0;
        // hostCrypt advances pos by the bytes it encrypts. That leaves pos where the host's
        // keystream stands after the delta.
        const QByteArray delta = hostCrypt(kKey, pos, "KEYDELTA 414243\r");
        // Both ends switch to this key after the delta: the decoded delta interleaved with the
        // starting key.
        const QByteArray derived = QByteArray::fromStdString(
            Protocol::interleaveKey(Protocol::decodeKeyDelta("414243"), kKey.toStdString()));
        // The login reply goes on from where the key delta left the host's sending position.
        int loginPos = pos;
        const QByteArray granted = hostCrypt(derived, loginPos, "SUCCESS in\r");
        // The order of the script matters. The host reads the service request, sends the reply
        // with the delta appended in one write, switches to the derived key, reads three lines,
        // and only then sends the grant.
        host.expectLines(1).send("SUCCESS svc\r" + delta).useKey(derived).expectLines(3).send(
            granted);
        const QString junit = path("bad.xml");
        const CliRun r = runProgram(
            kCli,
            {"probe", "-H", "127.0.0.1", "-p", QString::number(host.port()), "-u", "bob", "-S",
             "svc", "--junit", junit},
            cliEnv({"QUILLON_PASSWORD=pw", "QUILLON_KEY=abcde"}), {}, 90000);
        QVERIFY2(r.finished, r.out.constData());
        // Exit status 1 means at least one case failed; usage errors give 2 instead.
        QCOMPARE(r.exitCode, 1);
        const auto v = verdicts(r.out);
        const QMap<QByteArray, QByteArray> want = {
            {"connect", "PASS"},          {"service-unknown", "FAIL"},
            {"service-known", "PASS"},    {"keydelta-format", "PASS"},
            {"keydelta-separate", "FAIL"}, {"login-good", "PASS"},
            {"login-bad-password", "FAIL"}, {"login-garbage", "FAIL"},
            {"junk-request", "WARN"},     {"long-line", "FAIL"},
            {"still-serving", "PASS"}};
        // Each expected verdict is checked by name. The full report goes into the failure message
        // so a mismatch can be traced.
        for (auto it = want.cbegin(); it != want.cend(); ++it)
            QVERIFY2(v.value(it.key()) == it.value(),
                     (it.key() + " gave " + v.value(it.key()) + "\n" + r.out).constData());
        QVERIFY(r.out.contains("was granted"));
        QVERIFY(r.out.contains("5 of 5 key deltas came in the same read"));
        QVERIFY(r.out.contains("a wrong password was granted"));

        QFile f(junit);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        // The five FAIL verdicts in want become five failure elements. The single WARN,
        // junk-request, goes to system-out and not to a failure.
        QCOMPARE(xml.count("<failure "), 5);
        QCOMPARE(xml.count("<system-out>WARN: "), 1);
    }

    void badUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        // 70000 does not fit in a 16-bit port.
        QTest::newRow("bad port") << QStringList{"-p", "70000"} << QByteArray("invalid port");
        QTest::newRow("json and tap") << QStringList{"--json", "--tap"}
                                      << QByteArray("exclude each other");
        QTest::newRow("junit in a missing folder")
            << QStringList{"--junit", "/nonexistent-folder/probe.xml"}
            << QByteArray("/nonexistent-folder/probe.xml");
        QTest::newRow("bad second address") << QStringList{"--second-address", "here"}
                                            << QByteArray("invalid --second-address");
        // A stray positional argument is taken as an attempt to pass the password on the command
        // line.
        QTest::newRow("password on the command line") << QStringList{"secret"}
                                                       << QByteArray("never taken");
    }
    void badUsage() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        // The faulty options follow a valid demo() argument list, so each row's error comes from
        // its own options alone.
        const CliRun r = runProgram(kCli, demo() + args, cliEnv({"QUILLON_PASSWORD=demo-pass"}));
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        // A usage error writes nothing to standard output; only the message on standard error.
        QVERIFY(r.out.isEmpty());
    }

    void helpTexts() {
        // Each subcommand answers its own help; proxy accepts the short -h.
        const CliRun main = runProgram(kCli, {"--help"}, cliEnv());
        QCOMPARE(main.exitCode, 0);
        QVERIFY(main.out.contains("quillon-cli probe   [options]"));
        QVERIFY(main.out.contains("quillon-cli proxy   [options]"));
        const CliRun probe = runProgram(kCli, {"probe", "--help"}, cliEnv());
        QCOMPARE(probe.exitCode, 0);
        QVERIFY(probe.out.contains("--junit FILE"));
        QVERIFY(probe.out.contains("keydelta-separate"));
        const CliRun proxy = runProgram(kCli, {"proxy", "-h"}, cliEnv());
        QCOMPARE(proxy.exitCode, 0);
        QVERIFY(proxy.out.contains("--coalesce"));
    }

    void hostDownFailsConnectAndSkipsTheRest() {
        ScriptedHost host;
        // The port is read before listening stops, so it names a local port that now refuses
        // connections.
        const quint16 port = host.port();
        host.stopListening();
        const CliRun r = runProgram(kCli,
                                    {"probe", "-H", "127.0.0.1", "-p", QString::number(port), "-u",
                                     "bob", "-S", "svc"},
                                    cliEnv({"QUILLON_PASSWORD=pw"}));
        QCOMPARE(r.exitCode, 1);
        const auto v = verdicts(r.out);
        QCOMPARE(v.value("connect"), QByteArray("FAIL"));
        // The system's error text for the refused connection reaches the report.
        QVERIFY(r.out.contains("Connection refused"));
        // Once connect fails, the later cases are skipped rather than failed.
        QCOMPARE(v.value("still-serving"), QByteArray("SKIP"));
    }
};

QTEST_GUILESS_MAIN(TstCliProbe)
#include "tst_cli_probe.moc"
