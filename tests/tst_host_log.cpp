// The reference host's log: which lines each level writes, refusals and failed logins summarised
// once a second under load, batches handed to the output, and many threads writing at once.
#include "host_log.h"
#include "host_log_output.h"

#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace RefHost;

Q_DECLARE_METATYPE(RefHost::LogLevel)
Q_DECLARE_METATYPE(RefHost::LogKind)

namespace {

// What reached the sink, and how many batches brought it.
struct Captured {
    // Every line the sink received, in arrival order. The tests compare it whole or scan it line
    // by line.
    QByteArrayList lines;
    // Counts batchEnd calls. A lone written line must bring exactly one, and a filtered line none.
    int batches = 0;
    // The number of sink calls running right now. A second caller gets a nonzero old value from
    // fetch_add and sets overlapped. lines and overlapped have no lock of their own, so this flag
    // is what shows whether the log ever ran two batches into the sink at once.
    std::atomic<int> inSink{0};
    bool overlapped = false;
    int slowness = 0; // a slow output widens the time two batches could overlap in

    // Both lambdas capture this, so the Captured must outlive every HostLog built on them; each
    // test declares it before the log.
    HostLog::Sink sink() {
        return [this](const QByteArray& line) {
            if (inSink.fetch_add(1) != 0)
                overlapped = true;
            // The volatile counter keeps the compiler from dropping the empty loop, so slowness
            // really stretches each sink call.
            for (volatile int i = 0; i < slowness; i = i + 1) {
            }
            lines.append(line);
            inSink.fetch_sub(1);
        };
    }
    HostLog::BatchEnd batchEnd() {
        return [this] { ++batches; };
    }
};

// Builds a session-labelled line "#i host:port: reason", with port 40000 + i % 20000. For example,
// i = 3 gives port 40003. For i below 10000 each line has its own label while the reason stays the
// same.
QByteArray refusal(int i, const QByteArray& reason) {
    return "#" + QByteArray::number(i) + " 127.0.0.1:" + QByteArray::number(40000 + i % 20000) +
           ": " + reason;
}

// The index is the LogLevel value, as levelNames checks with int(*parsed) == i. The order runs
// from the least to the most verbose, and levelsAndKinds relies on that order.
const char* const kLevelNames[] = {"error", "warn", "info", "debug"};
// Indexed by LogKind value; used only to name test rows.
const char* const kKindNames[] = {"other", "refused", "failed login"};

} // namespace

class TstHostLog : public QObject {
    Q_OBJECT
private slots:
    void levelNames_data();
    void levelNames();
    void levelsAndKinds_data();
    void levelsAndKinds();
    void floodIsSummarisedOncePerSecond_data();
    void floodIsSummarisedOncePerSecond();
    void quietSecondsWriteNoSummary();
    void summaryComesBeforeLaterLines();
    void reasonsKeepTheirOwnAddressOnly_data();
    void reasonsKeepTheirOwnAddressOnly();
    void linesGoOutInBatches();
    void endingTheLogHandsOverWhatIsLeft();
    void withoutSinkNothingIsKept();
    void threadsLoseAndTearNoLine();
    void outputStampsAndWritesEachBatch();
};

