// tcpConnect: the field checks before any connection, logins with and without a key, the
// reply waits' polls and the key-delta wait's ends (each way a host may answer the login is a
// row of the host behaviours table, run by tst_host_behaviours). Against the scripted host
// over a real loopback socket for the protocol, and against the fake control where a real socket
// cannot show a state on demand. Everything waits on the virtual clock.
#include "support/link_fixture.h"

#include <QtTest>

using namespace TCPIP;
using Platform::SocketControl;

class TstLinkLogin : public QObject, private LinkFixture {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // ---- Field checks ----------------------------------------------------------------------

    void fieldChecksComeBeforeAnyConnection_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("pass");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray noAddress = "No Valid TCP/IP Address";
        const QByteArray badLogin = "Invalid UserID/Password combination.";
        QTest::newRow("an empty address and user ID report the address first")
            << QByteArray() << QByteArray("pw") << QByteArray() << QByteArray("23") << noAddress;
        QTest::newRow("an empty port is no address")
            << QByteArray("bob") << QByteArray("pw") << QByteArray("h") << QByteArray()
            << noAddress;
        QTest::newRow("an empty user ID")
            << QByteArray() << QByteArray("pw") << QByteArray("h") << QByteArray("23") << badLogin;
        QTest::newRow("an empty password")
            << QByteArray("bob") << QByteArray() << QByteArray("h") << QByteArray("23") << badLogin;
    }

    void fieldChecksComeBeforeAnyConnection() {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, pass);
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, port);
        QFETCH(QByteArray, expected);
        useFake();
        fake->state = SocketControl::sckConnected; // a connection from before
        QByteArray msg;
        QVERIFY(!tcpConnect(user, pass, address, port, "key", "svc", true, msg));
        QCOMPARE(msg, expected);
        QCOMPARE(status->lines, QList<QByteArray>{expected});
        QCOMPARE(fake->closeCalls, 1); // the old connection was closed first
        QCOMPARE(fake->connectCalls, 0);
        QCOMPARE(sessKey, QByteArray()); // no key stays after a failed login
    }

    void portMustBeAWholeNumberFrom1To65535_data() {
        QTest::addColumn<QByteArray>("port");
        QTest::newRow("zero") << QByteArray("0");
        QTest::newRow("one past the top") << QByteArray("65536");
        QTest::newRow("far past 32 bits") << QByteArray("99999999999999999999");
        QTest::newRow("a negative number") << QByteArray("-23");
        QTest::newRow("a plus sign") << QByteArray("+23");
        QTest::newRow("a name") << QByteArray("telnet");
        QTest::newRow("digits then letters") << QByteArray("23a");
        QTest::newRow("a space inside") << QByteArray("2 3");
        QTest::newRow("a fraction") << QByteArray("23.0");
    }

    void portMustBeAWholeNumberFrom1To65535() {
        QFETCH(QByteArray, port);
        useFake();
        QByteArray msg;
        QVERIFY(!tcpConnect("bob", "pw", "h", port, "", "svc", true, msg));
        QCOMPARE(msg,
                 "Invalid TCP/IP Port: " + port + " (a whole number from 1 to 65535 is needed)");
        QCOMPARE(status->lines, (QList<QByteArray>{"Connecting to h:" + port, msg}));
        QCOMPARE(fake->connectCalls, 0);
        QCOMPARE(fake->State(), SocketControl::sckClosed);
    }

    void portEdgesAndLeadingZerosAreAccepted_data() {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<int>("number");
        QTest::newRow("the lowest port") << QByteArray("1") << 1;
        QTest::newRow("the highest port") << QByteArray("65535") << 65535;
        QTest::newRow("leading zeros") << QByteArray("00023") << 23;
    }

    void portEdgesAndLeadingZerosAreAccepted() {
        QFETCH(QByteArray, port);
        QFETCH(int, number);
        useFake();
        fake->whenSend = [](FakeSocketControl& f, const QByteArray&) { f.incoming = "SUCCESS\r"; };
        QByteArray msg;
        QVERIFY(tcpConnect("bob", "pw", "h", port, "", "svc", false, msg));
        QCOMPARE(fake->remotePort, number);
        QCOMPARE(fake->remoteHost, QByteArray("h"));
        QCOMPARE(fake->localPort, 0);
    }

    // ---- Successful logins ------------------------------------------------------------------

    // (The ways a host may grant the login, in pieces, late or in lower case, are rows of the
    // host behaviours table.)
    void loginWithoutKey() {
        const QByteArray serviceLine = "SUCCESS svc", loginLine = "SUCCESS in";
        host->expectLines(1).send(serviceLine + "\r").expectLines(3).send(loginLine + "\r");
        QByteArray msg;
        QVERIFY2(login("", msg), msg.constData());
        QCOMPARE(msg, loginLine);
        QCOMPARE(status->lines, (QList<QByteArray>{connectingLine(), serviceLine, loginLine}));
        // Lines end in CR alone; without a key everything goes in clear.
        QCOMPARE(host->received(), "service svc\r" + kLoginText);
        QCOMPARE(sock->State(), SocketControl::sckConnected);
        QCOMPARE(sessKey, QByteArray());
        QCOMPARE(keyOut, 0);
        QCOMPARE(keyIn, 0);
    }

    void loginWithKey_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("deltaLine"); // as the host sends it, before encryption
        QTest::addColumn<QByteArray>("derived");   // worked out by hand
        // Delta "ABC" (D = 3) with the five-character key.
        QTest::newRow("three hex pairs with a five-character key")
            << QByteArray("abcde") << QByteArray("KEYDELTA 414243\r") << QByteArray("AaBbCcAdBe");
        // Delta "JKLMN" (D = 5) with a two-character key.
        QTest::newRow("lower-case prefix, no separator, digits in both cases")
            << QByteArray("ab") << QByteArray("keydelta4a4B4c4d4E\r") << QByteArray("JaKbLaMbN");
        QTest::newRow("nothing but spaces after the prefix gives an empty delta")
            << QByteArray("xyz") << QByteArray("KeyDelta   \r") << QByteArray(" x y z");
        QTest::newRow("five digits drop the lone last one")
            << QByteArray("k") << QByteArray("KEYDELTA 41424\r") << QByteArray("AkB");
        // The three characters behind the CR are decrypted too, so keyIn passes over them and
        // the host's login reply (which follows them on its stream) still decrypts.
        QTest::newRow("text behind the CR moves the receive position")
            << QByteArray("abcde") << QByteArray("KEYDELTA 414243\rxyz")
            << QByteArray("AaBbCcAdBe");
    }

    void loginWithKey() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, deltaLine);
        QFETCH(QByteArray, derived);
        host->expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey(key);
        host->sendEncrypted(deltaLine);
        host->useKey(derived).expectLines(3).sendEncrypted("SUCCESS in\r");
        QByteArray msg;
        QVERIFY2(login(key, msg), msg.constData());
        QCOMPARE(msg, QByteArray("SUCCESS in"));
        QCOMPARE(status->lines, (QList<QByteArray>{connectingLine(), "SUCCESS svc",
                                                   "Encryption is enabled.", "SUCCESS in"}));
        QCOMPARE(sessKey, derived);
        // The service request in clear, then both login lines from position 0 of the new key.
        int pos = 0;
        QCOMPARE(host->received(), "service svc\r" + hostCrypt(derived, pos, kLoginText));
        QCOMPARE(host->receivedPlain(), "service svc\r" + kLoginText);
        QCOMPARE(keyOut, int(kLoginText.size() % derived.size()));
        const int afterDelta = int(deltaLine.size() % key.size());
        QCOMPARE(keyIn, int((afterDelta + 11) % derived.size()));
    }

    void showProgressOffShowsNothingButSetsTheMessage() {
        host->expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey("abcde");
        host->sendEncrypted("KEYDELTA 414243\r").useKey("AaBbCcAdBe").expectLines(3);
        host->sendEncrypted("SUCCESS in\r");
        QByteArray msg;
        QVERIFY(login("abcde", msg, false));
        QCOMPARE(msg, QByteArray("SUCCESS in"));
        QCOMPARE(status->lines, QList<QByteArray>());

        QByteArray failMsg;
        QVERIFY(!tcpConnect("bob", "", "h", "1", "", "svc", false, failMsg));
        QCOMPARE(failMsg, QByteArray("Invalid UserID/Password combination."));
        QCOMPARE(status->lines, QList<QByteArray>());
    }

    void userAndPassGoInOneSendAndTheServiceNameIsNotChecked() {
        useFake();
        fake->whenSend = [](FakeSocketControl& f, const QByteArray&) { f.incoming = "SUCCESS\r"; };
        QByteArray msg;
        QVERIFY(tcpConnect("bob", "pw", "h", "23", "", "", true, msg));
        QCOMPARE(fake->sent, (QList<QByteArray>{"service \r", kLoginText}));
    }

    void aNewLoginClosesTheOldConnectionFirst() {
        host->expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        QByteArray msg;
        QVERIFY(login("", msg));
        QVERIFY(login("", msg));
        QCOMPARE(host->connectionCount(), 2);
        QCOMPARE(sock->State(), SocketControl::sckConnected);
    }

    // ---- The reply waits ----------------------------------------------------------------
    // (Every way the service reply, the key delta and the login reply can fail is in the host
    // behaviours table, run by tst_host_behaviours.)

    void replyWaitsRunSeventyPollsOfAboutATenthOfASecond() {
        host->expectLines(1);
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY(!login("", msg));
        QCOMPARE(msg, QByteArray("Login Timed Out."));
        const uint32_t spent = clock->now - start;
        QVERIFY2(spent >= 7000 && spent < 7500, QByteArray::number(spent).constData());
    }

    void aWaitCountsItsPollsHoweverLongEachDelayPumps() {
        // Each 100 ms delay's pumps cost most of a second here: the 70 polls then span about a
        // minute, so a reply 20 seconds late on the clock is still in time.
        clock->pumpStepMs = 400;
        host->expectLines(1).delay(20000).send("SUCCESS svc\r").expectLines(3);
        host->send("SUCCESS in\r");
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY2(login("", msg), msg.constData());
        QCOMPARE(msg, QByteArray("SUCCESS in"));
        QVERIFY(clock->now - start >= 20000);
    }

    void keyDeltaWaitThatRunsOutWithAPrefixUsesTheReplyWhole() {
        // No CR ever comes: after the 70 polls the reply is used as it stands.
        host->expectLines(1).send("SUCCESS\r").delay(kLineGapMs).useKey("abcde");
        host->sendEncrypted("KEYDELTA 4142");
        host->useKey("AaBbAcBdAe").expectLines(3).sendEncrypted("SUCCESS in\r");
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY2(login("abcde", msg), msg.constData());
        QVERIFY(clock->now - start >= 7000);
        QCOMPARE(sessKey, QByteArray("AaBbAcBdAe"));
    }

    void aWrongKeyTurnsTheDeltaToJunkAndEndsTheWaitAtOnce() {
        const QByteArray line = "KEYDELTA 414243\r";
        int hostPos = 0;
        const QByteArray wire = hostCrypt("vwxyz", hostPos, line);
        int ourPos = 0;
        const QByteArray seen = hostCrypt("abcde", ourPos, wire);
        host->expectLines(1).send("SUCCESS\r").delay(kLineGapMs).send(wire);
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY(!login("abcde", msg));
        const qsizetype cr = seen.indexOf('\r');
        QCOMPARE(msg, "Unexpected Response: " + (cr < 0 ? seen : seen.left(cr)));
        QVERIFY2(clock->now - start < 2000, QByteArray::number(clock->now - start).constData());
    }

    void aLoginReplyUnderAnotherKeyEndsTheWaitAtOnce() {
        host->expectLines(1).send("SUCCESS\r").delay(kLineGapMs).useKey("abcde");
        host->sendEncrypted("KEYDELTA 414243\r").useKey("AaBbCcAdBe").expectLines(3);
        host->useKey("not the derived key").sendEncrypted("SUCCESS in\r");
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY(!login("abcde", msg));
        QCOMPARE(msg, QByteArray("Login Timed Out."));
        QVERIFY2(clock->now - start < 2000, QByteArray::number(clock->now - start).constData());
    }
};

QTEST_GUILESS_MAIN(TstLinkLogin)
#include "tst_link_login.moc"
