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
QByteArray plainLogin(const QHostAddress& from, quint16 port, const QByteArray& password,
                      qint64* answeredAt = nullptr) {
    std::unique_ptr<QTcpSocket> c = connectFrom(from, port);
    c->write("service plain\r");
    if (!readUntil(*c, "\r").startsWith("SUCCESS Service ready\r"))
        return "no service";
    c->write("user guest\rpass " + password + '\r');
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

void TstHostLimits::silentClientsCannotLockOthersOut() {
    HostSettings s = testSettings();
    s.maxClients = 5;
    s.maxPerAddress = 3;
    s.serviceTimeoutMs = 1000;
    HostServer& host = startHost(s);

    // Address A fills its share with connections that say nothing; one more is refused.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(connectFrom(kA, host.port()));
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
    QCOMPARE(plainLogin(kB, host.port(), "guest-pass"), QByteArray("SUCCESS Logged in"));

    // The silent ones are gone after the service timeout, not the login timeout.
    QTRY_COMPARE_WITH_TIMEOUT(host.sessionCount(), 0, 10000);
    QCOMPARE(log().count("closed (service request timed out)"), 4);
    for (const auto& c : silent)
        QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(plainLogin(kA, host.port(), "guest-pass"), QByteArray("SUCCESS Logged in"));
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

    // The first failure is answered as before; the next answer to that address waits.
    qint64 first = 0, second = 0, third = 0, fourth = 0;
    QCOMPARE(plainLogin(kA, host.port(), "Wrong-Guess", &first),
             QByteArray("FAIL Login incorrect"));
    QCOMPARE(plainLogin(kA, host.port(), "Wrong-Guess", &second),
             QByteArray("FAIL Login incorrect"));
    QVERIFY2(second - first >= 300 - kSlack, QByteArray::number(second - first).constData());

    // A waiting answer holds its session's slot.
    auto waiting = connectFrom(kA, host.port());
    waiting->write("service plain\ruser ann\rpass Wrong-Guess\r");
    QTRY_VERIFY(log().contains("login refused, user ann, answer held"));
    QVERIFY(!waiting->peek(64).contains("FAIL"));
    QTRY_COMPARE(host.sessionCount(), 1);
    QCOMPARE(readUntil(*waiting, "FAIL Login incorrect\r"),
             QByteArray("SUCCESS Service ready\rFAIL Login incorrect\r"));
    third = testClock().elapsed();
    QVERIFY2(third - second >= 600 - kSlack, QByteArray::number(third - second).constData());

    // Another address is not held back. The right password after failures still waits its
    // turn (an early answer would give the guess away), and then the failures are forgotten.
    QCOMPARE(plainLogin(kB, host.port(), "guest-pass"), QByteArray("SUCCESS Logged in"));
    QCOMPARE(plainLogin(kA, host.port(), "guest-pass", &fourth), QByteArray("SUCCESS Logged in"));
    QVERIFY2(fourth - third >= 600 - kSlack, QByteArray::number(fourth - third).constData());
    m_fixture.clearLog();
    QCOMPARE(plainLogin(kA, host.port(), "Wrong-Guess"), QByteArray("FAIL Login incorrect"));
    QVERIFY2(log().contains("127.0.0.1:") && log().contains("login refused, user guest") &&
                 !log().contains("answer held"),
             log().constData());
}

void TstHostLimits::loginDelayCanBeTurnedOff() {
    HostSettings s = testSettings();
    s.loginDelayMaxMs = 0;
    HostServer& host = startHost(s);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(plainLogin(kA, host.port(), "Wrong-Guess"), QByteArray("FAIL Login incorrect"));
    QVERIFY(!log().contains("answer held"));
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
    for (int i = 0; i < 60; ++i)
        crowd.push_back(connectFrom(kA, port));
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
    QCOMPARE(plainLogin(kA, port, "guest-pass"), QByteArray("SUCCESS Logged in"));
    QTRY_VERIFY((err += p.readAllStandardError(), err.contains("accepting new connections again")));
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    for (const QByteArray& secret : kSecrets)
        QVERIFY2(!err.contains(secret), secret.constData());
}

QTEST_GUILESS_MAIN(TstHostLimits)
#include "tst_host_limits.moc"
