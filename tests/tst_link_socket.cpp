// The socket layer under tcpConnect: the connect wait, hosts that flood it, closing, reads and
// sends that fail, errors after the login, and the junk test on replies. Against the scripted
// host over a real loopback socket and against the fake control for states a real socket will
// not show on demand. Everything waits on the virtual clock, so the 30-second bound passes in
// milliseconds while the host's socket events are still served.
#include "support/link_fixture.h"

#include <QTimer>
#include <QtTest>

using namespace TCPIP;
using Platform::SocketControl;

// Inheriting the fixture privately puts its members (host, fake, clock, status, sock, sockErr and
// link calls such as tcpConnect) in scope unqualified in each test, without making them part of
// the QObject's interface.
class TstLinkSocket : public QObject, private LinkFixture {
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each test function, so every test gets its own
    // setUp and tearDown and none sees another test's host, fake or clock.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // ---- Connect wait -----------------------------------------------------------------------

    void aRefusedPortFailsWithTheSocketsDescription() {
        // The port text is taken while the host still listens, and only then does the listener
        // stop, so the connect goes to a port that was just in use and is now refused.
        const QByteArray port = host->portText();
        host->stopListening();
        QByteArray msg;
        QVERIFY(!tcpConnect("bob", "pw", "127.0.0.1", port, "", "svc", true, msg));
        QCOMPARE(sockErr, int16_t(10061));
        QVERIFY(!sockErrDesc.isEmpty());
        QCOMPARE(msg, sockErrDesc);
        // Exactly two status lines: the connecting line, then the socket's own description, with
        // nothing between them.
        QCOMPARE(status->lines, (QList<QByteArray>{"Connecting to 127.0.0.1:" + port, msg}));
        QCOMPARE(sock->State(), SocketControl::sckClosed);
    }

    void anErrorEventDuringTheConnectWaitEndsIt() {
        useFake();
        sockErr = 99; // left from before: cleared before Connect
        // The hook runs when Connect is called. It leaves the fake in a state other than closed so
        // the wait keeps going, and it schedules the error with a zero-delay timer so the error
        // arrives only while the wait is serving events.
        fake->whenConnect = [](FakeSocketControl& f) {
            f.state = 6;
            QTimer::singleShot(0, [&f] { f.fireError(10065, "No route to host"); });
        };
        QByteArray msg;
        QVERIFY(!tcpConnect("bob", "pw", "h", "23", "", "svc", true, msg));
        QCOMPARE(msg, QByteArray("No route to host"));
        // One Close and no sends: a failed connect tears the socket down and never goes on to the
        // service or login lines.
        QCOMPARE(fake->closeCalls, 1);
        QCOMPARE(fake->sent.size(), 0);
    }

    void aSocketThatFallsBackToClosedFailsWithItsOwnMessage() {
        useFake();
        fake->whenConnect = [](FakeSocketControl& f) {
            f.state = 6;
            // The state drops back to closed on a later event pass; clock->now under 30000 shows
            // the wait noticed that change instead of running to its bound.
            QTimer::singleShot(0, [&f] { f.state = SocketControl::sckClosed; });
        };
        QByteArray msg;
        QVERIFY(!tcpConnect("bob", "pw", "h", "23", "", "svc", true, msg));
        QCOMPARE(msg, QByteArray("Connect Failed: the connection to h:23 was closed before it "
                                 "was established."));
        QCOMPARE(status->lines.last(), msg);
        QVERIFY(clock->now < 30000);
    }

