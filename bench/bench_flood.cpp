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
// flood's size in MiB instead of 1024; a second, --flood-only, leaves out the idle measure, and
// --transcript floods with a transcript being written.
#include "window_host.h"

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

using namespace bench;
qint64 kFloodBytes = 1024 * kMiB; // or the MiB given as the one argument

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
    std::printf(
        "flood over loopback TCP, %lld MiB of 80-column lines, key set: %.1f MB/s end "
        "to end (target >= 120 MB/s, history on), %.1f s, client processor %.0f%% of one core\n",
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
    // A few quiet ticks, as after any flood, before the memory it holds now.
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    std::printf("  history: %lld lines held (cap %d), %.1f MiB of text; resident memory now "
                "%.1f MiB (target < 50 MB with a full history)\n",
                static_cast<long long>(form.history.size()), form.history.capacity(),
                double(form.history.bytes()) / kMiB, bench::residentMiB());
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
    // --flood-only: leave out the 30-second idle measure.
    // --transcript: the same, with a transcript being written (to a file in /tmp).
    const QByteArray mode = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool floodOnly = mode == "--flood-only" || mode == "--transcript";
    if (argc > 1)
        kFloodBytes = QByteArray(argv[1]).toLongLong() * kMiB;
    // Both hosts are forked before any Qt object exists in this process.
    HostPlan floodPlan;
    floodPlan.flood = kFloodBytes;
    const Host flood = startHost(floodPlan);
    const Host idle = startHost(HostPlan{});

    auto owned = std::make_unique<CountingSocket>();
    CountingSocket& sock = *owned;
    BenchWindow window(argc, argv, std::move(owned));
    frmMain& form = window.form;
    const QTemporaryDir& folder = window.folder;

    if (mode == "--transcript") {
        QString reason;
        const QString path = folder.filePath("transcript.txt");
        if (!form.startTranscript(path, reason)) {
            std::printf("cannot write %s\n", qPrintable(reason));
            return 1;
        }
        std::printf("with a transcript being written to %s\n", qPrintable(path));
    }
    benchFlood(form, sock, flood);
    if (!floodOnly)
        benchIdle(form, idle);

    for (pid_t pid : {flood.pid, idle.pid}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // Leave without the window's unload: it would write a settings file.
    std::fflush(stdout);
    std::_Exit(0);
}
