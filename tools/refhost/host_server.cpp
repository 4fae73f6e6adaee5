#include "host_server.h"

#include "host_log_output.h"

#include "host_loop.h"

#include <QDateTime>
#include <QMetaMethod>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace RefHost {

namespace {

constexpr int kAcceptsPerWake = 32; // then the first loop's sessions get their turn
constexpr int kListenBacklog = 4096;

LoginThrottle::Limits throttleLimits(const HostSettings& cfg) {
    LoginThrottle::Limits l;
    l.firstDelayMs = cfg.loginDelayFirstMs;
    l.maxDelayMs = cfg.loginDelayMaxMs;
    l.quietMs = cfg.loginQuietMs;
    l.maxAddresses = cfg.loginTrackedAddresses;
    return l;
}

std::string_view bytesView(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray rawBytes(std::string_view text) {
    return QByteArray::fromRawData(text.data(), qsizetype(text.size()));
}

} // namespace

std::optional<std::string_view>
HostServer::DirectoryUsers::serviceKey(std::string_view service) const {
    const HostService* s = m_dir.findService(rawBytes(service));
    if (!s)
        return std::nullopt;
    return bytesView(s->key);
}

std::optional<std::string_view> HostServer::DirectoryUsers::password(std::string_view service,
                                                                     std::string_view user) const {
    const HostService* s = m_dir.findService(rawBytes(service));
    const HostUser* u = s ? s->findUser(rawBytes(user)) : nullptr;
    if (!u)
        return std::nullopt;
    return bytesView(u->password);
}

HostServer::HostServer(HostDirectory dir, HostSettings settings, LogFn logFn, QObject* parent)
    : QObject(parent), m_dir(std::move(dir)), m_cfg(std::move(settings)),
      m_slots(m_cfg.maxClients, m_cfg.maxPerAddress, m_cfg.slotsForNewAddresses,
              m_cfg.maxStartupsPerAddress),
      m_throttle(throttleLimits(m_cfg)),
      m_logOutput(logFn ? LogOutput{std::move(logFn), {}} : descriptorLogOutput()),
      m_hostLog(m_cfg.logLevel, m_logOutput.sink, m_logOutput.batchEnd),
      m_shared{m_cfg,
               m_users,
               m_throttle,
               m_hostLog,
               [this](const QHostAddress& from) {
                   const QMutexLocker lock(&m_slotsLock);
                   m_slots.loggedIn(from);
               },
               [this](const QHostAddress& from, bool wasLoggedIn) { ended(from, wasLoggedIn); }} {
    const int threads = qMax(1, m_cfg.threads);
    for (int i = 0; i < threads; ++i) {
        m_loops.push_back(std::make_unique<HostLoop>(i));
        HostLoop* loop = m_loops.back().get();
        loop->setAfterBatch([this, loop] { m_hostLog.tick(loop->now()); },
                            [this] { return m_hostLog.nextDueMs(); });
        loop->start();
    }
}

HostServer::~HostServer() {
    // Each loop stops and closes the sessions it still holds; no slot is given back now.
    m_loops.clear();
    m_hostLog.tick(steadyMs());
    m_hostLog.flush();
}

bool HostServer::listen(QString& error) {
    // Connections that arrive in a burst wait in the system's queue until they are accepted;
    // Qt's default queue of 50 would drop the rest of a burst, and their clients retry a
    // second later. The system caps the length at net.core.somaxconn.
    m_server.setListenBacklogSize(kListenBacklog);
    if (!m_server.listen(m_cfg.address, m_cfg.port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(m_cfg.address.toString())
                    .arg(m_cfg.port)
                    .arg(m_server.errorString());
        return false;
    }
    // QTcpServer keeps the socket; its own notifier stays off and the first loop accepts. Qt
    // would retry a failed accept at once: out of descriptors, that spins at full CPU.
    m_server.pauseAccepting();
    // Accepted sockets take these from the listening one (Linux), one system call less each:
    // half-open connections of idle shells are found by the system's keep-alive probes, and
    // what the host writes goes out at once.
    const int on = 1;
    const int fd = int(m_server.socketDescriptor());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    HostLoop& first = *m_loops.front();
    first.post([this, &first] {
        first.watch(int(m_server.socketDescriptor()), [this] { acceptReady(); });
    });
    return true;
}

qint64 HostServer::bufferedBytes() const {
    qint64 total = 0;
    for (const auto& loop : m_loops)
        loop->runAndWait([&total, &loop] { total += loop->bufferedBytes(); });
    return total;
}

void HostServer::log(LogLevel level, LogKind kind, const QByteArray& line) {
    m_hostLog.write(level, kind, line, steadyMs());
}

void HostServer::acceptReady() {
    HostLoop& first = *m_loops.front();
    const int fd = int(m_server.socketDescriptor());
    for (int n = 0; n < kAcceptsPerWake; ++n) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int conn =
            ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn >= 0) {
            if (m_outOfDescriptors) {
                m_outOfDescriptors = false;
                log(LogLevel::Warn, LogKind::Other, "accepting new connections again");
            }
            admit(conn, peer);
            continue;
        }
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return;
        // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) or worse: the
        // connection stays queued; try again after a pause instead of at once.
        const int pauseMs = qMax(1, m_cfg.acceptPauseMs);
        first.setWatching(false);
        first.callAt(first.now() + pauseMs, [&first] { first.setWatching(true); });
        // Short of resources the host waits them out; any other failure stops the serving.
        const bool shortOf = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
        if (!m_outOfDescriptors)
            log(shortOf ? LogLevel::Warn : LogLevel::Error, LogKind::Other,
                QByteArray("cannot accept new connections (") + std::strerror(err) +
                    "); they wait, retried every " + QByteArray::number(pauseMs) + " ms");
        m_outOfDescriptors = true;
        return;
    }
}

