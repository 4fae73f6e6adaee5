// The load engine: failure kinds and their counting against the scripted host (refusals,
// junk, drops in the middle of the login, silence, a closed port, the expected text), and the
// histogram's percentiles against a sorted list on random data.
#include "load/histogram.h"
#include "load/load_report.h"
#include "load/load_run.h"
#include "protocol/key_delta.h"
#include "support/demo_host_process.h"
#include "support/load_helpers.h"
#include "support/scripted_host.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace Load;

namespace {

using Script = std::function<void(ScriptedHost&)>;

using LoadTest::baseConfig;
using LoadTest::runAgainst;

} // namespace

// The slots are declared here and defined below. QtTest runs each foo_data first, then runs foo
// once for each row it adds.
class TstLoad : public QObject {
    Q_OBJECT
private slots:
    void failureKinds_data();
    void failureKinds();
    void successAndExpectedText_data();
    void successAndExpectedText();
    void closedPortIsAConnectError();
    void targetAsTyped_data();
    void targetAsTyped();
    void reportsCarryTheCounts();
    void histogramPercentiles_data();
    void histogramPercentiles();
    void commandUsageErrors_data();
    void commandUsageErrors();
    void hostTextIsEscapedInReports();
    void commandAgainstScriptedHost();
    void deltaWithReply_data();
    void deltaWithReply();
    void endsOnTimeWithLoginsInFlight_data();
    void endsOnTimeWithLoginsInFlight();
    void retryWaitAgainstAHostAtItsLimit();
    void csvRatesOverTheSummarysSpan();
    void generatorsOwnLateness_data();
    void generatorsOwnLateness();
};

void TstLoad::failureKinds_data() {
    // Each row scripts the host and names the single failure kind, step and text that a run of
    // three sessions must record.
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("text");
    // The host answers the first line with FAIL; the recorded text leaves out the CR LF.
    QTest::newRow("service refused")
        << Script([](ScriptedHost& h) { h.expectLines(1).send("FAIL Unknown service\r\n"); })
        << "refused"
        << "service"
        << "FAIL Unknown service";
    QTest::newRow("login refused") << Script([](ScriptedHost& h) {
        h.expectLines(1).send("SUCCESS ready\r\n").expectLines(3).send("FAIL Login incorrect\r\n");
    }) << "refused"
                                   << "login"
                                   << "FAIL Login incorrect";
    // A reply that is neither SUCCESS nor FAIL is counted as unexpected, and its text is prefixed
    // with "Unexpected Response: ".
    QTest::newRow("junk for a reply")
        << Script([](ScriptedHost& h) { h.expectLines(1).send("HELLO there\r\n"); }) << "unexpected"
        << "service"
        << "Unexpected Response: HELLO there";
    // Closing right after the first line fails at the service step. Closing after the login lines
    // fails at the login step with the same text.
    QTest::newRow("dropped after the service request")
        << Script([](ScriptedHost& h) { h.expectLines(1).closeConnection(); }) << "dropped"
        << "service"
        << "Host dropped the connection.";
    QTest::newRow("dropped after the login lines") << Script([](ScriptedHost& h) {
        h.expectLines(1).send("SUCCESS ready\r\n").expectLines(3).closeConnection();
    }) << "dropped"
                                                   << "login"
                                                   << "Host dropped the connection.";
    // The host reads the line and never answers; the text shows the 300 ms session timeout as 0.3
    // seconds.
    QTest::newRow("silence until the session timeout")
        << Script([](ScriptedHost& h) { h.expectLines(1); }) << "timeout"
        << "service"
        << "Timed out after 0.3 seconds during the login";
}

