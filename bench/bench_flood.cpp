// End to end over real loopback TCP: a host process floods 80-column text, encrypted under a
// session key, at the real window with the real socket control.
//
//   flood: 1 GiB reaches the pane; prints the end-to-end rate, how long the poll ticks held the
//          window (the longest and the spread), and how much resident memory grew meanwhile;
//   idle:  a second host sends nothing; prints what the 100 ms ticks cost while connected.
//
// The host runs in a child process forked before the window exists (QTcpServer, its own
// event loop), so its processor time and memory are not counted as the client's. The client
// is logged in by connecting its socket control straight to the host and setting `connected`
// once the connection stands, with the session key set as a login with a key leaves it: the
// handshake is not what is measured here.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. An argument gives the
// flood's size in MiB instead of 1024.
#include "bench_common.h"
#include "link/tcpip.h"
#include "main_window/frm_main.h"
#include "platform/qt_socket_control.h"
#include "platform/tick_source.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
qint64 kFloodBytes = 1024 * kMiB;           // or the MiB given as the one argument
const QByteArray kKey = "QuillonBenchKey!"; // 16 characters: 64 MiB of stream is whole turns

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// ---- The host (child process) --------------------------------------------------------------

// Serves one connection: sends `total` bytes of the stream as fast as the client takes them
// (keeping a few MiB queued), then closes; with total 0 it sends nothing and waits for the
// client to go.
[[noreturn]] void runHost(int portPipe, qint64 total) {
    int argc = 1;
    char name[] = "flood-host";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QByteArray stream;
    if (total > 0) {
        stream = bench::hostText(64 * kMiB);
        int32_t pos = 0;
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
        while (queued < total && peer->bytesToWrite() < 4 * kMiB) {
            const qint64 n = std::min<qint64>({kMiB, total - queued, stream.size() - at});
            peer->write(stream.constData() + at, n);
            queued += n;
            at = (at + n) % stream.size();
        }
        if (queued == total && total > 0 && peer->bytesToWrite() == 0)
            peer->disconnectFromHost();
    };
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        server.close();
        QObject::connect(peer, &QTcpSocket::bytesWritten, topUp);
        QObject::connect(peer, &QTcpSocket::readyRead, [&] { peer->readAll(); });
        QObject::connect(peer, &QTcpSocket::disconnected, [] { std::_Exit(0); });
        topUp();
    });
    app.exec();
    std::_Exit(0);
}

struct Host {
    pid_t pid = -1;
    quint16 port = 0;
};

Host startHost(qint64 total) {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        runHost(fds[1], total);
    }
    close(fds[1]);
    Host host;
    host.pid = pid;
    if (read(fds[0], &host.port, sizeof host.port) != sizeof host.port)
        std::abort();
    close(fds[0]);
    return host;
}

// ---- The client ----------------------------------------------------------------------------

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
void logIn(frmMain& form, Host host) {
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
            m_wall0 = bench::wallSeconds();
            m_cpu0 = threadCpuSeconds();
        }
        return false;
    }

private:
    void ended() {
        wallMs.push_back((bench::wallSeconds() - m_wall0) * 1000);
        cpuMs.push_back((threadCpuSeconds() - m_cpu0) * 1000);
        if (afterTick)
            afterTick();
    }
    double m_wall0 = 0, m_cpu0 = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void benchFlood(frmMain& form, CountingSocket& sock, Host host) {
    QApplication::processEvents();
    const double rss0 = bench::residentMiB();
    double rssPeak = rss0;
    TickClock ticks(form.timData);
    // The longest the event loop went without running a 10 ms probe timer.
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    double lastProbe = 0, longestGap = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = bench::wallSeconds();
        if (lastProbe > 0)
            longestGap = std::max(longestGap, now - lastProbe);
        lastProbe = now;
    });

    // A loop of our own: quitting the application would close the window, whose unload ends
    // the program.
    QEventLoop loop;
    const double t0 = bench::wallSeconds(), cpu0 = bench::cpuSeconds();
    logIn(form, host);
    probe.start(10);
    ticks.afterTick = [&] {
        rssPeak = std::max(rssPeak, bench::residentMiB());
        if (sock.taken >= kFloodBytes)
            loop.quit();
    };
    loop.exec();
    const double wall = bench::wallSeconds() - t0, cpu = bench::cpuSeconds() - cpu0;
    probe.stop();
    ticks.afterTick = nullptr;

    const double mb = double(sock.taken) / 1e6;
    std::printf("flood over loopback TCP, %lld MiB of 80-column lines, key set: %.1f MB/s end "
                "to end (target >= 20 MB/s), %.1f s, client processor %.0f%% of one core\n",
                static_cast<long long>(sock.taken / kMiB), mb / wall, wall, 100 * cpu / wall);
    std::printf("  poll ticks that took text: %zu; tick length median %.1f ms, 99th percentile "
                "%.1f ms, longest %.1f ms (target: none over 50 ms); processor time per tick "
                "median %.1f ms, longest %.1f ms\n",
                ticks.wallMs.size(), percentile(ticks.wallMs, 0.5), percentile(ticks.wallMs, 0.99),
                percentile(ticks.wallMs, 1), percentile(ticks.cpuMs, 0.5),
                percentile(ticks.cpuMs, 1));
    std::printf("  longest the window's event loop went without turning: %.1f ms\n",
                longestGap * 1000 - 10);
    std::printf("  resident memory %.1f MiB before, %.1f MiB at most while it arrived: grew by "
                "%.1f MiB (target < 32 MB)\n",
                rss0, rssPeak, rssPeak - rss0);
    std::printf("  last line on the pane: \"%s\"\n",
                form.ring.lines[size_t(form.ring.curLine)].constData());
    form.connected = false;
    form.sock->Abort();
    QApplication::processEvents();
}

void benchIdle(frmMain& form, Host host) {
    logIn(form, host);
    TickClock ticks(form.timData);
    // Settle, then measure 30 s of ticks with nothing arriving.
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double t0 = bench::wallSeconds(), cpu0 = bench::cpuSeconds();
    const size_t tick0 = ticks.wallMs.size();
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = bench::wallSeconds() - t0, cpu = bench::cpuSeconds() - cpu0;
    std::vector<double> idleCpu(ticks.cpuMs.begin() + long(tick0), ticks.cpuMs.end());
    double sum = 0;
    for (double v : idleCpu)
        sum += v;
    std::printf("idle while connected: %zu ticks in %.1f s cost %.3f s of processor time = "
                "%.3f%% of one core (target < 0.2%%); %.0f us a tick in the handler\n",
                idleCpu.size(), wall, cpu, 100 * cpu / wall,
                idleCpu.empty() ? 0 : 1000 * sum / double(idleCpu.size()));
    form.connected = false;
    form.sock->Abort();
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1)
        kFloodBytes = QByteArray(argv[1]).toLongLong() * kMiB;
    // Both hosts are forked before any Qt object exists in this process.
    const Host flood = startHost(kFloodBytes);
    const Host idle = startHost(0);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    Platform::setProgramFolder(folder.path());
    auto owned = std::make_unique<CountingSocket>();
    CountingSocket& sock = *owned;
    frmMain form(std::move(owned));
    form.Form_Load();
    form.show();

    benchFlood(form, sock, flood);
    benchIdle(form, idle);

    for (pid_t pid : {flood.pid, idle.pid}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // Leave without the window's unload: it would write a settings file.
    std::fflush(stdout);
    std::_Exit(0);
}
