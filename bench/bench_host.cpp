// How many complete logins per second the reference host serves on loopback, with and without
// a key; how many wrong guesses per second one address gets answered, with and without the
// delay after failed logins; and how long a large users file takes to load. The host runs on a
// thread of its own, as it would in its own process; this thread keeps a number of clients logging
// in over and over, each through the whole exchange (service request, key delta, login, reply), and
// counts the logins granted.
#include "bench_common.h"

#include "host_config.h"
#include "host_server.h"
#include "protocol/login_core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace RefHost;

namespace {

const QByteArray kUsers = "service demo\n"
                          "demo demo-pass demo-key-2323\n"
                          "service plain\n"
                          "guest guest-pass\n";

// The host on its own thread; reports its port, then serves until the thread is asked to quit.
class HostThread : public QThread {
public:
    explicit HostThread(HostSettings s) : m_settings(s) {
        setObjectName(QStringLiteral("host-owner")); // the thread's name, counted as the host's
    }
    quint16 port() { return m_port.get_future().get(); }
    double cpuSeconds() const { return m_cpu.load(); }

protected:
    void run() override {
        HostDirectory dir;
        QString error;
        parseUsers(kUsers, {}, dir, error);
        HostServer server(dir, m_settings, [](const QByteArray&) {});
        if (!server.listen(error)) {
            std::fprintf(stderr, "bench_host: %s\n", qPrintable(error));
            m_port.set_value(0);
            return;
        }
        m_port.set_value(server.port());
        QTimer cpu;
        QObject::connect(&cpu, &QTimer::timeout, [this] { m_cpu = servingCpu(); });
        cpu.start(50);
        exec();
        m_cpu = servingCpu();
    }

private:
    // The processor time of the host's threads (the serving ones are named host-0, host-1, ...;
    // this one, which owns the server, host-owner), from /proc: user and system, in seconds.
    static double servingCpu() {
        double total = 0;
        const long ticks = sysconf(_SC_CLK_TCK);
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(tasks.filePath(tid + QStringLiteral("/stat")));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray stat = f.readAll();
            const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
            const QByteArray name = stat.mid(open + 1, close - open - 1);
            if (!name.startsWith("host-"))
                continue;
            // After the name: state, then 10 fields before utime and stime.
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() > 12)
                total += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
        }
        return total;
    }
    HostSettings m_settings;
    std::promise<quint16> m_port;
    std::atomic<double> m_cpu{0};
};

// One client that logs in, drops the connection and starts again, through the client's login
// core.
class Prober : public QObject {
public:
    // guessing: logs in with a wrong password, so every answer counts as failed.
    Prober(quint16 port, bool keyed, int& granted, int& failed, bool guessing = false)
        : m_port(port), m_keyed(keyed), m_guessing(guessing), m_granted(granted), m_failed(failed) {
        m_clock.start();
        connect(&m_sock, &QTcpSocket::connected, this, [this] {
            m_core->connected(now());
            follow();
        });
        connect(&m_sock, &QTcpSocket::readyRead, this, [this] { take(); });
        connect(&m_sock, &QTcpSocket::errorOccurred, this, [this] {
            if (m_core && !m_core->done()) {
                ++m_failed;
                restart();
            }
        });
    }
    void start() { restart(); }
    void stop() {
        m_stopped = true;
        m_sock.abort();
    }

private:
    uint32_t now() const { return uint32_t(m_clock.elapsed()); }

    void restart() {
        m_sock.abort();
        m_core.reset();
        if (m_stopped)
            return;
        Protocol::LoginFields f;
        f.userId = m_keyed ? "demo" : "guest";
        f.password = std::string(m_keyed ? "demo" : "guest") + (m_guessing ? "-pasz" : "-pass");
        f.address = "127.0.0.1";
        f.port = std::to_string(m_port);
        f.key = m_keyed ? "demo-key-2323" : "";
        f.service = m_keyed ? "demo" : "plain";
        m_core = std::make_unique<Protocol::LoginCore>(std::move(f));
        m_core->start(now());
        m_sock.connectToHost(QHostAddress::LocalHost, m_port);
    }

    void take() {
        while (m_core && !m_core->done() && m_sock.bytesAvailable() > 0) {
            const qint64 limit = qint64(std::min<std::size_t>(m_core->readLimit(), 1 << 20));
            if (limit == 0)
                break;
            // These clients read whole lines: the service reply is taken alone, so a key delta
            // right behind it (the host's reply gap is 0 here) is not lost with the reply's read.
            qint64 n = limit;
            if (m_core->step() == Protocol::LoginStep::ServiceReply) {
                const qsizetype cr = m_sock.peek(limit).indexOf('\r');
                if (cr >= 0)
                    n = cr + 1;
            }
            const QByteArray read = m_sock.read(n);
            m_core->received({read.constData(), std::size_t(read.size())}, now());
            follow();
        }
    }