// Every session fails the same way: each is counted once, under its kind, step and text.
void TstLoad::failureKinds() {
    QFETCH(Script, script);
    QFETCH(QString, kind);
    QFETCH(QString, step);
    QFETCH(QString, text);
    ScriptedHost host;
    script(host);
    LoadConfig cfg = baseConfig(host.port());
    // 300 ms keeps the silent row short, and it is the figure that row's text shows.
    cfg.sessionTimeoutMs = 300;
    const LoadResult r = runAgainst(cfg);
    // An empty error means the run itself went through; the failures belong to the sessions.
    QVERIFY(r.error.empty());
    QCOMPARE(r.stats.started, uint64_t(3));
    QCOMPARE(r.stats.failed, uint64_t(3));
    QCOMPARE(r.stats.loggedIn, uint64_t(0));
    QCOMPARE(int(r.stats.failures.size()), 1);
    // failures has exactly one entry, so begin() is the only kind. Its tally holds a count and
    // texts keyed by (step index, text).
    const auto& [k, tally] = *r.stats.failures.begin();
    QCOMPARE(QString::fromStdString(k), kind);
    QCOMPARE(tally.count, uint64_t(3));
    QCOMPARE(int(tally.texts.size()), 1);
    const auto& [where, n] = *tally.texts.begin();
    QCOMPARE(QString(stepName(Step(where.first))), step);
    QCOMPARE(QString::fromStdString(where.second), text);
    QCOMPARE(n, uint64_t(3));
    // The step's own failure counter agrees with the tally: all three sessions fell at the same
    // step.
    QCOMPARE(r.stats.steps[std::size_t(where.first)].failures, uint64_t(3));
    // Three connections for three sessions: no session connected twice.
    QCOMPARE(host.connectionCount(), 3);
}

void TstLoad::successAndExpectedText_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("kind");
    QTest::newRow("the text comes") << true << "";
    QTest::newRow("the text never comes") << false << "expect-timeout";
}

void TstLoad::successAndExpectedText() {
    QFETCH(bool, answer);
    QFETCH(QString, kind);
    ScriptedHost host;
    host.expectLines(1).send("SUCCESS ready\r\n").expectLines(3).send("SUCCESS Logged in\r\n");
    // After login the host waits for one more line, the ping, and answers it with pong or with
    // other text.
    host.expectLines(4).send(answer ? "pong\r\n" : "nothing\r\n").expectLines(5);
    LoadConfig cfg = baseConfig(host.port());
    cfg.send = "ping";
    cfg.expect = "pong";
    // 500 ms appears in the expect-timeout text as 0.5 seconds.
    cfg.sessionTimeoutMs = 500;
    const LoadResult r = runAgainst(cfg);
    QCOMPARE(r.stats.loggedIn, uint64_t(3));
    QCOMPARE(r.stats.completed, answer ? uint64_t(3) : uint64_t(0));
    QCOMPARE(r.stats.failed, answer ? uint64_t(0) : uint64_t(3));
    // Connect, service and login are timed for all three sessions in both rows. The key-delta step
    // is timed for none, and the expect step only when pong arrived.
    for (Step s : {Step::Connect, Step::Service, Step::Login})
        QCOMPARE(r.stats.steps[std::size_t(s)].times.count(), uint64_t(3));
    QCOMPARE(r.stats.steps[std::size_t(Step::KeyDelta)].times.count(), uint64_t(0));
    QCOMPARE(r.stats.steps[std::size_t(Step::Expect)].times.count(), answer ? 3u : 0u);
    if (!answer) {
        QCOMPARE(QString::fromStdString(r.stats.failures.begin()->first), kind);
        QCOMPARE(
            QString::fromStdString(r.stats.failures.begin()->second.texts.begin()->first.second),
            QString("'pong' not received within 0.5 seconds"));
    }
    // The sent text goes out ending in a lone CR.
    QVERIFY(host.receivedPlain().endsWith("ping\r"));
}