void TstHostLog::levelNames_data() {
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<int>("level"); // -1: not a level

    // Each valid row is named after its own word and expects its index as the level.
    for (int i = 0; i < 4; ++i)
        QTest::newRow(kLevelNames[i]) << QByteArray(kLevelNames[i]) << i;
    QTest::newRow("capitals are not taken") << QByteArray("INFO") << -1;
    QTest::newRow("another word") << QByteArray("verbose") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TstHostLog::levelNames() {
    QFETCH(QByteArray, word);
    QFETCH(int, level);
    // The round trip must hold: the word parses to the level, and the level's name gives back
    // exactly the same word.
    const std::optional<LogLevel> parsed = parseLogLevel(word.toStdString());
    // A level is returned exactly when the row expects one, so capitals, other words and the empty
    // word must all fail.
    QCOMPARE(bool(parsed), level >= 0);
    if (!parsed)
        return;
    QCOMPARE(int(*parsed), level);
    QCOMPARE(QByteArray(logLevelName(*parsed)), word);
}

void TstHostLog::levelsAndKinds_data() {
    QTest::addColumn<LogLevel>("logLevel");
    QTest::addColumn<LogLevel>("lineLevel");
    QTest::addColumn<LogKind>("kind");
    QTest::addColumn<bool>("written");

    // 4 × 4 × 3 = 48 rows. A line is written when its level index is at most the log's. For
    // example, a warn log (1) writes error (0) and warn (1) but not info (2). The kind never
    // changes the answer.
    for (int log = 0; log < 4; ++log)
        for (int line = 0; line < 4; ++line)
            for (int kind = 0; kind < 3; ++kind)
                QTest::addRow("log %s, %s line of kind %s", kLevelNames[log], kLevelNames[line],
                              kKindNames[kind])
                    << LogLevel(log) << LogLevel(line) << LogKind(kind) << (line <= log);
}

void TstHostLog::levelsAndKinds() {
    QFETCH(LogLevel, logLevel);
    QFETCH(LogLevel, lineLevel);
    QFETCH(LogKind, kind);
    QFETCH(bool, written);
    Captured c;
    HostLog log(logLevel, c.sink(), c.batchEnd());
    QCOMPARE(log.level(), logLevel);
    QCOMPARE(log.enabled(lineLevel), written);
    // Time 0 with no tick: the check below shows the write alone must deliver the line.
    log.write(lineLevel, kind, "#1 127.0.0.1:5000: the line", 0);
    // A lone line goes out at once, without waiting for a tick.
    QCOMPARE(c.lines, written ? QByteArrayList{"#1 127.0.0.1:5000: the line"} : QByteArrayList{});
    // A written line is followed by exactly one batchEnd.
    QCOMPARE(c.batches, written ? 1 : 0);
}

void TstHostLog::floodIsSummarisedOncePerSecond_data() {
    QTest::addColumn<LogKind>("kind");
    QTest::addColumn<QByteArray>("common");
    QTest::addColumn<QByteArray>("rare");
    QTest::addColumn<QByteArray>("summary");

    // Of 10,000 lines, ten are written and 9,990 are summarised. The rare reason falls on i in
    // [9000, 9012), which is 12 lines, leaving 9,978 for the common one. Reasons are listed most
    // common first, with thousands separated by commas.
    QTest::newRow("refusals")
        << LogKind::Refused << QByteArray("refused, too many from 127.0.0.1")
        << QByteArray("refused, host full")
        << QByteArray("refused 9,990 more connections in the last second: 9,978 refused, too "
                      "many from 127.0.0.1; 12 refused, host full");
    QTest::newRow("failed logins")
        << LogKind::LoginFailed << QByteArray("login refused, user bob")
        << QByteArray("closed (login timed out)")
        << QByteArray("failed 9,990 more logins and service requests in the last second: 9,978 "
                      "login refused, user bob; 12 closed (login timed out)");
}

// 10,000 lines in a second: the first ten as they come, then one summary once the second is
// over; a second flood a second later the same; then quiet seconds write nothing.
void TstHostLog::floodIsSummarisedOncePerSecond() {
    QFETCH(LogKind, kind);
    QFETCH(QByteArray, common);
    QFETCH(QByteArray, rare);
    QFETCH(QByteArray, summary);
    Captured c;
    HostLog log(LogLevel::Warn, c.sink(), c.batchEnd());
    for (int flood = 0; flood < 2; ++flood) {
        c.lines.clear();
        // The floods start at 5000 and 6000. Since i / 10 runs from 0 to 999, each flood fills
        // exactly one second.
        const int64_t start = 5000 + flood * 1000;
        for (int i = 0; i < 10000; ++i) {
            log.write(LogLevel::Warn, kind, refusal(i, i >= 9000 && i < 9012 ? rare : common),
                      start + i / 10);
            // Ticking after every write, still inside the second, must not release the summary
            // early.
            log.tick(start + i / 10);
        }
        // At start + 999 the second is not over, so only the first ten lines are out.
        log.tick(start + 999);
        QByteArrayList first;
        for (int i = 0; i < 10; ++i)
            first << refusal(i, common);
        QCOMPARE(c.lines, first);
        // At start + 1000 the second is over and the summary arrives as the eleventh line. The <<
        // also extends first.
        log.tick(start + 1000);
        QCOMPARE(c.lines, first << summary);
    }
    // Ticks every 100 ms up to 10000 must add nothing. The count is 11 because lines was cleared
    // at the start of the second flood.
    for (int64_t t = 7000; t <= 10000; t += 100)
        log.tick(t);
    QCOMPARE(c.lines.size(), 11);
}

void TstHostLog::quietSecondsWriteNoSummary() {
    Captured c;
    HostLog log(LogLevel::Warn, c.sink(), c.batchEnd());
    // Ten in a second are all written, and nothing is summarised; so on the next second.
    for (int second = 0; second < 3; ++second)
        for (int i = 0; i < 10; ++i) {
            // Times run from second * 1000 to second * 1000 + 810. Each second holds ten refusals
            // and ten failed logins, each kind within its ten-line allowance. That gives 3 × 20 =
            // 60 lines and no summary.
            log.write(LogLevel::Warn, LogKind::Refused, refusal(i, "refused, host full"),
                      second * 1000 + i * 90);
            log.write(LogLevel::Warn, LogKind::LoginFailed, refusal(i, "login refused, user x"),
                      second * 1000 + i * 90);
        }
    for (int64_t t = 3000; t <= 6000; t += 50)
        log.tick(t);
    QCOMPARE(c.lines.size(), 60);
    for (const QByteArray& line : std::as_const(c.lines))
        QVERIFY2(!line.contains("in the last second"), line.constData());
    // No value means nothing is held or scheduled: no batch and no summary is pending.
    QVERIFY(!log.nextDueMs());
}

// The write that first sees the second is over tells the summary before its own line; the
// second that ended first is told first.
void TstHostLog::summaryComesBeforeLaterLines() {
    Captured c;
    HostLog log(LogLevel::Debug, c.sink(), c.batchEnd());
    // Twelve failed logins at time 0 give ten written and two counted. Eleven refusals at 300 give
    // ten written and one counted. The debug line at 1500 finds both seconds over. Its own line
    // comes last, and the failed-login summary comes first because that second began at 0, before
    // 300.
    for (int i = 0; i < 12; ++i)
        log.write(LogLevel::Warn, LogKind::LoginFailed, refusal(i, "login refused, user a"), 0);
    for (int i = 0; i < 11; ++i)
        log.write(LogLevel::Warn, LogKind::Refused, refusal(i, "refused, host full"), 300);
    log.write(LogLevel::Debug, LogKind::Other, "#99 127.0.0.1:1: connected", 1500);
    log.flush();
    // 10 + 10 lines written as they came, two summaries, then the debug line. flush hands over
    // what is still gathered.
    QCOMPARE(c.lines.size(), 10 + 10 + 3);
    QCOMPARE(c.lines.mid(20),
             (QByteArrayList{"failed 2 more logins and service requests in the last second: 2 "
                             "login refused, user a",
                             "refused 1 more connection in the last second: 1 refused, host full",
                             "#99 127.0.0.1:1: connected"}));
}

void TstHostLog::reasonsKeepTheirOwnAddressOnly_data() {
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("summary");

    QTest::newRow("the session label's address and port are not part of the reason")
        << QByteArrayList{"#1 10.0.0.1:4000: refused, host full",
                          "#2 10.0.0.2:4001: refused, host full",
                          "#3 [::1]:4002: refused, host full"}
        << QByteArray("refused 3 more connections in the last second: 3 refused, host full");
    QTest::newRow("an address named in the reason is counted apart")
        << QByteArrayList{"#1 10.0.0.1:4000: too many from 10.0.0.1",
                          "#2 10.0.0.2:4000: too many from 10.0.0.2",
                          "#3 10.0.0.2:4001: too many from 10.0.0.2"}
        << QByteArray("refused 3 more connections in the last second: 2 too many from 10.0.0.2; "
                      "1 too many from 10.0.0.1");
    QTest::newRow("a line without a session label is its own reason")
        << QByteArrayList{"cannot accept new connections", "cannot accept new connections"}
        << QByteArray(
               "refused 2 more connections in the last second: 2 cannot accept new connections");
    // r4 appears four times, r3 three, r2 two, and r1 and r5 once each. The top three are named by
    // count, and the remaining two lines are folded into "for other reasons".
    QTest::newRow("the three most common reasons are named, the rest counted")
        << QByteArrayList{"#1 a:1: r1", "#1 a:1: r2", "#1 a:1: r2", "#1 a:1: r3",
                          "#1 a:1: r3", "#1 a:1: r3", "#1 a:1: r4", "#1 a:1: r4",
                          "#1 a:1: r4", "#1 a:1: r4", "#1 a:1: r5"}
        << QByteArray("refused 11 more connections in the last second: 4 r4; 3 r3; 2 r2; 2 for "
                      "other reasons");
}

void TstHostLog::reasonsKeepTheirOwnAddressOnly() {
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, summary);
    Captured c;
    HostLog log(LogLevel::Warn, c.sink(), c.batchEnd());
    // Ten lines at time 0 use up the second's allowance, so every row line is counted. The tick at
    // 1000 ends the second, making the summary the eleventh line.
    for (int i = 0; i < 10; ++i)
        log.write(LogLevel::Warn, LogKind::Refused, refusal(i, "first"), 0);
    for (const QByteArray& line : std::as_const(lines))
        log.write(LogLevel::Warn, LogKind::Refused, line, 10);
    log.tick(1000);
    QCOMPARE(c.lines.size(), 11);
    QCOMPARE(c.lines.last(), summary);
}

