// tcpConnect and hasJunk: the window's blocking login, a polling driver of the protocol core.
// The core checks the fields, builds every line sent, judges every reply and words every
// message; this file only moves bytes between it and the socket, on a clock of its own polls.
#include "link/tcpip.h"
#include "link/wire_tap.h"
#include "platform/tick_source.h"
#include "protocol/login_core.h"
#include "status/status_bytes.h"
#include "util/ticks.h"

#include <algorithm>
#include <string>
#include <vector>

namespace TCPIP {

namespace {

using Platform::SocketControl;
using Protocol::LoginCore;

// The longest single sleep of the connect wait; the socket's events end it sooner.
constexpr uint32_t kConnectPassMs = 100;

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}
QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

// One login on the attached socket. The core's clock is the driver's own: real milliseconds
// while the connection is being made, then pollGapMs per poll of a reply wait, so a wait keeps
// its 70 polls however long each delay pumps.
class LoginDriver {
public:
    LoginDriver(LoginCore& core, SocketControl* sock, bool showProgress)
        : m_core(core), m_sock(sock), m_showProgress(showProgress) {
        m_core.setTraceHook([this](const Protocol::TraceChunk& c) { trace(c); });
    }
    ~LoginDriver() {
        m_core.setTraceHook({});
        secureClear(m_sentPlain);
    }

    // Checks the fields; false when the login cannot begin (the core has failed then, or there
    // is no socket).
    bool start() {
        m_core.start(0);
        m_pending = m_core.takeMessages();
        // The address and the user ID are checked before anything is shown; the socket comes
        // next, before the first progress message.
        const bool checkedAtOnce = m_core.failed() && m_pending.size() == 1;
        if (!m_sock && !checkedAtOnce) {
            m_noSocket = true;
            return false;
        }
        settle(false);
        return !m_core.failed();
    }

    // Connects: the socket's state, its Error event (through sockErr) and a closed socket after
    // a pump are fed to the core until the connection stands or the core gives up.
    void connect() {
        m_sock->setRemoteHost(bytes(m_core.address()));
        m_sock->setRemotePort(m_core.portNumber());
        m_sock->setLocalPort(0);
        sockErr = 0;
        m_sock->Connect();
        m_attempted = true;
        const uint32_t start = Platform::tickCount();
        bool closedAfterPump = false;
        for (;;) {
            if (m_sock->State() == SocketControl::sckConnected) {
                m_core.connected(m_now);
                return settle(true);
            }
            if (sockErr != 0)
                return m_core.connectFailed(view(sockErrDesc), m_now);
            // Closed after a pump that delivered every pending event, the Error event among
            // them: nothing more will come.
            if (closedAfterPump)
                return m_core.connectFailed({}, m_now);
            m_now = Platform::tickCount() - start;
            m_core.tick(m_now);
            if (m_core.failed())
                return;
            Platform::waitForEvents(std::min(kConnectPassMs, *m_core.deadline() - m_now));
            closedAfterPump = m_sock->State() == SocketControl::sckClosed;
        }
    }

    // The reply waits. Each poll tests the state first, then reads what is waiting (no more
    // than the reply takes); a poll that ends a wait is followed at once by the next wait's
    // first poll, any other by a pollGapMs delay.
    void replies() {
        while (!m_core.done()) {
            const Protocol::LoginStep step = m_core.step();
            if (m_sock->State() != SocketControl::sckConnected) {
                m_core.peerClosed(m_now);
            } else if (m_sock->BytesReceived() > 0 && m_core.readLimit() > 0) {
                const QByteArray got = sockTake(int32_t(m_core.readLimit()));
                m_core.received(view(got), m_now);
            }
            settle(false);
            if (m_core.done() || m_core.step() != step)
                continue;
            Utils::delayMs(int16_t(Protocol::pollGapMs));
            m_now += Protocol::pollGapMs;
            m_core.tick(m_now);
            settle(false);
        }
    }

