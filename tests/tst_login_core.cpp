// The event-driven login core: host replies fed as reads (whole and split at every position),
// its bad fields, connect failures, deadlines on the caller's clock and the reply cap.
#include "link/tcpip.h"
#include "protocol/login_core.h"
#include "support/login_core_helpers.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"

#include <QtTest>

#include <functional>
#include <memory>

using Protocol::FailureKind;
using Protocol::LoginCore;
using Protocol::LoginFields;
using namespace CoreTest;

Q_DECLARE_METATYPE(Protocol::FailureKind)

namespace {

// How a row ends once its reads are in.
enum class Then { Nothing, PeerCloses, TimeRunsOut };

struct Run {
    QList<QByteArray> messages;
    QByteArray wire;
    FailureKind kind = FailureKind::None;
    bool loggedIn = false;
};

// Drives a core through the reads, each read possibly split into pieces at `split` (a piece
// boundary inside the read; 0 for whole reads).
Run drive(const QByteArray& key, const QList<QByteArray>& reads, Then then, qsizetype split) {
    LoginCore core(fields(key));
    Run run;
    uint32_t now = 5000;
    core.start(now);
    core.connected(now);
    for (const QByteArray& read : reads) {
        now += 100;
        if (split > 0 && split < read.size()) {
            core.received(sv(read.left(split)), now);
            core.received(sv(read.mid(split)), now);
        } else {
            core.received(sv(read), now);
        }
    }
    if (then == Then::PeerCloses)
        core.peerClosed(now);
    if (then == Then::TimeRunsOut) {
        for (int i = 0; i < 4 && !core.done(); ++i) {
            now = *core.deadline();
            core.tick(now);
        }
    }
    run.messages = messagesOf(core);
    run.wire = qb(core.takeOutput());
    run.kind = core.failure();
    run.loggedIn = core.loggedIn();
    return run;
}

} // namespace

class TstLoginCore : public QObject {
    Q_OBJECT

private slots:
    void init() { resetGlobals(); }

    // ---- The core alone ----------------------------------------------------------------------

    void hostReplies_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<int>("then");
        QTest::addColumn<QList<QByteArray>>("messages"); // after "Connecting to ..."
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<bool>("splittable"); // the same outcome wherever a read is cut

