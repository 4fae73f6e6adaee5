// The reference host's session on any input, in-process over a real loopback connection: raw
// from the first byte (the service request), after a granted service (the login, in clear or
// under a key), or after a granted login (the shell). Besides crashes and sanitizer reports:
// - a correct service request and login are granted, so the host still serves;
// - once the client has gone, its session ends within a few seconds.
//
// Input: one byte choosing where the input starts, then the bytes the client sends; a 0xfe
// byte splits them into separate writes with the host's turn in between.
#include "fuzz_check.h"
#include "host_config.h"
#include "host_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>

#include <cstdint>

namespace {

using RefHost::HostServer;

constexpr int kWaitMs = 5000;
constexpr qsizetype kKeyDeltaLine = 8 + 32 + 1; // "KEYDELTA", 32 hex digits, CR (encrypted)

HostServer& server() {
    static int argc = 1;
    static char name[] = "fuzz_host_session";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static HostServer* host = [] {
        RefHost::HostDirectory dir;
        QString error;
        FUZZ_CHECK(RefHost::parseUsers("service demo\nguest guest\n"
                                       "service secure\nalice pw k3y\n",
                                       {}, dir, error));
        RefHost::HostSettings cfg;
        cfg.port = 0;
        cfg.loginTimeoutMs = 3000;
        cfg.serviceTimeoutMs = 2000;
        cfg.maxPerAddress = cfg.maxClients;
        cfg.loginDelayMaxMs = 0; // every refused login comes from here: no slowing down
        cfg.replyGapMs = 0;
        cfg.closeDelayMs = 0;
        cfg.maxFloodBytes = 64 * 1024;
        auto* h = new HostServer(dir, cfg, [](const QByteArray&) {});
        QString listenError;
        FUZZ_CHECK(h->listen(listenError));
        return h;
    }();
    return *host;
}

// Runs the host's events until done() holds or the wait runs out; returns done().
template <typename Done> bool runUntil(Done done, int ms = kWaitMs) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Sends text and waits for a reply line that starts with "SUCCESS" and then for `more` bytes
// after it.
void expectGranted(QTcpSocket& sock, const QByteArray& text, qsizetype more = 0) {
    sock.write(text);
    QByteArray got;
    FUZZ_CHECK(runUntil([&] {
        got += sock.readAll();
        const qsizetype cr = got.indexOf('\r');
        return cr >= 0 && got.size() >= cr + 1 + more;
    }));
    FUZZ_CHECK(got.startsWith("SUCCESS"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostServer& host = server();
    if (size < 1)
        return 0;
    QTcpSocket sock;
    sock.connectToHost(host.address(), host.port());
    FUZZ_CHECK(runUntil([&] { return sock.state() == QAbstractSocket::ConnectedState; }));
    FUZZ_CHECK(runUntil([&] { return host.sessionCount() == 1; }));

    switch (data[0] % 4) {
    case 0: // the service request itself
        break;
    case 1: // the login, in clear
        expectGranted(sock, "service demo\r");
        break;
    case 2: // the login, under the service's key (the host decrypts whatever comes)
        expectGranted(sock, "service secure\r", kKeyDeltaLine);
        break;
    case 3: // the shell
        expectGranted(sock, "service demo\r");
        expectGranted(sock, "user guest\rpass guest\r");
        break;
    }

    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    for (const QByteArray& piece : input.split('\xfe')) {
        sock.write(piece);
        runUntil([&] { return sock.bytesToWrite() == 0; });
        // The host's turn: until it has had nothing more to say for a few rounds, or it has closed.
        int quiet = 0;
        runUntil(
            [&] {
                quiet = sock.readAll().isEmpty() ? quiet + 1 : 0;
                return quiet >= 4 || sock.state() != QAbstractSocket::ConnectedState;
            },
            1000);
        if (sock.state() != QAbstractSocket::ConnectedState)
            break;
    }
    sock.abort();
    FUZZ_CHECK(runUntil([&] { return host.sessionCount() == 0; }));
    return 0;
}
