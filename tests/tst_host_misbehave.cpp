// The reference host against clients that misbehave: bad service lines, silence, vanishing
// mid-login, logins sent early, floods both ways, too many connections, an idle shell.
#include "support/host_session_fixture.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace RefHost;

namespace {

// Shells that say nothing for 300 ms time out.
HostSettings quickIdleTimeout() {
    HostSettings s = testSettings();
    s.idleTimeoutMs = 300;
    return s;
}

// Small socket buffers on the client's side; every line it sends brings back more text than
// they hold (echo, then an unknown-command answer), and the client reads none of it.
void typeWithoutReading(QTcpSocket& c, int bytes) {
    c.setReadBufferSize(1024);
    c.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QByteArray line(60, 'x');
    line += '\r';
    c.write(line.repeated(bytes / line.size()));
}

} // namespace

class TstHostMisbehave : public QObject, private HostSessionFixture {
    Q_OBJECT
private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void badServiceLine_data();
    void badServiceLine();
    void silentClientTimesOut_data();
    void silentClientTimesOut();
    void clientVanishesMidLogin_data();
    void clientVanishesMidLogin();
    void loginSentBeforeKeyDelta();
    void inputFloodFromClientThatDoesNotRead();
    void floodCommandToClientThatDoesNotRead();
    void connectionCap();
    void idleShellTimesOut();
    void closeThatCannotFlushIsCutAfterTwoSeconds();
};

// ---- Clients that misbehave ---------------------------------------------------------------

void TstHostMisbehave::badServiceLine_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("a line longer than the cap is refused before its end arrives")
        << QByteArray(5000, 'x') << QByteArray("FAIL Line too long\r");
    QTest::newRow("binary garbage is not a service request")
        << QByteArray("\x01\xff\x00\x1b[2J\r", 8)
        << QByteArray("FAIL Expected a service request\r");
    QTest::newRow("a request in other letters is not a service request")
        << QByteArray("SERVICE demo\r") << QByteArray("FAIL Expected a service request\r");
    QTest::newRow("a line feed in a request is passed over")
        << QByteArray("\nservice nowhere\r") << QByteArray("FAIL Unknown service\r");
    QTest::newRow("a service name with a trailing space is not that service")
        << QByteArray("service demo \r") << QByteArray("FAIL Unknown service\r");
}

void TstHostMisbehave::badServiceLine() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, reply);
    HostServer& host = startHost();
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    c.write(sent);
    QByteArray got;
    QTRY_VERIFY((got += c.readAll(), got.contains('\r')));
    QCOMPARE(got, reply);
    // The host closes once the client has had time to read the refusal.
    QTRY_COMPARE(c.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(host.sessionCount(), 0);
    QCOMPARE(host.bufferedBytes(), 0);
}

void TstHostMisbehave::silentClientTimesOut_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent from the start") << QByteArray();
    QTest::newRow("silent half way through a service request") << QByteArray("servi");
    QTest::newRow("silent after the service request") << QByteArray("service plain\r");
    QTest::newRow("silent after the user line") << QByteArray("service plain\ruser guest\r");
}

