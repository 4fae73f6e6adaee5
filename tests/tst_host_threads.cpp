// The reference host with several threads: sessions spread over worker threads still share one
// set of connection slots and one login slow-down, every client is served, and the host ends
// cleanly with sessions open on its threads. Real TCP on loopback, clients from several
// loopback addresses.
#include "host_config.h"
#include "host_server.h"
#include "support/host_fixture.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using namespace RefHost;

namespace {

const QByteArray kUsers = "service plain\n"
                          "guest guest-pass\n";

const QHostAddress kA(QStringLiteral("127.0.0.1"));
const QHostAddress kB(QStringLiteral("127.0.0.2"));

} // namespace

class TstHostThreads : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void everyClientIsServed_data();
    void everyClientIsServed();
    void slotsAreSharedByAllThreads();
    void loginSlowDownIsSharedByAllThreads();
    void endsWithSessionsOpenOnItsThreads();
    void sessionEndsAreToldOnTheOwnersThread();

private:
    HostServer& startHost(HostSettings s) { return m_fixture.start(s); }
    QByteArray log() const { return m_fixture.log(); }

    HostFixture m_fixture{kUsers}; // logs under a lock: the host's threads log at once
};

void TstHostThreads::cleanup() {
    m_fixture.stop();
}

void TstHostThreads::everyClientIsServed_data() {
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("clients");
    QTest::newRow("one thread, 40 clients") << 1 << 40;
    QTest::newRow("three threads, 40 clients") << 3 << 40;
    QTest::newRow("eight threads, 100 clients") << 8 << 100;
}

// Many clients at once log in, run a command and leave; the slots all come back.
void TstHostThreads::everyClientIsServed() {
    QFETCH(int, threads);
    QFETCH(int, clients);
    HostSettings s;
    s.threads = threads;
    s.maxClients = clients;
    s.maxPerAddress = clients;
    s.replyGapMs = 5;
    HostServer& host = startHost(s);
    QCOMPARE(host.threadCount(), threads);
    std::vector<std::unique_ptr<QTcpSocket>> all;
    connectMany(all, clients, kA, host.port(), "service plain\ruser guest\rpass guest-pass\r");
    for (auto& c : all)
        QVERIFY(readUntil(*c, "> ").contains("SUCCESS Logged in\r"));
    QCOMPARE(host.sessionCount(), clients);
    // Each session holds a line typed but not yet ended: the host's sum counts the sessions of
    // every thread.
    const QByteArray typed(100, 'x');
    for (auto& c : all)
        c->write(typed);
    QTRY_VERIFY_WITH_TIMEOUT(host.bufferedBytes() >= qint64(clients) * typed.size(), 10000);
    for (auto& c : all) {
        c->write("\r");
        QVERIFY(readUntil(*c, "> ").contains(typed));
    }
    for (auto& c : all)
        c->write("quit\r");
    for (auto& c : all)
        QVERIFY(readUntil(*c, "Goodbye.").contains("Goodbye."));
    QTRY_COMPARE_WITH_TIMEOUT(host.sessionCount(), 0, 10000);
    QCOMPARE(log().count("login granted"), clients);
    // Every slot is free again: a full house logs in once more.
    all.clear();
    connectMany(all, clients, kA, host.port(), "service plain\ruser guest\rpass guest-pass\r");
    for (auto& c : all)
        QVERIFY(readUntil(*c, "> ").contains("SUCCESS Logged in\r"));
}

void TstHostThreads::slotsAreSharedByAllThreads() {
    HostSettings s;
    s.threads = 3;
    s.maxClients = 4;
    s.maxPerAddress = 2;
    s.slotsForNewAddresses = 0;
    s.serviceTimeoutMs = 60000;
    HostServer& host = startHost(s);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    connectMany(held, 2, kA, host.port());
    QTRY_COMPARE(host.sessionCount(), 2);
    auto extra = connectFrom(kA, host.port());
    QCOMPARE(readUntil(*extra, "\r"), QByteArray("FAIL Too many connections\r"));
    connectMany(held, 2, kB, host.port());
    QTRY_COMPARE(host.sessionCount(), 4);
    auto full = connectFrom(kB, host.port());
    QCOMPARE(readUntil(*full, "\r"), QByteArray("FAIL Too many connections\r"));
    QVERIFY(log().contains("refused, 4 clients already connected"));
    // One leaves, on whichever thread served it: its slot is free for the next.
    held.front()->abort();
    QTRY_COMPARE(host.sessionCount(), 3);
    auto next = connectFrom(kA, host.port());
    next->write("service plain\r");
    QCOMPARE(readUntil(*next, "\r"), QByteArray("SUCCESS Service ready\r"));
}

// Failed logins on one thread slow the answers on the others.
void TstHostThreads::loginSlowDownIsSharedByAllThreads() {
    HostSettings s;
    s.threads = 4;
    s.loginDelayFirstMs = 400;
    s.loginDelayMaxMs = 1000;
    HostServer& host = startHost(s);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QTcpSocket>> guesses;
    connectMany(guesses, 4, kA, host.port(), "service plain\ruser guest\rpass Wrong-Guess\r");
    for (auto& c : guesses)
        QVERIFY(readUntil(*c, "FAIL Login incorrect\r").contains("FAIL Login incorrect\r"));
    // Four answers for one user from one address, whichever threads held them: the first at
    // once, then after 400 ms and 1200 ms, capped at the longest wait (1000 ms).
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 1000 - 100 && took < 1000 + 700, QByteArray::number(took).constData());
    QCOMPARE(log().count("slowed down"), 2); // the address-and-user count and the user's
}

void TstHostThreads::endsWithSessionsOpenOnItsThreads() {
    HostSettings s;
    s.threads = 3;
    s.maxStartupsPerAddress = 9; // all nine log in at once
    HostServer& host = startHost(s);
    std::vector<std::unique_ptr<QTcpSocket>> open;
    connectMany(open, 9, kA, host.port(), "service plain\ruser guest\rpass guest-pass\r");
    for (auto& c : open)
        QVERIFY(readUntil(*c, "> ").contains("SUCCESS Logged in\r"));
    m_fixture.stop();
    for (auto& c : open)
        QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
}

// Sessions end on the threads that served them; the owner hears of each end on its own thread.
void TstHostThreads::sessionEndsAreToldOnTheOwnersThread() {
    HostSettings s;
    s.threads = 3;
    s.maxStartupsPerAddress = 6;
    HostServer& host = startHost(s);
    int told = 0, elsewhere = 0;
    connect(
        &host, &HostServer::sessionFinished, this,
        [&] {
            ++told;
            if (QThread::currentThread() != thread())
                ++elsewhere;
        },
        Qt::DirectConnection);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    connectMany(clients, 6, kA, host.port());
    QTRY_COMPARE(host.sessionCount(), 6);
    for (auto& c : clients)
        c->abort();
    QTRY_COMPARE(told, 6);
    QCOMPARE(elsewhere, 0);
    QCOMPARE(host.sessionCount(), 0);
}

QTEST_GUILESS_MAIN(TstHostThreads)
#include "tst_host_threads.moc"
