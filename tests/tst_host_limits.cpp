// The reference host under pressure: clients that hold slots without speaking, password
// guessing, running out of file descriptors. The host over real TCP (clients from several
// loopback addresses), then the program itself under a lowered open-file limit.
#include "host_config.h"
#include "host_server.h"
#include "support/host_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace RefHost;

namespace {

const QByteArray kUsers = "service plain\n"
                          "guest guest-pass\n"
                          "ann ann-secret\n";
const QList<QByteArray> kSecrets = {"guest-pass", "ann-secret", "Wrong-Guess"};

const QHostAddress kA(QStringLiteral("127.0.0.1"));
const QHostAddress kB(QStringLiteral("127.0.0.2"));
const QHostAddress kC(QStringLiteral("127.0.0.3"));

HostSettings testSettings() {
    HostSettings s;
    s.port = 0;
    return s;
}

// A clock the tests read when an answer has arrived.
QElapsedTimer& testClock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// One plain login from the given address; returns the login reply line and, in answeredAt,
// when it arrived by testClock().
QByteArray plainLogin(const QHostAddress& from, quint16 port, const QByteArray& user,
                      const QByteArray& password, qint64* answeredAt = nullptr) {
    std::unique_ptr<QTcpSocket> c = connectFrom(from, port);
    c->write("service plain\r");
    if (!readUntil(*c, "\r").startsWith("SUCCESS Service ready\r"))
        return "no service";
    c->write("user " + user + "\rpass " + password + '\r');
    const QByteArray reply = readUntil(*c, "\r");
    if (answeredAt)
        *answeredAt = testClock().elapsed();
    return reply.left(reply.indexOf('\r'));
}

qint64 cpuTicks(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which may hold spaces): state is the 3rd, utime the 14th.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return rest.value(11).toLongLong() + rest.value(12).toLongLong();
}

} // namespace

class TstHostLimits : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void silentClientsCannotLockOthersOut();
    void serviceRequestHasItsOwnTimeout();
    void failedLoginsSlowTheNextAnswer();
    void loginDelayCanBeTurnedOff();
    void slowLoginsHaveTheirOwnCap();
    void halfClosedClientGetsItsAnswer();
    void refusalsUnderLoadAreSummarised();

    void binaryAtTheDescriptorLimit();

private:
    HostServer& startHost(HostSettings s) { return m_fixture.start(s); }
    QByteArray log() const { return m_fixture.log(); }

    HostFixture m_fixture{kUsers};
};

void TstHostLimits::cleanup() {
    const QList<QByteArray> lines = m_fixture.lines();
    for (const QByteArray& line : lines)
        for (const QByteArray& secret : kSecrets)
            QVERIFY2(!line.contains(secret), line.constData());
    m_fixture.stop();
}

// ---- The host over TCP --------------------------------------------------------------------

// A burst of refused connections: the first lines of a second are written, the rest counted in
// one line once the second is over; together they account for every refusal.
void TstHostLimits::refusalsUnderLoadAreSummarised() {
    HostSettings s = testSettings();
    s.maxClients = 2;
    s.maxPerAddress = 2;
    HostServer& host = startHost(s);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    connectMany(held, 2, kA, host.port());
    QTRY_COMPARE(host.sessionCount(), 2);

    constexpr int kBurst = 60;
    for (int i = 0; i < kBurst; ++i) {
        auto refused = connectFrom(kA, host.port());
        QCOMPARE(readUntil(*refused, "\r"), QByteArray("FAIL Too many connections\r"));
    }
    const QByteArray summaryMark = " more connections in the last second: ";
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(summaryMark), 5000);
    int written = 0, summarised = 0;
    for (const QByteArray& line : m_fixture.lines()) {
        const qsizetype at = line.indexOf(summaryMark);
        if (at < 0 && line.contains(": refused, 2 clients already connected"))
            ++written;
        if (line.startsWith("refused ") && at > 0) {
            QVERIFY2(line.endsWith("refused, 2 clients already connected"), line.constData());
            summarised += line.mid(8, at - 8).replace(",", "").toInt();
        }
    }
    QVERIFY2(written < kBurst / 2, QByteArray::number(written).constData());
    QCOMPARE(written + summarised, kBurst);
}

