// The client logging in to the reference host over real TCP (with and without a key) and the
// host's line shell through the session cipher.
#include "support/host_session_fixture.h"

#include <QtTest>

using namespace RefHost;

class TstHostSession : public QObject, private HostSessionFixture {
    Q_OBJECT
private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void clientLogin_data();
    void clientLogin();
    void shellThroughTheSessionCipher();
    void quitShowsFarewellThenPeerClose();
    void keyDeltaIsFreshEvenHexUnderTheUsersKey();

private:
    // The fixture's login sits beside the test of the same name.
    using HostSessionFixture::clientLogin;
};

// ---- The client against the host ----------------------------------------------------------

void TstHostSession::clientLogin_data() {
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("pass");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("encrypted"); // the client reported "Encryption is enabled."

    QTest::newRow("a user with a key logs in with encryption on")
        << QByteArray("demo") << QByteArray("demo-pass") << QByteArray("Key-7a")
        << QByteArray("demo") << true << QByteArray("SUCCESS Logged in") << true;
    QTest::newRow("a second user sharing the service key logs in too")
        << QByteArray("ann") << QByteArray("ann-secret") << QByteArray("Key-7a")
        << QByteArray("demo") << true << QByteArray("SUCCESS Logged in") << true;
    QTest::newRow("a user without a key logs in in clear")
        << QByteArray("guest") << QByteArray("guest-pass") << QByteArray() << QByteArray("plain")
        << true << QByteArray("SUCCESS Logged in") << false;
    QTest::newRow("a wrong password is refused")
        << QByteArray("guest") << QByteArray("guest-pas") << QByteArray() << QByteArray("plain")
        << false << QByteArray("FAIL Login incorrect") << false;
    QTest::newRow("an unknown user is refused in the same words")
        << QByteArray("nobody") << QByteArray("guest-pass") << QByteArray() << QByteArray("plain")
        << false << QByteArray("FAIL Login incorrect") << false;
    QTest::newRow("a wrong password under encryption is refused")
        << QByteArray("demo") << QByteArray("ann-secret") << QByteArray("Key-7a")
        << QByteArray("demo") << false << QByteArray("FAIL Login incorrect") << true;
    QTest::newRow("a user of another service is refused")
        << QByteArray("guest") << QByteArray("guest-pass") << QByteArray("Key-7a")
        << QByteArray("demo") << false << QByteArray("FAIL Login incorrect") << true;
    QTest::newRow("an unknown service is refused")
        << QByteArray("guest") << QByteArray("guest-pass") << QByteArray() << QByteArray("games")
        << false << QByteArray("FAIL Unknown service") << false;
    QTest::newRow("a key other than the user's cannot read the key delta")
        << QByteArray("demo") << QByteArray("demo-pass") << QByteArray("Key-7b")
        << QByteArray("demo") << false << QByteArray("Unexpected Response: ") << false;
}

void TstHostSession::clientLogin() {
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, pass);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, service);
    QFETCH(bool, granted);
    QFETCH(QByteArray, message);
    QFETCH(bool, encrypted);
    HostServer& host = startHost();
    StatusCapture status;

    QByteArray msg;
    QCOMPARE(clientLogin(user, pass, key, service, msg), granted);
    QVERIFY2(msg.startsWith(message), msg.constData());
    QCOMPARE(status.lines.contains("Encryption is enabled."), encrypted);
    if (!granted) {
        QTRY_COMPARE(host.sessionCount(), 0);
        QCOMPARE(host.bufferedBytes(), 0);
        return;
    }
    // Logged in: the greeting and a command come through the session cipher both ways.
    QTRY_VERIFY(screenHas("Type help for the commands.\r\n> "));
    type("help\r");
    QTRY_VERIFY(screenHas("flood N"));
    QVERIFY(m_screen.contains("help\r\nCommands:\r\n"));
    QCOMPARE(host.sessionCount(), 1);
    QVERIFY(m_fixture.lastLine().contains("login granted, user " + user));
}