// A line written when the log has been quiet goes out at once; lines that come fast are
// gathered and handed over together once the batch time is up, in the order written.
void TstHostLog::linesGoOutInBatches() {
    Captured c;
    HostLog log(LogLevel::Info, c.sink(), c.batchEnd());
    // The log has been quiet, so l0 goes out at once as a batch of its own.
    log.write(LogLevel::Info, LogKind::Other, "l0", 1000);
    QCOMPARE(c.batches, 1);
    for (int i = 1; i <= 100; ++i) {
        // i / 4 keeps the times between 1000 and 1025, well inside one batch, so l1 to l100 are
        // all gathered.
        log.write(LogLevel::Info, LogKind::Other, "l" + QByteArray::number(i), 1000 + i / 4);
        log.tick(1000 + i / 4);
    }
    QCOMPARE(c.lines.size(), 1);
    // The gathered batch is due kBatchMs after 1000, when the gathering began.
    QCOMPARE(log.nextDueMs(), std::optional<int64_t>(1000 + HostLog::kBatchMs));
    log.tick(1000 + HostLog::kBatchMs);
    QCOMPARE(c.batches, 2);
    QCOMPARE(c.lines.size(), 101);
    for (int i = 0; i <= 100; ++i)
        QCOMPARE(c.lines[i], "l" + QByteArray::number(i));
    QVERIFY(!log.nextDueMs());
    // A batch that grows long goes out before its time.
    for (int i = 0; i < HostLog::kBatchLines; ++i)
        log.write(LogLevel::Info, LogKind::Other, "m", 1060);
    QCOMPARE(c.batches, 3);
    QCOMPARE(c.lines.size(), 101 + HostLog::kBatchLines);
}

