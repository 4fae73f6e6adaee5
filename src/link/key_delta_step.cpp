// The key-delta step of the login: the host's "KEYDELTA" line, sent under the person's key,
// turned into the session key for everything from the login on.
#include "link/handshake.h"
#include "link/tcpip.h"
#include "protocol/cipher.h"
#include "protocol/key_delta.h"
#include "status/status_bytes.h"

namespace TCPIP::Handshake {

bool keyDeltaStep(Platform::SocketControl& sock, bool showProgress, QByteArray& msg) {
    QByteArray reply;
    if (!awaitReply(sock, true, reply)) {
        sock.Close();
        msg = "Timeout waiting for KeyDelta.";
        return false;
    }
    // Whatever followed the CR has moved keyIn all the same; only the line is kept.
    const Protocol::KeyDeltaJudgement judged = Protocol::judgeKeyDelta(view(reply));
    if (!judged.ok) {
        sock.Close();
        msg = bytes(judged.message);
        return false;
    }
    // keyOut is still 0 and keyIn stays where the reply left it: both now count in the new key,
    // which is at least twice as long as the old one.
    std::string delta = Protocol::decodeKeyDelta(judged.hexText);
    std::string derived = Protocol::interleaveKey(delta, view(sessKey));
    Protocol::secureClear(delta);
    secureClear(sessKey);
    sessKey = bytes(derived);
    Protocol::secureClear(derived);
    if (showProgress)
        Globals::statusMsg("Encryption is enabled.");
    return true;
}

} // namespace TCPIP::Handshake