void TstHostSession::shellThroughTheSessionCipher() {
    startHost();
    QByteArray msg;
    QVERIFY2(clientLogin("demo", "demo-pass", "Key-7a", "demo", msg), msg.constData());
    QTRY_VERIFY(screenHas("> "));
    m_screen.clear();

    // Backspace (sent as 127, as the terminal does) takes back the last character; the echo
    // rubs it out on the pane.
    type(QByteArray("tim\x7f"
                    "me\r"));
    QTRY_VERIFY(screenHas("\r\n> "));
    QVERIFY2(m_screen.startsWith("tim\b \bme\r\n"), m_screen.constData());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))
                 .match(QString::fromLatin1(m_screen.mid(10)))
                 .hasMatch(),
             m_screen.constData());

    // flood N: exactly N bytes of 80-column lines, then a line end and the prompt.
    m_screen.clear();
    type("flood 1000\r");
    QTRY_VERIFY(screenHas("\r\n> "));
    const QByteArray head = "flood 1000\r\n";
    QVERIFY(m_screen.startsWith(head));
    const QByteArray text = m_screen.mid(head.size(), 1000);
    QCOMPARE(m_screen.size(), head.size() + 1000 + 4);
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 13); // 12 full lines and 40 bytes
    for (qsizetype i = 0; i < 12; ++i) {
        QCOMPARE(lines[i].size(), 79);
        QVERIFY(lines[i].endsWith('\r'));
    }
    QCOMPARE(lines[12].size(), 40);

    // Bounds and unknown words are answered, not obeyed.
    m_screen.clear();
    type("flood 999999999999\rfrobnicate\r");
    QTRY_VERIFY(screenHas("Unknown command: frobnicate. Type help for the commands.\r\n> "));
    QVERIFY(m_screen.contains("Usage: flood N, with N from 1 to 67108864\r\n> "));

    // A line can be edited back to nothing; a backspace on nothing echoes nothing.
    m_screen.clear();
    type(QByteArray("x\x7f\x7f\r"));
    QTRY_VERIFY(screenHas("\r\n> "));
    QCOMPARE(m_screen, QByteArray("x\b \b\r\n> "));
}

void TstHostSession::quitShowsFarewellThenPeerClose() {
    HostServer& host = startHost();
    QByteArray msg;
    QVERIFY2(clientLogin("demo", "demo-pass", "Key-7a", "demo", msg), msg.constData());
    QTRY_VERIFY(screenHas("> "));
    type("quit\r");
    // Read as the terminal reads: only while the socket is connected. The farewell has to be
    // on the pane before the host's close is seen.
    QTRY_VERIFY(screenHas("Goodbye.\r\n"));
    QCOMPARE(m_peerCloses, 0);
    QTRY_COMPARE(m_peerCloses, 1);
    QTRY_COMPARE(host.sessionCount(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed (quit)"));
}

void TstHostSession::keyDeltaIsFreshEvenHexUnderTheUsersKey() {
    startHost();
    QList<QByteArray> deltas;
    for (int i = 0; i < 2; ++i) {
        QTcpSocket c;
        c.connectToHost(QHostAddress::LocalHost, m_fixture.host()->port());
        c.write("service demo\r");
        QByteArray got;
        QTRY_VERIFY((got += c.readAll(), got.contains('\r')));
        // The reply comes alone; the key delta follows after a pause.
        QCOMPARE(got, QByteArray("SUCCESS Service ready, key delta follows\r"));
        got.clear();
        int32_t pos = 0;
        QByteArray line;
        QTRY_VERIFY((line += decrypt("Key-7a", pos, c.readAll()), line.contains('\r')));
        QVERIFY2(QRegularExpression(QStringLiteral("^KEYDELTA([0-9A-F]{2})+\r$"))
                     .match(QString::fromLatin1(line))
                     .hasMatch(),
                 line.constData());
        deltas << line;
    }
    QVERIFY(deltas[0] != deltas[1]);
}

QTEST_GUILESS_MAIN(TstHostSession)
#include "tst_host_session.moc"
