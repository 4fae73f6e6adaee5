// The same host behaviours run through the event-driven login core (driven from a real
// socket's events and a timer on the virtual clock) and through the window's tcpConnect: both
// must show the same messages in the same order, reach the same outcome and put the same bytes
// on the wire.
#include "link/tcpip.h"
#include "platform/qt_socket_control.h"
#include "platform/tick_source.h"
#include "protocol/login_core.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"
#include "support/status_capture.h"
#include "support/virtual_clock.h"

#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using Protocol::FailureKind;
using Protocol::LoginCore;

using Script = std::function<void(ScriptedHost&)>;
// Registered so the Script and FailureKind columns can be stored in QTest data rows and fetched
// with QFETCH.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Protocol::FailureKind)

namespace {

const QByteArray kKey = "abcde";
// The key the keyed scripts below switch to after sending the key delta, which the core must also
// arrive at for the login reply to decrypt.
const QByteArray kDerived = "AaBbCcAdBe";
// The pause between the service reply and the host's next action, so that action comes in a later
// send. 500 ms is well inside the 7000 ms reply wait.
constexpr uint32_t kLineGapMs = 500;

// Passes the size explicitly, so embedded NUL bytes are copied too rather than ending the string.
std::string sv(const QByteArray& b) {
    return std::string(b.constData(), std::size_t(b.size()));
}

struct Outcome {
    bool loggedIn = false;
    QList<QByteArray> messages;
    QByteArray wire; // what the host received
};

// The core driven the way a console tool drives it: socket events, and a timer at its deadline
// (here the virtual clock's waits of at most 100 ms).
Outcome runCore(ScriptedHost& host, const QByteArray& key, FailureKind& kind) {
    // The same six values runTcpConnect gives tcpConnect, in the core's order: user, password,
    // address, port, key, service.
    LoginCore core({"bob", "pw", "127.0.0.1", sv(host.portText()), sv(key), "svc"});
    QTcpSocket sock;
    Outcome out;
    // Moves queued status messages into the outcome and writes any bytes the core wants sent. It
    // is called after every core event, so messages keep their order and output leaves before the
    // next wait.
    const auto flush = [&] {
        for (const std::string& m : core.takeMessages())
            out.messages.append(QByteArray(m.data(), qsizetype(m.size())));
        const std::string bytes = core.takeOutput();
        if (!bytes.empty())
            sock.write(bytes.data(), qint64(bytes.size()));
    };
    const auto readSome = [&] {
        // Stops when the core is done, the socket is empty or the core's buffer is full (readLimit
        // 0). Each chunk is capped at readLimit, so the core never gets more than it can hold and
        // the excess waits in the socket.
        while (!core.done() && sock.bytesAvailable() > 0 && core.readLimit() > 0) {
            const qint64 n = std::min<qint64>(sock.bytesAvailable(), qint64(core.readLimit()));
            core.received(sv(sock.read(n)), Platform::tickCount());
            flush();
        }
    };
    QObject::connect(&sock, &QTcpSocket::connected, [&] {
        core.connected(Platform::tickCount());
        flush();
    });
    QObject::connect(&sock, &QTcpSocket::readyRead, readSome);
    // Bytes that arrived before the close are fed first, so a last line just before the close is
    // still judged before peerClosed.
    QObject::connect(&sock, &QTcpSocket::disconnected, [&] {
        readSome();
        core.peerClosed(Platform::tickCount());
        flush();
    });
    QObject::connect(&sock, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError) {
        // An error after the connection is up is not a connect failure. Only an attempt still
        // waiting for its connect is failed here; a close is handled by disconnected.
        if (!core.wantsConnect())
            return;
        core.connectFailed(sv(sock.errorString().toLatin1()), Platform::tickCount());
        flush();
    });
    core.start(Platform::tickCount());
    flush();
    if (core.wantsConnect())
        sock.connectToHost("127.0.0.1", core.portNumber());
    // Timeouts are also caught by this loop: tick runs after each wait of at most 100 ms, so a
    // passed deadline is noticed within that step.
    while (!core.done()) {
        Platform::waitForEvents(100);
        readSome();
        core.tick(Platform::tickCount());
        flush();
    }
    sock.flush();
    Platform::waitForEvents(100); // let the host take the last send
    kind = core.failure();
    out.loggedIn = core.loggedIn();
    out.wire = host.received();
    return out;
}

// Drives the window's blocking tcpConnect through the window's own socket control type. The status
// lines are captured instead of shown.
Outcome runTcpConnect(ScriptedHost& host, const QByteArray& key) {
    StatusCapture status;
    Platform::QtSocketControl sock;
    // Socket errors reach the TCPIP globals just as they would in the window.
    sock.onError = [](int16_t number, const QByteArray& description) {
        TCPIP::noteSockError(number, description);
    };
    TCPIP::attachSocket(&sock);
    Outcome out;
    QByteArray msg;
    out.loggedIn =
        TCPIP::tcpConnect("bob", "pw", "127.0.0.1", host.portText(), key, "svc", true, msg);
    // Matches runCore's final wait, so both wire captures cover the same last sends.
    Platform::waitForEvents(100);
    out.messages = status.lines;
    out.wire = host.received();
    // Closes and detaches the socket before the next row, so no control stays attached to TCPIP.
    TCPIP::tcpClose();
    TCPIP::attachSocket(nullptr);
    return out;
}

} // namespace

