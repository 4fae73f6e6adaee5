// The TCP client control the window owns as `sock`: the members the program uses, under the
// names it uses them by, and nothing more. The real one runs over QTcpSocket
// (qt_socket_control.h); tests substitute a scripted one.
//
// Texts on the wire are QByteArray, one byte per character, codes 0 to 255 in both directions.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>

namespace Platform {

class SocketControl {
public:
    // The only two states the program names; anything else is "somewhere in between".
    static constexpr int16_t sckClosed = 0;
    static constexpr int16_t sckConnected = 7;

    virtual ~SocketControl() = default;

    virtual int16_t State() const = 0;
    // Received bytes not yet taken with GetData.
    virtual int32_t BytesReceived() const = 0;
    // Moves waiting bytes into data as text, one character per byte: all of them when maxLen
    // is 0 or less, else at most maxLen. Returns false when the read failed (data is then left
    // empty).
    virtual bool GetData(QByteArray& data, int32_t maxLen = 0) = 0;
    // Takes in what the system has received since events were last pumped, without pumping
    // any, and returns BytesReceived. For a reader that has taken everything waiting and still
    // has time for more.
    virtual int32_t FetchReceived() { return BytesReceived(); }
    // Queues the text for sending in order. Returns false when it cannot be sent; the control
    // then also raises its Error event.
    virtual bool SendData(const QByteArray& data) = 0;

    virtual void setRemoteHost(const QByteArray& host) = 0;
    virtual void setRemotePort(int32_t port) = 0;
    virtual void setLocalPort(int32_t port) = 0;

    // Starts connecting to the remote end and returns at once; State becomes 7 once the
    // connection stands, a failure comes as the Error event.
    virtual void Connect() = 0;
    // Ends the connection at once; State becomes 0 (possibly after events are pumped, while
    // queued text goes out). A connect still under way is abandoned at once: State is 0 when
    // it returns. Raises no Close event.
    virtual void Close() = 0;
    // Drops the connection at once, without waiting for queued text to go out; State is 0
    // when it returns. Raises no Close event. For a Close that does not finish in time.
    virtual void Abort() { Close(); }

    // Events, delivered on the window's thread while events are pumped.
    // Error: background work failed (above all a connect attempt).
    std::function<void(int16_t number, const QByteArray& description)> onError;
    // Close: the remote host closed the connection. Never raised for our own Close().
    std::function<void()> onClose;
};

} // namespace Platform
