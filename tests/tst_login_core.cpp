// The event-driven login core alone: its bad fields, connect failures, deadlines on the caller's
// clock and the reply cap.
#include "link/tcpip.h"
#include "protocol/login_core.h"
#include "support/login_core_helpers.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"

#include <QtTest>


using Protocol::FailureKind;
using Protocol::LoginCore;
using Protocol::LoginFields;
using namespace CoreTest;


// Each slot builds its own LoginCore from helper-made fields and drives it by hand. start,
// connected, received and tick each take an explicit tick value, so no socket or real clock is
// involved and every deadline can be hit to the millisecond.
class TstLoginCore : public QObject {
    Q_OBJECT

private slots:
    // Every test function starts from the state resetGlobals sets, so one test's leftovers cannot
    // change the next.
    void init() { resetGlobals(); }

    // ---- The core alone ----------------------------------------------------------------------
    // (Each host behaviour, with every read whole and cut in two, runs through the C interface
    // in tst_host_behaviours.)

    void badFields_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QList<QByteArray>>("messages");
        // A missing address and a missing port produce the same single message, so both rows share
        // this text.
        const QByteArray noAddress = "No Valid TCP/IP Address";
        const auto badPort = [](const QByteArray& p) {
            // A bad port is only noticed after the "Connecting to" line has been reported, so the
            // expected list holds both messages. The rejected text is echoed exactly as given.
            return QList<QByteArray>{"Connecting to h:" + p, "Invalid TCP/IP Port: " + p +
                                                                 " (a whole number from 1 to "
                                                                 "65535 is needed)"};
        };
        QTest::newRow("no address") << QByteArray() << QByteArray("23") << QByteArray("bob")
                                    << QList<QByteArray>{noAddress};
        QTest::newRow("no port") << QByteArray("h") << QByteArray() << QByteArray("bob")
                                 << QList<QByteArray>{noAddress};
        QTest::newRow("no user") << QByteArray("h") << QByteArray("23") << QByteArray()
                                 << QList<QByteArray>{"Invalid UserID/Password combination."};
        // Covers zero, one past 65535, a sign either way, an embedded space and a value too big
        // for 32 bits. Each must be refused as a whole rather than partly parsed.
        for (const char* p : {"0", "65536", "-1", "+23", "2 3", "99999999999"})
            QTest::newRow(p) << QByteArray("h") << QByteArray(p) << QByteArray("bob") << badPort(p);
    }

    void badFields() {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, port);
        QFETCH(QByteArray, user);
        QFETCH(QList<QByteArray>, messages);
        // The fields are given in the order user, password, address, port, key, service, the same
        // order runCore uses in tst_login_core_host.
        LoginCore core({sv(user), "pw", sv(address), sv(port), "key", "svc"});
        // A bad field fails inside start itself, so no connect is asked for, no deadline is armed
        // and nothing is queued for output.
        core.start(0);
        QCOMPARE(messagesOf(core), messages);
        QVERIFY(core.failed());
        QCOMPARE(core.failure(), FailureKind::BadFields);
        QVERIFY(!core.wantsConnect());
        QVERIFY(!core.deadline());
        QVERIFY(core.takeOutput().empty());
        QVERIFY(!core.cipher().enabled()); // the key is not kept
    }

    void aPortWithLeadingZerosIsTaken() {
        // Leading zeros are read as decimal, so "00023" gives port 23, while the signed "+23"
        // above is refused.
        LoginCore core(fields("", "00023"));
        core.start(0);
        QVERIFY(core.wantsConnect());
        QCOMPARE(core.portNumber(), uint16_t(23));
    }

    void connectFailures_data() {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QByteArray>("expected");
        // When the socket supplies its own error text, the core reports it unchanged as the
        // failure message.
        QTest::newRow("the socket's own text")
            << QByteArray("Connection refused") << QByteArray("Connection refused");
        // With an empty description the core builds its own message, naming the address and port
        // it was trying to reach.
        QTest::newRow("closed without an error")
            << QByteArray()
            << QByteArray("Connect Failed: the connection to 127.0.0.1:2323 was "
                          "closed before it was established.");
    }

    void connectFailures() {
        QFETCH(QByteArray, description);
        QFETCH(QByteArray, expected);
        LoginCore core(fields(kKey));
        core.start(0);
        // This only makes sense after start has asked for a connect; the tick value 10 does not
        // affect the outcome.
        core.connectFailed(sv(description), 10);
        QCOMPARE(messagesOf(core), (QList<QByteArray>{"Connecting to 127.0.0.1:2323", expected}));
        QCOMPARE(core.failure(), FailureKind::ConnectError);
        QCOMPARE(qb(core.message()), expected);
        QVERIFY(!core.cipher().enabled());
    }

    void deadlinesOnTheCallersClock_data() {
        QTest::addColumn<uint32_t>("start");
        QTest::newRow("plain") << uint32_t(1000);
        // Starting 10000 ms before the 32-bit tick counter wraps puts both deadlines past the
        // wrap. For example, start + 30000 comes out as 19999, and the test passes only if the
        // core still treats that as later than start.
        QTest::newRow("across the clock's wrap") << uint32_t(0xFFFFFFFFu - 10000);
    }

    void deadlinesOnTheCallersClock() {
        QFETCH(uint32_t, start);
        {
            LoginCore core(fields(""));
            core.start(start);
            // The connect wait is 30000 ms from start. A tick one ms short leaves it running, and
            // a tick exactly at the deadline times it out, so the deadline is inclusive.
            QCOMPARE(*core.deadline(), uint32_t(start + 30000));
            core.tick(start + 29999);
            QVERIFY(!core.done());
            core.tick(start + 30000);
            QCOMPARE(core.failure(), FailureKind::ConnectTimeout);
            QCOMPARE(qb(core.message()),
                     QByteArray("Connect Timed Out: no connection to 127.0.0.1:2323 within 30 "
                                "seconds."));
        }
        {
            // Each reply has 7 seconds from the moment its wait began.
            LoginCore core(fields(""));
            core.start(start);
            // Once connected, the reply wait is 7000 ms from the connect tick: 50 + 7000 = 7050.
            core.connected(start + 50);
            QCOMPARE(*core.deadline(), uint32_t(start + 7050));
            core.received("SUCC", start + 7000);
            // The two pieces complete the service reply just before 7050. The login reply's wait
            // then begins at 7049, the tick of the completing piece, not at the first piece's
            // 7000.
            core.received("ESS\r", start + 7049);
            QCOMPARE(*core.deadline(), uint32_t(start + 7049 + 7000));
            core.tick(start + 7049 + 6999);
            QVERIFY(!core.done());
            core.tick(start + 7049 + 7000);
            QCOMPARE(core.failure(), FailureKind::ReplyTimeout);
            QCOMPARE(qb(core.message()), QByteArray("Login Timed Out."));
            // After the timeout no deadline is left, so a driver has no reason to arm its timer
            // again.
            QVERIFY(!core.deadline());
        }
    }

    // 40000 bytes with no CR is more than the core keeps, so it stores only up to its reply cap.
    void aFloodedReplyStopsAtTheCapAndTimesOut() {
        LoginCore core(fields(""));
        core.start(0);
        core.connected(0);
        const std::string flood(40000, 'x');
        core.received(flood, 10);
        QCOMPARE(core.readLimit(), std::size_t(0)); // the rest waits "with the socket"
        // A second flood handed in anyway neither completes a line nor ends the wait.
        core.received(flood, 20);
        QVERIFY(!core.done());
        // The reads at 10 and 20 did not restart the wait, so it ends 7000 ms after connected(0).
        core.tick(7000);
        QCOMPARE(qb(core.message()), QByteArray("Login Timed Out."));
        QCOMPARE(core.failure(), FailureKind::ReplyTimeout);
    }

    void aFullKeyDeltaIsUsedWholeAndTheRestIsTheNextRead() {
        // A key-delta line that fills the buffer without a CR is used as it stands when its
        // wait runs out; what stayed behind is the first read of the login reply.
        int pos = 0;
        // The plaintext is exactly replyCap bytes: the 8 letters of "KEYDELTA" plus replyCap - 8
        // hex digits. It fills the buffer without a CR, and the trailing "1\r" is left over for
        // the next read.
        const QByteArray hexes = "KEYDELTA" + QByteArray(Protocol::replyCap - 8, '4');
        // Encrypts as the host would, starting at position pos under the given key. pos is
        // advanced, so later calls continue the same stream.
        QByteArray reads = hostCrypt(kKey, pos, hexes + "1\r");
        LoginCore core(fields(kKey));
        core.start(0);
        core.connected(0);
        // The service reply comes in clear. Because a key is set, the core next waits for the key
        // delta.
        core.received("SUCCESS\r", 10);
        core.received(sv(reads), 20);
        QCOMPARE(core.step(), Protocol::LoginStep::KeyDelta);
        // 7010 is 7000 ms after the read at 10, so the key-delta wait ends here and the full
        // buffer is taken as the delta.
        core.tick(7010);
        QCOMPARE(messagesOf(core),
                 (QList<QByteArray>{"Connecting to 127.0.0.1:2323", "SUCCESS",
                                    "Encryption is enabled.", "Login Timed Out."}));
        // "1" then CR decrypted under the new key is not a verdict line: the wait ended at junk.
        QCOMPARE(core.failure(), FailureKind::Unexpected);
    }

    void aKeyDeltaInTheReplysRead_data() {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("withReply"); // bytes of the key delta in the reply's read
        // withReply 16 puts the whole encrypted delta in the same read as the service reply; 5
        // splits it, so the remaining 11 bytes come in a second read.
        QTest::newRow("whole, kept") << true << 16;
        QTest::newRow("a part, kept; the rest in the next read") << true << 5;
        QTest::newRow("whole, dropped") << false << 16;
        QTest::newRow("a part, dropped") << false << 5;
    }

    // Kept, what follows the service reply's CR is the key delta's first read, under the
    // person's key from position 0; dropped (the window's way), the wait goes on without it.
    void aKeyDeltaInTheReplysRead() {
        QFETCH(bool, keep);
        QFETCH(int, withReply);
        int pos = 0;
        const QByteArray delta = hostCrypt(kKey, pos, "KEYDELTA 414243\r");
        // The encrypted delta is as long as its 16-character plaintext, so both split points fall
        // inside it.
        QCOMPARE(delta.size(), 16);
        LoginCore core(fields(kKey));
        core.setKeepDeltaWithReply(keep);
        core.start(0);
        core.connected(0);
        core.received(sv("SUCCESS svc\r" + delta.left(withReply)), 10);
        // Set in every row, since bytes followed the service reply's CR in the same read.
        QVERIFY(core.deltaCameWithReply());
        if (withReply < delta.size())
            core.received(sv(delta.mid(withReply)), 20);
        if (keep) {
            // When kept, the delta is decrypted and applied, and the core moves on to wait for the
            // login reply with encryption on.
            QCOMPARE(core.step(), Protocol::LoginStep::LoginReply);
            QVERIFY(core.encrypted());
            return;
        }
        // When dropped, the key-delta wait gets nothing more and runs out at 7010, 7000 ms after
        // the read at 10, with encryption never enabled.
        core.tick(7010);
        QVERIFY(core.failed());
        QVERIFY(!core.encrypted());
    }

    // A service reply that ends exactly at its CR leaves nothing behind it, so the flag stays
    // clear and the core simply waits for the delta.
    void aReplyAloneIsNoHazard() {
        LoginCore core(fields(kKey));
        core.setKeepDeltaWithReply(true);
        core.start(0);
        core.connected(0);
        core.received("SUCCESS svc\r", 10);
        QCOMPARE(core.step(), Protocol::LoginStep::KeyDelta);
        QVERIFY(!core.deltaCameWithReply());
    }
};

QTEST_MAIN(TstLoginCore)
#include "tst_login_core.moc"
