// One client of the reference host, from accept to close. The socket, its timers and flow
// control are the session's; the service request, the key delta, the login and the session
// cipher are Protocol::HostLogin's, which the session feeds and follows; after the login the
// session runs the line shell, with its bounds and idle timeout.
#pragma once

#include "host_config.h"

#include "protocol/host_login.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>

class QTcpSocket;

namespace RefHost {

class LoginThrottle;

class HostSession : public QObject {
    Q_OBJECT
public:
    using LogFn = std::function<void(const QByteArray& line)>;

    // Takes ownership of the connected socket. dir and settings must outlive the session.
    HostSession(QTcpSocket* socket, const HostDirectory& dir, const HostSettings& settings, int id,
                LogFn logFn, QObject* parent = nullptr);
    ~HostSession() override;

    // Login answers wait as throttle says for address (the one this client counts under).
    // Without a throttle they go out at once. The throttle must outlive the session.
    void setLoginThrottle(LoginThrottle* throttle, const QHostAddress& address);

    enum class Phase { Service, Login, Shell, Closing };
    Phase phase() const;
    // Ends the session when its service, login or idle deadline has passed (steady ms).
    void checkDeadlines(qint64 nowMs);
    // Bytes this session holds for its client right now: socket buffers both ways and its own.
    qint64 bufferedBytes() const;

signals:
    // Emitted once, when the connection is gone; the owner deletes the session.
    void finished(RefHost::HostSession* session);
    // The login was granted (emitted once).
    void loggedIn();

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

    void pump();
    void takeIn(const QByteArray& raw);
    void loginTick();
    void afterLogin();
    void shellInput(const QByteArray& plain);
    void shellByte(char c);
    void runCommand(const QByteArray& line);
    void startFlood(qint64 bytes);
    void feedFlood();
    void greet();
    void send(const QByteArray& plain);
    void write(const std::string& wire);
    void flushOut();
    void closeAfter(int ms, const QByteArray& why);
    void closeNow(const QByteArray& why);
    void finish();
    void log(const QByteArray& event) const;

    QTcpSocket* m_sock;
    const HostSettings& m_cfg;
    const int m_id;
    LogFn m_log;
    QByteArray m_peer;
    LoginThrottle* m_throttle = nullptr;
    QHostAddress m_address;

    DirectoryUsers m_users;
    Protocol::HostLogin m_login; // the service request, the key delta, the login, the cipher
    bool m_granted = false;      // the login's SUCCESS has gone out
    bool m_greeted = false;
    bool m_closing = false;

    QByteArray m_line;    // the shell line being typed, plain
    QByteArray m_pending; // shell input, plain, that arrived behind a flood
    QByteArray m_out;     // output of the input being taken in, written when it is done
    bool m_batching = false;
    bool m_finished = false;
    QByteArray m_closeReason;

    qint64 m_floodLeft = 0;
    qint64 m_floodPos = 0;

    // Steady-clock milliseconds (0: not running), looked at by the thread's deadline sweep.
    qint64 m_idleDue = 0;
    qint64 m_gapArmedFor = -1; // the login wait the gap timer is set for
    QTimer m_gapTimer, m_closeTimer, m_killTimer;
};

} // namespace RefHost
