// The socket layer: the control the module talks through, closing with a bounded wait, reading
// and sending with their errors swallowed, and the record of the last background error.
#include "link/tcpip.h"
#include "link/wire_tap.h"

#include "platform/tick_source.h"

#include <algorithm>

namespace TCPIP {

int16_t sockErr = 0;
QByteArray sockErrDesc;

namespace {

Platform::SocketControl* g_sock = nullptr;
WireHook g_hook;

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

void setWireHook(WireHook hook) {
    g_hook = std::move(hook);
}

QByteArray sockTake(int32_t maxLen) {
    QByteArray holder;
    if (!g_sock || !g_sock->GetData(holder, maxLen))
        return {};
    return holder;
}

void tapWire(const WireChunk& chunk) {
    if (g_hook)
        g_hook(chunk);
}

QByteArray sockGet(int32_t maxLen, bool decrypt) {
    QByteArray holder = sockTake(maxLen);
    if (!decrypt) {
        if (g_hook && !holder.isEmpty())
            g_hook({false, holder, holder, nullptr, false});
        return holder;
    }
    const bool keyed = !sessKey.isEmpty();
    if (!g_hook) {
        // Nobody asks for the wire bytes: decrypted where they lie, without a copy.
        if (keyed && !holder.isEmpty())
            cryptInPlace(sessKey, keyIn, holder.data(), holder.size());
        return holder;
    }
    QByteArray plain = cryptRcv(holder);
    if (!holder.isEmpty())
        g_hook({false, holder, plain, nullptr, keyed});
    return plain;
}

void sockSend(const QByteArray& wire, const QByteArray* plain, const QByteArray* plainMasked) {
    if (g_hook)
        g_hook({true, wire, plain ? *plain : wire, plainMasked, plain && !sessKey.isEmpty()});
    if (g_sock)
        g_sock->SendData(wire); // a failure is the caller's to ignore: it learns nothing
}

void noteSockError(int16_t number, const QByteArray& description) {
    sockErr = number;
    sockErrDesc = description;
}

} // namespace TCPIP