void TstLoad::closedPortIsAConnectError() {
    quint16 port;
    {
        // Listening on port 0 gets a free port from the system. The probe closes when its scope
        // ends, so nothing listens there and connects to it are refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    LoadConfig cfg = baseConfig(port);
    // Twenty sessions, four at a time on two threads, every one refused: a refused connect still
    // counts as started and as a connect-step failure.
    cfg.concurrency = 4;
    cfg.count = 20;
    cfg.threads = 2;
    const LoadResult r = runAgainst(cfg);
    QCOMPARE(r.stats.started, uint64_t(20));
    QCOMPARE(r.stats.failures.at("connect-error").count, uint64_t(20));
    QCOMPARE(r.stats.failures.at("connect-error").texts.begin()->first.second,
             std::string("Connection refused"));
    QCOMPARE(r.stats.steps[std::size_t(Step::Connect)].failures, uint64_t(20));
}

// The port is read as the window reads it, and a name with several addresses is tried address
// by address (localhost may give ::1 first, where nothing listens).
void TstLoad::targetAsTyped_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portPrefix");
    // Nine leading zeros go before the host's port text, and the run must still reach the same
    // port.
    QTest::newRow("port with leading zeros") << "127.0.0.1"
                                             << "000000000";
    // The port prefix is empty here; only the address changes, to a name.
    QTest::newRow("a name, not a number") << "localhost"
                                          << "";
}

void TstLoad::targetAsTyped() {
    QFETCH(QString, address);
    QFETCH(QString, portPrefix);
    ScriptedHost host;
    host.expectLines(1).send("SUCCESS ready\r\n").expectLines(3).send("SUCCESS Logged in\r\n");
    LoadConfig cfg = baseConfig(host.port());
    cfg.fields.address = address.toStdString();
    // The prefix goes in front of the port text that baseConfig filled in.
    cfg.fields.port = portPrefix.toStdString() + cfg.fields.port;
    cfg.count = 1;
    const LoadResult r = runAgainst(cfg);
    // r.error says why the run could not start, and it is printed if the check fails.
    QVERIFY2(r.error.empty(), r.error.c_str());
    QCOMPARE(r.stats.loggedIn, uint64_t(1));
    QCOMPARE(r.stats.failed, uint64_t(0));
}

void TstLoad::reportsCarryTheCounts() {
    ScriptedHost host;
    host.expectLines(1).send("FAIL Unknown service\r\n");
    const LoadConfig cfg = baseConfig(host.port());
    const LoadResult r = runAgainst(cfg);
    const QString csv = QString::fromStdString(locustStatsCsv(r));
    const QStringList lines = csv.split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines[0].startsWith("Type,Name,Request Count,Failure Count,Median Response Time"));
    QVERIFY(lines[0].endsWith(",99%,99.9%,99.99%,100%"));
    // 22 columns, so 21 commas in the header and in every row.
    QCOMPARE(lines[0].count(','), 21);
    // The service row: three requests, all three failed.
    QVERIFY2(lines.filter(QRegularExpression("^quillon,service,3,3,")).size() == 1,
             qPrintable(csv));
    // Aggregated counts 6 requests, the three connects plus the three service steps, and 3
    // failures.
    QVERIFY2(lines.last().startsWith(",Aggregated,6,3,"), qPrintable(csv));
    for (const QString& l : lines)
        QCOMPARE(l.count(','), 21);
    // Each failures line gives the type, the step, the kind joined to the text, then the count.
    QVERIFY(QString::fromStdString(locustFailuresCsv(r))
                .contains("quillon,service,refused: FAIL Unknown service,3"));
    const QByteArray json = QByteArray::fromStdString(summaryJson(cfg, r));
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &e);
    QVERIFY2(e.error == QJsonParseError::NoError, json.constData());
    // The JSON summary nests failures by kind and steps by name.
    QCOMPARE(doc["failed"].toInt(), 3);
    QCOMPARE(doc["failures"]["refused"]["count"].toInt(), 3);
    QCOMPARE(doc["steps"]["connect"]["count"].toInt(), 3);
    QVERIFY(QString::fromStdString(summaryText(cfg, r)).contains("refused"));
}

void TstLoad::histogramPercentiles_data() {
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("spread"); // values up to 2^spread
    QTest::newRow("a few small values") << 1 << 10 << 6;
    QTest::newRow("milliseconds in microseconds") << 2 << 100000 << 17;
    QTest::newRow("from 0 to hours") << 3 << 50000 << 34;
    // With a single value, every percentile must be that value.
    QTest::newRow("one value") << 4 << 1 << 20;
}

