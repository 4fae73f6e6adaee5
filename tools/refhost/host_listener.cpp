#include "host_listener.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace RefHost {

namespace {
constexpr int kAcceptsPerWake = 32; // then other sockets get their turn
constexpr int kListenBacklog = 4096;
} // namespace

HostListener::HostListener(int pauseMs, LogFn log, QObject* parent)
    : QObject(parent), m_pauseMs(qMax(1, pauseMs)), m_log(std::move(log)) {
    m_resume.setSingleShot(true);
    connect(&m_resume, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

HostListener::~HostListener() = default;

bool HostListener::listen(const QHostAddress& address, quint16 port, QString& error) {
    // Connections that arrive in a burst wait in the system's queue until they are accepted;
    // Qt's default queue of 50 would drop the rest of a burst, and their clients retry a
    // second later. The system caps the length at net.core.somaxconn.
    m_server.setListenBacklogSize(kListenBacklog);
    if (!m_server.listen(address, port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(address.toString())
                    .arg(port)
                    .arg(m_server.errorString());
        return false;
    }
    // QTcpServer keeps the socket; its own notifier stays off and this one takes over.
    m_server.pauseAccepting();
    m_notifier =
        std::make_unique<QSocketNotifier>(m_server.socketDescriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &HostListener::acceptReady);
    return true;
}

void HostListener::acceptReady() {
    const int fd = int(m_server.socketDescriptor());
    for (int n = 0; n < kAcceptsPerWake; ++n) {
        const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED)
                continue;
            if (err == EAGAIN || err == EWOULDBLOCK)
                return;
            // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) or worse: the
            // connection stays queued; try again after a pause instead of at once.
            m_notifier->setEnabled(false);
            m_resume.start(m_pauseMs);
            if (!m_outOfDescriptors && m_log)
                m_log(QByteArray("cannot accept new connections (") + std::strerror(err) +
                      "); they wait, retried every " + QByteArray::number(m_pauseMs) + " ms");
            m_outOfDescriptors = true;
            return;
        }
        if (m_outOfDescriptors) {
            m_outOfDescriptors = false;
            if (m_log)
                m_log("accepting new connections again");
        }
        emit accepted(conn);
    }
}

} // namespace RefHost
