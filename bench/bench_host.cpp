// How many complete logins per second the reference host serves on loopback, with and without
// a key; how many wrong guesses per second one address gets answered, with and without the
// delay after failed logins; and how long a large users file takes to load. The host runs on a
// thread of its own, as it would in its own process; this thread keeps a number of clients logging
// in over and over, each through the whole exchange (service request, key delta, login, reply), and
// counts the logins granted.
#include "bench_common.h"

#include "host_config.h"
#include "host_server.h"
#include "link/tcpip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

using namespace RefHost;

namespace {

const QByteArray kUsers = "service demo\n"
                          "demo demo-pass demo-key-2323\n"
                          "service plain\n"
                          "guest guest-pass\n";

// The host on its own thread; reports its port, then serves until the thread is asked to quit.
class HostThread : public QThread {
public:
    explicit HostThread(HostSettings s) : m_settings(s) {}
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
        QObject::connect(&cpu, &QTimer::timeout, [this] { m_cpu = threadCpu(); });
        cpu.start(50);
        exec();
        m_cpu = threadCpu();
    }

private:
    static double threadCpu() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    HostSettings m_settings;
    std::promise<quint16> m_port;
    std::atomic<double> m_cpu{0};
};

// One client that logs in, drops the connection and starts again.
class Prober : public QObject {
public:
    // guessing: logs in with a wrong password, so every answer counts as failed.
    Prober(quint16 port, bool keyed, int& granted, int& failed, bool guessing = false)
        : m_port(port), m_keyed(keyed), m_guessing(guessing), m_granted(granted), m_failed(failed) {
        connect(&m_sock, &QTcpSocket::connected, this,
                [this] { m_sock.write(m_keyed ? "service demo\r" : "service plain\r"); });
        connect(&m_sock, &QTcpSocket::readyRead, this, [this] { take(m_sock.readAll()); });
        connect(&m_sock, &QTcpSocket::errorOccurred, this, [this] {
            if (m_stage != Stage::Idle) {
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
    enum class Stage { Idle, ServiceReply, KeyDelta, LoginReply };

    void restart() {
        m_sock.abort();
        if (m_stopped)
            return;
        m_stage = Stage::ServiceReply;
        m_line.clear();
        m_recvKey.clear();
        m_recvPos = 0;
        m_sock.connectToHost(QHostAddress::LocalHost, m_port);
    }

    void take(QByteArray raw) {
        qsizetype i = 0;
        while (i < raw.size() && m_stage != Stage::Idle) {
            char c = raw[i++];
            if (!m_recvKey.isEmpty())
                TCPIP::cryptInPlace(m_recvKey, m_recvPos, &c, 1);
            if (c != '\r') {
                m_line += c;
                continue;
            }
            const QByteArray line = std::exchange(m_line, {});
            if (!line.startsWith(m_stage == Stage::KeyDelta ? "KEYDELTA" : "SUCCESS")) {
                ++m_failed;
                restart();
                return;
            }
            if (m_stage == Stage::ServiceReply && m_keyed) {
                m_stage = Stage::KeyDelta;
                m_recvKey = "demo-key-2323";
                m_recvPos = 0;
            } else if (m_stage == Stage::ServiceReply || m_stage == Stage::KeyDelta) {
                QByteArray login =
                    m_keyed ? "user demo\rpass demo-pass\r" : "user guest\rpass guest-pass\r";
                if (m_guessing)
                    login.replace("-pass\r", "-pasz\r");
                if (m_stage == Stage::KeyDelta) {
                    m_recvKey = TCPIP::interleaveKey(TCPIP::decodeKeyDelta(line.mid(8)), m_recvKey);
                    int32_t sendPos = 0;
                    TCPIP::cryptInPlace(m_recvKey, sendPos, login.data(), login.size());
                }
                m_stage = Stage::LoginReply;
                m_sock.write(login);
            } else {
                ++m_granted;
                m_stage = Stage::Idle;
                QTimer::singleShot(0, this, [this] { restart(); });
                return;
            }
        }
    }

    QTcpSocket m_sock;
    const quint16 m_port;
    const bool m_keyed;
    const bool m_guessing;
    int& m_granted;
    int& m_failed;
    bool m_stopped = false;
    Stage m_stage = Stage::Idle;
    QByteArray m_line, m_recvKey;
    int32_t m_recvPos = 0;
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