// Each percentile is the sorted list's value at the same rank, to within the bucket's width.
void TstLoad::histogramPercentiles() {
    QFETCH(int, seed);
    QFETCH(int, count);
    QFETCH(int, spread);
    std::mt19937_64 rng{uint64_t(seed)};
    std::vector<uint64_t> values;
    Histogram h, a, b;
    for (int i = 0; i < count; ++i) {
        // Log-uniform, as latencies spread.
        const int bits = int(rng() % uint64_t(spread + 1));
        // bits is drawn uniformly from 0 to spread. Shifting a 64-bit draw right by 64 - bits
        // keeps its top bits bits, a value below 2^bits. bits 0 is handled on its own because a
        // shift by 64 is undefined for uint64_t.
        const uint64_t v = bits == 0 ? 0 : (rng() >> (64 - bits));
        values.push_back(v);
        // Each value goes into h, and alternately into a or b, so the merged a can be compared
        // with h.
        h.record(v);
        (i % 2 ? a : b).record(v);
    }
    // After b is merged into a, a must give the same percentiles as h, which saw every value
    // directly.
    a.merge(b);
    std::sort(values.begin(), values.end());
    QCOMPARE(h.count(), uint64_t(count));
    QCOMPARE(h.max(), values.back());
    QCOMPARE(h.min(), values.front());
    for (const double q : {0.0, 0.1, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        // The rank is ceil(q * count), at least 1, with 1e-9 taken off so floating error cannot
        // push an exact product up a rank. With count 10: q 0.1 gives rank 1, q 0.99 gives
        // ceil(9.9) = 10, and q 0.0 gives max(1, 0) = 1, the minimum.
        const std::size_t rank =
            std::max<std::size_t>(1, std::size_t(std::ceil(q * double(count) - 1e-9)));
        const uint64_t exact = values[rank - 1];
        const uint64_t got = h.percentile(q);
        // The histogram may round up but never down, by at most a 64th of the exact value: exact
        // 6400 allows 6400 to 6500, and exact 0 demands exactly 0.
        QVERIFY2(got >= exact && double(got - exact) <= double(exact) / 64.0,
                 qPrintable(QStringLiteral("q %1: %2 vs %3").arg(q).arg(got).arg(exact)));
        QCOMPARE(a.percentile(q), got);
    }
    QVERIFY(sizeof(Histogram) < 20 * 1024);
}

void TstLoad::commandUsageErrors_data() {
    // Each row is a full load command line with one thing wrong, plus the message that must start
    // standard error.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Every row shares this login part, so the rows vary only the target, the mode and the ending.
    const QStringList login{"-u", "ann", "-S", "plain"};
    QTest::newRow("no host") << (QStringList{"-p", "1"} + login + QStringList{"-c", "1", "-d", "1"})
                             << "no host: give -H ADDRESS";
    QTest::newRow("no port") << (QStringList{"-H", "127.0.0.1"} + login +
                                 QStringList{"-c", "1", "-d", "1"})
                             << "give the port with -p PORT";
    // 70000 is above 65535, the largest TCP port, and gets the same message as a missing port.
    QTest::newRow("a port that is no port") << (QStringList{"-H", "127.0.0.1", "-p", "70000"} +
                                                login + QStringList{"-c", "1", "-d", "1"})
                                            << "give the port with -p PORT";
    QTest::newRow("neither concurrency nor rate")
        << (QStringList{"-H", "127.0.0.1", "-p", "1"} + login + QStringList{"-d", "1"})
        << "give either --concurrency or --rate";
    QTest::newRow("both concurrency and rate")
        << (QStringList{"-H", "127.0.0.1", "-p", "1"} + login +
            QStringList{"-c", "1", "-r", "5", "-d", "1"})
        << "give either --concurrency or --rate";
    QTest::newRow("no end") << (QStringList{"-H", "127.0.0.1", "-p", "1"} + login +
                                QStringList{"-c", "1"})
                            << "give --duration or --count";
    QTest::newRow("a concurrency that is no number")
        << (QStringList{"-H", "127.0.0.1", "-p", "1"} + login +
            QStringList{"-c", "lots", "-d", "1"})
        << "the concurrency must be a whole number";
    // The empty string after -e is passed as an argument of its own.
    QTest::newRow("an empty expected text") << (QStringList{"-H", "127.0.0.1", "-p", "1"} + login +
                                                QStringList{"-c", "1", "-d", "1", "-e", ""})
                                            << "the expected text (-e) must not be empty";
    // A retry wait of -1 lies outside the 0 to 3600 seconds that the message states.
    QTest::newRow("a negative retry wait")
        << (QStringList{"-H", "127.0.0.1", "-p", "1"} + login +
            QStringList{"-c", "1", "-d", "1", "--retry-wait", "-1"})
        << "the retry wait must be 0 to 3600 seconds";
}

// Bad usage never starts a session: exit code 2 and one line that says what to fix.
void TstLoad::commandUsageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    // QUILLON_CLI_BIN is the built program's path, set at build time; the first argument picks the
    // load command.
    p.start(QStringLiteral(QUILLON_CLI_BIN), QStringList{"load"} + args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLatin1(p.readAllStandardError());
    QVERIFY2(err.startsWith("quillon-cli load: " + message), qPrintable(err));
    // One newline in all: the message is a single line.
    QCOMPARE(err.count('\n'), 1);
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

// A failure text with a NUL, an escape sequence and the 8-bit CSI: the summary keeps its
// latency table and the failures file holds the text escaped.
void TstLoad::hostTextIsEscapedInReports() {
    ScriptedHost host;
    // The literal is split so the hex escape \x9b ends there; joined, the 2 would be read as
    // another hex digit of it. sizeof - 1 drops the final NUL, and the embedded NUL stays because
    // QByteArray is given the length.
    static const char reply[] = "FAIL No\0such\x1b[2J\x9b"
                                "2J service\r\n";
    host.expectLines(1).send(QByteArray(reply, sizeof reply - 1));
    const LoadConfig cfg = baseConfig(host.port());
    const LoadResult r = runAgainst(cfg);
    const std::string summary = summaryText(cfg, r);
    const std::string failures = locustFailuresCsv(r);
    for (const std::string& text : {summary, failures})
        QVERIFY(text.find_first_of(std::string("\0\x1b\x9b", 3)) == std::string::npos);
    // Control bytes and bytes above 127 are written as \x and two lowercase hex digits, and the
    // reply's CR LF is gone.
    QVERIFY2(summary.find("service: FAIL No\\x00such\\x1b[2J\\x9b2J service\n") !=
                 std::string::npos,
             summary.c_str());
    QVERIFY(summary.find("latency (ms)") != std::string::npos);
    QVERIFY2(failures.find("refused: FAIL No\\x00such\\x1b[2J\\x9b2J service,3") !=
                 std::string::npos,
             failures.c_str());
}

// The program end to end: JSON on standard output and the Locust-style files.
void TstLoad::commandAgainstScriptedHost() {
    ScriptedHost host;
    host.expectLines(1).send("SUCCESS ready\r\n").expectLines(3).send("SUCCESS Logged in\r\n");
    QTemporaryDir tmp;
    const QString prefix = tmp.filePath("run");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password goes in through QUILLON_PASSWORD. Removing QUILLON_KEY keeps an inherited value
    // from making the run keyed, and the keyed check below relies on that.
    env.insert("QUILLON_PASSWORD", "ann-secret");
    env.remove("QUILLON_KEY");
    p.setProcessEnvironment(env);
    // One session at a time and three in all, with JSON on standard output under -q and --csv
    // writing files that start with prefix.
    p.start(QStringLiteral(QUILLON_CLI_BIN),
            {"load", "-H",    "127.0.0.1", "-p", host.portText(), "-u", "ann",       "-S", "plain",
             "-c",   "1",     "-n",        "3",  "--ramp-up",     "0",  "--threads", "1",  "--json",
             "-q",   "--csv", prefix});
    // Polling with QTRY keeps this thread's event loop running for up to 30 s while the child
    // works, and the in-process scripted host needs that loop to answer; waitForFinished would
    // block it.
    QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, 30000);
    QCOMPARE(p.exitCode(), 0);
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput());
    QCOMPARE(doc["logged_in"].toInt(), 3);
    QCOMPARE(doc["failed"].toInt(), 0);
    QCOMPARE(doc["keyed"].toBool(), false);
    QCOMPARE(doc["steps"]["login"]["count"].toInt(), 3);
    // loop_lag_p99_ms is a number even for a short run.
    QVERIFY(doc["loop_lag_p99_ms"].isDouble());
    QCOMPARE(doc["hazards"]["keydelta-with-reply"].toInt(-1), 0);
    QFile stats(prefix + "_stats.csv");
    QVERIFY(stats.open(QIODevice::ReadOnly));
    QVERIFY(stats.readAll().contains("\nquillon,login,3,0,"));
    // The failures file is written even when there are no failures.
    QVERIFY(QFile::exists(prefix + "_failures.csv"));
    QCOMPARE(host.connectionCount(), 3);
}

