// The proxy's two cores without sockets: the decoder following a keyed login from both sides
// (fed as the login core itself speaks it), and the faults of one direction on a given clock.
#include "cli/proxy_decode.h"
#include "cli/proxy_faults.h"
#include "protocol/key_delta.h"
#include "protocol/login_core.h"

#include <QtTest>

#include <string>

using Cli::FaultSettings;
using Cli::FaultShaper;
using Cli::ProxyDecoder;

namespace {

// The wire bytes of one keyed login, in the order they cross: the client's service request, the
// host's reply, the encrypted key delta, the encrypted login, the login reply, then one typed line
// and the host's echo.
struct Handshake {
    std::string request, reply, keyDelta, login, loginReply, typed, echoed;
};

// A keyed login as the core sends it and a host answers it, with a line of session each way.
Handshake keyedLogin(bool& loggedIn) {
    // Drives a LoginCore as the client and a StreamCipher as the host by hand. Each takeOutput
    // collects what the core queued since the last call.
    Handshake h;
    Protocol::LoginCore core({"bob", "pw", "h", "1", "abcde", "svc"});
    core.start(0);
    core.connected(0);
    h.request = core.takeOutput();
    // One host object encrypts every host message in send order. This keeps its running stream in
    // step with what the core decrypts.
    Protocol::StreamCipher host("abcde"); // keyOut: the host's sending
    // The service reply goes out unencrypted. Only what follows it is encrypted.
    h.reply = "SUCCESS svc\r";
    core.received(h.reply, 1);
    h.keyDelta = host.encrypted("KEYDELTA 414243\r");
    core.received(h.keyDelta, 2);
    h.login = core.takeOutput();
    // The host switches to the session key built from the delta "414243" and "abcde" before the
    // login reply. The login reply must be encrypted under that key, and loggedIn reports whether
    // the core accepted it.
    host.setKey(Protocol::interleaveKey(Protocol::decodeKeyDelta("414243"), "abcde"));
    h.loginReply = host.encrypted("SUCCESS in\r");
    core.received(h.loginReply, 3);
    loggedIn = core.loggedIn();
    h.typed = core.encryptOutgoing("ls\r");
    h.echoed = host.encrypted("ls\r\nfile\r\n");
    return h;
}

} // namespace

class TstProxyUnits : public QObject {
    Q_OBJECT

private slots:
    // Each message is cut into chunks of this size. The decoder must give the same text for any
    // cut, so its state has to carry across chunk edges.
    void decoderFollowsAKeyedLogin_data() {
        QTest::addColumn<int>("piece"); // bytes per chunk handed over; 0: whole
        QTest::newRow("whole") << 0;
        QTest::newRow("a byte at a time") << 1;
        QTest::newRow("three at a time") << 3;
    }
    void decoderFollowsAKeyedLogin() {
        QFETCH(int, piece);
        bool loggedIn = false;
        const Handshake h = keyedLogin(loggedIn);
        QVERIFY(loggedIn);
        ProxyDecoder d("abcde");
        // Feeds one message chunk by chunk and joins the plain output. If masked is given, it also
        // joins the masked output.
        const auto feed = [&](const std::string& wire, bool fromClient, std::string* masked) {
            std::string plain;
            const std::size_t step = piece ? std::size_t(piece) : wire.size();
            for (std::size_t at = 0; at < wire.size(); at += step) {
                const Cli::DecodedChunk c = fromClient ? d.fromClient(wire.substr(at, step))
                                                       : d.fromHost(wire.substr(at, step));
                plain += c.plain;
                if (masked)
                    *masked += c.masked;
            }
            return plain;
        };
        // The decoder was built with the key "abcde". It therefore gives the service request and
        // reply as plain text and decrypts the key delta.
        QCOMPARE(feed(h.request, true, nullptr), std::string("service svc\r"));
        QCOMPARE(feed(h.reply, false, nullptr), std::string("SUCCESS svc\r"));
        QCOMPARE(feed(h.keyDelta, false, nullptr), std::string("KEYDELTA 414243\r"));
        std::string masked;
        QCOMPARE(feed(h.login, true, &masked), std::string("user bob\rpass pw\r"));
        // The password "pw" becomes two stars: masking keeps its length.
        QCOMPARE(masked, std::string("user bob\rpass **\r"));
        // No outcome is set until the host answers the login.
        QVERIFY(d.outcome().empty());
        QCOMPARE(feed(h.loginReply, false, nullptr), std::string("SUCCESS in\r"));
        QCOMPARE(d.outcome(), std::string("logged in"));
        QVERIFY(d.inSession());
        QCOMPARE(feed(h.typed, true, nullptr), std::string("ls\r"));
        QCOMPARE(feed(h.echoed, false, nullptr), std::string("ls\r\nfile\r\n"));
        // Five notes are kept. Only the service request, the key delta and the login note are
        // checked by text.
        const std::vector<std::string> notes = d.takeNotes();
        QCOMPARE(notes.size(), std::size_t(5));
        QCOMPARE(notes[0], std::string("service request \"service svc\""));
        QCOMPARE(notes[2], std::string("key delta with 6 hex digits: session key agreed"));
        QCOMPARE(notes[3], std::string("login as \"bob\""));
    }

    // With an empty key, the decoder still follows a plain login. The 10-character password
    // "guest-pass" becomes ten stars.
    void decoderWithoutKeyFollowsAPlainLoginAndMasksThePassword() {
        ProxyDecoder d("");
        QCOMPARE(d.fromClient("service plain\r").plain, std::string("service plain\r"));
        d.fromHost("SUCCESS ready\r");
        const Cli::DecodedChunk login = d.fromClient("user guest\rpass guest-pass\r");
        QVERIFY(!login.keyed);
        QCOMPARE(login.masked, std::string("user guest\rpass **********\r"));
        d.fromHost("FAIL Login incorrect\r");
        QCOMPARE(d.outcome(), std::string("login refused"));
    }