    // Sends what the core has to send; counts and starts again once the login is done.
    void follow() {
        const std::string out = m_core->takeOutput();
        if (!out.empty())
            m_sock.write(out.data(), qint64(out.size()));
        if (!m_core->done())
            return;
        ++(m_core->loggedIn() ? m_granted : m_failed);
        QTimer::singleShot(0, this, [this] { restart(); });
        m_core->clearSecrets();
    }

    QTcpSocket m_sock;
    const quint16 m_port;
    const bool m_keyed;
    const bool m_guessing;
    int& m_granted;
    int& m_failed;
    bool m_stopped = false;
    QElapsedTimer m_clock;
    std::unique_ptr<Protocol::LoginCore> m_core;
};

// What one run counted: logins granted, the other count the probers keep (failed logins, or
// answered guesses), the wall time and the host's CPU time over the run.
struct RunFigures {
    int granted = 0;
    int other = 0;
    double wall = 0;
    double cpu = 0;
};

// Runs a host with the settings (on an ephemeral port, every client from 127.0.0.1) and the
// given number of probers for the given seconds; false if the host did not listen.
bool runProbers(HostSettings s, int clients, bool keyed, bool guessing, double seconds,
                RunFigures& f) {
    s.port = 0;
    s.maxClients = 4 * clients;
    s.maxPerAddress = s.maxClients; // every client comes from 127.0.0.1
    HostThread host(s);
    host.start();
    const quint16 port = host.port();
    if (port == 0)
        return false;

    std::vector<std::unique_ptr<Prober>> probers;
    for (int i = 0; i < clients; ++i) {
        probers.push_back(std::make_unique<Prober>(port, keyed, f.granted, f.other, guessing));
        probers.back()->start();
    }
    const double cpu0 = host.cpuSeconds();
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    f.wall = double(t.nsecsElapsed()) / 1e9;
    for (auto& p : probers)
        p->stop();
    host.quit();
    host.wait();
    f.cpu = host.cpuSeconds() - cpu0;
    return true;
}

void measure(const char* label, bool keyed, int clients, int gapMs, double seconds) {
    HostSettings s;
    s.replyGapMs = gapMs;
    RunFigures f;
    if (!runProbers(s, clients, keyed, false, seconds, f))
        return;
    std::printf(
        "%-34s %3d clients, gap %3d ms: %8.0f logins/s, host CPU %6.1f us/login, %d failed\n",
        label, clients, gapMs, f.granted / f.wall, f.granted ? f.cpu / f.granted * 1e6 : 0.0,
        f.other);
    std::fflush(stdout);
}

// Wrong guesses answered per second to clients on one address, guessing as fast as they can.
void guesses(const char* label, int clients, int loginDelayMaxMs, double seconds) {
    HostSettings s;
    s.replyGapMs = 0;
    s.loginDelayMaxMs = loginDelayMaxMs;
    RunFigures f;
    if (!runProbers(s, clients, false, true, seconds, f))
        return;
    std::printf("%-34s %3d clients: %8.1f wrong guesses/s answered\n", label, clients,
                f.other / f.wall);
    std::fflush(stdout);
}

// Parsing a users file of n users in one service.
void usersFile(int n) {
    QByteArray text = "service big\n";
    for (int i = 0; i < n; ++i)
        text += "user" + QByteArray::number(i) + " pw" + QByteArray::number(i) + '\n';
    HostDirectory dir;
    QString error;
    QElapsedTimer t;
    t.start();
    const bool ok = parseUsers(text, {}, dir, error);
    std::printf("users file of %6d users: %8.1f ms to load%s\n", n, double(t.nsecsElapsed()) / 1e6,
                ok ? "" : " (refused!)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::printf("bench_host: complete logins per second on loopback (%.1f s per run)\n", seconds);
    // Reply gap 0: how fast the host itself is (these clients read whole lines, so they need
    // no gap). The default gap of 250 ms holds each keyed login for a quarter second, so its
    // rate is set by the number of clients at once.
    measure("without a key", false, 8, 0, seconds);
    measure("with a key", true, 8, 0, seconds);
    measure("without a key", false, 64, 0, seconds);
    measure("with a key", true, 64, 0, seconds);
    measure("with a key, default gap", true, 64, 250, seconds);
    guesses("guessing, no login delay", 8, 0, seconds);
    guesses("guessing, default login delay", 8, HostSettings().loginDelayMaxMs, seconds);
    for (int n : {10000, 40000, 160000})
        usersFile(n);
    std::printf("resident memory of the bench process: %.1f MiB\n", bench::residentMiB());
    return 0;
}