void TstHostLog::endingTheLogHandsOverWhatIsLeft() {
    Captured c;
    {
        // The inner scope destroys the log before the checks below, so they see what destruction
        // hands over.
        HostLog log(LogLevel::Warn, c.sink(), c.batchEnd());
        // "first" at time 0 goes out at once. The 15 refusals at 10 are gathered: ten as lines and
        // five counted. Destruction hands over the ten plus a summary although the second has not
        // ended, giving 1 + 10 + 1 = 12.
        log.write(LogLevel::Warn, LogKind::Other, "first", 0);
        for (int i = 0; i < 15; ++i)
            log.write(LogLevel::Warn, LogKind::Refused, refusal(i, "refused, host full"), 10);
        QCOMPARE(c.lines.size(), 1);
    }
    QCOMPARE(c.lines.size(), 12);
    QCOMPARE(c.lines.last(), "refused 5 more connections in the last second: 5 refused, host full");
}

void TstHostLog::withoutSinkNothingIsKept() {
    // There is an empty sink and no batch end. Writes, a tick and a flush must leave nothing
    // scheduled, so nothing is held or summarised for later.
    HostLog log(LogLevel::Debug, {});
    for (int i = 0; i < 20; ++i)
        log.write(LogLevel::Warn, LogKind::Refused, refusal(i, "refused, host full"), 0);
    log.tick(2000);
    log.flush();
    QVERIFY(!log.nextDueMs());
}