QByteArray HostServer::refusal(AddressSlots::Verdict verdict, const QHostAddress& from) const {
    switch (verdict) {
    case AddressSlots::Verdict::Full:
        return QByteArray::number(m_slots.total()) + " clients already connected";
    case AddressSlots::Verdict::AddressAtCap:
        return QByteArray::number(m_slots.heldBy(from)) + " connections from this address already";
    case AddressSlots::Verdict::StartupsAtCap:
        return QByteArray::number(m_slots.startingBy(from)) +
               " connections from this address not logged in yet";
    default:
        return "the last free slots are kept for other addresses (" +
               QByteArray::number(m_slots.heldBy(from)) + " from this address, " +
               QByteArray::number(m_slots.inUse()) + " of " + QByteArray::number(m_slots.total()) +
               " in use)";
    }
}

void HostServer::admit(int descriptor, const sockaddr_storage& peer) {
    const int id = m_nextId++;
    const QHostAddress peerAddress(reinterpret_cast<const sockaddr*>(&peer));
    const bool v6 = peer.ss_family == AF_INET6;
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    const quint16 peerPort = ntohs(v6 ? in6->sin6_port : in4->sin_port);
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(peer.ss_family,
                     v6 ? static_cast<const void*>(&in6->sin6_addr) : &in4->sin_addr, text,
                     sizeof text))
        text[0] = 0;
    QByteArray peerText = QByteArray(text) + ':' + QByteArray::number(peerPort);
    const QHostAddress from = clientAddress(peerAddress);
    AddressSlots::Verdict verdict;
    QByteArray why;
    {
        const QMutexLocker lock(&m_slotsLock);
        verdict = m_slots.admit(from);
        if (verdict != AddressSlots::Verdict::Admitted)
            why = refusal(verdict, from);
    }
    if (verdict != AddressSlots::Verdict::Admitted) {
        log(LogLevel::Warn, LogKind::Refused,
            '#' + QByteArray::number(id) + ' ' + peerText + ": refused, " + why);
        const std::string_view busy = Protocol::hostBusyReply();
        [[maybe_unused]] const ssize_t sent =
            ::send(descriptor, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(descriptor);
        return;
    }
    ++m_sessionCount;
    HostLoop* target = m_loops.front().get();
    for (const auto& loop : m_loops)
        if (loop->load() < target->load())
            target = loop.get();
    target->addLoad(1);
    const auto start = [this, target, descriptor, id, from, peerText] {
        target->adopt(
            std::make_unique<HostConnection>(*target, m_shared, descriptor, id, from, peerText));
    };
    if (target == m_loops.front().get())
        start();
    else
        target->post(start);
}

// On the thread of the loop that served the session.
void HostServer::ended(const QHostAddress& from, bool wasLoggedIn) {
    {
        const QMutexLocker lock(&m_slotsLock);
        m_slots.release(from, wasLoggedIn);
    }
    --m_sessionCount;
    if (isSignalConnected(QMetaMethod::fromSignal(&HostServer::sessionFinished)))
        QMetaObject::invokeMethod(
            this, [this] { emit sessionFinished(); }, Qt::QueuedConnection);
}

} // namespace RefHost
