// The link's figures: the cipher's throughput over large buffers, and the processor time a
// login reply wait costs while it runs to "Login Timed Out." against a silent local host on the
// real clock (a spinning wait would use a whole core).
#include "bench_common.h"
#include "link/tcpip.h"
#include "status/status_bytes.h"
#include "platform/qt_socket_control.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray randomBytes(qsizetype n) {
    QByteArray out(n, '\0');
    auto* gen = QRandomGenerator::global();
    for (auto& c : out)
        c = char(gen->bounded(256));
    return out;
}

// Runs one cipher direction over the buffer `rounds` times and prints MB/s.
template <typename Op> void cipherThroughput(const char* name, const QByteArray& key, Op op) {
    const qsizetype size = 64 * 1024 * 1024;
    const int rounds = 4;
    const QByteArray text = randomBytes(size);
    TCPIP::sessKey = key;
    TCPIP::keyOut = TCPIP::keyIn = 0;
    op(text); // one untimed round first, so page faults are not timed
    qsizetype check = 0;
    const double wall0 = bench::wallSeconds();
    for (int i = 0; i < rounds; ++i)
        check += op(text).size();
    const double wall = bench::wallSeconds() - wall0;
    std::printf("%s, %lld-character key, %d x %lld MiB: %.1f MB/s\n", name,
                static_cast<long long>(key.size()), rounds,
                static_cast<long long>(size / (1024 * 1024)), double(check) / wall / 1e6);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);

    cipherThroughput("cryptXmit", randomBytes(16), TCPIP::cryptXmit);
    cipherThroughput("cryptRcv", randomBytes(16), TCPIP::cryptRcv);
    cipherThroughput("cryptXmit", randomBytes(40000), TCPIP::cryptXmit);

    // A host that takes the connection and the service request and never answers.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) {
            held.append(s);
            QObject::connect(s, &QTcpSocket::readyRead, [s] { s->readAll(); });
        }
    });

    Platform::QtSocketControl sock;
    sock.onError = [](int16_t number, const QByteArray& description) {
        TCPIP::noteSockError(number, description);
    };
    TCPIP::attachSocket(&sock);
    TCPIP::sessKey.clear();

    QByteArray msg;
    const double cpu0 = bench::cpuSeconds(), wall0 = bench::wallSeconds();
    const bool ok = TCPIP::tcpConnect("bench", "pw", "127.0.0.1",
                                      QByteArray::number(silent.serverPort()), "", "svc", false,
                                      msg);
    const double cpu = bench::cpuSeconds() - cpu0, wall = bench::wallSeconds() - wall0;
    std::printf("tcpConnect against a silent host: %s \"%s\" after %.2f s wall, %.3f s CPU = "
                "%.2f%% of one core (target < 5%%)\n",
                ok ? "succeeded?" : "failed with", msg.constData(), wall, cpu,
                100.0 * cpu / wall);
    TCPIP::attachSocket(nullptr);
    return ok ? 1 : 0;
}
