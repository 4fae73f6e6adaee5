// How the load engine reads its sockets: however much the host sends at once, the session
// reads all of it (the expected text at the end of a long burst is found), and a held session
// notices at once when the host closes it, with or without text just before the close.
#include "load/load_run.h"
#include "support/load_helpers.h"
#include "support/scripted_host.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace Load;
using LoadTest::baseConfig;
using LoadTest::runAgainst;

class TstLoadReads : public QObject {
    Q_OBJECT
private slots:
    void expectedTextAfterABurst_data();
    void expectedTextAfterABurst();
    void heldSessionEndsWhenTheHostCloses_data();
    void heldSessionEndsWhenTheHostCloses();
};

void TstLoadReads::expectedTextAfterABurst_data() {
    QTest::addColumn<int>("lead");
    QTest::newRow("a few bytes first") << 10;
    QTest::newRow("one read's worth first") << 16 * 1024;
    QTest::newRow("256 KiB first") << 256 * 1024;
}

// The burst and the text leave the host in one write: the text is found only if the session
// goes on reading past its first full read.
void TstLoadReads::expectedTextAfterABurst() {
    QFETCH(int, lead);
    ScriptedHost host;
    host.expectLines(1).send("SUCCESS ready\r\n").expectLines(3).send("SUCCESS Logged in\r\n");
    host.expectLines(4).send(QByteArray(lead, 'x') + "pong\r\n").expectLines(5);
    LoadConfig cfg = baseConfig(host.port());
    cfg.send = "ping";
    cfg.expect = "pong";
    const LoadResult r = runAgainst(cfg);
    QVERIFY2(r.error.empty(), r.error.c_str());
    QCOMPARE(r.stats.loggedIn, uint64_t(3));
    QCOMPARE(r.stats.failed, uint64_t(0));
    QCOMPARE(r.stats.completed, uint64_t(3));
    QCOMPARE(r.stats.steps[std::size_t(Step::Expect)].times.count(), uint64_t(3));
    QVERIFY(r.stats.steps[std::size_t(Step::Expect)].bytes >= uint64_t(3) * uint64_t(lead + 6));
}

void TstLoadReads::heldSessionEndsWhenTheHostCloses_data() {
    QTest::addColumn<QByteArray>("last");
    QTest::newRow("the close alone") << QByteArray();
    QTest::newRow("text, then the close at once") << QByteArray("goodbye\r\n");
    QTest::newRow("much text, then the close at once") << QByteArray(100 * 1024, 'z');
}

// A session held for 20 seconds ends when the host closes it, not when its hold runs out.
void TstLoadReads::heldSessionEndsWhenTheHostCloses() {
    QFETCH(QByteArray, last);
    ScriptedHost host;
    host.expectLines(1).send("SUCCESS ready\r\n").expectLines(3).send("SUCCESS Logged in\r\n");
    if (!last.isEmpty())
        host.send(last);
    host.closeConnection();
    LoadConfig cfg = baseConfig(host.port());
    cfg.count = 1;
    cfg.holdSec = 20;
    QElapsedTimer clock;
    clock.start();
    const LoadResult r = runAgainst(cfg);
    QVERIFY2(r.error.empty(), r.error.c_str());
    QCOMPARE(r.stats.loggedIn, uint64_t(1));
    QCOMPARE(r.stats.completed, uint64_t(1));
    QCOMPARE(r.stats.failed, uint64_t(0));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TstLoadReads)
#include "tst_load_reads.moc"