    void aConnectThatNeverEndsFailsAfterThirtySeconds() {
        useFake();
        // The hook pins the fake in a state that never changes, so nothing but the 30-second bound
        // on the virtual clock can end the wait.
        fake->whenConnect = [](FakeSocketControl& f) { f.state = 6; };
        clock->realWaitCapMs = 0;
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY(!tcpConnect("bob", "pw", "h", "23", "", "svc", true, msg));
        QCOMPARE(msg, QByteArray("Connect Timed Out: no connection to h:23 within 30 seconds."));
        QCOMPARE(fake->closeCalls, 1);
        // With at most 310 waits over 30000 ms, each wait averages at least about 97 ms; the 500
        // ms allowance covers the last step overshooting 30000.
        const uint32_t spent = clock->now - start;
        QVERIFY2(spent >= 30000 && spent < 30500, QByteArray::number(spent).constData());
        // It slept between passes instead of spinning.
        QVERIFY(clock->waits <= 310);
    }

    // ---- Flooding hosts ---------------------------------------------------------------------

    void aReplyBufferStopsGrowingAt32767Characters() {
        useFake();
        const qsizetype flood = 100000;
        // The hook refills incoming with 100000 characters on every send, and none of them forms a
        // reply, so the login wait ends in a timeout.
        fake->whenSend = [flood](FakeSocketControl& f, const QByteArray&) {
            f.incoming = QByteArray(flood, 'A');
        };
        QByteArray msg;
        QVERIFY(!tcpConnect("bob", "pw", "h", "23", "", "svc", true, msg));
        QCOMPARE(msg, QByteArray("Login Timed Out."));
        // After the last refill the client took exactly 32767 characters and stopped, leaving
        // 100000 - 32767 = 67233 unread in the fake.
        QCOMPARE(fake->incoming.size(), flood - 32767);
    }

    void aFloodingHostIsHeldBackByTheSocket() {
        // 256 MiB is 268435456 bytes. The check below needs the host to have written under half of
        // that, which happens only if the client stops reading and the socket's buffers fill.
        const qint64 total = qint64(256) * 1024 * 1024;
        host->expectLines(1).flood(total, 'A');
        QByteArray msg;
        QVERIFY(!login("", msg));
        QCOMPARE(msg, QByteArray("Login Timed Out."));
        // The client stopped taking text: the host got rid of far less than it had.
        QVERIFY2(host->flooded() < total / 2, QByteArray::number(host->flooded()).constData());
    }

    void aJunkFloodEndsTheLoginWaitAtOnce() {
        // The service is answered SUCCESS, but after the three login lines the host floods 4 MiB
        // of full stops instead of a reply. A full stop is junk (see the hasJunk rows), so the
        // wait must end in under 2000 virtual ms instead of reading through the flood.
        host->expectLines(1).send("SUCCESS\r").expectLines(3).flood(4 * 1024 * 1024, '.');
        const uint32_t start = clock->now;
        QByteArray msg;
        QVERIFY(!login("", msg));
        QCOMPARE(msg, QByteArray("Login Timed Out."));
        QVERIFY2(clock->now - start < 2000, QByteArray::number(clock->now - start).constData());
    }

    // ---- Socket layer -----------------------------------------------------------------------

    void tcpCloseOnAClosedSocketDoesNothing() {
        useFake();
        // A fresh fake is closed: tcpClose makes no Close call and spends no time on the clock.
        tcpClose();
        QCOMPARE(fake->closeCalls, 0);
        QCOMPARE(clock->waits, 0);
    }

    void tcpCloseWaitsForTheClosedState() {
        // Both the service and the login are answered SUCCESS, so login returns true and the
        // socket is connected before tcpClose.
        host->expectLines(1).send("SUCCESS\r").expectLines(3).send("SUCCESS\r");
        QByteArray msg;
        QVERIFY(login("", msg));
        tcpClose();
        QCOMPARE(sock->State(), SocketControl::sckClosed);
        // The host learns of the close asynchronously, so QTRY keeps serving events until it does.
        QTRY_VERIFY(host->clientClosed());
        // A close the client starts itself does not write the dropped-connection line.
        QCOMPARE(status->lines.contains(kDropped), false);
    }

