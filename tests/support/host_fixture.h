// A reference host for tests: started on an ephemeral loopback port from a users file, with
// every line it logs kept (under a lock, since a host with worker threads logs from each), and
// the raw-client pieces the host tests share.
#pragma once

#include "host_config.h"
#include "host_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>

#include <memory>
#include <vector>

class QProcess;
class QTcpSocket;

class HostFixture {
public:
    explicit HostFixture(QByteArray users) : m_users(std::move(users)) {}
    HostFixture(const HostFixture&) = delete;
    HostFixture& operator=(const HostFixture&) = delete;

    // Starts a host with the settings on port 0 (the port is always ephemeral).
    RefHost::HostServer& start(RefHost::HostSettings s);
    RefHost::HostServer* host() const { return m_host.get(); }
    // Ends the host (its threads with it) and forgets what it logged.
    void stop();

    QList<QByteArray> lines() const;
    QByteArray log() const; // the lines joined by '\n'
    QByteArray lastLine() const;
    void clearLog();

private:
    QByteArray m_users;
    std::unique_ptr<RefHost::HostServer> m_host;
    mutable QMutex m_logLock;
    QList<QByteArray> m_log;
};

// A raw client from a chosen loopback address to the host on 127.0.0.1.
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress& from, quint16 port);
// n more of them, added to into, each sending say (if any) at once.
void connectMany(std::vector<std::unique_ptr<QTcpSocket>>& into, int n, const QHostAddress& from,
                 quint16 port, const QByteArray& say = {});

// Reads the host program's standard error into err until it says where it listens on
// 127.0.0.1 (for up to 10 s); returns that port, or 0 when it never said.
quint16 waitUntilListening(QProcess& host, QByteArray& err);

// Reads until text arrives (or the socket closes, or 15 s pass); returns all that was read.
QByteArray readUntil(QTcpSocket& c, const QByteArray& text);
