// Placeholder until the socket layer lands.
#include "link/tcpip.h"

namespace TCPIP {

int16_t sockErr = 0;
QByteArray sockErrDesc;

namespace {
Platform::SocketControl* g_sock = nullptr;
}

void attachSocket(Platform::SocketControl* sock) { g_sock = sock; }
Platform::SocketControl* attachedSocket() { return g_sock; }
void tcpClose() {}
QByteArray sockGet(int32_t) { return {}; }
void sockSend(const QByteArray&) {}
void noteSockError(int16_t number, const QByteArray& description) {
    sockErr = number;
    sockErrDesc = description;
}

} // namespace TCPIP
