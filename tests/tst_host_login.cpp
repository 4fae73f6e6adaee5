// The host's end of the login without a socket: client byte streams fed as reads on a clock of
// the test's own, and what the host sends back (read as the client reads it), where it ends
// and what it logs. Each row runs whole and again cut into single-byte reads.
#include "protocol/host_login.h"
#include "protocol/key_delta.h"

#include <QtTest>

#include <vector>

using Protocol::HostLogin;
using Protocol::HostStep;

namespace {

// One client write: the time the host receives it and what it carries.
struct Chunk {
    int64_t atMs;    // when it arrives (the test's clock starts at 1000)
    QByteArray text; // plain; sent under the client's cipher once it has one
};
using Script = std::vector<Chunk>;

// The host is built at kStart, and the service and login timeouts count from it.
constexpr int64_t kStart = 1000;
// The pause the rows expect the host to keep before the key delta and before the session opens.
constexpr int64_t kGap = 250;

// sv and qb convert by explicit size, so embedded NUL bytes survive both ways.
std::string sv(const QByteArray& b) {
    return std::string(b.constData(), std::size_t(b.size()));
}
QByteArray qb(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Built once on first call. One service has no key, and the other is keyed and has two users.
const Protocol::HostUserList& users() {
    static const Protocol::HostUserList table = [] {
        Protocol::HostUserList t;
        t.add("plain", "", "guest", "guest-pass");
        t.add("demo", "Key-7a", "demo", "demo-pass");
        t.add("demo", "Key-7a", "ann", "ann-secret");
        return t;
    }();
    return table;
}

// The key delta's bytes: 0x41, 0x42, ... (so the line reads KEYDELTA414243...).
void countingBytes(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(0x41 + i);
}

// The 8-byte prefix, 32 hex digits for the 16 delta bytes, and the CR make 41 bytes.
const QByteArray kDeltaLine = "KEYDELTA4142434445464748494A4B4C4D4E4F50\r";

// The client's side of the cipher, as the login has it: the service reply in clear, then under
// the person's key from position 0 until the key delta line, then under the derived key.
struct Client {
    explicit Client(const QByteArray& key) : key(key) {}
    QByteArray key;
    Protocol::StreamCipher cipher;
    // Set at the keyed SUCCESS reply. From then on every incoming byte is decrypted first, since
    // that reply is the last line sent in clear.
    bool serviceAnswered = false;
    QByteArray line; // the host's line being read
    QByteArray read; // everything read, in clear

    std::string encrypt(const QByteArray& plain) { return cipher.encrypted(sv(plain)); }
    void take(const std::string& wire) {
        // Bytes are taken one at a time, so a key change happens exactly at the CR ending its line
        // and the very next byte is read under the new key.
        for (char c : wire) {
            if (serviceAnswered)
                cipher.decrypt(&c, 1);
            read += c;
            line += c;
            if (c != '\r')
                continue;
            // With an empty key nothing is ever decrypted, which suits plain services.
            if (!serviceAnswered && line.startsWith("SUCCESS") && !key.isEmpty()) {
                serviceAnswered = true;
                cipher.setKey(sv(key));
            } else if (line.startsWith("KEYDELTA")) {
                cipher.setKey(Protocol::interleaveKey(
                    Protocol::decodeKeyDelta(sv(line.mid(8, line.size() - 9))), sv(key)));
            }
            line.clear();
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Protocol::HostStep)

class TstHostLogin : public QObject {
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void deadlineFollowsTheStep();
    void answerWaitsAsTheCallerSays();
    void sessionCipherCarriesOnBothWays();
    void helpers();
};

void TstHostLogin::script_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<Script>("chunks");
    QTest::addColumn<int64_t>("endMs");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<HostStep>("step");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArrayList>("events");
    // Bytes the host passes on as session input after the login.
    QTest::addColumn<QByteArray>("input");

    const int64_t t = kStart;
    const QByteArray plainOk = "SUCCESS Service ready\r";
    const QByteArray keyedOk = "SUCCESS Service ready, key delta follows\r";
    // 4097 bytes and no CR: the host must refuse before any line end arrives. The row at 550 shows
    // that 4096 bytes before a CR are still read.
    const QByteArray tooLong(4097, 'x');

    // Session is reached only at t + kGap, because the gap after the login reply must pass.
    QTest::newRow("plain login, all in one read")
        << QByteArray() << Script{{t, "service plain\ruser guest\rpass guest-pass\r"}} << t + kGap
        << plainOk + "SUCCESS Logged in\r" << HostStep::Session << QByteArray()
        << QByteArrayList{"service plain granted, clear text", "login granted, user guest"}
        << QByteArray();
    QTest::newRow("telnet line ends: LF is skipped")
        << QByteArray() << Script{{t, "service plain\r\nuser guest\r\npass guest-pass\r\n"}}
        << t + kGap << plainOk + "SUCCESS Logged in\r" << HostStep::Session << QByteArray()
        << QByteArrayList{"service plain granted, clear text", "login granted, user guest"}
        << QByteArray("\n"); // the last LF is the session's: its shell skips it
    // The delta is sent at t + kGap, after which the client logs in. The session follows a further
    // gap later, at t + 2 * kGap.
    QTest::newRow("keyed login: the delta after the gap, the login under the session key")
        << QByteArray("Key-7a")
        << Script{{t, "service demo\r"}, {t + kGap, "user ann\rpass ann-secret\r"}} << t + 2 * kGap
        << keyedOk + kDeltaLine + "SUCCESS Logged in\r" << HostStep::Session << QByteArray()
        << QByteArrayList{"service demo granted, key delta", "login granted, user ann"}
        << QByteArray();
    QTest::newRow("text behind the login waits for the gap, then is the session's input")
        << QByteArray() << Script{{t, "service plain\ruser guest\rpass guest-pass\rhelp\r"}}
        << t + kGap << plainOk + "SUCCESS Logged in\r" << HostStep::Session << QByteArray()
        << QByteArrayList{"service plain granted, clear text", "login granted, user guest"}
        << QByteArray("help\r");
    // endMs is t: a refusal is final at once, with no gap.
    QTest::newRow("wrong password")
        << QByteArray() << Script{{t, "service plain\ruser guest\rpass guest-pas\r"}} << t
        << plainOk + "FAIL Login incorrect\r" << HostStep::Refused << QByteArray("login refused")
        << QByteArrayList{"service plain granted, clear text", "login refused, user guest"}
        << QByteArray();
    QTest::newRow("a user of another service, under the key")
        << QByteArray("Key-7a")
        << Script{{t, "service demo\r"}, {t + kGap, "user guest\rpass guest-pass\r"}} << t + kGap
        << keyedOk + kDeltaLine + "FAIL Login incorrect\r" << HostStep::Refused
        << QByteArray("login refused")
        << QByteArrayList{"service demo granted, key delta", "login refused, user guest"}
        << QByteArray();
    // The log shows what stands where the name would be.
    QTest::newRow("malformed login lines are refused like a wrong password")
        << QByteArray() << Script{{t, "service plain\rusr guest\rpass guest-pass\r"}} << t
        << plainOk + "FAIL Login incorrect\r" << HostStep::Refused << QByteArray("login refused")
        << QByteArrayList{"service plain granted, clear text", "login refused, user uest"}
        << QByteArray();
    // The \x01 byte is shown as '?' in the close reason. There is no event because no service was
    // granted.
    QTest::newRow("unknown service, its name made printable in the log")
        << QByteArray() << Script{{t, "service ga\x01mes\r"}} << t
        << QByteArray("FAIL Unknown service\r") << HostStep::Refused
        << QByteArray("unknown service ga?mes") << QByteArrayList{} << QByteArray();
    // The upper-case word is not taken as a service request.
    QTest::newRow("not a service request (prefix is case-sensitive)")
        << QByteArray() << Script{{t, "SERVICE plain\r"}} << t
        << QByteArray("FAIL Expected a service request\r") << HostStep::Refused
        << QByteArray("no service request") << QByteArrayList{} << QByteArray();
    QTest::newRow("service line too long")
        << QByteArray() << Script{{t, "service " + tooLong}} << t
        << QByteArray("FAIL Line too long\r") << HostStep::Refused
        << QByteArray("service request too long") << QByteArrayList{} << QByteArray();
    // The name in the close reason is cut to 64 characters followed by "...".
    QTest::newRow("a line of the longest length is taken")
        << QByteArray() << Script{{t, "service " + QByteArray(4088, 'y') + '\r'}} << t
        << QByteArray("FAIL Unknown service\r") << HostStep::Refused
        << QByteArray("unknown service " + QByteArray(64, 'y') + "...") << QByteArrayList{}
        << QByteArray();
    // The refusal is still sent under the session key, and the client reads it correctly only
    // because it switched keys at the delta line.
    QTest::newRow("login line too long, refused under the key")
        << QByteArray("Key-7a") << Script{{t, "service demo\r"}, {t + kGap, "user " + tooLong}}
        << t + kGap << keyedOk + kDeltaLine + "FAIL Line too long\r" << HostStep::Refused
        << QByteArray("login line too long") << QByteArrayList{"service demo granted, key delta"}
        << QByteArray();
    // With no input at all, the service request runs out 5000 ms after kStart.
    QTest::newRow("silence: the service request times out")
        << QByteArray() << Script{} << t + 5000 << QByteArray() << HostStep::TimedOut
        << QByteArray("service request timed out") << QByteArrayList{} << QByteArray();
    // A request at 4999 is taken, and the tick at 5000 then finds the host waiting for the login.
    QTest::newRow("a service request just in time")
        << QByteArray() << Script{{t + 4999, "service plain\r"}} << t + 5000 << plainOk
        << HostStep::Login << QByteArray() << QByteArrayList{"service plain granted, clear text"}
        << QByteArray();
    // The login deadline is 30000 ms from kStart, not from the service request.
    QTest::newRow("no login: the login times out")
        << QByteArray() << Script{{t, "service plain\ruser guest\r"}} << t + 30000 << plainOk
        << HostStep::TimedOut << QByteArray("login timed out")
        << QByteArrayList{"service plain granted, clear text"} << QByteArray();
}

void TstHostLogin::script() {
    QFETCH(QByteArray, key);
    QFETCH(Script, chunks);
    QFETCH(int64_t, endMs);
    QFETCH(QByteArray, sent);
    QFETCH(HostStep, step);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArrayList, events);
    QFETCH(QByteArray, input);

    // Each row runs whole and then one byte per received call. Both runs must give identical
    // results, so parsing cannot depend on where reads split.
    for (const bool byteByByte : {false, true}) {
        // A fresh host and client for each run. {} takes the default timings, and countingBytes
        // supplies the delta bytes.
        HostLogin host(users(), {}, countingBytes, kStart);
        Client client(key);
        QByteArrayList logged;
        QByteArray taken;
        // Output, events and input are drained after every step. Output must reach the client in
        // order, because its decryption positions depend on it.
        const auto collect = [&] {
            client.take(host.takeOutput());
            for (const std::string& e : host.takeEvents())
                logged << qb(e);
            taken += qb(host.takeInput());
        };
        for (const Chunk& c : chunks) {
            // Tick first so that anything due by the chunk's time is sent before the chunk is
            // read. In keyed rows this sends the delta, switching the host's receiving key before
            // the login arrives.
            host.tick(c.atMs);
            collect();
            const std::string wire = client.encrypt(c.text);
            if (byteByByte) {
                for (char b : wire)
                    host.received(std::string_view(&b, 1), c.atMs);
            } else {
                host.received(wire, c.atMs);
            }
            collect();
        }
        // The final tick at endMs releases gap-delayed replies and fires the timeouts.
        host.tick(endMs);
        collect();
        QCOMPARE(client.read, sent);
        QCOMPARE(host.step(), step);
        QCOMPARE(qb(host.closeReason()), reason);
        QCOMPARE(logged, events);
        QCOMPARE(taken, input);
    }
}

void TstHostLogin::deadlineFollowsTheStep() {
    HostLogin host(users(), {}, countingBytes, kStart);
    QCOMPARE(host.deadline(), std::optional<int64_t>(kStart + 5000)); // the service request
    // A keyed service request makes the host hold: the delta is due kGap later.
    host.received("service demo\r", kStart + 10);
    QVERIFY(host.holding());
    QCOMPARE(host.deadline(), std::optional<int64_t>(kStart + 10 + kGap)); // the key delta
    // Input during the gap is kept, not read: the receiving key changes when the gap ends.
    host.received("x", kStart + 20);
    QVERIFY(host.heldBytes() > 0);
    // These 41 bytes are the keyed service reply, sent at once while the delta waits.
    QCOMPARE(host.takeOutput().size(), std::size_t(41));
    // One millisecond before the gap ends, nothing is sent.
    host.tick(kStart + 10 + kGap - 1);
    QVERIFY(host.takeOutput().empty());
    host.tick(kStart + 10 + kGap);
    QCOMPARE(host.takeOutput().size(), std::size_t(kDeltaLine.size()));
    QCOMPARE(host.step(), HostStep::Login);
    QCOMPARE(host.deadline(), std::optional<int64_t>(kStart + 30000)); // the login
    host.tick(kStart + 30000);
    QVERIFY(host.timedOut());
    QCOMPARE(host.deadline(), std::nullopt);
    // After the timeout, further input brings no reply.
    host.received("more", kStart + 30001); // nothing more is taken in
    QVERIFY(host.takeOutput().empty());

    // A service timeout at or beyond the login's is not used.
    HostLogin late(users(), {.serviceTimeoutMs = 40000}, countingBytes, kStart);
    QCOMPARE(late.deadline(), std::optional<int64_t>(kStart + 30000));
}

void TstHostLogin::answerWaitsAsTheCallerSays() {
    for (const bool granted : {false, true}) {
        HostLogin host(users(), {}, countingBytes, kStart);
        QList<bool> asked;
        QByteArrayList names;
        // The callback gets the user name, whether the password matched, and the time, and returns
        // how long to wait. Here it asks for 400 ms at kStart.
        host.setAnswerDelay([&](std::string_view user, bool ok, int64_t now) {
            asked << ok;
            names << QByteArray(user.data(), qsizetype(user.size()));
            return now == kStart ? 400 : -1;
        });
        host.received(granted ? "service plain\ruser guest\rpass guest-pass\r"
                              : "service plain\ruser guest\rpass nope\r",
                      kStart);
        // Asked once, with the real verdict.
        QCOMPARE(asked, QList<bool>{granted});
        QCOMPARE(names, QByteArrayList{"guest"});
        // The reply is held until kStart + 400. A refusal is already logged before the wait.
        QCOMPARE(host.step(), HostStep::AnswerWait);
        QCOMPARE(host.deadline(), std::optional<int64_t>(kStart + 400));
        const std::vector<std::string> events = host.takeEvents();
        if (!granted)
            QCOMPARE(qb(events.back()), QByteArray("login refused, user guest"));
        QCOMPARE(qb(host.takeOutput()), QByteArray("SUCCESS Service ready\r"));
        host.tick(kStart + 399);
        QVERIFY(host.takeOutput().empty());
        host.tick(kStart + 400);
        QCOMPARE(qb(host.takeOutput()), granted ? QByteArray("SUCCESS Logged in\r")
                                                : QByteArray("FAIL Login incorrect\r"));
        // A granted login moves on to the gap before the session, and a refused one ends.
        QCOMPARE(host.step(), granted ? HostStep::LoginGap : HostStep::Refused);
    }
}

void TstHostLogin::sessionCipherCarriesOnBothWays() {
    // With replyGapMs 0, ticks at kStart release the delta and the login reply at once, so
    // everything happens at a single time.
    HostLogin host(users(), {.replyGapMs = 0}, countingBytes, kStart);
    Client client("Key-7a");
    host.received(client.encrypt("service demo\r"), kStart);
    client.take(host.takeOutput());
    host.tick(kStart);
    client.take(host.takeOutput());
    host.received(client.encrypt("user demo\rpass demo-pass\r"), kStart);
    client.take(host.takeOutput());
    host.tick(kStart);
    QVERIFY(host.sessionOpen());
    QCOMPARE(qb(host.userName()), QByteArray("demo"));
    // The positions go on from the login in both directions, one byte at a time or many.
    host.received(client.encrypt("ls -l\r"), kStart);
    QCOMPARE(qb(host.takeInput()), QByteArray("ls -l\r"));
    const QByteArray longText(1000, 'z');
    client.read.clear();
    // The client goes on decrypting from its own position, so the 1000 bytes read back correctly
    // only if both sides kept in step.
    client.take(host.encryptOutgoing(sv(longText)));
    QCOMPARE(client.read, longText);
    QCOMPARE(host.cipher().key().size(), std::size_t(31)); // 16 delta bytes with a 6-byte key
}

void TstHostLogin::helpers() {
    QVERIFY(Protocol::equalSecret("abc", "abc"));
    QVERIFY(!Protocol::equalSecret("abc", "abd"));
    // The trailing NUL makes the lengths differ, so the secrets are unequal; the comparison is not
    // a C-string one.
    QVERIFY(!Protocol::equalSecret("abc", std::string_view("abc\0", 4)));
    QVERIFY(!Protocol::equalSecret("", "a"));
    QVERIFY(Protocol::equalSecret("", ""));
    // The tab, DEL and the non-ASCII byte each become '?'.
    QCOMPARE(qb(Protocol::printableForLog("a\tb\x7f\xe9")), QByteArray("a?b??"));
    // 65 characters are cut to the first 64 followed by "...".
    QCOMPARE(qb(Protocol::printableForLog(std::string(65, 'q'))), QByteArray(64, 'q') + "...");
    QCOMPARE(qb(std::string(Protocol::hostBusyReply())), QByteArray("FAIL Too many connections\r"));
}

QTEST_GUILESS_MAIN(TstHostLogin)
#include "tst_host_login.moc"
