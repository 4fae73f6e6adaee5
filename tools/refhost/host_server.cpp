#include "host_server.h"

#include "host_session.h"

#include <QDateTime>
#include <QTcpSocket>

#include <cstdio>

namespace RefHost {

namespace {

LoginThrottle::Limits throttleLimits(const HostSettings& cfg) {
    LoginThrottle::Limits l;
    l.firstDelayMs = cfg.loginDelayFirstMs;
    l.maxDelayMs = cfg.loginDelayMaxMs;
    l.quietMs = cfg.loginQuietMs;
    l.maxAddresses = cfg.loginTrackedAddresses;
    return l;
}

} // namespace

HostServer::HostServer(HostDirectory dir, HostSettings settings, LogFn logFn, QObject* parent)
    : QObject(parent), m_dir(std::move(dir)), m_cfg(std::move(settings)), m_log(std::move(logFn)),
      m_listener(m_cfg.acceptPauseMs, [this](const QByteArray& l) { log(l); }),
      m_slots(m_cfg.maxClients, m_cfg.maxPerAddress, m_cfg.slotsForNewAddresses),
      m_throttle(throttleLimits(m_cfg)) {
    connect(&m_listener, &HostListener::accepted, this, &HostServer::accept);
}

HostServer::~HostServer() {
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        it.key()->disconnect(this);
        delete it.key();
    }
}

bool HostServer::listen(QString& error) {
    return m_listener.listen(m_cfg.address, m_cfg.port, error);
}

qint64 HostServer::bufferedBytes() const {
    qint64 total = 0;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        total += it.key()->bufferedBytes();
    return total;
}

void HostServer::log(const QByteArray& line) const {
    if (m_log) {
        m_log(line);
        return;
    }
    const QByteArray stamped = QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() +
                               " quillon-host " + line + '\n';
    std::fwrite(stamped.constData(), 1, size_t(stamped.size()), stderr);
    std::fflush(stderr);
}

void HostServer::accept(QTcpSocket* sock) {
    const int id = m_nextId++;
    const QHostAddress from = clientAddress(sock->peerAddress());
    const AddressSlots::Verdict verdict = m_slots.admit(from);
    if (verdict != AddressSlots::Verdict::Admitted) {
        QByteArray why;
        switch (verdict) {
        case AddressSlots::Verdict::Full:
            why = QByteArray::number(m_slots.total()) + " clients already connected";
            break;
        case AddressSlots::Verdict::AddressAtCap:
            why =
                QByteArray::number(m_slots.heldBy(from)) + " connections from this address already";
            break;
        default:
            why = "the last free slots are kept for other addresses (" +
                  QByteArray::number(m_slots.heldBy(from)) + " from this address, " +
                  QByteArray::number(m_slots.inUse()) + " of " +
                  QByteArray::number(m_slots.total()) + " in use)";
            break;
        }
        log('#' + QByteArray::number(id) + ' ' + sock->peerAddress().toString().toLatin1() + ':' +
            QByteArray::number(sock->peerPort()) + ": refused, " + why);
        sock->write("FAIL Too many connections\r");
        sock->flush();
        sock->abort();
        sock->deleteLater();
        return;
    }
    auto* session = new HostSession(
        sock, m_dir, m_cfg, id, [this](const QByteArray& l) { log(l); }, this);
    session->setLoginThrottle(&m_throttle, from);
    m_sessions.insert(session, from);
    connect(session, &HostSession::finished, this, [this](HostSession* s) {
        const auto it = m_sessions.constFind(s);
        if (it == m_sessions.constEnd())
            return;
        m_slots.release(it.value());
        m_sessions.erase(it);
        s->deleteLater();
        emit sessionFinished();
    });
}

} // namespace RefHost