void TstLoad::deltaWithReply_data() {
    QTest::addColumn<bool>("likeWindow");
    QTest::newRow("kept, a hazard") << false;
    QTest::newRow("dropped, like the window") << true;
}

// A host that writes the service reply and the key delta at once: by default the logins go on
// and each counts as a hazard in every report; read like the window, each waits for a key delta
// that never comes.
void TstLoad::deltaWithReply() {
    QFETCH(bool, likeWindow);
    // hostCrypt encrypts from position pos of the key and advances pos.
    const QByteArray key = "abcde";
    int pos = 0;
    const QByteArray delta = hostCrypt(key, pos, "KEYDELTA 414243\r");
    // The key the host switches to is the decoded delta bytes interleaved with the old key.
    const QByteArray derived = QByteArray::fromStdString(
        Protocol::interleaveKey(Protocol::decodeKeyDelta("414243"), key.toStdString()));
    int loginPos = pos; // the login reply goes on from where the key delta left off
    const QByteArray granted = hostCrypt(derived, loginPos, "SUCCESS in\r");
    ScriptedHost host;
    // The service reply and the encrypted delta go out in one write; the host then uses the
    // derived key for the login reply.
    host.expectLines(1).send("SUCCESS svc\r" + delta).useKey(derived).expectLines(3).send(granted);
    LoadConfig cfg = baseConfig(host.port());
    cfg.fields.key = key.toStdString();
    cfg.likeWindow = likeWindow;
    // 500 ms bounds the wait in the window-like row, where the delta is never seen.
    cfg.sessionTimeoutMs = 500;
    const LoadResult r = runAgainst(cfg);
    const std::string json = summaryJson(cfg, r);
    if (likeWindow) {
        // Read like the window, the delta sent with the reply is not used: all three sessions fail
        // at the key-delta step, no hazard is counted, and the hazards entry still shows 0.
        QCOMPARE(r.stats.loggedIn, uint64_t(0));
        QCOMPARE(r.stats.keyDeltaWithReply, uint64_t(0));
        QCOMPARE(r.stats.steps[std::size_t(Step::KeyDelta)].failures, uint64_t(3));
        QVERIFY(json.find("\"hazards\":{\"keydelta-with-reply\":0}") != std::string::npos);
        return;
    }
    QCOMPARE(r.stats.loggedIn, uint64_t(3));
    QCOMPARE(r.stats.failed, uint64_t(0));
    QCOMPARE(r.stats.keyDeltaWithReply, uint64_t(3));
    QVERIFY2(json.find("\"hazards\":{\"keydelta-with-reply\":3}") != std::string::npos,
             json.c_str());
    const std::string summary = summaryText(cfg, r);
    // The summary lists the hazard with its count, followed by the explaining text on an indented
    // line.
    QVERIFY2(summary.find(std::string("  keydelta-with-reply       3\n    ") +
                          keyDeltaWithReplyText) != std::string::npos,
             summary.c_str());
    QVERIFY(summary.find("0 failed") != std::string::npos);
    const std::string csv = locustStatsCsv(r);
    // The hazard gets its own row of type hazard, with three counts and no failures.
    QVERIFY2(csv.find("\nhazard,keydelta-with-reply,3,0,") != std::string::npos, csv.c_str());
    QVERIFY(csv.find("\n,Aggregated,12,0,") != std::string::npos); // four steps, no hazard
}

