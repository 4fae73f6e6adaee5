// tcpConnect and hasJunk: checking the fields, connecting, the service request, the login and
// judging the host's replies. The only code that speaks the login protocol.
#include "link/handshake.h"
#include "link/tcpip.h"
#include "main_window/globals.h"
#include "platform/tick_source.h"
#include "util/utils.h"

#include <algorithm>

namespace TCPIP {

namespace Handshake {

bool awaitReply(Platform::SocketControl& sock, bool decrypt, QByteArray& buf) {
    buf.clear();
    for (int16_t polls = replyPolls; polls > 0; --polls) {
        // The state is tested before waiting text is read, so a host that replies and closes
        // at once may be found gone although its reply had arrived.
        if (sock.State() != Platform::SocketControl::sckConnected)
            return false;
        if (sock.BytesReceived() > 0 && buf.size() < replyCap) {
            const QByteArray got = sockGet(int32_t(replyCap - buf.size()));
            buf += decrypt ? cryptRcv(got) : got;
            // Encrypted text can hold a CR only after decrypting; a reply decrypted with the
            // wrong key turns to junk at once, so junk ends the wait too (CR is junk).
            if (decrypt ? hasJunk(buf) : buf.contains('\r'))
                return true;
        }
        Utils::delayMs(pollGapMs);
    }
    return true;
}

QByteArray cutAtCr(const QByteArray& text) {
    const qsizetype cr = text.indexOf('\r');
    return cr < 0 ? text : text.left(cr);
}

bool startsWithNoCase(const QByteArray& text, const QByteArray& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        char p = prefix[i];
        if (p >= 'a' && p <= 'z')
            p = char(p - 'a' + 'A');
        if (c != p)
            return false;
    }
    return true;
}

} // namespace Handshake

namespace {

using Platform::SocketControl;

// How long the connect wait lets a connection attempt run when the socket reports neither
// success nor an error.
constexpr uint32_t kConnectBoundMs = 30000;
// The longest single sleep of the connect wait; the socket's events end it sooner.
constexpr uint32_t kConnectPassMs = 100;

// The port as typed: a whole number from 1 to 65535, digits only.
bool parsePort(const QByteArray& text, int32_t& port) {
    if (text.isEmpty())
        return false;
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return false;
    }
    port = value;
    return value >= 1;
}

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
    const qsizetype cr = buf.indexOf('\r');
    if (cr < 0) {
        sock.Close();
        msg = "Login Timed Out.";
        return false;
    }
    line = buf.left(cr);
    if (Handshake::startsWithNoCase(line, "FAIL")) {
        sock.Close();
        msg = line;
        return false;
    }
    if (!Handshake::startsWithNoCase(line, "SUCCESS")) {
        sock.Close();
        msg = "Unexpected Response: " + line;
        return false;
    }
    return true;
}

} // namespace

bool tcpConnect(QByteArray userId, QByteArray password, QByteArray address, QByteArray port,
                QByteArray key, QByteArray service, bool showProgress, QByteArray& msg) {
    const auto fail = [&](const QByteArray& why) {
        msg = why;
        if (showProgress)
            Globals::statusMsg(msg);
        return false;
    };

    tcpClose();
    sessKey = key;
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
    int32_t portNumber = 0;
    if (!parsePort(port, portNumber))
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
    sockSend(cryptXmit("user " + userId + "\r" + "pass " + password + "\r"));

    if (!replyLine(*sock, true, line, why))
        return fail(why);
    if (showProgress)
        Globals::statusMsg(line);
    msg = line;
    return true;
}

bool hasJunk(const QByteArray& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool accepted = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == ' ' ||
                              c == '\t';
        if (!accepted)
            return true;
    }
    return false;
}

} // namespace TCPIP