class TstLoginCoreHost : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualClock> clock;

private slots:
    void init() {
        resetGlobals();
        // A new virtual clock for every test function, so each row starts from a fresh clock.
        clock = std::make_unique<VirtualClock>();
    }
    void cleanup() {
        clock.reset();
        resetGlobals();
    }

    void sameAsTcpConnect_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<Script>("script");
        QTest::addColumn<FailureKind>("kind");

        const QByteArray none;
        const QByteArray key = kKey, derived = kDerived;
        // The host grants the service in clear, pauses, then sends the delta under the person's
        // key. It then switches to the derived key for the login reply, which each row chooses.
        const auto keyed = [key, derived](QByteArray loginReply) {
            return Script([=](ScriptedHost& h) {
                h.expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey(key);
                h.sendEncrypted("KEYDELTA 414243\r").useKey(derived).expectLines(3);
                h.sendEncrypted(loginReply);
            });
        };
        QTest::newRow("clear login") << none << Script([](ScriptedHost& h) {
            h.expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        }) << FailureKind::None;
        QTest::newRow("keyed login") << key << keyed("SUCCESS in\r") << FailureKind::None;
        QTest::newRow("keyed login refused")
            << key << keyed("FAIL Login incorrect\r") << FailureKind::Refused;
        QTest::newRow("service refused") << none << Script([](ScriptedHost& h) {
            h.expectLines(1).send("FAIL Unknown service\r");
        }) << FailureKind::Refused;
        QTest::newRow("unexpected reply")
            << none << Script([](ScriptedHost& h) { h.expectLines(1).send("OK\r"); })
            << FailureKind::Unexpected;
        // No reply at all, so the 7000 ms reply wait runs out.
        QTest::newRow("silent host")
            << none << Script([](ScriptedHost&) {}) << FailureKind::ReplyTimeout;
        // An 8000 ms delay is longer than the 7000 ms reply wait, so the late reply comes after
        // the failure.
        QTest::newRow("a reply after eight seconds") << none << Script([](ScriptedHost& h) {
            h.expectLines(1).delay(8000).send("SUCCESS\r");
        }) << FailureKind::ReplyTimeout;
        QTest::newRow("closes instead of replying") << none << Script([](ScriptedHost& h) {
            h.expectLines(1).delay(kLineGapMs).closeConnection();
        }) << FailureKind::Dropped;
        QTest::newRow("closes after the service reply") << none << Script([](ScriptedHost& h) {
            h.expectLines(1).send("SUCCESS\r").expectLines(3).delay(kLineGapMs).closeConnection();
        }) << FailureKind::Dropped;
        QTest::newRow("closes instead of the key delta") << key << Script([](ScriptedHost& h) {
            h.expectLines(1).send("SUCCESS\r").delay(kLineGapMs).closeConnection();
        }) << FailureKind::Dropped;
        // With a key set, a delta must follow the service reply. A host that stops after the reply
        // leaves the key-delta wait to time out.
        QTest::newRow("no key delta")
            << key << Script([](ScriptedHost& h) { h.expectLines(1).send("SUCCESS\r"); })
            << FailureKind::ReplyTimeout;
        // The delta comes in the same send as the service reply. The core is left at its default
        // handling, which the expected ReplyTimeout shows drops it, as the window does.
        QTest::newRow("the key delta in the same read as the service reply")
            << key << Script([key](ScriptedHost& h) {
                   int pos = 0;
                   h.expectLines(1).send("SUCCESS\r" + hostCrypt(key, pos, "KEYDELTA 41\r"));
               })
            << FailureKind::ReplyTimeout;
        // The reply piece ends in a full stop and its CR follows 2000 ms later; both paths must
        // judge the reply Unexpected.
        QTest::newRow("a full stop in a piece before the CR")
            << none << Script([](ScriptedHost& h) {
                   h.expectLines(1).send("SUCCESS\r").expectLines(3).send("SUCCESS.");
                   h.delay(2000).send(" in\r");
               })
            << FailureKind::Unexpected;
    }

    void sameAsTcpConnect() {
        QFETCH(QByteArray, key);
        QFETCH(Script, script);
        QFETCH(FailureKind, kind);

        // Each path gets its own host built from the same script, so the ports differ but the
        // scripted bytes are the same.
        ScriptedHost windowHost;
        script(windowHost);
        const Outcome window = runTcpConnect(windowHost, key);

        ScriptedHost coreHost;
        script(coreHost);
        FailureKind coreKind = FailureKind::None;
        const Outcome core = runCore(coreHost, key, coreKind);

        // The counts are compared first, so the loop below can index both lists.
        QCOMPARE(core.messages.size(), window.messages.size());
        for (qsizetype i = 0; i < core.messages.size(); ++i) {
            const QByteArray windowLine = window.messages[i];
            // The port differs between the two hosts; everything else is the same text.
            QCOMPARE(QByteArray(core.messages[i]).replace(coreHost.portText(), "PORT"),
                     QByteArray(windowLine).replace(windowHost.portText(), "PORT"));
        }
        QCOMPARE(core.loggedIn, window.loggedIn);
        // Both clients must have put identical bytes on the wire, encrypted parts included.
        QCOMPARE(core.wire, window.wire);
        QCOMPARE(coreKind, kind);
    }
};

QTEST_MAIN(TstLoginCoreHost)
#include "tst_login_core_host.moc"