void TstLoad::endsOnTimeWithLoginsInFlight_data() {
    QTest::addColumn<bool>("interrupted");
    QTest::newRow("the time is up") << false;
    QTest::newRow("Ctrl+C") << true;
}

// A host that takes connections and never answers: the logins under way when the run ends get
// one second more, then are cut (no failures), long before their own 10-second bound.
void TstLoad::endsOnTimeWithLoginsInFlight() {
    QFETCH(bool, interrupted);
    QTcpServer silent;
    // The server listens, but nothing in the test accepts or answers, so every login waits.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    LoadConfig cfg = baseConfig(silent.serverPort());
    cfg.concurrency = 4;
    // count 0 leaves the duration to end the run: 0.5 s, or 60 s cut short by stop.
    cfg.count = 0;
    cfg.durationSec = interrupted ? 60 : 0.5;
    cfg.sessionTimeoutMs = 10000;
    std::atomic<bool> stop{false};
    // Only the interrupted row sets stop, 300 ms in; in the other row the thread returns at once.
    std::thread ctrlC([&] {
        if (interrupted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        }
    });
    const LoadResult r = runAgainst(cfg, &stop);
    ctrlC.join();
    // Four sessions started and none ended on its own, so no new session started, and all four
    // were cut.
    QCOMPARE(r.stats.started, uint64_t(4));
    QCOMPARE(r.stats.cut, uint64_t(4));
    QCOMPARE(r.stats.failed, uint64_t(0));
    // The run lasts until its end plus the one-second grace: 0.5 + 1 = 1.5 s, or about 0.3 + 1 =
    // 1.3 s when interrupted, well under the 10 s session bound.
    QVERIFY2(r.seconds >= 1.2 && r.seconds < 3.0, std::to_string(r.seconds).c_str());
    QVERIFY(summaryText(cfg, r).find(", 0 failed, 4 cut in ") != std::string::npos);
    QVERIFY(summaryJson(cfg, r).find("\"failed\":0,\"cut\":4,") != std::string::npos);
}

