#include "host_server.h"

#include "host_session.h"

#include <QDateTime>
#include <QTcpSocket>

#include <cstdio>

namespace RefHost {

HostServer::HostServer(HostDirectory dir, HostSettings settings, LogFn logFn, QObject* parent)
    : QObject(parent), m_dir(std::move(dir)), m_cfg(std::move(settings)), m_log(std::move(logFn)) {
    // Accepted sockets wait in the server only for the moment until acceptPending runs.
    m_server.setMaxPendingConnections(m_cfg.maxClients + 1);
    connect(&m_server, &QTcpServer::newConnection, this, &HostServer::acceptPending);
}

HostServer::~HostServer() {
    for (HostSession* s : std::as_const(m_sessions)) {
        s->disconnect(this);
        delete s;
    }
}

bool HostServer::listen(QString& error) {
    if (!m_server.listen(m_cfg.address, m_cfg.port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(m_cfg.address.toString())
                    .arg(m_cfg.port)
                    .arg(m_server.errorString());
        return false;
    }
    return true;
}

qint64 HostServer::bufferedBytes() const {
    qint64 total = 0;
    for (const HostSession* s : m_sessions)
        total += s->bufferedBytes();
    return total;
}

void HostServer::log(const QByteArray& line) const {
    if (m_log) {
        m_log(line);
        return;
    }
    const QByteArray stamped =
        QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + " quillon-host " + line + '\n';
    std::fwrite(stamped.constData(), 1, size_t(stamped.size()), stderr);
    std::fflush(stderr);
}

void HostServer::acceptPending() {
    while (QTcpSocket* sock = m_server.nextPendingConnection()) {
        const int id = m_nextId++;
        if (int(m_sessions.size()) >= m_cfg.maxClients) {
            log('#' + QByteArray::number(id) + ' ' + sock->peerAddress().toString().toLatin1() + ':' +
                QByteArray::number(sock->peerPort()) + ": refused, " +
                QByteArray::number(m_cfg.maxClients) + " clients already connected");
            sock->write("FAIL Too many connections\r");
            sock->flush();
            sock->abort();
            sock->deleteLater();
            continue;
        }
        auto* session = new HostSession(sock, m_dir, m_cfg, id, [this](const QByteArray& l) { log(l); }, this);
        m_sessions.insert(session);
        connect(session, &HostSession::finished, this, [this](HostSession* s) {
            if (m_sessions.remove(s)) {
                s->deleteLater();
                emit sessionFinished();
            }
        });
    }
}

} // namespace RefHost
