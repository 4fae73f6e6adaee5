// The reference host's listener: accepts clients on one thread, runs one HostSession per
// client up to a cap, and writes one log line per connection event.
#pragma once

#include "host_config.h"

#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <functional>

namespace RefHost {

class HostSession;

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

    int sessionCount() const { return int(m_sessions.size()); }
    // Bytes all sessions hold for their clients right now (socket buffers and line buffers).
    qint64 bufferedBytes() const;
    const HostSettings& settings() const { return m_cfg; }

signals:
    void sessionFinished();

private:
    void acceptPending();
    void log(const QByteArray& line) const;

    const HostDirectory m_dir;
    const HostSettings m_cfg;
    LogFn m_log;
    QTcpServer m_server;
    QSet<HostSession*> m_sessions;
    int m_nextId = 1;
};

} // namespace RefHost