// quillon-host taking two connections from this address, held by two sessions: the other four
// slots are turned away each time; each waits before it tries again, and the summary says what
// lifts the limit.
void TstLoad::retryWaitAgainstAHostAtItsLimit() {
    QTemporaryDir dir;
    TestHosts::DemoHost host;
    // --max-clients 8 leaves room for all six slots, so only the per-address limit of 2 turns them
    // away.
    QVERIFY2(host.start(QStringLiteral(QUILLON_HOST_BIN), QStringLiteral(QUILLON_DEMO_USERS),
                        QDir(dir.path()), {"--max-clients", "8", "--max-per-address", "2"}),
             host.err.constData());
    LoadConfig cfg = baseConfig(host.port);
    cfg.fields.userId = "guest";
    cfg.fields.password = "guest-pass";
    cfg.concurrency = 6;
    cfg.count = 0;
    cfg.durationSec = 1;
    // 100 ms pass between a refusal and the next try.
    cfg.retryWaitMs = 100;
    cfg.holdSec = 10; // the two that get in stay until the run ends
    const LoadResult r = runLoad(cfg, nullptr, nullptr);
    const uint64_t busy = r.stats.hostBusy;
    // Four slots, about ten tries each in the second (at once, they would be thousands).
    QVERIFY2(busy >= 12 && busy <= 60, std::to_string(busy).c_str());
    // Every host-busy answer is also counted as a refused failure, so the two totals match
    // exactly.
    QCOMPARE(r.stats.failures.at("refused").count, busy);
    QVERIFY(r.stats.loggedIn > 0);
    const std::string summary = summaryText(cfg, r);
    // The summary quotes the refusal and names the option setting that lifts the limit.
    QVERIFY2(summary.find("logins answered \"FAIL Too many connections\"; ") != std::string::npos &&
                 summary.find("--max-per-address equal to --max-clients") != std::string::npos,
             summary.c_str());
}