void TstHostLimits::silentClientsCannotLockOthersOut() {
    HostSettings s = testSettings();
    s.maxClients = 5;
    s.maxPerAddress = 3;
    s.serviceTimeoutMs = 1000;
    HostServer& host = startHost(s);

    // Address A fills its share with connections that say nothing; one more is refused.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    connectMany(silent, 3, kA, host.port());
    QTRY_COMPARE(host.sessionCount(), 3);
    auto extra = connectFrom(kA, host.port());
    QCOMPARE(readUntil(*extra, "\r"), QByteArray("FAIL Too many connections\r"));
    QVERIFY(log().contains("refused, 3 connections from this address already"));

    // Address C takes one more; the last slot is kept for an address that holds none.
    silent.push_back(connectFrom(kC, host.port()));
    QTRY_COMPARE(host.sessionCount(), 4);
    auto second = connectFrom(kC, host.port());
    QCOMPARE(readUntil(*second, "\r"), QByteArray("FAIL Too many connections\r"));
    QVERIFY(log().contains("refused, the last free slots are kept for other addresses"));
    QCOMPARE(host.sessionCount(), 4);

    // A newcomer from B gets in and logs in.
    QCOMPARE(plainLogin(kB, host.port(), "guest", "guest-pass"), QByteArray("SUCCESS Logged in"));

    // The silent ones are gone after the service timeout, not the login timeout.
    QTRY_COMPARE_WITH_TIMEOUT(host.sessionCount(), 0, 10000);
    QCOMPARE(log().count("closed (service request timed out)"), 4);
    for (const auto& c : silent)
        QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(plainLogin(kA, host.port(), "guest", "guest-pass"), QByteArray("SUCCESS Logged in"));
}

