// The key-delta step of the login: the host's "KEYDELTA" line, sent under the person's key,
// turned into the session key for everything from the login on.
#include "link/handshake.h"
#include "link/tcpip.h"
#include "main_window/globals.h"
#include "util/utils.h"

namespace TCPIP::Handshake {

bool keyDeltaStep(Platform::SocketControl& sock, bool showProgress, QByteArray& msg) {
    QByteArray reply;
    if (!awaitReply(sock, true, reply)) {
        sock.Close();
        msg = "Timeout waiting for KeyDelta.";
        return false;
    }
    // Whatever followed the CR has moved keyIn all the same; only the line is kept. A wait that
    // ran out, or stopped at junk, leaves the reply whole.
    reply = cutAtCr(reply);
    if (!startsWithNoCase(reply, "KEYDELTA")) {
        sock.Close();
        msg = "Unexpected Response: " + reply;
        return false;
    }
    const QByteArray hexText = Utils::stripSpaces(reply.mid(8));
    // keyOut is still 0 and keyIn stays where the reply left it: both now count in the new key,
    // which is at least twice as long as the old one.
    sessKey = interleaveKey(decodeKeyDelta(hexText), sessKey);
    if (showProgress)
        Globals::statusMsg("Encryption is enabled.");
    return true;
}

} // namespace TCPIP::Handshake
