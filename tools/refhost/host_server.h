// The reference host: accepts clients, runs one HostSession per client within the connection
// slots (a total, a share per address, the last ones kept for new addresses), spaces out login
// answers after failures, and writes one log line per connection event. With one thread (the
// default) everything runs on the thread that owns the server; with more, the owner's thread
// only accepts and the sessions are spread over that many worker threads, each with its own
// event loop. The slots, the login slow-down and the log are shared between them under locks.
#pragma once

#include "address_slots.h"
#include "host_config.h"
#include "host_listener.h"
#include "login_throttle.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace RefHost {

class HostSession;
class HostWorkers;

class HostServer : public QObject {
    Q_OBJECT
public:
    using LogFn = std::function<void(const QByteArray& line)>;

    // log receives each event line without its line end; empty: lines go to standard error.
    HostServer(HostDirectory dir, HostSettings settings, LogFn log = {}, QObject* parent = nullptr);
    ~HostServer() override;

    // Listens on the settings' address and port (0: any free port). On failure returns false
    // with the reason in error.
    bool listen(QString& error);
    quint16 port() const { return m_listener.port(); }
    QHostAddress address() const { return m_listener.address(); }

    int sessionCount() const { return m_sessionCount.load(); }
    // Bytes all sessions hold for their clients right now (socket buffers and line buffers).
    // Call it from the owner's thread.
    qint64 bufferedBytes() const;
    // Threads that serve sessions (1: the owner's thread itself).
    int threadCount() const;
    const HostSettings& settings() const { return m_cfg; }

signals:
    // A session ended (delivered on the owner's thread).
    void sessionFinished();

private:
    // Sessions of one thread; only that thread touches them.
    using SessionMap = QHash<HostSession*, QHostAddress>;

    void accept(int descriptor);
    // Makes the session in the calling thread (worker: its index, -1: the owner's thread).
    void startSession(int descriptor, int id, const QHostAddress& from, int worker);
    void log(const QByteArray& line) const;

    const HostDirectory m_dir;
    const HostSettings m_cfg;
    LogFn m_log;
    HostListener m_listener;
    mutable QMutex m_slotsLock; // guards m_slots (admitted here, released by any thread)
    AddressSlots m_slots;
    LoginThrottle m_throttle; // locks itself
    mutable QMutex m_logLock;
    std::atomic<int> m_sessionCount{0};
    // Each with the address its slot counts under: [0] for the owner's thread, [i + 1] for
    // worker i.
    std::vector<SessionMap> m_sessions;
    std::unique_ptr<HostWorkers> m_workers; // none with one thread
    int m_nextId = 1;
};

} // namespace RefHost
