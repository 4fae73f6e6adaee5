// The socket layer: the control the module talks through, closing with a bounded wait, reading
// and sending with their errors swallowed, and the record of the last background error.
#include "link/tcpip.h"

#include "platform/tick_source.h"

#include <algorithm>

namespace TCPIP {

int16_t sockErr = 0;
QByteArray sockErrDesc;

namespace {

Platform::SocketControl* g_sock = nullptr;

// How long tcpClose lets an orderly close run (queued text still going out to a host that does
// not read it) before it drops the connection.
constexpr uint32_t kCloseBoundMs = 5000;
// The longest single sleep of that wait; any socket event ends it sooner.
constexpr uint32_t kClosePassMs = 100;

} // namespace

void attachSocket(Platform::SocketControl* sock) {
    g_sock = sock;
}
Platform::SocketControl* attachedSocket() {
    return g_sock;
}

void tcpClose() {
    // No session key outlives its connection.
    clearSessionKey();
    if (!g_sock || g_sock->State() == Platform::SocketControl::sckClosed)
        return;
    g_sock->Close();
    // Tick differences are taken unsigned, so the bound holds across the clock's wrap.
    const uint32_t start = Platform::tickCount();
    while (g_sock && g_sock->State() != Platform::SocketControl::sckClosed) {
        const uint32_t spent = Platform::tickCount() - start;
        if (spent >= kCloseBoundMs) {
            g_sock->Abort();
            return;
        }
        Platform::waitForEvents(std::min(kClosePassMs, kCloseBoundMs - spent));
    }
}

QByteArray sockGet(int32_t maxLen) {
    QByteArray holder;
    if (!g_sock || !g_sock->GetData(holder, maxLen))
        return {};
    return holder;
}

void sockSend(const QByteArray& text) {
    if (g_sock)
        g_sock->SendData(text); // a failure is the caller's to ignore: it learns nothing
}

void noteSockError(int16_t number, const QByteArray& description) {
    sockErr = number;
    sockErrDesc = description;
}

} // namespace TCPIP
