// tcpConnect: the field checks before any connection, logins with and without a key, and every
// way the service reply, the key delta and the login reply can fail. Against the scripted host
// over a real loopback socket for the protocol, and against the fake control where a real socket
// cannot show a state on demand. Everything waits on the virtual clock.
#include "support/link_fixture.h"

#include <QtTest>

#include <functional>

using namespace TCPIP;
using Platform::SocketControl;

using Script = std::function<void(ScriptedHost&)>;
Q_DECLARE_METATYPE(Script)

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

    void loginWithoutKey_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QByteArray>("serviceLine");
        QTest::addColumn<QByteArray>("loginLine");
        QTest::newRow("plain SUCCESS lines") << Script([](ScriptedHost& h) {
            h.expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        }) << QByteArray("SUCCESS svc") << QByteArray("SUCCESS in");
        QTest::newRow("success in lower case and SUCCESSFUL are grants")
            << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("success\r").expectLines(3).send("SUCCESSFUL\r");
               })
            << QByteArray("success") << QByteArray("SUCCESSFUL");
        QTest::newRow("CR LF line ends lose the LF with the rest of the buffer")
            << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("SUCCESS\r\n").expectLines(3).send("SUCCESS x\r\n");
               })
            << QByteArray("SUCCESS") << QByteArray("SUCCESS x");
        QTest::newRow("replies in pieces are awaited until their CR")
            << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("SUC").delay(1500).send("CESS s").delay(1500);
                   h.send("vc\r").expectLines(3).send("SUCCESS").delay(3000).send(" in\r");
               })
            << QByteArray("SUCCESS svc") << QByteArray("SUCCESS in");
        QTest::newRow("a reply after six seconds is still in time") << Script([](ScriptedHost& h) {
            h.expectLines(1).delay(6000).send("SUCCESS late\r").expectLines(3);
            h.send("SUCCESS\r");
        }) << QByteArray("SUCCESS late") << QByteArray("SUCCESS");
    }

    void loginWithoutKey() {
        QFETCH(Script, script);
        QFETCH(QByteArray, serviceLine);
        QFETCH(QByteArray, loginLine);
        script(*host);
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

    // ---- Failures of the replies and of the key delta ---------------------------------------

    void failures_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<Script>("script");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("peerClosed"); // the host's close shows its own message first

        const QByteArray none;
        const QByteArray key = "abcde";
        const QByteArray derived = "AaBbCcAdBe";
        const QByteArray timedOut = "Login Timed Out.";
        const QByteArray dropped = "Host dropped the connection.";
        const auto serviceReply = [](QByteArray reply) {
            return Script([reply](ScriptedHost& h) { h.expectLines(1).send(reply); });
        };
        const auto loginReply = [](QByteArray reply) {
            return Script([reply](ScriptedHost& h) {
                h.expectLines(1).send("SUCCESS\r").expectLines(3).send(reply);
            });
        };
        const auto deltaReply = [key](QByteArray reply) {
            return Script([key, reply](ScriptedHost& h) {
                h.expectLines(1).send("SUCCESS\r").delay(kLineGapMs).useKey(key);
                h.sendEncrypted(reply);
            });
        };

        QTest::newRow("the service refused with FAIL")
            << none << serviceReply("FAIL no such service\r") << QByteArray("FAIL no such service")
            << false;
        QTest::newRow("Failed is a refusal shown in its own case")
            << none << serviceReply("Failed\r") << QByteArray("Failed") << false;
        QTest::newRow("OK is unexpected")
            << none << serviceReply("OK\r") << QByteArray("Unexpected Response: OK") << false;
        QTest::newRow("an empty line is unexpected")
            << none << serviceReply("\r") << QByteArray("Unexpected Response: ") << false;
        QTest::newRow("a leading space is not trimmed")
            << none << serviceReply(" SUCCESS\r") << QByteArray("Unexpected Response:  SUCCESS")
            << false;
        QTest::newRow("a leading LF is not trimmed")
            << none << serviceReply("\nSUCCESS\r") << QByteArray("Unexpected Response: \nSUCCESS")
            << false;
        QTest::newRow("a host that never answers the service request")
            << none << Script([](ScriptedHost&) {}) << timedOut << false;
        QTest::newRow("a service reply after eight seconds is too late")
            << none
            << Script([](ScriptedHost& h) { h.expectLines(1).delay(8000).send("SUCCESS\r"); })
            << timedOut << false;
        QTest::newRow("a host that closes instead of replying")
            << none << Script([](ScriptedHost& h) { h.expectLines(1).closeConnection(); })
            << dropped << true;
        QTest::newRow("a service reply without CR times out")
            << none << serviceReply("SUCCESS but no end") << timedOut << false;
        QTest::newRow("the login refused with FAIL") << none << loginReply("FAIL bad password\r")
                                                     << QByteArray("FAIL bad password") << false;
        QTest::newRow("a silent login wait")
            << none << Script([](ScriptedHost& h) { h.expectLines(1).send("SUCCESS\r"); })
            << timedOut << false;
        QTest::newRow("a host that closes after the service reply")
            << none << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("SUCCESS\r").expectLines(3).closeConnection();
               })
            << dropped << true;
        QTest::newRow("a full stop in a piece before the CR ends the login wait")
            << none << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("SUCCESS\r").expectLines(3).send("SUCCESS.");
                   h.delay(2000).send(" in\r");
               })
            << timedOut << false;
        QTest::newRow("the next line in the same read as the service reply is lost")
            << key << Script([key](ScriptedHost& h) {
                   int pos = 0;
                   h.expectLines(1).send("SUCCESS\r" + hostCrypt(key, pos, "KEYDELTA 41\r"));
               })
            << QByteArray("Unexpected Response: ") << false;
        QTest::newRow("a host that closes instead of sending the key delta")
            << key << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("SUCCESS\r").delay(500).closeConnection();
               })
            << QByteArray("Timeout waiting for KeyDelta.") << true;
        QTest::newRow("no key delta at all")
            << key << Script([](ScriptedHost& h) { h.expectLines(1).send("SUCCESS\r"); })
            << QByteArray("Unexpected Response: ") << false;
        QTest::newRow("a line that is not a key delta")
            << key << deltaReply("HELLO 41\r") << QByteArray("Unexpected Response: HELLO 41")
            << false;
        QTest::newRow("a key delta prefix cut short")
            << key << deltaReply("KEYDELT\r") << QByteArray("Unexpected Response: KEYDELT")
            << false;
        QTest::newRow("the login refused after the key delta")
            << key << Script([key, derived](ScriptedHost& h) {
                   h.expectLines(1).send("SUCCESS\r").delay(kLineGapMs).useKey(key);
                   h.sendEncrypted("KEYDELTA 414243\r").useKey(derived).expectLines(3);
                   h.sendEncrypted("FAIL locked\r");
               })
            << QByteArray("FAIL locked") << false;
    }

    void failures() {
        QFETCH(QByteArray, key);
        QFETCH(Script, script);
        QFETCH(QByteArray, expected);
        QFETCH(bool, peerClosed);
        script(*host);
        QByteArray msg;
        QVERIFY(!login(key, msg));
        QCOMPARE(msg, expected);
        QCOMPARE(status->lines.first(), connectingLine());
        QCOMPARE(status->lines.last(), expected);
        QCOMPARE(status->lines.count(expected), 1);
        QCOMPARE(status->lines.contains(kDropped), peerClosed);
        // No session key stays in memory after a failed login.
        QCOMPARE(sessKey, QByteArray());
        QCOMPARE(keyOut, 0);
        QCOMPARE(keyIn, 0);
        QTRY_COMPARE(sock->State(), SocketControl::sckClosed);
        if (!peerClosed)
            QTRY_VERIFY(host->clientClosed());
        QVERIFY(!host->received().contains('\n'));
    }

    void replyWaitsRunSeventyPollsOfAboutATenthOfASecond() {
        host->expectLines(1);
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY(!login("", msg));
        QCOMPARE(msg, QByteArray("Login Timed Out."));
        const uint32_t spent = clock->now - start;
        QVERIFY2(spent >= 7000 && spent < 7500, QByteArray::number(spent).constData());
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
