// The reference host: accepts clients on one thread, runs one HostSession per client within
// the connection slots (a total, a share per address, the last ones kept for new addresses),
// spaces out login answers after failures, and writes one log line per connection event.
#pragma once

#include "address_slots.h"
#include "host_config.h"
#include "host_listener.h"
#include "login_throttle.h"

#include <QHash>
#include <QObject>
#include <functional>

class QTcpSocket;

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
    quint16 port() const { return m_listener.port(); }
    QHostAddress address() const { return m_listener.address(); }

    int sessionCount() const { return int(m_sessions.size()); }
    // Bytes all sessions hold for their clients right now (socket buffers and line buffers).
    qint64 bufferedBytes() const;
    const HostSettings& settings() const { return m_cfg; }

signals:
    void sessionFinished();

private:
    void accept(QTcpSocket* sock);
    void log(const QByteArray& line) const;

    const HostDirectory m_dir;
    const HostSettings m_cfg;
    LogFn m_log;
    HostListener m_listener;
    AddressSlots m_slots;
    LoginThrottle m_throttle;
    QHash<HostSession*, QHostAddress> m_sessions; // each with the address its slot counts under
    int m_nextId = 1;
};

} // namespace RefHost
