#include "host_server.h"

#include "host_session.h"
#include "host_workers.h"

#include <QDateTime>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
      m_slots(m_cfg.maxClients, m_cfg.maxPerAddress, m_cfg.slotsForNewAddresses,
              m_cfg.maxStartupsPerAddress),
      m_throttle(throttleLimits(m_cfg)) {
    const int threads = qMax(1, m_cfg.threads);
    m_sessions.resize(threads > 1 ? std::size_t(threads) + 1 : 1);
    if (threads > 1)
        m_workers = std::make_unique<HostWorkers>(threads);
    connect(&m_listener, &HostListener::accepted, this, &HostServer::accept);
}

HostServer::~HostServer() {
    const auto dropAll = [](SessionMap& sessions) {
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
            it.key()->disconnect();
            delete it.key();
        }
        sessions.clear();
    };
    if (m_workers)
        m_workers->stop([&](int i) { dropAll(m_sessions[std::size_t(i) + 1]); });
    dropAll(m_sessions[0]);
}

bool HostServer::listen(QString& error) {
    return m_listener.listen(m_cfg.address, m_cfg.port, error);
}

int HostServer::threadCount() const {
    return m_workers ? m_workers->size() : 1;
}

qint64 HostServer::bufferedBytes() const {
    qint64 total = 0;
    const auto add = [&total](const SessionMap& sessions) {
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
            total += it.key()->bufferedBytes();
    };
    add(m_sessions[0]);
    for (int i = 0; m_workers && i < m_workers->size(); ++i)
        m_workers->run(i, [&, i] { add(m_sessions[std::size_t(i) + 1]); });
    return total;
}

void HostServer::log(const QByteArray& line) const {
    const QMutexLocker lock(&m_logLock);
    if (m_log) {
        m_log(line);
        return;
    }
    const QByteArray stamped = QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() +
                               " quillon-host " + line + '\n';
    std::fwrite(stamped.constData(), 1, size_t(stamped.size()), stderr);
    std::fflush(stderr);
}

void HostServer::accept(int descriptor) {
    const int id = m_nextId++;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        peerAddress.setAddress(reinterpret_cast<const sockaddr*>(&peer));
        peerPort = ntohs(peer.ss_family == AF_INET6
                             ? reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port
                             : reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    }
    const QHostAddress from = clientAddress(peerAddress);
    AddressSlots::Verdict verdict;
    QByteArray why;
    {
        const QMutexLocker lock(&m_slotsLock);
        verdict = m_slots.admit(from);
        switch (verdict) {
        case AddressSlots::Verdict::Admitted:
            break;
        case AddressSlots::Verdict::Full:
            why = QByteArray::number(m_slots.total()) + " clients already connected";
            break;
        case AddressSlots::Verdict::AddressAtCap:
            why =
                QByteArray::number(m_slots.heldBy(from)) + " connections from this address already";
            break;
        case AddressSlots::Verdict::StartupsAtCap:
            why = QByteArray::number(m_slots.startingBy(from)) +
                  " connections from this address not logged in yet";
            break;
        default:
            why = "the last free slots are kept for other addresses (" +
                  QByteArray::number(m_slots.heldBy(from)) + " from this address, " +
                  QByteArray::number(m_slots.inUse()) + " of " +
                  QByteArray::number(m_slots.total()) + " in use)";
            break;
        }
    }
    if (verdict != AddressSlots::Verdict::Admitted) {
        log('#' + QByteArray::number(id) + ' ' + peerAddress.toString().toLatin1() + ':' +
            QByteArray::number(peerPort) + ": refused, " + why);
        static const char refusal[] = "FAIL Too many connections\r";
        [[maybe_unused]] const ssize_t sent =
            ::send(descriptor, refusal, sizeof refusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(descriptor);
        return;
    }
    ++m_sessionCount;
    if (!m_workers)
        return startSession(descriptor, id, from, -1);
    const int worker = m_workers->leastBusy();
    m_workers->adjust(worker, 1);
    m_workers->post(worker, [this, descriptor, id, from, worker] {
        startSession(descriptor, id, from, worker);
    });
}

void HostServer::startSession(int descriptor, int id, const QHostAddress& from, int worker) {
    SessionMap& sessions = m_sessions[std::size_t(worker + 1)];
    // Whether the session logged in: its slot then counts among the address's sessions.
    auto loggedIn = std::make_shared<bool>(false);
    const auto release = [this, from, worker, loggedIn] {
        {
            const QMutexLocker lock(&m_slotsLock);
            m_slots.release(from, *loggedIn);
        }
        if (worker >= 0)
            m_workers->adjust(worker, -1);
        --m_sessionCount;
        emit sessionFinished();
    };
    auto* sock = new QTcpSocket;
    if (!sock->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete sock;
        return release();
    }
    auto* session = new HostSession(
        sock, m_dir, m_cfg, id, [this](const QByteArray& l) { log(l); },
        worker >= 0 ? m_workers->context(worker) : this);
    session->setLoginThrottle(&m_throttle, from);
    connect(session, &HostSession::loggedIn, session, [this, from, loggedIn] {
        const QMutexLocker lock(&m_slotsLock);
        m_slots.loggedIn(from);
        *loggedIn = true;
    });
    sessions.insert(session, from);
    connect(session, &HostSession::finished, session, [&sessions, release](HostSession* s) {
        if (!sessions.remove(s))
            return;
        s->deleteLater();
        release();
    });
}

} // namespace RefHost
