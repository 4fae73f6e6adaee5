// Traffic while logged in: the 100 ms poll takes what the host sent into the terminal, and each
// key typed on the pane is encrypted and sent at once. No local echo.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"

#include "link/tcpip.h"
#include "util/utils.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {
// The most one read takes. A tick reads again while its time budget lasts, so a flood is
// taken in as fast as the window can draw it, and no tick holds the window long.
constexpr int32_t kReadChunk = 256 * 1024;

std::string_view bytesOf(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}
} // namespace

int32_t frmMain::rcv(QByteArray& dat) {
    if (!connected)
        return 0;
    dat.clear();
    const int32_t n = sock->BytesReceived();
    // Text that arrived before the host closed is still taken in, although the state is no
    // longer "connected": dropping it would lose the host's last words.
    if (sock->State() != Platform::SocketControl::sckConnected && n <= 0)
        return 0;
    if (n > 0) {
        dat = TCPIP::sockGet(kReadChunk, true); // the wire trace sees it through the hook
        if (transcript.isOpen())
            transcript.write(bytesOf(dat).substr(0, size_t(qMax(n, 0))));
    }
    return qMin(n, kReadChunk);
}

void frmMain::timData_Timer() {
    if (tickCount == 0) {
        updateTerm();
        timData->setInterval(100);
    }
    QElapsedTimer spent;
    spent.start();
    bool took = false;
    for (;;) {
        QByteArray dat;
        const int32_t n = rcv(dat);
        if (n <= 0)
            break;
        termPut(dat.left(n));
        burstBytes += n;
        took = true;
        if (spent.elapsed() >= tickBudgetMs)
            break;
        // Everything waiting is taken and time is left: take in what the system has received
        // meanwhile, so a flood is not held to what waited when the tick began.
        if (sock->BytesReceived() == 0)
            sock->FetchReceived();
    }
    if (took) {
        pic->showLive();
        updateTerm();
    } else if (burstBytes >= burstReleaseBytes) {
        // A flood has ended: its socket and intake buffers are free now.
        Platform::releaseFreeMemory();
        burstBytes = 0;
    } else {
        burstBytes = 0;
    }
    ++tickCount;
}

void frmMain::pic_KeyPress(int16_t& KeyAscii) {
    if (!connected)
        return;
    // Keys typed while a paste goes out follow it, in order (the paster hands them to hitkey).
    if (paster.running())
        paster.queueKey(KeyAscii);
    else
        hitkey(KeyAscii);
}

void frmMain::hitkey(int16_t ch) {
    if (ch == 8)
        ch = 127;
    xmit(QByteArray(1, char(ch)));
}

void frmMain::xmit(const QByteArray& dvar) {
    TCPIP::sockSend(TCPIP::cryptXmit(dvar), &dvar);
}