void TstHostLimits::serviceRequestHasItsOwnTimeout() {
    HostSettings s = testSettings();
    s.serviceTimeoutMs = 300;
    s.loginTimeoutMs = 3000;
    HostServer& host = startHost(s);
    auto mute = connectFrom(kA, host.port());
    auto halfway = connectFrom(kA, host.port());
    auto served = connectFrom(kA, host.port());
    halfway->write("service pl");
    served->write("service plain\r");
    QCOMPARE(readUntil(*served, "\r"), QByteArray("SUCCESS Service ready\r"));
    QTRY_COMPARE(mute->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(halfway->state(), QAbstractSocket::UnconnectedState);
    // The one that asked for its service has the login timeout to log in.
    QCOMPARE(served->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(host.sessionCount(), 1);
    QCOMPARE(log().count("closed (service request timed out)"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(served->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(m_fixture.lastLine().contains("closed (login timed out)"));
}

void TstHostLimits::failedLoginsSlowTheNextAnswer() {
    HostSettings s = testSettings();
    s.loginDelayFirstMs = 300;
    s.loginDelayMaxMs = 600;
    HostServer& host = startHost(s);
    // Answers are compared by when they arrived; the slack allows for the test's own reading.
    constexpr qint64 kSlack = 100;

    // A guess at guest, answered at once; a good login of another account from the same
    // address (the guesser's own, or a monitor's) neither waits nor clears the guess.
    qint64 first = 0, own = 0, second = 0, third = 0, right = 0;
    QCOMPARE(plainLogin(kA, host.port(), "guest", "Wrong-Guess", &first),
             QByteArray("FAIL Login incorrect"));
    QCOMPARE(plainLogin(kA, host.port(), "ann", "ann-secret", &own),
             QByteArray("SUCCESS Logged in"));
    QVERIFY2(own - first < 300 - kSlack, QByteArray::number(own - first).constData());
    QCOMPARE(plainLogin(kA, host.port(), "guest", "Wrong-Guess", &second),
             QByteArray("FAIL Login incorrect"));
    QVERIFY2(second - first >= 300 - kSlack, QByteArray::number(second - first).constData());

    // A guess at guest from another address waits too, and holds its session's slot.
    auto waiting = connectFrom(kB, host.port());
    waiting->write("service plain\ruser guest\rpass Wrong-Guess\r");
    QTRY_COMPARE(log().count("login refused, user guest"), 3);
    QVERIFY(!waiting->peek(64).contains("FAIL"));
    QTRY_COMPARE(host.sessionCount(), 1);
    QCOMPARE(readUntil(*waiting, "FAIL Login incorrect\r"),
             QByteArray("SUCCESS Service ready\rFAIL Login incorrect\r"));
    third = testClock().elapsed();
    QVERIFY2(third - second >= 600 - kSlack, QByteArray::number(third - second).constData());

    // The right password still waits its turn (an early answer would give a guess away), but
    // never past the longest wait.
    QCOMPARE(plainLogin(kA, host.port(), "guest", "guest-pass", &right),
             QByteArray("SUCCESS Logged in"));
    QVERIFY2(right - third >= 600 - kSlack && right - third < 600 + 1000,
             QByteArray::number(right - third).constData());
    // Each slow-down is logged once, the password never (cleanup() checks every line).
    QCOMPARE(log().count("logins of user guest from this address slowed down after 1 failed"), 1);
    QCOMPARE(log().count("logins of user guest slowed down after"), 1);
    QCOMPARE(log().count("slowed down"), 2);
}

// Slow logins from one address take at most their own small number of slots: the address's
// logged-in sessions keep their room, and once the slow ones are gone (10 s by default, here
// shortened) the address logs in again.
void TstHostLimits::slowLoginsHaveTheirOwnCap() {
    HostSettings s = testSettings();
    QCOMPARE(s.loginTimeoutMs, 10000);
    s.maxClients = 20;
    s.maxPerAddress = 6;
    s.maxStartupsPerAddress = 2;
    s.loginTimeoutMs = 1500;
    HostServer& host = startHost(s);
    // A logged-in session of address A.
    std::unique_ptr<QTcpSocket> session = connectFrom(kA, host.port());
    session->write("service plain\ruser guest\rpass guest-pass\r");
    QVERIFY(readUntil(*session, "SUCCESS Logged in\r").contains("SUCCESS Logged in\r"));
    // Two slow logins from A (service asked, no login yet); a third is refused.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(connectFrom(kA, host.port()));
        slow.back()->write("service plain\r");
        QCOMPARE(readUntil(*slow.back(), "\r"), QByteArray("SUCCESS Service ready\r"));
    }
    auto third = connectFrom(kA, host.port());
    QCOMPARE(readUntil(*third, "\r"), QByteArray("FAIL Too many connections\r"));
    QVERIFY(log().contains("refused, 2 connections from this address not logged in yet"));
    // The session is untouched; after the login timeout A logs in again.
    QCOMPARE(session->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE_WITH_TIMEOUT(host.sessionCount(), 1, 10000);
    QCOMPARE(plainLogin(kA, host.port(), "guest", "guest-pass"), QByteArray("SUCCESS Logged in"));
}

// A client that sends its service request and half-closes at once still gets its answer.
void TstHostLimits::halfClosedClientGetsItsAnswer() {
    HostServer& host = startHost(testSettings());
    for (int round = 0; round < 5; ++round) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(host.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        static const char request[] = "service plain\r";
        QCOMPARE(::send(fd, request, sizeof request - 1, 0), ssize_t(sizeof request - 1));
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.contains('\r') && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        ::close(fd);
        QCOMPARE(got, QByteArray("SUCCESS Service ready\r"));
    }
}

void TstHostLimits::loginDelayCanBeTurnedOff() {
    HostSettings s = testSettings();
    s.loginDelayMaxMs = 0;
    HostServer& host = startHost(s);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(plainLogin(kA, host.port(), "guest", "Wrong-Guess"),
                 QByteArray("FAIL Login incorrect"));
    QVERIFY(!log().contains("slowed down"));
    QCOMPARE(log().count("login refused, user guest"), 5);
}

// ---- The program at the open-file limit ---------------------------------------------------

void TstHostLimits::binaryAtTheDescriptorLimit() {
    QTemporaryDir tmp;
    const QString users = tmp.filePath(QStringLiteral("users.txt"));
    {
        QFile f(users);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kUsers);
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    // A shell lowers the limit (soft and hard) and becomes the host.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("ulimit -n 40 && exec \"$0\" \"$@\""),
             QStringLiteral(QUILLON_HOST_BIN), QStringLiteral("--users"), users,
             QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--max-clients"),
             QStringLiteral("64"), QStringLiteral("--max-per-address"), QStringLiteral("64"),
             QStringLiteral("--service-timeout"), QStringLiteral("60")});
    QByteArray err;
    const quint16 port = waitUntilListening(p, err);
    QVERIFY2(port != 0, err.constData());
    QVERIFY2(err.contains("warning: --max-clients 64 is more than the open-file limit allows"),
             err.constData());

    // A logged-in client, then more connections than the host has descriptors for.
    auto shell = connectFrom(kA, port);
    shell->write("service plain\ruser guest\rpass guest-pass\r");
    QVERIFY(readUntil(*shell, "> ").contains("SUCCESS Logged in\r"));
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    connectMany(crowd, 60, kA, port);
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError(),
                              err.contains("cannot accept new connections (Too many open files)")),
                             10000);

    // Waiting for descriptors costs next to no CPU (a busy retry would take a whole core).
    const qint64 pid = p.processId();
    const qint64 before = cpuTicks(pid);
    QTest::qWait(2000);
    const double cpuSeconds = double(cpuTicks(pid) - before) / double(::sysconf(_SC_CLK_TCK));
    QVERIFY2(cpuSeconds < 0.4, QByteArray::number(cpuSeconds).constData());

    // The logged-in client is still served, and the pause was logged once, not once per retry.
    shell->write("time\r");
    QVERIFY(readUntil(*shell, "\r\n> ").contains("time\r\n"));
    err += p.readAllStandardError();
    QCOMPARE(err.count("cannot accept new connections"), 1);

    // When descriptors come free, new clients get in.
    crowd.clear();
    QCOMPARE(plainLogin(kA, port, "guest", "guest-pass"), QByteArray("SUCCESS Logged in"));
    QTRY_VERIFY((err += p.readAllStandardError(), err.contains("accepting new connections again")));
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    for (const QByteArray& secret : kSecrets)
        QVERIFY2(!err.contains(secret), secret.constData());
}

QTEST_GUILESS_MAIN(TstHostLimits)
#include "tst_host_limits.moc"
