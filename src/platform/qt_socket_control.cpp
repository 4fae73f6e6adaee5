#include "platform/qt_socket_control.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <sys/ioctl.h>

namespace Platform {

namespace {

// Marks the span of one of our own calls into the socket, so that signals emitted inside it
// are posted instead of raised at once.
class InCall {
public:
    explicit InCall(int& depth) : m_depth(depth) { ++m_depth; }
    ~InCall() { --m_depth; }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

private:
    int& m_depth;
};

} // namespace

QtSocketControl::QtSocketControl() : m_socket(std::make_unique<QTcpSocket>()) {
    m_socket->setReadBufferSize(readBufferBytes);
    QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, m_socket.get(),
                     [this](QAbstractSocket::SocketError error) { onSocketError(error); });
    QObject::connect(m_socket.get(), &QAbstractSocket::disconnected, m_socket.get(),
                     [this] { onSocketDisconnected(); });
}

QtSocketControl::~QtSocketControl() {
    // The owner is going away: nothing may reach its hooks any more.
    onError = nullptr;
    onClose = nullptr;
    m_ownClose = true;
    m_socket->disconnect();
    m_socket->abort();
}

int16_t QtSocketControl::State() const {
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        return sckClosed;
    case QAbstractSocket::HostLookupState:
        return sckResolvingHost;
    case QAbstractSocket::ConnectingState:
        return sckConnecting;
    case QAbstractSocket::ConnectedState:
        return sckConnected;
    case QAbstractSocket::ClosingState:
        return sckClosing;
    case QAbstractSocket::BoundState:
        return 1; // open, not connected
    case QAbstractSocket::ListeningState:
        return 2;
    }
    return sckClosed;
}

int32_t QtSocketControl::BytesReceived() const {
    if (m_ownClose || !m_socket->isReadable())
        return 0;
    // The read buffer is bounded well below 2^31, so the count always fits.
    return int32_t(m_socket->bytesAvailable());
}

bool QtSocketControl::GetData(QByteArray& data, int32_t maxLen) {
    data.clear();
    if (m_ownClose || !m_socket->isReadable())
        return true; // nothing to give
    data = maxLen > 0 ? m_socket->read(maxLen) : m_socket->readAll();
    return true;
}

int32_t QtSocketControl::FetchReceived() {
    InCall guard(m_inCall);
    if (m_ownClose || m_socket->state() != QAbstractSocket::ConnectedState)
        return BytesReceived();
    // Only when the system holds bytes: a wait that times out would report a timeout error.
    int pending = 0;
    if (::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &pending) == 0 && pending > 0 &&
        m_socket->bytesAvailable() < readBufferBytes)
        m_socket->waitForReadyRead(0);
    return BytesReceived();
}

bool QtSocketControl::SendData(const QByteArray& data) {
    // A failure is an Error event like any other, raised at the next pump.
    InCall guard(m_inCall);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        raise(errNotConnected, "Socket is not connected");
        return false;
    }
    if (data.isEmpty())
        return true;
    if (m_socket->write(data) != data.size()) {
        raise(errorNumber(m_socket->error()), m_socket->errorString().toLatin1());
        return false;
    }
    return true;
}

void QtSocketControl::setRemoteHost(const QByteArray& host) {
    m_host = host;
}
void QtSocketControl::setRemotePort(int32_t port) {
    m_port = port;
}
void QtSocketControl::setLocalPort(int32_t port) {
    m_localPort = port;
}

void QtSocketControl::Connect() {
    InCall guard(m_inCall);
    ++m_generation;
    // A socket that is not closed, or that still holds text from a connection the peer ended,
    // starts afresh.
    m_ownClose = true;
    m_socket->abort();
    m_ownClose = false;
    if (m_port < 1 || m_port > 65535) {
        raise(errBadPort, "Invalid remote port " + QByteArray::number(m_port));
        return;
    }
    if (m_localPort != 0) {
        if (m_localPort < 0 || m_localPort > 65535 ||
            !m_socket->bind(QHostAddress(QHostAddress::Any), quint16(m_localPort))) {
            raise(errBadPort, "Cannot use local port " + QByteArray::number(m_localPort));
            return;
        }
    }
    m_socket->connectToHost(QString::fromLatin1(m_host), quint16(m_port));
}

void QtSocketControl::Close() {
    InCall guard(m_inCall);
    ++m_generation;
    m_ownClose = true;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
    // An attempt still looking up the host or connecting has nothing to send: Qt would let it
    // run on (and complete a connection no one wants), so it ends here and now.
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
    case QAbstractSocket::BoundState:
        m_socket->abort(); // also drops text left over from a connection the peer ended
        return;
    default:
        break;
    }
    // Unread text is dropped, as a closed socket has none; queued text still goes out.
    if (m_socket->isReadable())
        m_socket->skip(m_socket->bytesAvailable());
    m_socket->disconnectFromHost();
}

void QtSocketControl::Abort() {
    InCall guard(m_inCall);
    ++m_generation;
    m_ownClose = true;
    m_socket->abort();
}

int16_t QtSocketControl::errorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061; // connection refused
    case QAbstractSocket::RemoteHostClosedError:
        return 10054; // connection reset by peer
    case QAbstractSocket::HostNotFoundError:
        return 11001; // host not found
    case QAbstractSocket::SocketAccessError:
        return 10013; // permission denied
    case QAbstractSocket::SocketResourceError:
        return 10055; // no buffer space
    case QAbstractSocket::SocketTimeoutError:
        return 10060; // timed out
    case QAbstractSocket::DatagramTooLargeError:
        return 10040; // message too long
    case QAbstractSocket::NetworkError:
        return 10051; // network unreachable
    case QAbstractSocket::AddressInUseError:
        return 10048; // address in use
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049; // address not available
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045; // operation not supported
    case QAbstractSocket::OperationError:
        return errNotConnected;
    case QAbstractSocket::TemporaryError:
        return 10035; // would block
    default:
        return 10000; // any other failure
    }
}

void QtSocketControl::raise(int16_t number, const QByteArray& description) {
    later([this, number, description] {
        if (onError)
            onError(number, description);
    });
}

void QtSocketControl::later(std::function<void()> event) {
    if (m_inCall == 0) {
        event();
        return;
    }
    // Inside our own call: the event belongs to the next pump, and only if nothing has closed
    // or restarted the connection by then.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        m_socket.get(),
        [this, generation, event = std::move(event)] {
            if (generation == m_generation)
                event();
        },
        Qt::QueuedConnection);
}

void QtSocketControl::onSocketError(QAbstractSocket::SocketError error) {
    // The peer ending the connection is a Close event, not an error; after our own Close the
    // connection is no longer the program's concern.
    if (error == QAbstractSocket::RemoteHostClosedError || m_ownClose)
        return;
    raise(errorNumber(error), m_socket->errorString().toLatin1());
}

void QtSocketControl::onSocketDisconnected() {
    if (m_ownClose)
        return;
    later([this] {
        if (onClose)
            onClose();
    });
}

} // namespace Platform
