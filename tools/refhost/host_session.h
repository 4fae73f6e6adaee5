// One client of the reference host, from accept to close: the service request, the key delta,
// the login and the line shell, each with its bounds and timeouts.
#pragma once

#include "host_config.h"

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
    Phase phase() const { return m_phase; }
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
    void pump();
    void takeIn(const QByteArray& raw);
    void serviceByte(char c);
    void loginByte(char c);
    void shellByte(char c);
    void serviceLine();
    void sendKeyDelta();
    void checkLogin();
    void answerLogin();
    void runCommand(const QByteArray& line);
    void startFlood(qint64 bytes);
    void feedFlood();
    void greet();
    void send(QByteArray plain);
    void holdFor(int ms, void (HostSession::*then)());
    void refuse(const QByteArray& reply, const QByteArray& why);
    void closeAfter(int ms, const QByteArray& why);
    void closeNow(const QByteArray& why);
    void finish();
    void log(const QByteArray& event) const;

    QTcpSocket* m_sock;
    const HostDirectory& m_dir;
    const HostSettings& m_cfg;
    const int m_id;
    LogFn m_log;
    QByteArray m_peer;

    Phase m_phase = Phase::Service;
    const HostService* m_service = nullptr;
    QByteArray m_line;     // the line being typed or received, plain
    QByteArray m_userLine; // the login's first line until its second arrives
    bool m_haveUserLine = false;
    LoginThrottle* m_throttle = nullptr;
    QHostAddress m_address;
    bool m_loginGranted = false; // the checked login, while its answer waits
    QByteArray m_loginUser;      // printable, for the log
    QByteArray m_pending;        // raw bytes that arrived behind a point where input is held
    QByteArray m_out;            // output of the input being taken in, written when it is done
    bool m_batching = false;
    bool m_hold = false; // input waits (a reply gap is running)
    bool m_finished = false;
    QByteArray m_closeReason;

    // Cipher state, one key and running position per direction; empty key: clear text.
    QByteArray m_sendKey, m_recvKey;
    int32_t m_sendPos = 0, m_recvPos = 0;
    QByteArray m_sessionKey;   // derived from the key delta, in force once it has been sent
    QByteArray m_keyDeltaLine; // waiting for its reply gap to end

    qint64 m_floodLeft = 0;
    qint64 m_floodPos = 0;

    // Steady-clock milliseconds (0: not running), looked at by the thread's deadline sweep.
    qint64 m_serviceDue = 0, m_loginDue = 0, m_idleDue = 0;
    QTimer m_gapTimer, m_closeTimer, m_killTimer;
    void (HostSession::*m_afterGap)() = nullptr;
};

} // namespace RefHost