// Ten logins in the first two seconds of a ten-second run: 5 a second in the summary and in the
// CSV's Requests/s alike.
void TstLoad::csvRatesOverTheSummarysSpan() {
    LoadResult r;
    r.seconds = 10;
    // Rates divide by loginSeconds, not by seconds: 10 logins / 2 s = 5, where 10 s would give 1.
    r.loginSeconds = 2;
    r.stats.started = r.stats.loggedIn = r.stats.completed = 10;
    for (int i = 0; i < 10; ++i)
        r.stats.steps[std::size_t(Step::Login)].times.record(1000);
    // No run happens; the port only fills the config that the reports read.
    const LoadConfig cfg = baseConfig(2323);
    QVERIFY(summaryText(cfg, r).find("\nlogins/s: 5.0\n") != std::string::npos);
    const std::string csv = locustStatsCsv(r);
    // The row: 10 requests, 0 failures, median 1, three 1.000 ms figures, then Requests/s 5.000
    // from the two-second span.
    QVERIFY2(csv.find("\nquillon,login,10,0,1,1.000,1.000,1.000,0.0,5.000,0.000,") !=
                 std::string::npos,
             csv.c_str());
}

void TstLoad::generatorsOwnLateness_data() {
    QTest::addColumn<double>("rate"); // 0: a concurrency
    QTest::addColumn<uint64_t>("started");
    QTest::addColumn<uint64_t>("lagUs");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("warning"); // "": none
    // The warning compares the lag, 5000 µs = 5.000 ms, with the service median, 1000 µs = 1.000
    // ms.
    const QString lagWarning = "warning: the generator's loop lagged 5.000 ms, more than the "
                               "host's reply time it measures (service p50 1.000 ms)";
    // A lag of 100 µs reads as 0.100 ms, below the service median, so no warning.
    QTest::newRow("loop in time") << 0.0 << uint64_t(100) << uint64_t(100)
                                  << "event-loop lag (ms): p99 of the worst second 0.100, of the "
                                     "median second 0.100\n"
                                  << "";
    QTest::newRow("loop slower than the host")
        << 0.0 << uint64_t(100) << uint64_t(5000)
        << "event-loop lag (ms): p99 of the worst second 5.000" << lagWarning;
    QTest::newRow("rate kept") << 100.0 << uint64_t(100) << uint64_t(100)
                               << "rate: 100 logins/s asked, 100.0 reached\n"
                               << "";
    // Half the asked rate: 50 started over 1 s reach 50.0 of the 100 asked, which warns.
    QTest::newRow("rate fell behind")
        << 100.0 << uint64_t(50) << uint64_t(100) << "rate: 100 logins/s asked, 50.0 reached\n"
        << "warning: the generator fell behind the rate asked; each login is still timed from "
           "when it was due";
}

// The summary reports the generator's own lateness beside what it measures, and warns when it
// spoils the figures.
void TstLoad::generatorsOwnLateness() {
    QFETCH(double, rate);
    QFETCH(uint64_t, started);
    QFETCH(uint64_t, lagUs);
    QFETCH(QString, line);
    QFETCH(QString, warning);
    LoadConfig cfg = baseConfig(2323);
    if (rate > 0) {
        // Concurrency is cleared because a run takes either a concurrency or a rate, never both.
        cfg.concurrency = 0;
        cfg.rate = rate;
    }
    LoadResult r;
    // Both spans are 1 s, so the rate reached is started / 1: 100.0 or 50.0.
    r.seconds = r.startSeconds = 1;
    r.stats.started = r.stats.loggedIn = r.stats.completed = started;
    for (uint64_t i = 0; i < started; ++i)
        r.stats.steps[std::size_t(Step::Service)].times.record(1000);
    // Only one second's p99 lag is recorded, so the worst and median seconds are that one value.
    r.stats.lagP99PerSecond.record(lagUs);
    const QString summary = QString::fromStdString(summaryText(cfg, r));
    QVERIFY2(summary.contains(line), qPrintable(summary));
    // Exactly one warning line when the row expects one, none otherwise.
    QCOMPARE(summary.count("warning:"), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(summary.contains(warning), qPrintable(summary));
}

QTEST_GUILESS_MAIN(TstLoad)
#include "tst_load.moc"
