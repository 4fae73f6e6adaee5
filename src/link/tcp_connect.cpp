// Placeholder until the handshake lands.
#include "link/tcpip.h"

namespace TCPIP {

bool tcpConnect(QByteArray, QByteArray, QByteArray, QByteArray, QByteArray, QByteArray, bool,
                QByteArray& msg) {
    msg = "Not built yet";
    return false;
}

bool hasJunk(const QByteArray&) { return false; }

} // namespace TCPIP
