// Placeholder until the real control lands.
#include "platform/qt_socket_control.h"

#include <QTcpSocket>

namespace Platform {

QtSocketControl::QtSocketControl() : m_socket(std::make_unique<QTcpSocket>()) {}
QtSocketControl::~QtSocketControl() = default;
int16_t QtSocketControl::State() const { return 0; }
int32_t QtSocketControl::BytesReceived() const { return 0; }
bool QtSocketControl::GetData(QByteArray& data, int32_t) {
    data.clear();
    return false;
}
bool QtSocketControl::SendData(const QByteArray&) { return false; }
void QtSocketControl::setRemoteHost(const QByteArray& host) { m_host = host; }
void QtSocketControl::setRemotePort(int32_t port) { m_port = port; }
void QtSocketControl::setLocalPort(int32_t) {}
void QtSocketControl::Connect() {}
void QtSocketControl::Close() {}

} // namespace Platform
