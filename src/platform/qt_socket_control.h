// The real socket control over QTcpSocket.
#pragma once

#include "platform/socket_control.h"

#include <QObject>
#include <memory>

class QTcpSocket;

namespace Platform {

class QtSocketControl : public SocketControl {
public:
    QtSocketControl();
    ~QtSocketControl() override;

    int16_t State() const override;
    int32_t BytesReceived() const override;
    bool GetData(QByteArray& data, int32_t maxLen = 0) override;
    bool SendData(const QByteArray& data) override;
    void setRemoteHost(const QByteArray& host) override;
    void setRemotePort(int32_t port) override;
    void setLocalPort(int32_t port) override;
    void Connect() override;
    void Close() override;

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_host;
    int32_t m_port = 0;
};

} // namespace Platform
