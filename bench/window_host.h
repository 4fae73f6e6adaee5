// What the window benchmarks share: a host in a child process that sends encrypted text over
// loopback TCP (a flood, a trickle, or nothing), the real socket control counting what the
// program takes, logging the window in to the host, and a clock on the window's poll ticks.
//
// The host is forked before any Qt object exists in the benchmark's process, so its processor
// time and memory are not counted as the client's. The client is logged in by connecting its
// socket control straight to the host with the session key set as a login with a key leaves
// it: the handshake is not what is measured.
#pragma once

#include "bench_common.h"
#include "link/tcpip.h"
#include "main_window/frm_main.h"
#include "platform/qt_socket_control.h"
#include "platform/tick_source.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

constexpr qint64 kMiB = 1024 * 1024;
inline const QByteArray kKey = "QuillonBenchKey!"; // 16 characters: 64 MiB is whole turns

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What the host sends: `flood` bytes of 80-column lines as fast as the client takes them, then
// it closes; or `first` once and then `piece` every `everyMs` milliseconds; or nothing. It
// reads and drops whatever the client sends.
struct HostPlan {
    qint64 flood = 0;
    QByteArray first;
    QByteArray piece;
    int everyMs = 0;
};

struct Host {
    pid_t pid = -1;
    quint16 port = 0;
};

[[noreturn]] inline void runHost(int portPipe, const HostPlan& plan) {
    int argc = 1;
    char name[] = "bench-host";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QByteArray stream;
    int32_t pos = 0;
    if (plan.flood > 0) {
        stream = hostText(64 * kMiB);
        TCPIP::cryptInPlace(kKey, pos, stream.data(), stream.size());
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        std::_Exit(2);
    const quint16 port = server.serverPort();
    if (write(portPipe, &port, sizeof port) != sizeof port)
        std::_Exit(2);
    close(portPipe);

    QTcpSocket* peer = nullptr;
    qint64 queued = 0, at = 0;
    auto topUp = [&] {
        while (queued < plan.flood && peer->bytesToWrite() < 16 * kMiB) {
            const qint64 n = std::min<qint64>({kMiB, plan.flood - queued, stream.size() - at});
            peer->write(stream.constData() + at, n);
            queued += n;
            at = (at + n) % stream.size();
        }
        if (queued == plan.flood && plan.flood > 0 && peer->bytesToWrite() == 0)
            peer->disconnectFromHost();
    };
    auto sendText = [&](QByteArray text) {
        TCPIP::cryptInPlace(kKey, pos, text.data(), text.size());
        peer->write(text);
    };
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] { sendText(plan.piece); });
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        server.close();
        QObject::connect(peer, &QTcpSocket::bytesWritten, topUp);
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { peer->readAll(); });
        QObject::connect(peer, &QTcpSocket::disconnected, [] { std::_Exit(0); });
        if (plan.flood > 0)
            topUp();
        if (!plan.first.isEmpty())
            sendText(plan.first);
        if (plan.everyMs > 0)
            trickle.start(plan.everyMs);
    });
    app.exec();
    std::_Exit(0);
}

inline Host startHost(const HostPlan& plan) {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        runHost(fds[1], plan);
    }
    close(fds[1]);
    Host host;
    host.pid = pid;
    if (read(fds[0], &host.port, sizeof host.port) != sizeof host.port)
        std::abort();
    close(fds[0]);
    return host;
}

inline void stopHost(Host host) {
    kill(host.pid, SIGTERM);
    waitpid(host.pid, nullptr, 0);
}

// The real socket control, counting what the program takes out of it.
class CountingSocket : public Platform::QtSocketControl {
public:
    qint64 taken = 0;
    bool GetData(QByteArray& data, int32_t maxLen) override {
        const bool ok = QtSocketControl::GetData(data, maxLen);
        taken += data.size();
        return ok;
    }
};

// Connects the window's socket to the host and stands as logged in with the key.
inline void logIn(frmMain& form, Host host) {
    TCPIP::sessKey = kKey;
    TCPIP::keyIn = 0;
    TCPIP::keyOut = 0;
    form.sock->setRemoteHost("127.0.0.1");
    form.sock->setRemotePort(host.port);
    form.sock->Connect();
    QElapsedTimer waited;
    waited.start();
    while (form.sock->State() != Platform::SocketControl::sckConnected) {
        Platform::waitForEvents(10);
        if (waited.elapsed() > 10000) {
            std::printf("could not connect to the host\n");
            std::exit(1);
        }
    }
    form.connected = true;
}

// Times every poll tick of the window: from the timer event reaching timData to the end of
// timData_Timer (the handler connected first), with the thread's processor time.
class TickClock : public QObject {
public:
    explicit TickClock(QTimer* timer) {
        timer->installEventFilter(this);
        QObject::connect(timer, &QTimer::timeout, this, [this] { ended(); });
    }
    std::vector<double> wallMs, cpuMs;
    std::function<void()> afterTick;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            m_wall0 = wallSeconds();
            m_cpu0 = threadCpuSeconds();
        }
        return false;
    }

private:
    void ended() {
        wallMs.push_back((wallSeconds() - m_wall0) * 1000);
        cpuMs.push_back((threadCpuSeconds() - m_cpu0) * 1000);
        if (afterTick)
            afterTick();
    }
    double m_wall0 = 0, m_cpu0 = 0;
};

// The longest the event loop went without turning, probed by a 10 ms timer.
class LoopProbe {
public:
    LoopProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = wallSeconds();
            if (m_last > 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(10);
    }
    // In milliseconds, beyond the probe's own 10 ms.
    double longestGapMs() const { return std::max(0.0, m_longest * 1000 - 10); }

private:
    QTimer m_timer;
    double m_last = 0, m_longest = 0;
};

// The window as the benchmarks run it: on the offscreen platform unless the caller chose one,
// with its program folder in a fresh temporary folder, loaded and shown. Made after the hosts
// are forked.
class BenchWindow {
public:
    BenchWindow(int& argc, char** argv, std::unique_ptr<Platform::SocketControl> socket)
        : app(argc, argv), form(inFolder(folder, std::move(socket))) {
        form.Form_Load();
        form.show();
    }

private:
    // The window reads and writes its files in the program folder: a fresh one for each run.
    static std::unique_ptr<Platform::SocketControl>
    inFolder(const QTemporaryDir& folder, std::unique_ptr<Platform::SocketControl> socket) {
        Platform::setProgramFolder(folder.path());
        return socket;
    }
    struct PlatformChoice {
        PlatformChoice() {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } m_platform;

public:
    QApplication app;
    QTemporaryDir folder;
    frmMain form;
};

inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace bench