void TstHostMisbehave::silentClientTimesOut() {
    QFETCH(QByteArray, sent);
    HostSettings s = testSettings();
    s.loginTimeoutMs = 300;
    HostServer& host = startHost(s);
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    c.write(sent);
    QTRY_COMPARE(host.sessionCount(), 1);
    QTRY_COMPARE(c.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(host.sessionCount(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed (login timed out)"));
}

void TstHostMisbehave::clientVanishesMidLogin_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>(
        "linesAwaited"); // host lines read (the second decrypted) before vanishing
    QTest::newRow("gone right after connecting") << QByteArray() << 0;
    QTest::newRow("gone after the service request") << QByteArray("service demo\r") << 0;
    QTest::newRow("gone after the service reply") << QByteArray("service demo\r") << 1;
    QTest::newRow("gone after the key delta") << QByteArray("service demo\r") << 2;
    QTest::newRow("gone half way through a clear login")
        << QByteArray("service plain\ruser gue") << 1;
}

void TstHostMisbehave::clientVanishesMidLogin() {
    QFETCH(QByteArray, sent);
    QFETCH(int, linesAwaited);
    HostServer& host = startHost();
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    c.write(sent);
    QTRY_COMPARE(host.sessionCount(), 1);
    QByteArray got;
    if (linesAwaited >= 1)
        QTRY_VERIFY((got += c.readAll(), got.contains('\r')));
    if (linesAwaited >= 2) {
        got = got.mid(got.indexOf('\r') + 1);
        int32_t pos = 0;
        QByteArray line;
        QTRY_VERIFY(
            (got += c.readAll(), line = decrypt("Key-7a", pos = 0, got), line.contains('\r')));
        QVERIFY(line.startsWith("KEYDELTA"));
    }
    c.abort();
    QTRY_COMPARE(host.sessionCount(), 0);
    QCOMPARE(host.bufferedBytes(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed ("));
    // The host goes on serving.
    QByteArray msg;
    QVERIFY2(clientLogin("guest", "guest-pass", "", "plain", msg), msg.constData());
}

void TstHostMisbehave::loginSentBeforeKeyDelta() {
    // A client that does not wait for the key delta: the host still sends the delta first and
    // reads what came early under the session key, where it makes no valid login.
    HostSettings s = testSettings();
    s.loginTimeoutMs = 1000;
    HostServer& host = startHost(s);
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    c.write("service demo\ruser demo\rpass demo-pass\r");
    QByteArray got, line;
    int32_t pos = 0;
    QTRY_VERIFY((got += c.readAll(),
                 line = decrypt("Key-7a", pos = 0, got.mid(got.indexOf('\r') + 1)),
                 line.contains('\r')));
    QVERIFY2(line.startsWith("KEYDELTA"), line.constData());
    QTRY_COMPARE(host.sessionCount(), 0);
    QVERIFY(!m_fixture.log().contains("login granted"));
}

void TstHostMisbehave::inputFloodFromClientThatDoesNotRead() {
    HostServer& host = startHost();
    std::unique_ptr<QTcpSocket> c = rawPlainLogin();
    QVERIFY(c);
    typeWithoutReading(*c, 16 * 1024 * 1024);

    // Wait until the exchange has stalled: the client's own buffer is full and the host holds
    // still. The host's buffers stay bounded all the while.
    qint64 most = 0, last = -1;
    int still = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const qint64 now = host.bufferedBytes();
                                 most = qMax(most, now);
                                 still = now == last ? still + 1 : 0;
                                 last = now;
                                 return c->bytesAvailable() == 1024 && c->bytesToWrite() > 0 &&
                                        still >= 5;
                             }()),
                             20000);
    QVERIFY2(most <= kSessionBound, QByteArray::number(most).constData());

    // Others are served meanwhile.
    QByteArray msg;
    QVERIFY2(clientLogin("demo", "demo-pass", "Key-7a", "demo", msg), msg.constData());
    TCPIP::tcpClose();

    c->abort();
    QTRY_COMPARE(host.sessionCount(), 0);
    QCOMPARE(host.bufferedBytes(), 0);
}

void TstHostMisbehave::floodCommandToClientThatDoesNotRead() {
    HostServer& host = startHost();
    std::unique_ptr<QTcpSocket> c = rawPlainLogin();
    QVERIFY(c);
    c->setReadBufferSize(1024);
    c->write("flood 67108864\r");
    qint64 most = 0, last = -1;
    int still = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const qint64 now = host.bufferedBytes();
                                 most = qMax(most, now);
                                 still = now == last ? still + 1 : 0;
                                 last = now;
                                 return c->bytesAvailable() == 1024 && still >= 5;
                             }()),
                             20000);
    QVERIFY2(most <= kSessionBound, QByteArray::number(most).constData());
    QVERIFY(m_fixture.log().contains("flood of 67108864 bytes"));

    // Reading again lets the flood run to its end: all of it, then the prompt.
    qint64 received = 0;
    QByteArray tail;
    c->setReadBufferSize(0);
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const QByteArray got = c->readAll();
                                 received += got.size();
                                 tail = (tail + got).right(8);
                                 return tail.endsWith("\r\n> ");
                             }()),
                             60000);
    const qint64 echo = QByteArray("flood 67108864\r\n").size();
    QCOMPARE(received, echo + 67108864 + 4);
    c->abort();
    QTRY_COMPARE(host.sessionCount(), 0);
}

void TstHostMisbehave::connectionCap() {
    HostSettings s = testSettings();
    s.maxClients = 2;
    HostServer& host = startHost(s);
    QTcpSocket a, b, third;
    a.connectToHost(QHostAddress::LocalHost, host.port());
    b.connectToHost(QHostAddress::LocalHost, host.port());
    QTRY_COMPARE(host.sessionCount(), 2);
    third.connectToHost(QHostAddress::LocalHost, host.port());
    QByteArray got;
    QTRY_VERIFY((got += third.readAll(), got.contains('\r')));
    QCOMPARE(got, QByteArray("FAIL Too many connections\r"));
    QTRY_COMPARE(third.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(host.sessionCount(), 2);
    QVERIFY(m_fixture.lastLine().contains("refused, 2 clients already connected"));

    a.abort();
    QTRY_COMPARE(host.sessionCount(), 1);
    QByteArray msg;
    QVERIFY2(clientLogin("guest", "guest-pass", "", "plain", msg), msg.constData());
}

void TstHostMisbehave::idleShellTimesOut() {
    HostServer& host = startHost(quickIdleTimeout());
    std::unique_ptr<QTcpSocket> c = rawPlainLogin();
    QVERIFY(c);
    QByteArray got;
    QTRY_VERIFY((got += c->readAll(), got.contains("Idle too long, closing.\r\n")));
    QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(host.sessionCount(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed (idle timeout)"));
}

// A client that types on and reads nothing: its echoes pile up until the host stops reading, the
// idle timeout closes the session, and its last words cannot go out either: two seconds later
// the host drops the connection anyway.
void TstHostMisbehave::closeThatCannotFlushIsCutAfterTwoSeconds() {
    HostServer& host = startHost(quickIdleTimeout());
    std::unique_ptr<QTcpSocket> c = rawPlainLogin();
    QVERIFY(c);
    QElapsedTimer t;
    t.start();
    typeWithoutReading(*c, 4 * 1024 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(host.sessionCount(), 0, 10000);
    // Idle timeout, close delay, then the two seconds.
    QVERIFY2(t.elapsed() >= 2000 + 500 + 300, QByteArray::number(t.elapsed()).constData());
    QVERIFY(m_fixture.lastLine().contains("closed (idle timeout)"));
    QCOMPARE(host.bufferedBytes(), 0);
    c->setReadBufferSize(0);
    QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
}

QTEST_GUILESS_MAIN(TstHostMisbehave)
#include "tst_host_misbehave.moc"
