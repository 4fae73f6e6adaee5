// A scripted stand-in for the socket control: queued incoming bytes, a record of every send,
// hooks that decide what Connect and a send do, and triggers for the two events.
#pragma once

#include "platform/socket_control.h"

#include <QByteArray>
#include <QList>
#include <functional>

class FakeSocketControl : public Platform::SocketControl {
public:
    int16_t state = sckClosed;
    QByteArray incoming;    // bytes waiting to be read
    QList<QByteArray> sent; // every SendData, in order
    bool failRead = false;  // GetData fails
    bool failSend = false;  // SendData fails (and raises Error 10053)
    int connectCalls = 0;
    int closeCalls = 0;
    int abortCalls = 0;
    // Close leaves the control in this state instead of closed (8: still closing), as a close
    // that never finishes; Abort always closes.
    int16_t stateAfterClose = sckClosed;
    // A Close while looking up the host (4) or connecting (6) abandons the attempt at once
    // (State 0), as a socket control should. Set, it leaves the attempt running instead, as a
    // control whose Close does not end a connect under way: only Abort closes it then.
    bool closeOnlyByAbort = false;
    QByteArray remoteHost;
    int32_t remotePort = -1;
    int32_t localPort = -1;

    // State numbers of a connect under way.
    static constexpr int16_t sckResolvingHost = 4;
    static constexpr int16_t sckConnecting = 6;

    // What Connect does; by default the connection stands at once (State 7).
    std::function<void(FakeSocketControl&)> whenConnect;
    // Called after each successful send with the bytes sent.
    std::function<void(FakeSocketControl&, const QByteArray&)> whenSend;

    void fireError(int16_t number, const QByteArray& description);
    void fireClosed();
    QByteArray allSent() const;

    int16_t State() const override { return state; }
    int32_t BytesReceived() const override { return int32_t(incoming.size()); }
    bool GetData(QByteArray& data, int32_t maxLen = 0) override;
    bool SendData(const QByteArray& data) override;
    void setRemoteHost(const QByteArray& host) override { remoteHost = host; }
    void setRemotePort(int32_t port) override { remotePort = port; }
    void setLocalPort(int32_t port) override { localPort = port; }
    void Connect() override;
    void Close() override;
    void Abort() override;
};
