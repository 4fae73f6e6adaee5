/*
 * Implements the fake's socket calls on its public fields, so a test queues input, inspects every
 * send and scripts what Connect and a send do, while counters record each Connect, Close and
 * Abort.
 */
#include "support/fake_socket_control.h"

void FakeSocketControl::fireError(int16_t number, const QByteArray& description) {
    if (onError)
        onError(number, description);
}

// The state is closed before onClose runs, so the handler already sees State 0.
void FakeSocketControl::fireClosed() {
    state = sckClosed;
    if (onClose)
        onClose();
}

QByteArray FakeSocketControl::allSent() const {
    QByteArray all;
    for (const auto& s : sent)
        all += s;
    return all;
}

bool FakeSocketControl::GetData(QByteArray& data, int32_t maxLen) {
    data.clear();
    if (failRead)
        return false;
    // maxLen of zero or less takes all queued bytes; with 10 queued and maxLen 4, four are
    // returned and six stay queued.
    const qsizetype n = maxLen > 0 ? qMin<qsizetype>(maxLen, incoming.size()) : incoming.size();
    data = incoming.left(n);
    incoming.remove(0, n);
    return true;
}

bool FakeSocketControl::SendData(const QByteArray& data) {
    // A failed send is neither recorded in sent nor passed to whenSend.
    if (failSend) {
        fireError(10053, "Connection is aborted due to timeout or other failure");
        return false;
    }
    sent.append(data);
    if (whenSend)
        whenSend(*this, data);
    return true;
}

void FakeSocketControl::Connect() {
    ++connectCalls;
    if (whenConnect)
        whenConnect(*this);
    else
        state = sckConnected;
}

void FakeSocketControl::Close() {
    ++closeCalls;
    if (state == sckResolvingHost || state == sckConnecting)
        state = closeOnlyByAbort ? state : sckClosed;
    else
        state = stateAfterClose;
}

void FakeSocketControl::Abort() {
    ++abortCalls;
    state = sckClosed;
}