        const QByteArray none;
        const int nothing = int(Then::Nothing), closes = int(Then::PeerCloses),
                  runsOut = int(Then::TimeRunsOut);
        const QByteArray timedOut = "Login Timed Out.";
        QTest::newRow("clear login")
            << none << QList<QByteArray>{"SUCCESS svc\r", "SUCCESS in\r"} << nothing
            << QList<QByteArray>{"SUCCESS svc", "SUCCESS in"} << FailureKind::None << true;
        QTest::newRow("keyed login")
            << kKey << keyedReads("SUCCESS in\r") << nothing
            << QList<QByteArray>{"SUCCESS svc", "Encryption is enabled.", "SUCCESS in"}
            << FailureKind::None << true;
        QTest::newRow("letters of the verdicts in any case")
            << none << QList<QByteArray>{"success svc\r", "SuCcEsS\r"} << nothing
            << QList<QByteArray>{"success svc", "SuCcEsS"} << FailureKind::None << true;
        QTest::newRow("service refused")
            << none << QList<QByteArray>{"FAIL Unknown service\r"} << nothing
            << QList<QByteArray>{"FAIL Unknown service"} << FailureKind::Refused << true;
        QTest::newRow("login refused under the key")
            << kKey << keyedReads("FAIL Login incorrect\r") << nothing
            << QList<QByteArray>{"SUCCESS svc", "Encryption is enabled.", "FAIL Login incorrect"}
            << FailureKind::Refused << true;
        QTest::newRow("unexpected service reply")
            << none << QList<QByteArray>{"OK\r"} << nothing
            << QList<QByteArray>{"Unexpected Response: OK"} << FailureKind::Unexpected << true;
        QTest::newRow("an empty line")
            << none << QList<QByteArray>{"\r"} << nothing
            << QList<QByteArray>{"Unexpected Response: "} << FailureKind::Unexpected << true;
        QTest::newRow("silent host")
            << none << QList<QByteArray>{} << runsOut << QList<QByteArray>{timedOut}
            << FailureKind::ReplyTimeout << true;
        QTest::newRow("a service reply without CR")
            << none << QList<QByteArray>{"SUCCESS but no end"} << runsOut
            << QList<QByteArray>{timedOut} << FailureKind::ReplyTimeout << true;
        QTest::newRow("dropped during the service reply")
            << none << QList<QByteArray>{"SUCC"} << closes
            << QList<QByteArray>{"Host dropped the connection."} << FailureKind::Dropped << true;
        QTest::newRow("dropped during the login reply")
            << none << QList<QByteArray>{"SUCCESS\r"} << closes
            << QList<QByteArray>{"SUCCESS", "Host dropped the connection."} << FailureKind::Dropped
            << true;
        QTest::newRow("dropped instead of the key delta")
            << kKey << QList<QByteArray>{"SUCCESS\r"} << closes
            << QList<QByteArray>{"SUCCESS", "Timeout waiting for KeyDelta."} << FailureKind::Dropped
            << true;
        QTest::newRow("no key delta at all")
            << kKey << QList<QByteArray>{"SUCCESS\r"} << runsOut
            << QList<QByteArray>{"SUCCESS", "Unexpected Response: "} << FailureKind::ReplyTimeout
            << true;
        QTest::newRow("a line that is not a key delta")
            << kKey
            << QList<QByteArray>{"SUCCESS\r",
                                 [] {
                                     int pos = 0;
                                     return hostCrypt(kKey, pos, "HELLO 41\r");
                                 }()}
            << nothing << QList<QByteArray>{"SUCCESS", "Unexpected Response: HELLO 41"}
            << FailureKind::Unexpected << true;
        QTest::newRow("the key delta in the same read as the service reply is lost")
            << kKey
            << QList<QByteArray>{"SUCCESS\r" +
                                 [] {
                                     int pos = 0;
                                     return hostCrypt(kKey, pos, "KEYDELTA 41\r");
                                 }()}
            << runsOut << QList<QByteArray>{"SUCCESS", "Unexpected Response: "}
            << FailureKind::ReplyTimeout << false;
        QTest::newRow("a full stop ends the login wait before the CR")
            << none << QList<QByteArray>{"SUCCESS\r", "SUCCESS.", " in\r"} << nothing
            << QList<QByteArray>{"SUCCESS", timedOut} << FailureKind::Unexpected << false;
        QTest::newRow("junk ends the login wait: the line is judged")
            << none << QList<QByteArray>{"SUCCESS\r", "SUCCESS in.\r"} << nothing
            << QList<QByteArray>{"SUCCESS", "SUCCESS in."} << FailureKind::None << false;
    }

    void hostReplies() {
        QFETCH(QByteArray, key);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(int, then);
        QFETCH(QList<QByteArray>, messages);
        QFETCH(FailureKind, kind);
        QFETCH(bool, splittable);
        messages.prepend("Connecting to 127.0.0.1:2323");
        const bool loggedIn = kind == FailureKind::None;
        // The wire: the service request in clear, then (once the service is granted) both login
        // lines in one send, under the derived key when there is one.
        const bool loginSent =
            messages.contains("Encryption is enabled.") ||
            (key.isEmpty() && messages.size() >= 3 && messages[1].toUpper().startsWith("SUCCESS"));
        QByteArray wire = "service svc\r";
        if (loginSent) {
            int pos = 0;
            wire += key.isEmpty() ? kLoginText : hostCrypt(kDerived, pos, kLoginText);
        }

        qsizetype longest = 0;
        for (const QByteArray& r : reads)
            longest = qMax(longest, r.size());
        for (qsizetype split = 0; split <= (splittable ? longest : 0); ++split) {
            const Run run = drive(key, reads, Then(then), split);
            const QByteArray where = "cut at " + QByteArray::number(split);
            QVERIFY2(run.messages == messages, (where + ": " + run.messages.join('|')).constData());
            QVERIFY2(run.kind == kind, where.constData());
            QCOMPARE(run.loggedIn, loggedIn);
            QVERIFY2(run.wire == wire, where.constData());
        }
    }

    void badFields_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QList<QByteArray>>("messages");
        const QByteArray noAddress = "No Valid TCP/IP Address";
        const auto badPort = [](const QByteArray& p) {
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
        for (const char* p : {"0", "65536", "-1", "+23", "2 3", "99999999999"})
            QTest::newRow(p) << QByteArray("h") << QByteArray(p) << QByteArray("bob") << badPort(p);
    }

    void badFields() {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, port);
        QFETCH(QByteArray, user);
        QFETCH(QList<QByteArray>, messages);
        LoginCore core({sv(user), "pw", sv(address), sv(port), "key", "svc"});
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
        LoginCore core(fields("", "00023"));
        core.start(0);
        QVERIFY(core.wantsConnect());
        QCOMPARE(core.portNumber(), uint16_t(23));
    }

    void connectFailures_data() {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("the socket's own text")
            << QByteArray("Connection refused") << QByteArray("Connection refused");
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
        core.connectFailed(sv(description), 10);
        QCOMPARE(messagesOf(core), (QList<QByteArray>{"Connecting to 127.0.0.1:2323", expected}));
        QCOMPARE(core.failure(), FailureKind::ConnectError);
        QCOMPARE(qb(core.message()), expected);
        QVERIFY(!core.cipher().enabled());
    }

    void deadlinesOnTheCallersClock_data() {
        QTest::addColumn<uint32_t>("start");
        QTest::newRow("plain") << uint32_t(1000);
        QTest::newRow("across the clock's wrap") << uint32_t(0xFFFFFFFFu - 10000);
    }

    void deadlinesOnTheCallersClock() {
        QFETCH(uint32_t, start);
        {
            LoginCore core(fields(""));
            core.start(start);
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
            core.connected(start + 50);
            QCOMPARE(*core.deadline(), uint32_t(start + 7050));
            core.received("SUCC", start + 7000);
            core.received("ESS\r", start + 7049);
            QCOMPARE(*core.deadline(), uint32_t(start + 7049 + 7000));
            core.tick(start + 7049 + 6999);
            QVERIFY(!core.done());
            core.tick(start + 7049 + 7000);
            QCOMPARE(core.failure(), FailureKind::ReplyTimeout);
            QCOMPARE(qb(core.message()), QByteArray("Login Timed Out."));
            QVERIFY(!core.deadline());
        }
    }

    void aFloodedReplyStopsAtTheCapAndTimesOut() {
        LoginCore core(fields(""));
        core.start(0);
        core.connected(0);
        const std::string flood(40000, 'x');
        core.received(flood, 10);
        QCOMPARE(core.readLimit(), std::size_t(0)); // the rest waits "with the socket"
        core.received(flood, 20);
        QVERIFY(!core.done());
        core.tick(7000);
        QCOMPARE(qb(core.message()), QByteArray("Login Timed Out."));
        QCOMPARE(core.failure(), FailureKind::ReplyTimeout);
    }

    void aFullKeyDeltaIsUsedWholeAndTheRestIsTheNextRead() {
        // A key-delta line that fills the buffer without a CR is used as it stands when its
        // wait runs out; what stayed behind is the first read of the login reply.
        int pos = 0;
        const QByteArray hexes = "KEYDELTA" + QByteArray(Protocol::replyCap - 8, '4');
        QByteArray reads = hostCrypt(kKey, pos, hexes + "1\r");
        LoginCore core(fields(kKey));
        core.start(0);
        core.connected(0);
        core.received("SUCCESS\r", 10);
        core.received(sv(reads), 20);
        QCOMPARE(core.step(), Protocol::LoginStep::KeyDelta);
        core.tick(7010);
        QCOMPARE(messagesOf(core),
                 (QList<QByteArray>{"Connecting to 127.0.0.1:2323", "SUCCESS",
                                    "Encryption is enabled.", "Login Timed Out."}));
        // "1" then CR decrypted under the new key is not a verdict line: the wait ended at junk.
        QCOMPARE(core.failure(), FailureKind::Unexpected);
    }
};

QTEST_MAIN(TstLoginCore)
#include "tst_login_core.moc"
