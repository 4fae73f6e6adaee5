// The host's listening socket. It accepts connections itself rather than through QTcpServer,
// which retries a failed accept at once: out of file descriptors, that spins at full CPU. Here
// such a failure pauses accepting for a moment (the connection waits in the system's queue)
// and is logged once, not once per attempt.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace RefHost {

class HostListener : public QObject {
    Q_OBJECT
public:
    using LogFn = std::function<void(const QByteArray& line)>;

    HostListener(int pauseMs, LogFn log, QObject* parent = nullptr);
    ~HostListener() override;

    // Listens on address and port (0: any free port). On failure returns false with the reason.
    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const { return m_server.serverPort(); }
    QHostAddress address() const { return m_server.serverAddress(); }
    // True while accepting waits for descriptors to come free.
    bool pausedForDescriptors() const { return m_outOfDescriptors; }

signals:
    // A new connection (non-blocking, close-on-exec); the receiver owns the descriptor, so
    // that it can hand it to the thread that will serve it.
    void accepted(int descriptor);

private:
    void acceptReady();

    const int m_pauseMs;
    LogFn m_log;
    QTcpServer m_server; // binds and listens; the accepting is done here
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_resume;
    bool m_outOfDescriptors = false;
};

} // namespace RefHost