    // After a failure: closes the socket when a connection was tried (the failure message is
    // shown after that, by the caller).
    void closeAfterFailure() {
        if (m_attempted)
            m_sock->Close();
    }

    bool noSocket() const { return m_noSocket; }

    // The cipher as the core left it, in the module's globals.
    void syncCipher() {
        const Protocol::StreamCipher& c = m_core.cipher();
        if (view(sessKey) != std::string_view(c.key())) {
            secureClear(sessKey);
            sessKey = bytes(c.key());
        }
        keyOut = c.keyOut();
        keyIn = c.keyIn();
    }

private:
    // Shows what the core said (a failure's own message waits for the failure exit), keeps the
    // globals in step and sends what the core handed back after a pump, as the window always
    // has. The service request goes without a clear text for the trace; the login carries its
    // text and the text with the password masked.
    void settle(bool serviceRequest) {
        std::vector<std::string> messages = std::move(m_pending);
        m_pending.clear();
        for (std::string& m : m_core.takeMessages())
            messages.push_back(std::move(m));
        if (m_core.failed() && !messages.empty())
            messages.pop_back();
        if (m_showProgress)
            for (const std::string& m : messages)
                Globals::statusMsg(std::string_view(m));
        if (m_core.failed())
            return;
        syncCipher();
        std::string out = m_core.takeOutput();
        if (out.empty())
            return;
        Platform::pumpEvents();
        const QByteArray wire = bytes(out);
        if (serviceRequest)
            sockSend(wire);
        else
            sockSend(wire, &m_sentPlain, &m_sentMasked);
        secureClear(m_sentPlain);
        Protocol::secureClear(out);
    }

    void trace(const Protocol::TraceChunk& c) {
        if (c.direction == Protocol::Direction::Sent) {
            m_sentPlain = bytes(c.plain);
            m_sentMasked = bytes(c.plainMasked);
            return;
        }
        const bool keyed =
            m_core.step() != Protocol::LoginStep::ServiceReply && m_core.cipher().enabled();
        const QByteArray wire = bytes(c.wire);
        const QByteArray plain = bytes(c.plain);
        tapWire({false, wire, plain, nullptr, keyed});
    }

    LoginCore& m_core;
    SocketControl* m_sock;
    bool m_showProgress;
    bool m_attempted = false;
    bool m_noSocket = false;
    uint32_t m_now = 0;
    std::vector<std::string> m_pending;
    QByteArray m_sentPlain;
    QByteArray m_sentMasked;
};

} // namespace

bool tcpConnect(QByteArray userId, QByteArray password, QByteArray address, QByteArray port,
                QByteArray key, QByteArray service, bool showProgress, QByteArray& msg) {
    // The password and key copies made here are cleared however the login ends; the session
    // key is cleared on failure.
    struct ClearOnExit {
        QByteArray& password;
        QByteArray& key;
        ~ClearOnExit() {
            secureClear(password);
            secureClear(key);
        }
    } clearOnExit{password, key};
    const auto fail = [&](const QByteArray& why) {
        clearSessionKey();
        msg = why;
        if (showProgress)
            Globals::statusMsg(msg);
        return false;
    };

    tcpClose();
    password.detach();
    key.detach();
    sessKey = QByteArray(key.constData(), key.size()); // a copy of its own, to clear later

    LoginCore core({std::string(view(userId)), std::string(view(password)),
                    std::string(view(address)), std::string(view(port)), std::string(view(key)),
                    std::string(view(service))});
    LoginDriver driver(core, attachedSocket(), showProgress);
    if (driver.start()) {
        driver.connect();
        if (!core.failed())
            driver.replies();
    }
    if (driver.noSocket())
        return fail("No socket to connect with.");
    if (core.failed()) {
        driver.closeAfterFailure();
        return fail(bytes(core.message()));
    }
    driver.syncCipher();
    msg = bytes(core.message());
    return true;
}

bool hasJunk(const QByteArray& text) {
    return Protocol::hasJunk(view(text));
}

} // namespace TCPIP