// Threads writing at once: every ordinary line arrives whole, each thread's in its order, and
// every refusal is either written or counted in a summary; one batch at a time in the sink.
void TstHostLog::threadsLoseAndTearNoLine() {
    // Six threads each write 8,000 debug lines and 8,000 refusals into one log.
    constexpr int kThreads = 6;
    constexpr int kLines = 8000;
    Captured c;
    // A slower sink makes an overlap between two batches far more likely to show if the log
    // allowed one.
    c.slowness = 200;
    QElapsedTimer clock;
    clock.start();
    {
        // The log ends only after every thread has joined, so its destructor hands over the
        // leftover lines and summaries before the checks.
        HostLog log(LogLevel::Debug, c.sink(), c.batchEnd());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const QByteArray tag = "thread " + QByteArray::number(t) + " line ";
                for (int i = 0; i < kLines; ++i) {
                    // Each write reads the clock afresh, so a thread's times never go backwards.
                    log.write(LogLevel::Debug, LogKind::Other, tag + QByteArray::number(i),
                              clock.elapsed());
                    log.write(LogLevel::Warn, LogKind::Refused,
                              refusal(i, "refused, too many from 127.0.0.1"), clock.elapsed());
                    // Every sixteenth round also ticks, so due batches and summaries are released
                    // while the writing goes on.
                    if (i % 16 == 0)
                        log.tick(clock.elapsed());
                }
            });
        for (std::thread& th : threads)
            th.join();
    }
    QVERIFY(!c.overlapped);
    // next[t] is the index expected next from thread t. Matching it exactly proves that no line of
    // that thread was lost, repeated or reordered.
    int next[kThreads] = {};
    int64_t refusals = 0;
    for (const QByteArray& line : std::as_const(c.lines)) {
        if (line.startsWith("thread ")) {
            const QByteArrayList words = line.split(' ');
            // A whole line splits into "thread t line i". A torn or merged line would give a
            // different word count or values.
            QCOMPARE(words.size(), 4);
            const int t = words[1].toInt();
            QVERIFY(t >= 0 && t < kThreads);
            QCOMPARE(words[3], QByteArray::number(next[t]++));
        } else if (line.startsWith("refused ")) {
            // "refused " is 8 characters long. The count lies between it and " more". For example,
            // "9,978" becomes 9978 once the commas are removed.
            QByteArray count = line.mid(8, line.indexOf(" more") - 8);
            refusals += count.replace(',', "").toLongLong();
            QVERIFY2(line.endsWith(" refused, too many from 127.0.0.1"), line.constData());
        } else {
            // Anything else must be a whole refusal written as it came, which counts as one.
            QVERIFY2(line.startsWith('#') && line.endsWith(": refused, too many from 127.0.0.1"),
                     line.constData());
            ++refusals;
        }
    }
    for (int t = 0; t < kThreads; ++t)
        QCOMPARE(next[t], kLines);
    // The lines written plus those summarised must equal all 48,000 refusals.
    QCOMPARE(refusals, int64_t(kThreads) * kLines);
}

// The program's output: each line stamped, the batch written whole to the descriptor.
void TstHostLog::outputStampsAndWritesEachBatch() {
    int fds[2];
    // The write end goes to the output under test, and the read end collects what it wrote.
    QCOMPARE(::pipe(fds), 0);
    {
        // The scope ends the log, and with it the output, before the write end is closed, so every
        // batch has been written.
        const LogOutput out = descriptorLogOutput(fds[1]);
        HostLog log(LogLevel::Info, out.sink, out.batchEnd);
        log.write(LogLevel::Info, LogKind::Other, "#1 127.0.0.1:5: login granted, user a", 0);
        log.write(LogLevel::Info, LogKind::Other, "#2 127.0.0.1:6: login granted, user b", 1);
        // A debug line under an info log is filtered out, leaving two lines.
        log.write(LogLevel::Debug, LogKind::Other, "not at this level", 2);
    }
    ::close(fds[1]);
    QByteArray text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, n);
    ::close(fds[0]);
    // Both lines end in '\n', so split leaves an empty last element.
    const QByteArrayList lines = text.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QByteArray());
    // Each line must carry a date and time to the second, a fixed program name, then the line
    // exactly as written. The captured session number checks that the two lines kept their order.
    const QRegularExpression stamped(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d quillon-host #(\\d) "
                       "127\\.0\\.0\\.1:\\d: login granted, user [ab]$"));
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch m = stamped.match(QString::fromLatin1(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        QCOMPARE(m.captured(1).toInt(), i + 1);
    }
}

QTEST_GUILESS_MAIN(TstHostLog)
#include "tst_host_log.moc"