    // sessionAt is the offset in a chunk where session bytes begin, or npos when there are none.
    // "SUCCESS in\r" is 11 bytes, so "Welcome" starts at 11. After that, each chunk from either
    // side starts at 0.
    void decoderMarksWhereTheSessionBegins() {
        ProxyDecoder d("");
        d.fromClient("service plain\r");
        QCOMPARE(d.fromHost("SUCCESS ready\r").sessionAt, std::string::npos);
        d.fromClient("user guest\rpass x\r");
        const Cli::DecodedChunk c = d.fromHost("SUCCESS in\rWelcome\r\n");
        QCOMPARE(c.sessionAt, std::size_t(11));
        QCOMPARE(d.fromHost("> ").sessionAt, std::size_t(0));
        QCOMPARE(d.fromClient("ls\r").sessionAt, std::size_t(0));
    }

    // A FAIL reply to the service request ends the decoding with "service refused". The chunk is
    // not treated as keyed, even though a key was given.
    void decoderNamesARefusedService() {
        ProxyDecoder d("abcde");
        d.fromClient("service nope\r");
        const Cli::DecodedChunk c = d.fromHost("FAIL Unknown service\r");
        QVERIFY(!c.keyed);
        QCOMPARE(d.outcome(), std::string("service refused"));
    }

    // With split 3 and a 1000 µs gap, "abc" is ready at 0. The next piece waits until 1000, the
    // time wakeUs reports. After a short write of 2 bytes, the next piece is cut from the rest,
    // "fgh". Writes of 3+2+3 empty the buffer, so finished holds once the source has ended.
    void shaperSplitsWithGaps() {
        FaultSettings s;
        s.split = 3;
        s.splitGapUs = 1000;
        FaultShaper f(s);
        f.push("abcdefgh", 0);
        QCOMPARE(std::string(f.ready(0)), std::string("abc"));
        f.wrote(3, 0);
        QVERIFY(f.ready(999).empty());
        QCOMPARE(f.wakeUs(999).value(), int64_t(1000));
        QCOMPARE(std::string(f.ready(1000)), std::string("def"));
        f.wrote(2, 1000); // a short write: the rest of the piece comes next
        QCOMPARE(std::string(f.ready(2000)), std::string("fgh"));
        f.wrote(3, 2000);
        QCOMPARE(f.buffered(), std::size_t(0));
        f.sourceEnded();
        QVERIFY(f.finished());
    }

    // Coalesce holds only the first line, "SUCCESS svc\r", which arrives in two pushes. It is
    // released with the next data ("KD" at 250000, one 14-byte write) or after kCoalesceHoldUs.
    // Data after that first line passes at once. The lone line is released exactly at
    // kCoalesceHoldUs after its push at 0.
    void shaperCoalescesTheFirstLineWithTheNext() {
        FaultSettings s;
        s.coalesce = true;
        FaultShaper f(s);
        f.push("SUCC", 0);
        f.push("ESS svc\r", 10);
        QVERIFY(f.ready(20).empty());
        QCOMPARE(f.wakeUs(20).value(), FaultShaper::kCoalesceHoldUs);
        f.push("KD", 250'000);
        QCOMPARE(std::string(f.ready(250'000)), std::string("SUCCESS svc\rKD"));
        f.wrote(14, 250'000);
        f.push("later", 300'000);
        QCOMPARE(std::string(f.ready(300'000)), std::string("later"));

        FaultShaper lone(s);
        lone.push("SUCCESS\r", 0);
        QVERIFY(lone.ready(FaultShaper::kCoalesceHoldUs - 1).empty());
        QCOMPARE(std::string(lone.ready(FaultShaper::kCoalesceHoldUs)), std::string("SUCCESS\r"));
    }

    // Latency makes data ready at push time plus 5000 µs: 100 + 5000 = 5100. A cut after 4 bytes
    // gives only "abcd". cutReached becomes true once those bytes are written; nothing more is
    // then ready and finished holds, although "ef" stays buffered. At 1000 bytes/s, each write
    // gets 50 bytes, which take 50000 µs.
    void shaperDelaysCutsAndPaces() {
        FaultSettings late;
        late.latencyUs = 5000;
        FaultShaper l(late);
        l.push("x", 100);
        QVERIFY(l.ready(5099).empty());
        QCOMPARE(std::string(l.ready(5100)), std::string("x"));

        FaultSettings cut;
        cut.cutAfter = 4;
        FaultShaper c(cut);
        c.push("abcdef", 0);
        QCOMPARE(std::string(c.ready(0)), std::string("abcd"));
        QVERIFY(!c.cutReached());
        c.wrote(4, 0);
        QVERIFY(c.cutReached());
        QVERIFY(c.ready(0).empty());
        QVERIFY(c.finished());

        FaultSettings slow;
        slow.bytesPerSec = 1000;
        FaultShaper b(slow);
        b.push(std::string(200, 'z'), 0);
        const std::size_t first = b.ready(0).size();
        QCOMPARE(first, std::size_t(50)); // a twentieth of a second's worth per write
        b.wrote(first, 0);
        QVERIFY(b.ready(49'999).empty());
        QCOMPARE(b.ready(50'000).size(), std::size_t(50));
    }
};

QTEST_GUILESS_MAIN(TstProxyUnits)
#include "tst_proxy_units.moc"
