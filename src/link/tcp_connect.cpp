// tcpConnect and hasJunk: checking the fields, connecting, the service request, the login and
// judging the host's replies. The only code that speaks the login protocol.
#include "link/handshake.h"
#include "link/tcpip.h"
#include "platform/tick_source.h"
#include "protocol/reply.h"
#include "status/status_bytes.h"
#include "util/utils.h"

#include <algorithm>

namespace TCPIP {

namespace Handshake {

bool awaitReply(Platform::SocketControl& sock, bool decrypt, QByteArray& buf) {
    Protocol::ReplyBuffer reply(decrypt);
    buf.clear();
    for (int16_t polls = replyPolls; polls > 0; --polls) {
        // The state is tested before waiting text is read, so a host that replies and closes
        // at once may be found gone although its reply had arrived.
        if (sock.State() != Platform::SocketControl::sckConnected) {
            buf = bytes(reply.text());
            return false;
        }
        if (sock.BytesReceived() > 0 && reply.room() > 0) {
            const QByteArray got = sockGet(int32_t(reply.room()));
            if (reply.add(view(decrypt ? cryptRcv(got) : got))) {
                buf = bytes(reply.text());
                return true;
            }
        }
        Utils::delayMs(pollGapMs);
    }
    buf = bytes(reply.text());
    return true;
}

QByteArray cutAtCr(const QByteArray& text) {
    return bytes(Protocol::cutAtCr(view(text)));
}

bool startsWithNoCase(const QByteArray& text, const QByteArray& prefix) {
    return Protocol::startsWithNoCase(view(text), view(prefix));
}

} // namespace Handshake

namespace {

using Platform::SocketControl;

// How long the connect wait lets a connection attempt run when the socket reports neither
// success nor an error.
constexpr uint32_t kConnectBoundMs = Protocol::connectLimitMs;
// The longest single sleep of the connect wait; the socket's events end it sooner.
constexpr uint32_t kConnectPassMs = 100;

// Waits until the socket is connected. Fails with the socket's own description when it
// reported an error, with a message of its own when it fell back to closed without one, and
// after kConnectBoundMs when it got nowhere. Pumps events.
bool connectWait(SocketControl& sock, const QByteArray& where, QByteArray& msg) {
    const uint32_t start = Platform::tickCount();
    bool closedAfterPump = false;
    for (;;) {
        if (sock.State() == SocketControl::sckConnected)
            return true;
        if (sockErr != 0) {
            msg = sockErrDesc;
            return false;
        }
        // Closed after a pump that delivered every pending event, the Error event among them:
        // nothing more will come.
        if (closedAfterPump) {
            msg = "Connect Failed: the connection to " + where +
                  " was closed before it was established.";
            return false;
        }
        const uint32_t spent = Platform::tickCount() - start;
        if (spent >= kConnectBoundMs) {
            msg = "Connect Timed Out: no connection to " + where + " within " +
                  QByteArray::number(kConnectBoundMs / 1000) + " seconds.";
            return false;
        }
        Platform::waitForEvents(std::min(kConnectPassMs, kConnectBoundMs - spent));
        closedAfterPump = sock.State() == SocketControl::sckClosed;
    }
}

// Reads a reply line with the reply wait and judges it. On any failure closes the socket,
// leaves the message in msg and returns false.
bool replyLine(SocketControl& sock, bool decrypt, QByteArray& line, QByteArray& msg) {
    QByteArray buf;
    if (!Handshake::awaitReply(sock, decrypt, buf)) {
        sock.Close();
        msg = "Host dropped the connection.";
        return false;
    }
    const Protocol::Judgement judged = Protocol::judgeReply(Handshake::view(buf));
    if (judged.verdict != Protocol::Verdict::Success) {
        sock.Close();
        msg = Handshake::bytes(judged.message);
        return false;
    }
    line = Handshake::bytes(judged.line);
    return true;
}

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
    if (address.isEmpty() || port.isEmpty())
        return fail("No Valid TCP/IP Address");
    if (userId.isEmpty() || password.isEmpty())
        return fail("Invalid UserID/Password combination.");
    SocketControl* sock = attachedSocket();
    if (!sock)
        return fail("No socket to connect with.");

    const QByteArray where = address + ":" + port;
    if (showProgress)
        Globals::statusMsg("Connecting to " + where);
    const int32_t portNumber = Protocol::parsePort(Handshake::view(port));
    if (portNumber == 0)
        return fail("Invalid TCP/IP Port: " + port + " (a whole number from 1 to 65535 is needed)");
    sock->setRemoteHost(address);
    sock->setRemotePort(portNumber);
    sock->setLocalPort(0);
    sockErr = 0;
    sock->Connect();

    QByteArray why;
    if (!connectWait(*sock, where, why)) {
        sock->Close();
        return fail(why);
    }

    keyOut = 0;
    keyIn = 0;
    Platform::pumpEvents();
    sockSend("service " + service + "\r"); // always in clear

    QByteArray line;
    if (!replyLine(*sock, false, line, why))
        return fail(why);
    if (showProgress)
        Globals::statusMsg(line);

    if (!sessKey.isEmpty() && !Handshake::keyDeltaStep(*sock, showProgress, why))
        return fail(why);

    Platform::pumpEvents();
    // Both lines in one send, from position 0 of the session key.
    QByteArray loginLines = "user " + userId + "\r" + "pass " + password + "\r";
    sockSend(cryptXmit(loginLines));
    secureClear(loginLines);

    if (!replyLine(*sock, true, line, why))
        return fail(why);
    if (showProgress)
        Globals::statusMsg(line);
    msg = line;
    return true;
}

bool hasJunk(const QByteArray& text) {
    return Protocol::hasJunk(Handshake::view(text));
}

} // namespace TCPIP