    void tcpCloseAbortsACloseThatDoesNotFinish() {
        useFake();
        fake->state = SocketControl::sckConnected;
        // After Close the fake reports a state other than closed and stays there. tcpClose waits 5
        // seconds of clock time for closed, then aborts, and the abort is what leaves the fake
        // closed.
        fake->stateAfterClose = 8;
        clock->realWaitCapMs = 0;
        const uint32_t start = clock->now;
        tcpClose();
        QCOMPARE(fake->closeCalls, 1);
        QCOMPARE(fake->abortCalls, 1);
        QCOMPARE(fake->State(), SocketControl::sckClosed);
        const uint32_t spent = clock->now - start;
        QVERIFY2(spent >= 5000 && spent < 5500, QByteArray::number(spent).constData());
    }

    void readAndSendFailuresAreSwallowed() {
        useFake();
        fake->state = SocketControl::sckConnected;
        // failRead makes the next read fail: sockGet returns empty and the text stays queued,
        // since the reads after it still get all of "waiting".
        fake->incoming = "waiting";
        fake->failRead = true;
        QCOMPARE(sockGet(), QByteArray());
        fake->failRead = false;
        // sockGet(3) takes at most three characters; sockGet() with no count takes what is left.
        QCOMPARE(sockGet(3), QByteArray("wai"));
        QCOMPARE(sockGet(), QByteArray("ting"));
        fake->failSend = true;
        // A failing send records nothing in sent and returns to the caller with no error.
        sockSend("lost");
        QCOMPARE(fake->sent.size(), 0);
    }

    void errorsAfterLoginOnlyChangeTheErrorRecord() {
        host->expectLines(1).send("SUCCESS\r").expectLines(3).send("SUCCESS\r");
        QByteArray msg;
        QVERIFY(login("", msg));
        const QList<QByteArray> before = status->lines;
        // Destroying the scripted host closes its end of the connection.
        host.reset(); // the host goes away
        // QTRY waits for the drop event, which adds one status line, kDropped, and nothing else.
        QTRY_COMPARE(status->lines.size(), before.size() + 1);
        QCOMPARE(status->lines.last(), kDropped);
        sockSend("x"); // a send on the dropped connection fails silently...
        // Right after the failed send sockErr is still 0, because the error is recorded only when
        // its event arrives later.
        QCOMPARE(sockErr, int16_t(0));
        QTRY_COMPARE(sockErr, Platform::QtSocketControl::errNotConnected); // ...and is recorded
        QCOMPARE(sockErrDesc, QByteArray("Socket is not connected"));
        // The send error changes sockErr and sockErrDesc but adds no status line.
        QCOMPARE(status->lines.size(), before.size() + 1);
    }

    void hasJunk_data() {
        // Each row gives a text and whether hasJunk must call it junk. Only letters, digits,
        // space, tab, hyphen and underscore pass, and the empty text has no junk.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("junk");
        QTest::newRow("the empty text") << QByteArray() << false;
        QTest::newRow("letters, digits, space, tab, hyphen, underscore")
            << QByteArray("Az09 \t-_zA") << false;
        QTest::newRow("a CR") << QByteArray("SUCCESS\r") << true;
        QTest::newRow("an LF") << QByteArray("\n") << true;
        QTest::newRow("a full stop") << QByteArray("a.b") << true;
        // The length 3 is given so the embedded NUL stays in the text; the literal alone would end
        // before it.
        QTest::newRow("code 0") << QByteArray("a\0b", 3) << true;
        // Byte 0xE9 is above 127.
        QTest::newRow("a code above 127") << QByteArray("caf\xe9") << true;
        QTest::newRow("punctuation other than hyphen and underscore") << QByteArray("a+b") << true;
    }

    void hasJunk() {
        QFETCH(QByteArray, text);
        QFETCH(bool, junk);
        QCOMPARE(TCPIP::hasJunk(text), junk);
    }
};

QTEST_GUILESS_MAIN(TstLinkSocket)
#include "tst_link_socket.moc"
