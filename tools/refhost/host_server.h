// The reference host: accepts clients, runs one session per client within the connection slots
// (a total, a share per address, the last ones kept for new addresses), spaces out login answers
// after failures, and logs each connection event at its level (see HostLog). Sessions are
// served by event loops, one per thread (settings.threads of them, beside the owner's thread):
// the first loop also accepts, and hands each admitted connection to the loop with the fewest
// sessions. The slots, the login slow-down and the log are shared between them under locks.
#pragma once

#include "address_slots.h"
#include "host_config.h"
#include "host_connection.h"
#include "host_log.h"
#include "host_log_output.h"
#include "login_throttle.h"

#include "protocol/host_login.h"

#include <QMutex>
#include <QObject>
#include <QTcpServer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/socket.h>

namespace RefHost {

class HostLoop;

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
    quint16 port() const { return m_server.serverPort(); }
    QHostAddress address() const { return m_server.serverAddress(); }

    int sessionCount() const { return m_sessionCount.load(); }
    // Bytes all sessions hold for their clients right now. Call it from the owner's thread.
    qint64 bufferedBytes() const;
    // Hands the lines the log holds to its sink now, instead of with the next batch.
    void flushLog() { m_hostLog.flush(); }
    // Threads that serve sessions.
    int threadCount() const { return int(m_loops.size()); }
    const HostSettings& settings() const { return m_cfg; }

signals:
    // A session ended (delivered on the owner's thread).
    void sessionFinished();

private:
    // The login's table of services and users, read from the host's directory.
    class DirectoryUsers : public Protocol::HostUserTable {
    public:
        explicit DirectoryUsers(const HostDirectory& dir) : m_dir(dir) {}
        std::optional<std::string_view> serviceKey(std::string_view service) const override;
        std::optional<std::string_view> password(std::string_view service,
                                                 std::string_view user) const override;

    private:
        const HostDirectory& m_dir;
    };

    // On the first loop's thread.
    void acceptReady();
    void admit(int descriptor, const sockaddr_storage& peer);
    QByteArray refusal(AddressSlots::Verdict verdict, const QHostAddress& from) const;
    void ended(const QHostAddress& from, bool wasLoggedIn);
    void log(LogLevel level, LogKind kind, const QByteArray& line);

    const HostDirectory m_dir;
    const HostSettings m_cfg;
    DirectoryUsers m_users{m_dir};
    QTcpServer m_server;        // binds and listens; the first loop accepts
    mutable QMutex m_slotsLock; // guards m_slots (admitted by the first loop, released by any)
    AddressSlots m_slots;
    LoginThrottle m_throttle; // locks itself
    LogOutput m_logOutput; // where the log's lines go: the log function, or standard error
    HostLog m_hostLog;
    std::atomic<int> m_sessionCount{0};
    SessionShared m_shared;
    std::vector<std::unique_ptr<HostLoop>> m_loops;
    int m_nextId = 1;
    bool m_outOfDescriptors = false;
};

} // namespace RefHost
