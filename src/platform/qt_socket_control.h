// The real socket control over QTcpSocket. Qt's states and errors are translated here and
// nowhere else: the state numbers follow the platform control the program was written for
// (0 closed, 7 connected, the steps of a connect in between), error numbers follow Winsock and
// each description is the system's own text.
//
// Events: the Error hook gets every background failure except the peer's close; the Close
// hook gets the peer's close and nothing else. Both run only while events are pumped: a
// failure noticed inside one of our own calls (Connect, SendData) is posted and raised at the
// next pump. Our own Close and Abort raise nothing.
#pragma once

#include "platform/socket_control.h"

#include <QAbstractSocket>
#include <functional>
#include <memory>

class QTcpSocket;

namespace Platform {

class QtSocketControl : public SocketControl {
public:
    // The most received text the control holds unread. A host that sends faster than the
    // program reads is then held back by TCP itself instead of growing the program's memory.
    static constexpr qint64 readBufferBytes = 8 * 1024 * 1024;

    // State numbers of the steps between closed and connected, and of an orderly close of ours
    // that still has text to send.
    static constexpr int16_t sckResolvingHost = 4;
    static constexpr int16_t sckConnecting = 6;
    static constexpr int16_t sckClosing = 8;

    // Error numbers of the failures the control raises itself.
    static constexpr int16_t errNotConnected = 10057;
    static constexpr int16_t errBadPort = 10049;

    QtSocketControl();
    ~QtSocketControl() override;
    QtSocketControl(const QtSocketControl&) = delete;
    QtSocketControl& operator=(const QtSocketControl&) = delete;

    // 0 closed (also after the peer closed: received text stays readable until the next Close
    // or Connect), 4 resolving the host name, 6 connecting, 7 connected, 8 our Close is still
    // sending queued text.
    int16_t State() const override;
    int32_t BytesReceived() const override;
    bool GetData(QByteArray& data, int32_t maxLen = 0) override;
    // Reads what the system holds for the socket into the read buffer (up to its cap) when
    // there is any; events it raises wait for the next pump.
    int32_t FetchReceived() override;
    // Fails (false, and an Error event at the next pump) unless the connection stands.
    bool SendData(const QByteArray& data) override;
    void setRemoteHost(const QByteArray& host) override;
    void setRemotePort(int32_t port) override;
    // 0: the system chooses the local port.
    void setLocalPort(int32_t port) override;
    // Drops whatever connection there was, with its unread text, then starts connecting.
    void Connect() override;
    // Orderly close: unread text is dropped, queued text still goes out, then the socket
    // closes (State 0, possibly only after events are pumped). An attempt still looking up
    // the host or connecting is abandoned at once: State is 0 when it returns.
    void Close() override;
    void Abort() override;

    // The Winsock-style number for a Qt socket error; never 0.
    static int16_t errorNumber(QAbstractSocket::SocketError error);

private:
    void raise(int16_t number, const QByteArray& description);
    // Runs the event now when a pump delivered the signal, else posts it to the next pump.
    void later(std::function<void()> event);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();

    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_host;
    int32_t m_port = 0;
    int32_t m_localPort = 0;
    // Set by our own Close or Abort until the next Connect: what follows raises no events.
    bool m_ownClose = true;
    // Depth of our own calls into the socket; signals emitted inside them are posted.
    int m_inCall = 0;
    // Moves on at every Connect, Close and Abort; posted events of an earlier one are dropped.
    quint64 m_generation = 0;
};

} // namespace Platform
